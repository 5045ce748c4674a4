// The shared passes against the single measurements, with the real FFmpeg on a table of
// generated files: the same mean volume, the same silences for every attempt of the ladder, the
// same segments.
#include <gtest/gtest.h>

#include <functional>

#include "common/paths.h"
#include "common/text.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"
#include "segmentation/silence_passes.h"
#include "segmentation/silence_replica.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

using test::silence;
using test::tone;

// Stretches of tone parted by gaps that different attempts see differently: digital silence of
// 0.5, 0.3 and 0.18 s, and quiet tone whose peaks lie near -36 and -31 dBFS (FFmpeg's sine peaks
// at -18 dBFS before the gain).
const std::vector<test::Piece> kLadder{tone(0.6),         silence(0.5),     tone(0.5, 0.0, 300.0),
                                       silence(0.3),      tone(0.5),        tone(0.4, -18.0),
                                       tone(0.5, 0, 500), silence(0.18),    tone(0.5),
                                       tone(0.3, -13.0),  tone(0.6, 0, 350)};

// Gaps shorter than two keep margins: every attempt merges them, the fallback splits them.
const std::vector<test::Piece> kShortGaps{tone(1.0), silence(0.23), tone(1.0, 0.0, 350.0),
                                          silence(0.23), tone(1.0)};

// Loud tone with a noise floor in the gaps (peaks near -28 dBFS): no attempt with a fixed
// threshold finds a silence; the thresholds relative to the mean volume do.
const std::vector<test::Piece> kNoisy{tone(1.0, 15.0), tone(0.5, -10.0, 200.0), tone(1.0, 15.0),
                                      tone(0.5, -10.0, 200.0), tone(1.0, 15.0)};

struct Row {
    std::string name;
    std::function<void(const std::string&)> make;
    size_t runs;  // FFmpeg runs the retries are shared out over
};

std::vector<Row> rows() {
    auto audio = [](std::vector<test::Piece> pieces, int channels) {
        return [pieces, channels](const std::string& p) { test::make_audio(p, pieces, channels); };
    };
    auto video = [](std::vector<test::Piece> pieces) {
        return [pieces](const std::string& p) { test::make_video(p, pieces); };
    };
    return {
        {"mono.wav", audio(kLadder, 1), 1},    {"stereo.wav", audio(kLadder, 2), 2},
        {"ladder.mp3", audio(kLadder, 2), 1},  {"ladder.m4a", audio(kLadder, 2), 2},
        {"ladder.flac", audio(kLadder, 2), 1}, {"ladder.ogg", audio(kLadder, 2), 2},
        {"ladder.mp4", video(kLadder), 1},     {"ladder.mkv", video(kLadder), 2},
        {"noisy.mp3", audio(kNoisy, 2), 2},    {"tone.wav", audio({tone(3.0)}, 2), 1},
        {"gaps.mp3", audio(kShortGaps, 2), 2},
    };
}

class SilencePassesE2E : public ::testing::TestWithParam<Row> {
  protected:
    static void SetUpTestSuite() { dir_ = test::fresh_dir("silence-passes"); }
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        const std::string ext = to_lower_ascii(GetParam().name.substr(GetParam().name.rfind('.')));
        if (const auto why = test::ffmpeg_cannot_handle(ext)) {
            GTEST_SKIP() << *why;
        }
        path_ = join_path(dir_, GetParam().name);
        if (!path_exists(path_)) {
            GetParam().make(path_);
        }
        duration_ = probe_duration_seconds(path_);
    }
    static std::string dir_;
    std::string path_;
    double duration_ = 0.0;
};
std::string SilencePassesE2E::dir_;

TEST_P(SilencePassesE2E, OneRunGivesTheMeanVolumeAndTheFirstAttemptOfTwoRuns) {
    const FirstPassResult together =
        stream_detect_silences_and_mean_volume(path_, 400, -40, duration_, nullptr);
    EXPECT_EQ(together.mean_volume_db, measure_mean_volume_db(path_));
    EXPECT_TRUE(together.mean_volume_db.has_value());
    EXPECT_EQ(together.silences,
              stream_detect_silences_with_progress(path_, 400, -40, duration_, nullptr));
}

