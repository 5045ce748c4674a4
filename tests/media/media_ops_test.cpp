/*
 * Tests the media operations on two levels. Pure helpers are checked first: arguments for a single
 * cut, with its length rule, three-decimal times and absolute names, then parsing of volumedetect
 * text, ffprobe results and FFmpeg's last error line. The programs are then used for real:
 * missing-program messages, and, on generated tone, silence and video files, loudness, duration,
 * cut streams, 16 kHz mono extraction, failure texts, and file names that look like options or
 * protocols.
 */
#include "media/media_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/paths.h"
#include "media/ff_locate.h"
#include "no_ffmpeg_test.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::NoFfmpegTest;

// A length of 0.005 s or less, or an end before the start, gives no arguments at all. Otherwise
// both times print with three decimals. For example, 1.23456 to 4.0 gives "1.235" and 4.0 −
// 1.23456 = 2.76544, printed as "2.765".
TEST(CutArgumentsTest, LengthRuleAndFixedPointFormatting) {
    struct Case {
        double ss, to;
        std::optional<std::pair<std::string, std::string>> ss_and_t;
    };
    const Case cases[] = {
        {5.0, 4.0, std::nullopt},    // end before start
        {1.0, 1.005, std::nullopt},  // 0.005 s exactly: nothing
        {0.0, 0.005, std::nullopt},
        {0.0, 0.006, std::pair{"0.000", "0.006"}},
        {1.23456, 4.0, std::pair{"1.235", "2.765"}},
        {12.34, 15.84, std::pair{"12.340", "3.500"}},
    };
    // Absolute names in the platform's spelling pass through unchanged.
    const fs::path root = fs::current_path().root_path();
    const std::string src = from_path(root / "in" / "a b.mp4");
    const std::string dst = from_path(root / "out" / "chunk_00001.mp4");
    for (const auto& c : cases) {
        const auto args = _cut_arguments(src, dst, c.ss, c.to);
        if (!c.ss_and_t) {
            EXPECT_FALSE(args.has_value()) << c.ss << " " << c.to;
            continue;
        }
        ASSERT_TRUE(args.has_value()) << c.ss << " " << c.to;
        // The order is fixed: the seek comes before the input, then the length, stream copy, all
        // streams mapped, timestamp fixes and the output. The list does not include the program
        // name.
        const std::vector<std::string> expected{"-y",
                                                "-ss",
                                                c.ss_and_t->first,
                                                "-i",
                                                src,
                                                "-t",
                                                c.ss_and_t->second,
                                                "-c",
                                                "copy",
                                                "-map",
                                                "0",
                                                "-avoid_negative_ts",
                                                "1",
                                                "-reset_timestamps",
                                                "1",
                                                dst};
        EXPECT_EQ(*args, expected);
    }
}

TEST(CutArgumentsTest, RelativeNamesBecomeAbsoluteSoFfmpegReadsThemAsFiles) {
    // "-y.mp3" would read as an option and "concat:" as a protocol. Both gain the working folder
    // as a prefix, so the input (index 4) and the output are plain paths.
    const auto args = _cut_arguments("-y.mp3", "concat:a.mp3", 0.0, 1.0);
    ASSERT_TRUE(args.has_value());
    const std::string cwd = from_path(fs::current_path());
    EXPECT_EQ((*args)[4], join_path(cwd, "-y.mp3"));
    EXPECT_EQ(args->back(), join_path(cwd, "concat:a.mp3"));
}

TEST(MeanVolumeParseTest, Table) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // The label is matched without regard to case, and spaces or tabs may surround the number.
    // "-inf" and malformed numbers give nothing, and the first complete match wins even after an
    // earlier "-inf".
    const Case cases[] = {
        {"[Parsed_volumedetect_1 @ 0x1] mean_volume: -18.3 dB\n", -18.3},
        {"MEAN_VOLUME:-7dB", -7.0},
        {"mean_volume: -inf dB\nmax_volume: -inf dB", std::nullopt},
        {"mean_volume: 1.2.3 dB", std::nullopt},
        {"mean_volume: -inf dB\nmean_volume: -3.5 dB", -3.5},  // the first complete match
        {"n_samples: 0", std::nullopt},
        {"mean_volume:\t-20 \t dB", -20.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_mean_volume(c.text), c.value) << c.text;
    }
}

