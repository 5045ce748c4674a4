// The detectors against a stand-in ffmpeg shell script: POSIX only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/error.h"
#include "common/paths.h"
#include "media/ff_locate.h"
#include "segmentation/silence_detect.h"
#include "support/env.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

// A stand-in ffmpeg that writes a prepared standard error and records its arguments.
class FakeFfmpegTest : public ::testing::Test {
  protected:
    // The script writes each of its arguments on its own line to "<script>.args" and copies
    // "<script>.stderr" to standard error. PATH holds only dir_, so an ffmpeg found by PATH lookup
    // is the script.
    void SetUp() override {
        dir_ = test::fresh_dir("fake-ffmpeg");
        script_ = join_path(dir_, "ffmpeg");
        std::ofstream(to_path(script_))
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/bin/cat \"$0.stderr\" >&2\n";
        ::chmod(script_.c_str(), 0755);
        // The previous provider is kept so TearDown can put it back after the test.
        old_provider_ = set_ffmpeg_provider(nullptr);
        // A missing PATH is saved as empty and restored as empty.
        old_path_ = get_env("PATH").value_or("");
        test::set_env("PATH", dir_);
    }
    void TearDown() override {
        test::set_env("PATH", old_path_);
        set_ffmpeg_provider(old_provider_);
    }
    void stderr_text(const std::string& text) {
        // Binary mode keeps each "\r" and "\r\n" byte exact, because the detectors split lines on
        // them.
        std::ofstream(to_path(script_ + ".stderr"), std::ios::binary) << text;
    }
    // Each run overwrites the args file, so this reads the arguments of the latest run only.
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

// Split at "\n" only, the first message line holds the 5 s and 10 s updates and a silence_start.
// The later one holds the 30 s update and the start at 12. The last start, 19, has no end and
// makes no pair.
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
    // The input is passed as an absolute path. The filter mixes to mono before silencedetect, with
    // the threshold in dB and the duration in seconds at three decimals. The output is discarded
    // through the null format.
    const std::vector<std::string> expected{
        "-hide_banner", "-i",   absolute_path("in put.wav"),
        "-vn",          "-af",  "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400",
        "-f",           "null", "-"};
    EXPECT_EQ(a, expected);
}

TEST_F(FakeFfmpegTest, WithoutADurationOnlyTheFinalHundredIsReported) {
    stderr_text(kMessages);
    std::vector<double> seen;
    // A duration of 0 leaves nothing to scale positions against.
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
    // args() holds the one-shot run, whose second argument is "-nostats"; the streaming run has
    // "-i" there because it needs the time= updates.
    EXPECT_EQ(args()[1], "-nostats");
}

TEST_F(FakeFfmpegTest, AnErrorFromTheCallbackEndsTheDetector) {
    stderr_text(kMessages);
    // The Error thrown from the progress callback leaves the detector and reaches the caller.
    EXPECT_THROW(stream_detect_silences_with_progress("x.wav", 400, -40, 20.0,
                                                      [](double) { throw Error("停止"); }),
                 Error);
}

TEST_F(FakeFfmpegTest, MissingFfmpegIsReportedBeforeAnythingRuns) {
    // With PATH empty, ffmpeg cannot be found.
    test::set_env("PATH", "");
    // The unary plus turns each captureless lambda into a plain function pointer, so both share
    // one type in the list.
    for (auto f :
         {+[] { ffmpeg_detect_silences("x.wav", 400, -40); },
          +[] { stream_detect_silences_with_progress("x.wav", 400, -40, 1.0, nullptr); }}) {
        try {
            f();
            // Reaching this line means the call returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // Both detectors must report the same message text.
            EXPECT_STREQ(e.what(), "找不到 ffmpeg");
        }
    }
}
}  // namespace
}  // namespace sonorive
