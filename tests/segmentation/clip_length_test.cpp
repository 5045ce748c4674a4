// The length rules on numbers: cut windows, the quietest point, cutting in rounds and merging.
#include "segmentation/clip_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace sonorive {
namespace {

ClipLengthLimits limits(std::optional<double> shortest, std::optional<double> longest) {
    ClipLengthLimits l;
    l.shortest = shortest;
    l.longest = longest;
    return l;
}

TEST(ClipLength, CutWindowKeepsBothSidesAtLeastTheShortest) {
    struct Case {
        double start, end;
        ClipLengthLimits l;
        double from, to;
    };
    const std::vector<Case> cases{
        // longest / 3 is later than the shortest
        {0.0, 45.0, limits(1.0, 10.0), 10.0 / 3.0, 10.0},
        // the shortest is later than longest / 3
        {5.0, 50.0, limits(4.0, 10.0), 9.0, 15.0},
        // what is left after the cut must not fall below the shortest
        {0.0, 10.5, limits(2.0, 10.0), 10.0 / 3.0, 8.5},
        // no shortest
        {2.0, 30.0, limits(std::nullopt, 12.0), 6.0, 14.0},
    };
    for (const Case& c : cases) {
        const CutWindow w = cut_window(c.start, c.end, c.l);
        EXPECT_DOUBLE_EQ(w.from, c.from) << c.start << "-" << c.end;
        EXPECT_DOUBLE_EQ(w.to, c.to) << c.start << "-" << c.end;
    }
}

TEST(ClipLength, QuietestPointTakesTheEarlierOfEqualLevelsAndFallsBackToTheWindowEnd) {
    const CutWindow w{2.0, 2.05};
    ASSERT_EQ(level_point_count(w), 6u);
    EXPECT_DOUBLE_EQ(quietest_point(w, {5, 4, 1, 3, 1, 2}), 2.02);
    EXPECT_DOUBLE_EQ(quietest_point(w, {0, 0, 0, 0, 0, 0}), 2.0);
    EXPECT_DOUBLE_EQ(quietest_point(w, {9, 9, 9, 9, 9, 0.5}), 2.05);
    // Nothing measured (the audio ended early): the window's end.
    EXPECT_DOUBLE_EQ(quietest_point(w, {}), 2.05);
    // Points past the window are not looked at.
    EXPECT_DOUBLE_EQ(quietest_point(w, {5, 4, 3, 3, 3, 3, 0}), 2.02);
    // A cut lands on a whole millisecond, never past the window's end.
    const CutWindow odd{0.0004 + 10.0 / 3.0, 10.0004};
    const double cut = quietest_point(odd, std::vector<double>(level_point_count(odd), 1.0));
    EXPECT_DOUBLE_EQ(cut, 3.334);
    EXPECT_LE(quietest_point(odd, {}), odd.to);
}

// Levels that fall towards each quiet time (seconds) to the given floor, loud elsewhere.
struct Quiet {
    double at;
    double floor;
};
LevelSource quiet_at(std::vector<Quiet> quiet, std::vector<std::vector<CutWindow>>* asked) {
    return [quiet, asked](const std::vector<CutWindow>& windows) {
        asked->push_back(windows);
        std::vector<std::vector<double>> out;
        for (const CutWindow& w : windows) {
            std::vector<double> levels;
            for (size_t j = 0; j < level_point_count(w); ++j) {
                const double t = w.from + static_cast<double>(j) * LEVEL_STEP_SECONDS;
                double level = 100.0;
                for (const Quiet& q : quiet) {
                    level = std::min(level, q.floor + std::abs(t - q.at) * 10.0);
                }
                levels.push_back(level);
            }
            out.push_back(levels);
        }
        return out;
    };
}

TEST(ClipLength, LongSegmentsAreCutAtTheirQuietestPointsInRoundsAndPiecesTouch) {
    std::vector<std::vector<CutWindow>> asked;
    // 6 s is quiet but 9 s is quieter; 3-7 s fits and is never asked about.
    const std::vector<VoiceSegment> in{{0.0, 24.0}, {25.0, 27.0}, {30.0, 52.0}};
    const auto pieces = cut_long_segments(
        in, limits(1.0, 10.0),
        quiet_at({{6.0, 1.0}, {9.0, 0.0}, {15.0, 0.0}, {38.0, 0.0}, {46.0, 0.0}}, &asked));
    const std::vector<VoiceSegment> expected{{0.0, 9.0},   {9.0, 15.0},  {15.0, 24.0}, {25.0, 27.0},
                                             {30.0, 38.0}, {38.0, 46.0}, {46.0, 52.0}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        // The level points lie every 10 ms from the window's start.
        EXPECT_NEAR(pieces[k].start, expected[k].start, 0.006) << k;
        EXPECT_NEAR(pieces[k].end, expected[k].end, 0.006) << k;
        EXPECT_EQ(std::round(pieces[k].end * 1000.0) / 1000.0, pieces[k].end) << "whole ms";
        EXPECT_LE(pieces[k].end - pieces[k].start, 10.0) << k;
    }
    EXPECT_EQ(pieces[0].end, pieces[1].start);
    EXPECT_EQ(pieces[1].end, pieces[2].start);
    EXPECT_EQ(pieces[2].end, 24.0);
    // One round per cut, each asking about every segment still too long.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].size(), 2u);
    EXPECT_EQ(asked[1].size(), 2u);
}

TEST(ClipLength, WithoutALongestNothingIsCutAndWithoutAShortestNothingMerges) {
    std::vector<std::vector<CutWindow>> asked;
    const std::vector<VoiceSegment> in{{0.0, 45.0}, {45.5, 45.8}};
    EXPECT_EQ(cut_long_segments(in, limits(1.0, std::nullopt), quiet_at({}, &asked)), in);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(merge_short_segments(in, limits(std::nullopt, 60.0)), in);
}

TEST(ClipLength, ShortSegmentsMergeWithTheNearerNeighbourWhenTheSpanFits) {
    struct Case {
        const char* what;
        std::vector<VoiceSegment> in;
        ClipLengthLimits l;
        std::vector<VoiceSegment> out;
    };
    const std::vector<Case> cases{
        {"a cough between two stretches goes to the earlier one on a tie",
         {{0.0, 5.12}, {5.48, 6.12}, {6.48, 11.6}},
         limits(1.0, 20.0),
         {{0.0, 6.12}, {6.48, 11.6}}},
        {"the nearer neighbour is the later one",
         {{0.0, 5.0}, {5.6, 6.0}, {6.2, 11.0}},
         limits(1.0, 20.0),
         {{0.0, 5.0}, {5.6, 11.0}}},
        {"the merge would pass the longest: it stays, the farther one is not tried",
         {{0.0, 9.62}, {9.98, 10.62}, {11.0, 11.6}, {12.0, 20.0}},
         limits(1.0, 10.0),
         {{0.0, 9.62}, {9.98, 11.6}, {12.0, 20.0}}},
        {"repeated until nothing changes",
         {{0.0, 0.3}, {0.5, 0.8}, {1.0, 1.3}, {1.5, 1.8}},
         limits(1.0, 10.0),
         {{0.0, 1.8}}},
        {"the gap counts in the merged span",
         {{0.0, 4.0}, {9.0, 9.5}},
         limits(1.0, 9.4),
         {{0.0, 4.0}, {9.0, 9.5}}},
        {"a lone short segment stays", {{1.0, 1.4}}, limits(1.0, 10.0), {{1.0, 1.4}}},
        {"no longest: any span may merge",
         {{0.0, 30.0}, {30.5, 30.9}},
         limits(1.0, std::nullopt),
         {{0.0, 30.9}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_short_segments(c.in, c.l), c.out) << c.what;
    }
}

}  // namespace
}  // namespace sonorive