TEST(ProbeParseTest, VerdictsAndMessages) {
    struct Case {
        int code;
        std::string out, err;
        std::optional<double> duration;
        std::string message;  // when no duration; "*" for any message
    };
    // The duration may be a string or a number. A missing, zero or negative duration gives the
    // parse-failure text. A non-zero exit gives the trimmed stderr, or a fixed text when stderr is
    // empty. "N/A", non-JSON and a JSON array must fail with some error.
    const Case cases[] = {
        {0, R"({"format": {"duration": "12.345000"}})", "", 12.345, ""},
        {0, R"({"format": {"duration": 3.5}})", "", 3.5, ""},
        {0, "", "", std::nullopt, "无法解析有效时长"},
        {0, "{}", "", std::nullopt, "无法解析有效时长"},
        {0, R"({"format": {}})", "", std::nullopt, "无法解析有效时长"},
        {0, R"({"format": {"duration": "0.000000"}})", "", std::nullopt, "无法解析有效时长"},
        {0, R"({"format": {"duration": "-1.5"}})", "", std::nullopt, "无法解析有效时长"},
        {1, "", "", std::nullopt, "ffprobe 返回非零"},
        {1, "", "  No such file \n", std::nullopt, "No such file"},
        {0, R"({"format": {"duration": "N/A"}})", "", std::nullopt, "*"},
        {0, "not json", "", std::nullopt, "*"},
        {0, "[1, 2]", "", std::nullopt, "*"},
    };
    for (const auto& c : cases) {
        const ProcessResult r{c.code, c.out, c.err};
        if (c.duration) {
            EXPECT_DOUBLE_EQ(_parse_probe_result(r), *c.duration) << c.out;
            continue;
        }
        // error_of gives "<no error>" when the call throws nothing, so the check below demands
        // that some error was raised.
        const std::string msg = error_of([&] { _parse_probe_result(r); });
        EXPECT_NE(msg, "<no error>") << c.out;
        if (c.message != "*") {
            EXPECT_EQ(msg, c.message) << c.out;
        }
    }
}

// Each operation names the program it lacks, and the speaker extraction adds its own note. Volume
// measurement returns an empty value instead of throwing.
TEST_F(NoFfmpegTest, EachOperationReportsTheMissingProgram) {
    EXPECT_EQ(error_of([] { probe_duration_seconds("a.mp3"); }), "找不到 ffprobe");
    EXPECT_EQ(error_of([] { run_ffmpeg_cut("a.mp3", "out/b.mp3", 0, 1); }), "找不到 ffmpeg");
    EXPECT_EQ(error_of([] { extract_wav_16k_mono("a.mp3", "b.wav"); }), "找不到 ffmpeg");
    EXPECT_EQ(error_of([] { extract_audio_to_wav16k_mono("a.mp3", "b.wav"); }),
              "找不到 ffmpeg（说话人分组需要先抽取音频）");
    EXPECT_FALSE(measure_mean_volume_db("a.mp3").has_value());
}

TEST(MediaOpsTest, CutWithEndBeforeStartRunsNothingButCreatesTheFolder) {
    const std::string dst = join_path(test::fresh_dir("cut-empty"), "new folder/chunk_00001.wav");
    // The end comes before the start, so FFmpeg never runs. The source need not exist, but the
    // output folder is still created.
    run_ffmpeg_cut("/does/not/matter.wav", dst, 3.0, 2.0);
    EXPECT_TRUE(is_directory(path_dirname(dst)));
    EXPECT_FALSE(path_exists(dst));
}

class RealMediaTest : public ::testing::Test {
  protected:
    // Two 2 s tones, in mono and stereo, and a 3 s video of tone, silence and tone are made once
    // for the suite. SetUp skips the tests when generation is unavailable.
    static void SetUpTestSuite() {
        dir_ = test::fresh_dir("media");
        if (test::media_generation_unavailable()) {
            return;
        }
        test::make_audio(join_path(dir_, "mono.wav"), {test::tone(2.0)}, 1);
        test::make_audio(join_path(dir_, "stereo.wav"), {test::tone(2.0)}, 2);
        test::make_video(join_path(dir_, "clip.mp4"),
                         {test::tone(1.0), test::silence(1.0), test::tone(1.0)});
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    static std::string dir_;
};
std::string RealMediaTest::dir_;

TEST_F(RealMediaTest, MonoAndStereoOfTheSameLevelMeasureTheSame) {
    const auto mono = measure_mean_volume_db(join_path(dir_, "mono.wav"));
    const auto stereo = measure_mean_volume_db(join_path(dir_, "stereo.wav"));
    // The mean level must not depend on the channel count.
    ASSERT_TRUE(mono && stereo);
    // FFmpeg's sine has an RMS level of -21.1 dBFS.
    EXPECT_NEAR(*mono, -21.1, 0.2);
    EXPECT_NEAR(*stereo, -21.1, 0.2);
}

// A missing file must raise an error rather than return a duration.
TEST_F(RealMediaTest, ProbeGivesTheDuration) {
    EXPECT_NEAR(probe_duration_seconds(join_path(dir_, "stereo.wav")), 2.0, 0.01);
    EXPECT_NE(error_of([] { probe_duration_seconds(join_path(dir_, "missing.wav")); }),
              "<no error>");
}

// A cut of 0–2 s copies the streams, so the H.264 video and AAC audio stay, in that order. The
// duration may drift by up to 0.15 s from the copy.
TEST_F(RealMediaTest, AVideoClipKeepsItsVideoStreamAndCodecs) {
    const std::string dst = join_path(dir_, "clips/chunk_00001.mp4");
    run_ffmpeg_cut(join_path(dir_, "clip.mp4"), dst, 0.0, 2.0);
    const auto info = nlohmann::json::parse(test::probe_json(dst));
    std::vector<std::string> codecs;
    for (const auto& s : info["streams"]) {
        codecs.push_back(s["codec_name"].get<std::string>());
    }
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "aac"}));
    const double d = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_NEAR(d, 2.0, 0.15);
}

