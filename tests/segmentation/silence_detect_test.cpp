#include "segmentation/silence_detect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "common/paths.h"
#include "media/ff_locate.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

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

// A stand-in ffmpeg that writes a prepared standard error and records its arguments.
class FakeFfmpegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::fresh_dir("fake-ffmpeg");
        script_ = join_path(dir_, "ffmpeg");
        std::ofstream(to_path(script_))
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/bin/cat \"$0.stderr\" >&2\n";
        ::chmod(script_.c_str(), 0755);
        old_provider_ = set_ffmpeg_provider(nullptr);
        old_path_ = std::getenv("PATH");
        setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        set_ffmpeg_provider(old_provider_);
    }
    void stderr_text(const std::string& text) {
        std::ofstream(to_path(script_ + ".stderr"), std::ios::binary) << text;
    }
    std::vector<std::string> args() {
        std::ifstream in(to_path(script_ + ".args"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    std::string dir_, script_, old_path_;
    std::shared_ptr<FfmpegProvider> old_provider_;
};

const char* kMessages =
    "Input #0, wav, from 'x.wav':\n"
    "size=N/A time=00:00:05.00 bitrate=N/A speed=1x\r"
    "size=N/A time=00:00:10.00 bitrate=N/A speed=1x\r"
    "[silencedetect @ 0x1] silence_start: 1.5\n"
    "[silencedetect @ 0x1] silence_end: 2.5 | silence_duration: 1\n"
    "size=N/A time=00:00:30.00 bitrate=N/A speed=1x\r"
    "[silencedetect @ 0x1] silence_start: 12\r\n"
    "[silencedetect @ 0x1] silence_end: 14.75 | silence_duration: 2.75\n"
    "[silencedetect @ 0x1] silence_start: 19\n";

TEST_F(FakeFfmpegTest, StreamingDetectorReportsPercentagesAndPairs) {
    stderr_text(kMessages);
    std::vector<double> seen;
    const auto got = stream_detect_silences_with_progress("in put.wav", 400, -40, 20.0,
                                                          [&](double p) { seen.push_back(p); });
    EXPECT_EQ(got, (std::vector<SilenceInterval>{{1.5, 2.5}, {12.0, 14.75}}));
    // One line holds two updates and a log message: the earliest update counts. A position
    // past the end is held at 99; the end of the run reports 100.
    EXPECT_EQ(seen, (std::vector<double>{25.0, 99.0, 100.0}));
    const auto a = args();
    const std::vector<std::string> expected{
        "-hide_banner", "-i",   absolute_path("in put.wav"),
        "-vn",          "-af",  "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400",
        "-f",           "null", "-"};
    EXPECT_EQ(a, expected);
}

TEST_F(FakeFfmpegTest, WithoutADurationOnlyTheFinalHundredIsReported) {
    stderr_text(kMessages);
    std::vector<double> seen;
    stream_detect_silences_with_progress("x.wav", 400, -40, 0.0,
                                         [&](double p) { seen.push_back(p); });
    EXPECT_EQ(seen, (std::vector<double>{100.0}));
}

TEST_F(FakeFfmpegTest, BothDetectorsPairTheSameMessagesAlike) {
    stderr_text(kMessages);
    const auto streamed = stream_detect_silences_with_progress("x.wav", 250, -33, 20.0, nullptr);
    const auto oneshot = ffmpeg_detect_silences("x.wav", 250, -33);
    // The one-shot detector also splits at carriage returns, yet finds the same pairs.
    EXPECT_EQ(streamed, oneshot);
    EXPECT_EQ(args()[1], "-nostats");
}

TEST_F(FakeFfmpegTest, AnErrorFromTheCallbackEndsTheDetector) {
    stderr_text(kMessages);
    EXPECT_THROW(stream_detect_silences_with_progress("x.wav", 400, -40, 20.0,
                                                      [](double) { throw Error("停止"); }),
                 Error);
}

TEST_F(FakeFfmpegTest, MissingFfmpegIsReportedBeforeAnythingRuns) {
    setenv("PATH", "", 1);
    for (auto f :
         {+[] { ffmpeg_detect_silences("x.wav", 400, -40); },
          +[] { stream_detect_silences_with_progress("x.wav", 400, -40, 1.0, nullptr); }}) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "找不到 ffmpeg");
        }
    }
}

}  // namespace
}  // namespace sonorive
