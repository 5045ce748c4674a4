// Adaptive segmentation with the real FFmpeg on generated media.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// All tests share one directory, created once per suite; SetUp runs the media check before each
// test.
class SegmentationE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dir_ = test::fresh_dir("segmentation"); }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    static std::string path(const std::string& name) { return join_path(dir_, name); }
    static std::string dir_;
};
std::string SegmentationE2E::dir_;

// Reads the duration from the file and runs adaptive detection with the common defaults of 400 ms
// minimum silence, -40 dB and a 120 ms margin, with no progress callback.
std::vector<VoiceSegment> adaptive(const std::string& p, long long min_ms = 400, long long db = -40,
                                   long long keep = 120) {
    return detect_voice_segments_adaptive(p, probe_duration_seconds(p), min_ms, db, keep, nullptr);
}

TEST_F(SegmentationE2E, SpeechWithKnownSilencesInStereoAndMono) {
    // Render each word alone first to learn where the silences fall in the whole file.
    const std::vector<std::string> words{"one", "two", "three"};
    std::vector<double> lengths;
    // Each word is rendered alone in mono, only to measure its length for the gap positions below.
    for (const auto& w : words) {
        const std::string p = path("word-" + w + ".wav");
        test::make_audio(p, {test::speech(w)}, 1);
        lengths.push_back(probe_duration_seconds(p));
    }
    // The same words and silences are checked as stereo and as mono, so the mono down-mix of both
    // layouts must find three clips.
    for (int channels : {2, 1}) {
        const std::string p = path("speech-" + std::to_string(channels) + ".wav");
        test::make_audio(p,
                         {test::speech("one"), test::silence(1.0), test::speech("two"),
                          test::silence(1.0), test::speech("three")},
                         channels);
        const auto segs = adaptive(p);
        ASSERT_EQ(segs.size(), 3u) << channels;
        // gap1 is the middle of the first one-second silence and gap2 the middle of the second. If
        // "one" lasts 0.4 s, gap1 is 0.9 s.
        const double gap1 = lengths[0] + 0.5;
        const double gap2 = lengths[0] + 1.0 + lengths[1] + 0.5;
        EXPECT_LT(segs[0].end, gap1);
        EXPECT_GT(segs[1].start, gap1);
        EXPECT_LT(segs[1].end, gap2);
        EXPECT_GT(segs[2].start, gap2);
        // A silence of one second minus two margins lies between neighbouring clips.
        EXPECT_GT(segs[1].start - segs[0].end, 0.5);
        // The first word starts at the file's beginning, and the start margin cannot reach before
        // 0, so the start is exactly 0.0.
        EXPECT_DOUBLE_EQ(segs[0].start, 0.0);
    }
}

TEST_F(SegmentationE2E, AQuietNoiseFloorIsRescuedByTheLadder) {
    // Gaps whose peaks lie near -37.6 dBFS: no silence at -40 dB, silence at -35 dB.
    const std::string p = path("floor.wav");
    test::make_audio(p, {test::tone(2.0), test::tone(0.6, -19.5, 300.0), test::tone(2.0)}, 2);
    // A single detection at -40 dB finds nothing here, so the two segments below must come from a
    // later attempt.
    EXPECT_TRUE(ffmpeg_detect_silences(p, 400, -40).empty());
    const auto segs = adaptive(p);
    ASSERT_EQ(segs.size(), 2u);
    // 2.12 is the end of the first 2.0 s tone plus the 120 ms margin, and 2.48 is 2.6 s minus the
    // margin.
    EXPECT_NEAR(segs[0].end, 2.12, 0.03);
    EXPECT_NEAR(segs[1].start, 2.48, 0.03);
}

