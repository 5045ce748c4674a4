/*
 * Builds the worker's recognition branch: for each file it reads the recognition settings afresh,
 * extracts a 16 kHz mono WAV into the file's folder, sends it to the recognition service and turns
 * the returned utterances into voice segments with their texts and word timings. The temporary WAV
 * lives only for the extraction and the request. Its name is the same one the worker registers
 * with the file's outputs before the file starts.
 */
#include "batch/recognition_branch.h"

#include "asr/doubao_client.h"
#include "asr/utterance_segments.h"
#include "batch/output_layout.h"
#include "common/exit_cleanup.h"
#include "common/paths.h"
#include "media/media_ops.h"

namespace sonorive {

namespace {

// A status note that leaves the buttons as they are while a file is processed; the progress may be
// absent.
ProgressMessage note(std::string status, std::optional<double> progress) {
    return ProgressMessage{std::move(status), progress, ButtonState::Disabled, ButtonState::Normal};
}

RecognitionResult recognize_file(const RecognitionSettingsSource& settings, const std::string& src,
                                 const std::string& folder, double duration, long long keep_ms,
                                 MessageQueue& queue) {
    const ConfigObject cfg = settings();
    const std::string app_id = cfg_text(cfg, "doubao_app_id").value_or("");
    const std::string token = cfg_text(cfg, "doubao_access_token").value_or("");
    const std::string mode = cfg_text(cfg, "doubao_service_mode").value_or("极速版");
    const std::string resource_id = cfg_text(cfg, "doubao_resource_id").value_or("");

    // Declared outside the block so the answer outlives the temporary WAV, which is removed as the
    // block closes.
    DoubaoResult answer;
    {
        // Removed when the step ends however it ends, a failed extraction's part included, and
        // by an emergency exit.
        const RegisteredTemporary wav(_doubao_temp_wav(src, folder));
        queue.put(note("正在提取 16k 单声道音频（豆包）...", 2.0));
        extract_wav_16k_mono(src, wav.path());
        queue.put(note("正在请求豆包语音识别...", 8.0));
        answer = transcribe_doubao_audio(
            wav.path(), app_id, token, mode, resource_id, "zh",
            [&queue](const std::string& line) { queue.put(note(line, std::nullopt)); });
    }
    const std::vector<TextSegment> clips =
        build_voice_segments_from_doubao(answer.segments, duration, keep_ms);
    RecognitionResult result;
    // Word timings are empty when the service gave none.
    result.words = answer.words.value_or(std::vector<TextSegment>{});
    // Segments and texts stay index-aligned, so clip j's text is texts[j].
    for (const TextSegment& clip : clips) {
        result.segments.push_back(VoiceSegment{clip.start, clip.end});
        result.texts.push_back(clip.text);
    }
    queue.put(note("豆包返回语音段：" + std::to_string(clips.size()) + " 段", 25.0));
    return result;
}

}  // namespace

std::string _doubao_temp_wav(const std::string& path, const std::string& folder) {
    return join_path(folder, "__doubao_" + _base_name(path_basename(path)) + "_16k.wav");
}

decltype(WorkerBranches::recognize) make_recognition_branch(RecognitionSettingsSource settings) {
    return
        [settings = std::move(settings)](const std::string& src, const std::string& folder,
                                         double duration, long long keep_ms, MessageQueue& queue) {
            return recognize_file(settings, src, folder, duration, keep_ms, queue);
        };
}

}  // namespace sonorive
