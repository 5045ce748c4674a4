#include "segmentation/silence_detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonorive {
namespace {

std::vector<SilenceInterval> pair_lines(const std::vector<std::string>& lines) {
    SilencePairer p;
    for (const auto& l : lines) {
        p.feed(l);
    }
    return p.intervals();
}

TEST(SilencePairingTest, Table) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<SilenceInterval> expected;
    };
    const std::string s = "[silencedetect @ 0x55] ";
    const Case cases[] = {
        // a later start replaces a pending one
        {{s + "silence_start: 1.5", s + "silence_start: 3.0",
          s + "silence_end: 4.0 | silence_duration: 1.0"},
         {{3.0, 4.0}}},
        // an end before any start, a start without an end
        {{s + "silence_end: 2.0", s + "silence_start: 5.0"}, {}},
        // a start that is no number clears the pending start
        {{s + "silence_start: 0.5", s + "silence_start: 1.2.3", s + "silence_end: 4.0"}, {}},
        // a negative start is not recognised: the end pairs with the earlier pending start
        {{s + "silence_start: 0.5", s + "silence_start: -0.02", s + "silence_end: 1.0"},
         {{0.5, 1.0}}},
        {{s + "silence_start: -0.02", s + "silence_end: 1.0"}, {}},
        // a line with both matches counts only as a start
        {{s + "silence_start: 1 silence_end: 2", s + "silence_end: 3"}, {{1.0, 3.0}}},
        // an end that is no number drops the pair
        {{s + "silence_start: 1", s + "silence_end: 1..", s + "silence_end: 3"}, {}},
        // white space after the colon is optional; case matters
        {{"silence_start:7", "silence_end:\t8.25", "SILENCE_START: 9", "silence_end: 10"},
         {{7.0, 8.25}}},
        {{s + "silence_start: 0", s + "silence_end: 1.5", s + "silence_start: 2.5",
          s + "silence_end: 3"},
         {{0.0, 1.5}, {2.5, 3.0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pair_lines(c.lines), c.expected) << ::testing::PrintToString(c.lines);
    }
}

TEST(FfTimeTest, Table) {
    struct Case {
        std::string line;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"size=N/A time=00:01:02.5 bitrate=N/A", 62.5},
        {"time=01:00:00.00", 3600.0},
        {"time=00:00:10.00\rsize=N/A time=00:00:12.00", 10.0},  // the earliest update
        {"time=N/A bitrate=N/A", std::nullopt},
        {"time=00:00:1.2.3", std::nullopt},
        {"no position here", std::nullopt},
        {"time=-00:00:01.00 time=00:00:02.00", 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_ff_time_to_seconds(c.line), c.seconds) << c.line;
    }
}

TEST(SilenceFilterTest, Table) {
    EXPECT_EQ(_silence_filter(400, -40), "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400");
    EXPECT_EQ(_silence_filter(0, -40), "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.001");
    EXPECT_EQ(_silence_filter(250, -33), "pan=mono|c0<c0+c1,silencedetect=noise=-33dB:d=0.250");
    EXPECT_EQ(_silence_filter(-5, 7), "pan=mono|c0<c0+c1,silencedetect=noise=7dB:d=0.001");
}
}  // namespace
}  // namespace sonorive