TEST_F(SegmentationE2E, ShortGapsThatEveryAttemptMergesAreSplitByTheFallback) {
    // Gaps of 230 ms are shorter than two keep margins (240 ms): every attempt merges them.
    const std::string p = path("short-gaps.wav");
    test::make_audio(p,
                     {test::tone(1.0), test::silence(0.23), test::tone(1.0), test::silence(0.23),
                      test::tone(1.0)},
                     2);
    const auto segs = adaptive(p);
    ASSERT_EQ(segs.size(), 3u);
    // The splitter's chunks keep their margins and are not merged: each gap's middle
    // (1.115 s and 2.345 s) separates two chunks that lie within a few ms of it.
    EXPECT_NEAR(segs[0].start, 0.0, 1e-9);
    // 1.115 is the 1.0 s tone plus half of 0.23 s. 2.345 is 2.23 s plus 0.115. 3.46 is three 1.0 s
    // tones plus two 0.23 s gaps.
    EXPECT_NEAR(segs[0].end, 1.115, 0.02);
    EXPECT_NEAR(segs[1].start, 1.115, 0.02);
    // Neighbouring chunks may touch but must not overlap.
    EXPECT_LE(segs[0].end, segs[1].start);
    EXPECT_NEAR(segs[1].end, 2.345, 0.02);
    EXPECT_NEAR(segs[2].start, 2.345, 0.02);
    EXPECT_LE(segs[1].end, segs[2].start);
    EXPECT_NEAR(segs[2].end, 3.46, 0.02);
}

TEST_F(SegmentationE2E, AContinuousToneReachesTheFallbackAndEndsAsTheWholeFile) {
    const std::string p = path("tone.wav");
    test::make_audio(p, {test::tone(3.0)}, 2);
    // The backend keeps its FFmpeg steps but replaces fallback_split with a wrapper. The wrapper
    // counts the calls and keeps the splitter's own result for inspection.
    auto backend = SegmentationBackend::ffmpeg();
    int fallback_calls = 0;
    std::optional<std::vector<VoiceSegment>> chunks;
    backend.fallback_split = [&](const std::string& f, long long m, long long k) {
        ++fallback_calls;
        chunks = fallback_split_file(f, m, k);
        return chunks;
    };
    const double dur = probe_duration_seconds(p);
    const auto segs = detect_voice_segments_adaptive_with(backend, p, dur, 400, -40, 120, nullptr);
    // The tone has no silence, so the splitter runs exactly once and returns one chunk; the final
    // result is exactly 0 to the probed duration.
    EXPECT_EQ(fallback_calls, 1);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->size(), 1u);
    EXPECT_EQ(segs, (std::vector<VoiceSegment>{{0.0, dur}}));
}

TEST_F(SegmentationE2E, TheFirstAttemptReportsRisingPercentagesEndingAtHundred) {
    const std::string p = path("long.wav");
    // The file is 41 s long, so the first attempt sends more than one progress report before its
    // end.
    test::make_audio(p, {test::tone(20.0), test::silence(1.0), test::tone(20.0)}, 2);
    std::vector<double> seen;
    const auto segs = detect_voice_segments_adaptive(p, probe_duration_seconds(p), 400, -40, 120,
                                                     [&](double v) { seen.push_back(v); });
    EXPECT_EQ(segs.size(), 2u);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 100.0);
    // Each reported percentage is at least the one before it.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]);
    }
}

TEST_F(SegmentationE2E, TrickyNamesWorkThroughTheWholeProcedure) {
    // The names mix CJK text, spaces, brackets, dollar signs, braces, quotes and a leading dash.
    // Every path must reach FFmpeg unchanged, with no shell expansion and no reading as an option.
    // The Windows name leaves out the double quotes, which Windows file names cannot hold.
    const std::string folder = test::fresh_dir("名字 [x] $y {z}");
    const std::string p =
        join_path(folder, test::windows_file_names() ? "-录音 'a' [1] $HOME {2}.mp3"
                                                     : "-录音 'a' \"b\" [1] $HOME {2}.mp3");
    test::make_audio(p, {test::tone(1.0), test::silence(1.0), test::tone(1.0)}, 2);
    const auto segs = adaptive(p);
    ASSERT_EQ(segs.size(), 2u);
    const std::string clip = join_path(folder, "out/chunk_00002.mp3");
    run_ffmpeg_cut(p, clip, segs[1].start, segs[1].end);
    // The cut clip must last as long as its segment, within 60 ms.
    EXPECT_NEAR(probe_duration_seconds(clip), segs[1].end - segs[1].start, 0.06);
}

TEST_F(SegmentationE2E, AFileWithoutAudioGivesTheWholeFile) {
    const std::string p = path("not-media.mp3");
    std::ofstream(to_path(p)) << "plain text, not audio";
    // Nothing can be probed here, so the duration is passed in, and that whole span, 0 to 5.0, is
    // returned.
    const auto segs = detect_voice_segments_adaptive(p, 5.0, 400, -40, 120, nullptr);
    EXPECT_EQ(segs, (std::vector<VoiceSegment>{{0.0, 5.0}}));
}

}  // namespace
}  // namespace sonorive
