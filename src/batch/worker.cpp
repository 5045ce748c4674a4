/*
 * Carries one file from its settings to its written clips and description, and wires whole-list
 * runs to the planned-run code. handle_file reads one settings snapshot and probes the duration.
 * It gets segments from the recognition branch or from silence detection, then applies the
 * clip-length rules and optional speaker grouping. It names and cuts the clips, checking the stop
 * flag, then writes the description and exports. FileOutputs must hear of the temporary WAV first,
 * of the clip paths before cutting, and of the end of cutting before the description.
 */
#include "batch/worker.h"

#include "batch/clip_length_step.h"
#include "batch/clip_output.h"
#include "batch/export_step.h"
#include "batch/file_outputs.h"
#include "batch/output_layout.h"
#include "batch/parameter_check.h"
#include "batch/recognition_branch.h"
#include "batch/run_plan.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/clip_cuts.h"
#include "media/media_ops.h"
#include "media/timeline_prefetch.h"
#include "segmentation/adaptive.h"

namespace sonorive {

namespace {

constexpr auto kOn = ButtonState::Normal;
constexpr auto kOff = ButtonState::Disabled;

// clip_names runs parallel to segments. When texts or speakers are shorter than the segments, the
// later clips go without them. Speaker labels are stored from 1, so label 0 becomes speaker 1.
void write_meta(const FileOutputs& outputs, const std::vector<VoiceSegment>& segments,
                const std::vector<std::string>& clip_names,
                const std::optional<std::vector<std::string>>& texts,
                const std::optional<std::vector<int>>& speakers, const std::string& split_mode) {
    std::vector<ClipMeta> clips;
    clips.reserve(segments.size());
    for (size_t j = 0; j < segments.size(); ++j) {
        ClipMeta c;
        c.chunk = clip_names[j];
        c.start = segments[j].start;
        c.end = segments[j].end;
        c.split_mode = split_mode;
        if (texts && j < texts->size()) {
            c.text = (*texts)[j];
        }
        if (speakers && j < speakers->size()) {
            c.speaker = static_cast<long long>((*speakers)[j]) + 1;
        }
        clips.push_back(std::move(c));
    }
    outputs.write_meta(format_segments_meta(clips, text_line_break()));
}

// One file from its settings to its description; gives the number of clips. Throws Stopped when
// the flag is seen before a clip; any other exception fails the file.
size_t handle_file(const WorkerBranches& branches, const std::string& src,
                   const std::string& folder, FileOutputs& outputs, const StopEvent& stop_event,
                   MessageQueue& queue, const SettingsSource& settings) {
    // Registers the recognition branch's temporary WAV with the outputs before anything can create
    // it.
    outputs.begin({_doubao_temp_wav(src, folder)});
    // One snapshot per file, so every step of this file sees the same settings even if they change
    // mid-run.
    const SettingsSnapshot snap = settings();
    const SilenceParameters params = read_silence_parameters(snap);
    const long long min_silence = params.min_silence_len;
    const long long thresh = params.silence_thresh;
    const long long keep = params.keep_silence;
    const ClipLengthLimits lengths = read_clip_length_limits(snap);

    const double duration = probe_duration_seconds(src);
    // The cutting's listing of the packet times runs beside the analysis, for a file long enough
    // that its clips will likely be read once per batch; a shorter one lists its packets only if
    // its clips turn out to need it (see _shared_read_pays), saving the listing's process starts.
    constexpr double kPrefetchFromSeconds = 600.0;
    std::optional<TimelinePrefetch> timeline;
    if (duration >= kPrefetchFromSeconds && !wants_wav_clips(snap) && !separate_runs_requested()) {
        timeline.emplace(src);
    }

    std::vector<VoiceSegment> segments;
    std::optional<std::vector<std::string>> texts;
    std::vector<TextSegment> words;
    // The same meter is handed to detection and later to the clip-length rules.
    MsEnergyMeter audio;
    if (snap.split_mode == RECOGNITION_MODE) {
        // Recognition mode without an installed branch fails this file, not the run.
        if (!branches.recognize) {
            throw Error("豆包语音识别不可用");
        }
        RecognitionResult r = branches.recognize(src, folder, duration, keep, queue);
        segments = std::move(r.segments);
        texts = std::move(r.texts);
        words = std::move(r.words);
    } else {
        segments = detect_segments_for_lengths(
            lengths, audio, src, duration, min_silence, thresh, keep, [&queue](double percent) {
                queue.put(progress_message("分析进度：" + format_fixed(percent, 1) + "%", percent,
                                           kOff, kOn));
            });
        queue.put(progress_message("检测到人声片段数：" + std::to_string(segments.size()),
                                   std::nullopt, kOff, kOn));
    }
    // A file with no segment still gives one clip spanning the whole file, without text.
    if (segments.empty()) {
        segments.push_back(VoiceSegment{0.0, duration});
        if (texts) {
            texts->clear();
        }
    }

    // Runs after the empty-file fallback, so it always sees at least one segment.
    apply_clip_length_rules(src, lengths, audio, segments, texts, words, queue);

    std::optional<std::vector<int>> speakers;
    if (snap.split_by_speaker) {
        speakers = run_speaker_branch(branches, src, segments, queue);
    }

    const std::string ext = clip_extension(snap, src);
    const size_t count = segments.size();
    std::vector<std::string> clip_names;
    clip_names.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        // Clip names are numbered from 1. When grouping gave the clip a label, the name is placed
        // under that speaker's folder.
        std::string name = _clip_file_name(k + 1, ext);
        if (speakers && k < speakers->size()) {
            name = _speaker_folder_name((*speakers)[k]) + path_separator() + name;
        }
        clip_names.push_back(std::move(name));
    }