TEST_P(SilencePassesE2E, EveryRetryGivesWhatItsDetectorGivesAlone) {
    const FirstPassResult first =
        stream_detect_silences_and_mean_volume(path_, 400, -40, duration_, nullptr);
    const auto ladder = _build_ladder(400, -40, first.mean_volume_db);
    std::vector<SilenceParams> params;
    for (size_t i = 1; i < ladder.size(); ++i) {
        params.push_back({ladder[i].min_silence_ms, ladder[i].thresh_db});
    }
    // Beyond the ladder: a one-millisecond detector and thresholds around the table's levels, so
    // that the replay reports silences, not only agrees on none.
    params.insert(params.end(), {{1, -45}, {150, -28}, {290, -60}});

    // FFmpeg's detectors, shared out over runs that also decode the file for the fallback
    // splitter as its own run does.
    const size_t runs = GetParam().runs;
    std::optional<MsEnergyMeter> audio;
    const auto shared = ffmpeg_detect_silences_shared(path_, params, runs, &audio);
    ASSERT_EQ(shared.size(), params.size());
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(fallback_chunks(*audio, 400, 120), fallback_split_file(path_, 400, 120));

    // The same detectors replayed in the program from one decode, checked against the first pass.
    ASSERT_TRUE(first.audio_stream.has_value());
    const ReplicaCheck check{{400, -40}, first.silences, *first.audio_stream};
    const auto replayed = replica_detect_silences(path_, params, check);
    ASSERT_TRUE(replayed.has_value()) << "the replay was not used for " << GetParam().name;

    size_t reported = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const auto alone =
            ffmpeg_detect_silences(path_, params[i].min_silence_ms, params[i].thresh_db);
        const std::string what = std::to_string(params[i].min_silence_ms) + " ms, " +
                                 std::to_string(params[i].thresh_db) + " dB";
        ASSERT_TRUE(shared[i].has_value()) << what << ", runs " << runs;
        EXPECT_EQ(*shared[i], alone) << what << ", runs " << runs;
        EXPECT_EQ((*replayed)[i], alone) << what << ", replayed";
        reported += alone.size();
    }
    if (GetParam().name != "tone.wav") {  // the one file without a quiet moment
        EXPECT_GT(reported, 0u);
    }

    // The shared measurement given the check replays, with the fallback's decode beside it.
    std::optional<MsEnergyMeter> beside;
    const auto with_check = ffmpeg_detect_silences_shared(path_, params, runs, &beside, &check);
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(fallback_chunks(*beside, 400, 120), fallback_chunks(*audio, 400, 120));
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(with_check[i], (*replayed)[i]);
    }
}

TEST_P(SilencePassesE2E, TheProcedureGivesTheSegmentsOfADecodePerMeasurement) {
    EXPECT_EQ(detect_voice_segments_adaptive_with(SegmentationBackend::ffmpeg(), path_, duration_,
                                                  400, -40, 120, nullptr),
              detect_voice_segments_adaptive_with(SegmentationBackend::separate_runs(), path_,
                                                  duration_, 400, -40, 120, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Table, SilencePassesE2E, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             std::string n = row.param.name;
                             for (char& c : n) {
                                 if (c == '.') {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

TEST(SilencePassesNoisy, TheNoisyFileNeedsARelativeThresholdAndTheToneTheFallback) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    // What the table's last two rows stand for: the noisy file passes the fixed thresholds, the
    // tone passes every attempt.
    const std::string dir = test::fresh_dir("silence-passes-kinds");
    const std::string noisy = join_path(dir, "noisy.mp3");
    test::make_audio(noisy, kNoisy, 2);
    const auto mean = measure_mean_volume_db(noisy);
    ASSERT_TRUE(mean.has_value());
    const auto ladder = _build_ladder(400, -40, mean);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(
            ffmpeg_detect_silences(noisy, ladder[i].min_silence_ms, ladder[i].thresh_db).empty())
            << i + 1;
    }
    EXPECT_FALSE(
        ffmpeg_detect_silences(noisy, ladder[7].min_silence_ms, ladder[7].thresh_db).empty());
}

TEST(SilencePassesNames, KeysInTheFileNameAreReadAsTheSingleDetectorReadsThem) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    if (test::windows_file_names()) {
        GTEST_SKIP() << "a Windows file name cannot hold a colon";
    }
    // FFmpeg prints the name: the single detector pairs what it reads there, and so must the
    // shared passes (here by measuring alone).
    const std::string dir = test::fresh_dir("silence-passes-names");
    const std::string p = join_path(dir, "silence_start: 0.2 mean_volume: -3 dB.wav");
    test::make_audio(p, kLadder, 2);
    const double dur = probe_duration_seconds(p);
    const FirstPassResult together =
        stream_detect_silences_and_mean_volume(p, 400, -40, dur, nullptr);
    EXPECT_EQ(together.mean_volume_db, -3.0);
    EXPECT_EQ(together.mean_volume_db, measure_mean_volume_db(p));
    EXPECT_EQ(together.silences, stream_detect_silences_with_progress(p, 400, -40, dur, nullptr));
    const auto shared = ffmpeg_detect_silences_shared(p, {{280, -40}, {200, -35}}, 1);
    EXPECT_FALSE(shared[0].has_value());
    EXPECT_FALSE(shared[1].has_value());
    EXPECT_EQ(detect_voice_segments_adaptive_with(SegmentationBackend::ffmpeg(), p, dur, 400, -40,
                                                  120, nullptr),
              detect_voice_segments_adaptive_with(SegmentationBackend::separate_runs(), p, dur, 400,
                                                  -40, 120, nullptr));
}

}  // namespace
}  // namespace sonorive
