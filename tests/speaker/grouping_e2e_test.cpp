// Speaker grouping with the real FFmpeg on generated speech: two clearly different voices, one
// voice, a failing extraction; by itself and through the batch worker.

#include "speaker/grouping_e2e.h"

#include <nlohmann/json.hpp>

#include "batch/output_layout.h"
#include "batch/worker.h"
#include "common/error.h"
#include "common/paths.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"

namespace sonorive {
namespace {

std::vector<VoiceSegment> adaptive(const std::string& p) {
    return detect_voice_segments_adaptive(p, probe_duration_seconds(p), 400, -40, 120, nullptr);
}

TEST_F(SpeakerE2E, TwoVoicesOfAVideoGetTwoSpeakersInTurn) {
    // Eight sentences, and the last fraction of a second where the video outlasts its audio: a
    // segment that reaches past the extracted audio, too short for a vector, which takes the
    // speaker of the sentence before it.
    const std::vector<VoiceSegment> segments = adaptive(media("two.mp4"));
    ASSERT_EQ(segments.size(), 9u);
    EXPECT_EQ(assign_speakers_by_timbre(media("two.mp4"), segments),
              (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1, 1}));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(SpeakerE2E, WorkerSortsEachVoiceIntoAFolderOfItsOwn) {
    const std::string out = test::fresh_dir("two-voices");
    const auto statuses = run_worker(media("two.mp3"), out);
    EXPECT_TRUE(contains(statuses, "正在按音色分组（说话人分离）..."));
    EXPECT_TRUE(contains(statuses, "说话人分组：检测到 2 人"));
    EXPECT_TRUE(contains(statuses, "完成: two.mp3"));

    std::vector<std::string> expected{"two", "two/segments_meta.json", "two/speaker_01",
                                      "two/speaker_02"};
    for (int i = 1; i <= 8; ++i) {
        expected.push_back("two/" + _speaker_folder_name(i % 2 == 1 ? 0 : 1) + "/" +
                           _clip_file_name(static_cast<size_t>(i), ".mp3"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::listing(out), expected);

    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "two/segments_meta.json")));
    ASSERT_EQ(meta.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const int speaker = i % 2 == 0 ? 1 : 2;
        EXPECT_EQ(meta[i]["speaker"], speaker) << i;
        EXPECT_EQ(meta[i]["chunk"], "speaker_0" + std::to_string(speaker) + path_separator() +
                                        _clip_file_name(static_cast<size_t>(i) + 1, ".mp3"))
            << i;
        // The member order of the description: chunk, start, end, split_mode, speaker.
        std::vector<std::string> keys;
        for (const auto& [key, value] : meta[i].items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"chunk", "start", "end", "split_mode", "speaker"}));
    }
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(SpeakerE2E, ASingleVoiceStaysInSpeaker01) {
    const std::string out = test::fresh_dir("one-voice");
    const auto statuses = run_worker(media("one.mp3"), out);
    EXPECT_TRUE(contains(statuses, "说话人分组：检测到 1 人"));
    std::vector<std::string> expected{"one", "one/segments_meta.json", "one/speaker_01"};
    for (int i = 1; i <= 16; ++i) {
        expected.push_back("one/speaker_01/" + _clip_file_name(static_cast<size_t>(i), ".mp3"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::listing(out), expected);
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "one/segments_meta.json")));
    for (const auto& clip : meta) {
        EXPECT_EQ(clip["speaker"], 1);
    }
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(SpeakerE2E, AFailedExtractionPassesFfmpegsMessageOnAndLeavesNoFolder) {
    const std::string bad = join_path(test::fresh_dir("bad"), "not audio.mp3");
    std::ofstream(to_path(bad)) << "this is no audio\n";
    try {
        (void)assign_speakers_by_timbre(bad, {{0.0, 1.0}, {2.0, 3.0}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // FFmpeg's last error line, without its version banner.
        EXPECT_EQ(std::string(e.what()).find("ffmpeg version"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("not audio.mp3"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace sonorive