    std::vector<ClipCut> cuts;
    std::vector<std::string> clip_paths;
    cuts.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        clip_paths.push_back(join_path(folder, clip_names[k]));
        cuts.push_back({clip_paths.back(), segments[k].start, segments[k].end});
    }
    outputs.before_cuts(clip_paths);
    // The predicate lets cutting go on only while the stop flag is unset; for clip 3 of 12 the
    // callback reports 25.0 percent.
    const CutRunResult cut = cut_file_clips(
        snap, src, cuts, segments, [&stop_event] { return !stop_event.is_set(); },
        [&](size_t k) {
            const size_t idx = k + 1;
            queue.put(progress_message(
                "保存片段 " + std::to_string(idx) + "/" + std::to_string(count),
                100.0 * static_cast<double>(idx) / static_cast<double>(count), kOff, kOn));
        });
    if (cut.failure) {
        // A clip that was not written fails the file; its description is not written.
        throw Error("无法写入片段 " + clip_names[cut.failure->clip] + "：" + cut.failure->message);
    }
    // The write failure is checked first, so it fails the file even when a stop also came.
    if (cut.stopped) {
        throw Stopped{};
    }
    // Reached only when every clip was written.
    outputs.after_cuts();
    // A description that cannot be written fails the file: clips without one are no result.
    write_meta(outputs, segments, clip_names, texts, speakers, snap.split_mode);
    // Exports follow the description, so a description failure ends the file before any export.
    write_exports(snap.exports, outputs, {src, folder, segments, clip_names, texts, speakers});
    return count;
}

}  // namespace

// The outcome is dropped, so callers of this form learn of the run only through the queue.
void process_media_files(std::vector<std::string> files, const StopEvent& stop_event,
                         MessageQueue& queue, const SettingsSource& settings) {
    (void)process_media_files_with(WorkerBranches::installed(), std::move(files), stop_event, queue,
                                   settings);
}

size_t split_one_file(const WorkerBranches& branches, const std::string& src,
                      const std::string& folder, FileOutputs& outputs, const StopEvent& stop_event,
                      MessageQueue& queue, const SettingsSource& settings) {
    return handle_file(branches, src, folder, outputs, stop_event, queue, settings);
}

RunOutcome process_media_files_with(const WorkerBranches& branches, std::vector<std::string> files,
                                    const StopEvent& stop_event, MessageQueue& queue,
                                    const SettingsSource& settings) {
    // The whole list, one file at a time, with no skipping and no end sink.
    return process_run_plan(branches, whole_run_plan(std::move(files)), stop_event, queue,
                            settings);
}

}  // namespace sonorive
