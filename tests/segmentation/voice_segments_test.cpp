/*
 * Checks build_voice_segments, which turns a duration, silence intervals and a margin in
 * milliseconds into speech segments. The cases show each silence shrunk by the margin at both
 * ends, silences clamped to the file, reversed ones taken with their ends swapped, out-of-order
 * ones sorted, stretches of speech merged across gaps of up to 1 ms and stretches shorter than
 * 0.25 s dropped.
 */
#include "segmentation/voice_segments.h"

#include <gtest/gtest.h>

namespace sonorive {
namespace {

void expect_segments(const std::vector<VoiceSegment>& got, const std::vector<VoiceSegment>& want,
                     const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        // Margins are milliseconds turned into seconds, so the ends rarely come out exact in
        // double and are compared within 1e-9.
        EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << label << " #" << i;
        EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << label << " #" << i;
    }
}

// Traced: with 120 ms a silence from 2.0 to 2.3 keeps only 2.12 to 2.18 and splits the speech;
// with 200 ms its ends pass each other, 2.2 against 2.1, and the file stays whole.
TEST(BuildVoiceSegmentsTest, Table) {
    struct Case {
        std::string label;
        double duration;
        std::vector<SilenceInterval> silences;
        long long keep_ms;
        std::vector<VoiceSegment> expected;
    };
    const Case cases[] = {
        {"no silence", 10.0, {}, 120, {{0.0, 10.0}}},
        {"too short a file", 0.15, {}, 120, {}},
        {"silence at the start", 5.0, {{0.0, 1.0}}, 120, {{0.88, 5.0}}},
        {"silence to the end", 5.0, {{4.5, 5.0}}, 120, {{0.0, 4.62}}},
        {"margins overlap and merge", 10.0, {{2.0, 2.3}}, 200, {{0.0, 10.0}}},
        {"margins leave a gap", 10.0, {{2.0, 2.3}}, 120, {{0.0, 2.12}, {2.18, 10.0}}},
        {"reversed silence", 10.0, {{3.0, 2.0}}, 0, {{0.0, 2.0}, {3.0, 10.0}}},
        {"silence past the end", 10.0, {{12.0, 13.0}}, 0, {{0.0, 10.0}}},
        {"negative margin widens nothing", 10.0, {{2.0, 3.0}}, -50, {{0.0, 2.0}, {3.0, 10.0}}},
        {"short stretch dropped", 10.0, {{0.0, 4.0}, {4.19, 10.0}}, 0, {}},
        {"stretch of 0.25 s kept", 10.0, {{0.0, 4.0}, {4.25, 10.0}}, 0, {{4.0, 4.25}}},
        {"whole file silent", 10.0, {{0.0, 10.0}}, 120, {}},
        {"negative start clamped", 10.0, {{-1.0, 1.0}}, 0, {{1.0, 10.0}}},
        // Out of order: the cursor moves backwards, and the sort and merge put things right.
        {"out of order", 10.0, {{6.0, 7.0}, {2.0, 3.0}}, 0, {{0.0, 10.0}}},
        {"merge within 1 ms", 10.0, {{5.0, 5.0009}}, 0, {{0.0, 10.0}}},
        {"separate beyond 1 ms", 10.0, {{5.0, 5.002}}, 0, {{0.0, 5.0}, {5.002, 10.0}}},
    };
    for (const auto& c : cases) {
        expect_segments(build_voice_segments(c.duration, c.silences, c.keep_ms), c.expected,
                        c.label);
    }
}

TEST(BuildVoiceSegmentsTest, ShortPiecesThatMergeIntoALongStretchSurvive) {
    // Three 0.1 s stretches, each too short alone, joined by their margins.
    const auto got =
        build_voice_segments(10.0, {{0.0, 5.0}, {5.1, 5.15}, {5.25, 5.3}, {5.4, 10.0}}, 30);
    expect_segments(got, {{4.97, 5.43}}, "merged short pieces");
}

}  // namespace
}  // namespace sonorive
