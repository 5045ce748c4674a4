/*
 * Checks build_voice_segments_from_doubao, which turns timed recognition items into clips inside a
 * file's duration, and _round3, which rounds times to three decimals. The table test feeds each
 * case's items, duration and margin in milliseconds, then compares every clip's start, end and
 * text exactly. The rounding test pins _round3 to round-half-to-even on the binary value and
 * confirms the clip builder applies it.
 */
#include "asr/utterance_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonorive {
namespace {

TEST(UtteranceSegmentsTest, Table) {
    // keep_ms is the margin in milliseconds added before and after each item; expected lists the
    // clips in order, already rounded to three decimals.
    struct Case {
        std::string label;
        std::vector<TextSegment> items;
        double duration;
        long long keep_ms;
        std::vector<TextSegment> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked from the merge cases: with 120 ms margins, {1.0, 2.0} becomes 0.88 to 2.12 and {2.2,
    // 3.0} becomes 2.08 to 3.12, so they overlap and merge; starting the second at 2.3 gives 2.18,
    // a 0.06 s gap, so they stay apart.
    const Case cases[] = {
        {"nothing", {}, 10.0, 120, {}},
        {"a gap of 0.06 s keeps two clips apart",
         {{1.0, 2.0, "一"}, {2.3, 3.0, "二"}},
         10.0,
         120,
         {{0.88, 2.12, "一"}, {2.18, 3.12, "二"}}},
        {"a gap within 0.05 s merges, texts joined by one blank",
         {{1.0, 2.0, "一"}, {2.2, 3.0, "二"}},
         10.0,
         120,
         {{0.88, 3.12, "一 二"}}},
        {"a negative margin counts as 0", {{1.0, 2.0, "a"}}, 10.0, -50, {{1.0, 2.0, "a"}}},
        {"shorter than 0.12 s without a margin is dropped", {{1.0, 1.1, "a"}}, 10.0, 0, {}},
        {"the default margin keeps it", {{1.0, 1.1, "a"}}, 10.0, 120, {{0.88, 1.22, "a"}}},
        {"exactly 0.12 s stays", {{0.5, 0.62, "a"}}, 10.0, 0, {{0.5, 0.62, "a"}}},
        {"just under 0.12 s goes", {{0.5, std::nextafter(0.62, 0.0), "a"}}, 10.0, 0, {}},
        {"starting beyond the end plus the margin", {{10.2, 11.0, "a"}}, 10.0, 120, {}},
        {"reaching past the end stops at the end",
         {{9.5, 12.0, "a"}},
         10.0,
         120,
         {{9.38, 10.0, "a"}}},
        {"starting within the margin of 0 starts at 0",
         {{0.05, 1.0, "a"}},
         10.0,
         120,
         {{0.0, 1.12, "a"}}},
        {"out of order comes out sorted",
         {{5.0, 6.0, "b"}, {1.0, 2.0, "a"}},
         10.0,
         0,
         {{1.0, 2.0, "a"}, {5.0, 6.0, "b"}}},
        {"overlapping merge; one inside does not shorten",
         {{1.0, 4.0, "长"}, {2.0, 3.0, "内"}, {3.5, 5.0, "尾"}},
         10.0,
         0,
         {{1.0, 5.0, "长 内 尾"}}},
        {"empty texts leave no double blank",
         {{1.0, 2.0, "A"}, {2.0, 3.0, "  "}, {3.0, 4.0, "B"}},
         10.0,
         0,
         {{1.0, 4.0, "A B"}}},
        {"a clip without text takes the next text",
         {{1.0, 2.0, ""}, {2.0, 3.0, "B"}},
         10.0,
         0,
         {{1.0, 3.0, "B"}}},
        {"equal starts keep the input order",
         {{1.0, 1.5, "先"}, {1.0, 2.0, "后"}},
         10.0,
         0,
         {{1.0, 2.0, "先 后"}}},
        {"texts are trimmed", {{1.0, 2.0, "\u3000你好 "}}, 10.0, 0, {{1.0, 2.0, "你好"}}},
        {"times that are no numbers drop the item",
         {{nan, 2.0, "x"}, {1.0, std::numeric_limits<double>::infinity(), "y"}, {3.0, 4.0, "z"}},
         10.0,
         0,
         {{3.0, 4.0, "z"}}},
        {"end before start drops the item", {{3.0, 2.0, "x"}}, 10.0, 0, {}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the label to every failure inside this iteration, so a broken case
        // is named.
        SCOPED_TRACE(c.label);
        const auto got = build_voice_segments_from_doubao(c.items, c.duration, c.keep_ms);
        // ASSERT stops the whole test at the first count mismatch, before got[i] or expected[i]
        // could be read past its end; the cases after it then go unchecked.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Rounded to 3 decimals: exactly the double nearest to the decimal.
            EXPECT_EQ(got[i].start, c.expected[i].start) << i;
            EXPECT_EQ(got[i].end, c.expected[i].end) << i;
            EXPECT_EQ(got[i].text, c.expected[i].text) << i;
        }
    }
}

TEST(UtteranceSegmentsTest, RoundingIsHalfToEvenOnTheExactValue) {
    const std::pair<double, double> cases[] = {
        {0.0625, 0.062},                    // exactly halfway: to the even digit
        {0.1875, 0.188},                    // exactly halfway: to the even digit
        {2.0625, 2.062},  {0.0005, 0.001},  // 0.0005 is a little above the half in binary
        {1.0005, 1.0},                      // 1.0005 is a little below
        {0.12345, 0.123}, {0.0, 0.0},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(_round3(in), out) << in;
    }
    // Margin 0 leaves the start at 0.0625, so the clip's start shows that the builder also rounds
    // with _round3.
    const auto clips = build_voice_segments_from_doubao({{0.0625, 1.0, "x"}}, 10.0, 0);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].start, 0.062);
}

}  // namespace
}  // namespace sonorive