// Both extraction functions must give a single pcm_s16le stream at 16000 Hz with one channel.
// ffprobe reports the sample rate as a string and the channel count as a number.
TEST_F(RealMediaTest, BothExtractionsGive16kMonoWav) {
    const std::string a = join_path(dir_, "x1.wav");
    const std::string b = join_path(dir_, "x2.wav");
    extract_wav_16k_mono(join_path(dir_, "clip.mp4"), a);
    extract_audio_to_wav16k_mono(join_path(dir_, "clip.mp4"), b);
    for (const auto& p : {a, b}) {
        const auto info = nlohmann::json::parse(test::probe_json(p));
        ASSERT_EQ(info["streams"].size(), 1u) << p;
        EXPECT_EQ(info["streams"][0]["codec_name"], "pcm_s16le");
        EXPECT_EQ(info["streams"][0]["sample_rate"], "16000");
        EXPECT_EQ(info["streams"][0]["channels"], 1);
    }
}

// The plain extraction passes on FFmpeg's whole stderr, so the message begins with the banner and
// names the file.
TEST_F(RealMediaTest, AFailedExtractionCarriesFfmpegsOwnText) {
    const std::string msg = error_of(
        [&] { extract_wav_16k_mono(join_path(dir_, "missing.mp3"), join_path(dir_, "y.wav")); });
    // Without -hide_banner the message starts with the version banner.
    EXPECT_EQ(msg.rfind("ffmpeg version", 0), 0u) << msg;
    EXPECT_NE(msg.find("missing.mp3"), std::string::npos);
}

// The speaker step shows one line, FFmpeg's last error, not its banner of several kilobytes.
TEST_F(RealMediaTest, TheSpeakerExtractionFailsWithTheLastErrorLineOnly) {
    // The speaker extraction reduces the text to one line that still names the file.
    const std::string msg = error_of([&] {
        extract_audio_to_wav16k_mono(join_path(dir_, "missing.mp3"), join_path(dir_, "z.wav"));
    });
    EXPECT_EQ(msg.find("ffmpeg version"), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    EXPECT_NE(msg.find("missing.mp3"), std::string::npos) << msg;
    EXPECT_EQ(_last_error_line("banner\n  line 2\r\n\nlast: error  \n \n"), "last: error");
}

TEST_F(RealMediaTest, NamesThatLookLikeOptionsOrProtocolsAreFiles) {
    const std::string tricky_dir = test::fresh_dir("tricky 名字");
    std::vector<std::string> names{"-y.wav", "中文 [a] $b {c} 'q'.wav", "-i.wav"};
    // Windows file names may not contain ':' or '"', so the protocol-like name and the name with
    // quotes are tried only elsewhere.
    if (!test::windows_file_names()) {
        names.insert(names.end(), {"concat:a.wav", "中文 [a] $b {c} 'q' \"d\".wav"});
    }
    for (const std::string& name : names) {
        const std::string src = join_path(tricky_dir, name);
        fs::copy_file(to_path(join_path(dir_, "stereo.wav")), to_path(src));
        const fs::path old = fs::current_path();
        // The test moves into the folder so every name is passed in relative form. It moves back
        // before checking the output by its absolute path.
        fs::current_path(to_path(tricky_dir));
        // Relative names, as a user in that folder would pass them.
        EXPECT_NEAR(probe_duration_seconds(name), 2.0, 0.01) << name;
        EXPECT_TRUE(measure_mean_volume_db(name).has_value()) << name;
        // The relative output path adds a folder "out" that does not exist yet, and the cut
        // creates it.
        run_ffmpeg_cut(name, "out/x" + name, 0.0, 1.0);
        fs::current_path(old);
        EXPECT_NEAR(probe_duration_seconds(join_path(tricky_dir, "out/x" + name)), 1.0, 0.05)
            << name;
    }
}

}  // namespace
}  // namespace sonorive
