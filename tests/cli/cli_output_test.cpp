// sonorive-cli's clip format and export options, run as a user would run them.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/wav_header.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// Every test in the suite shares one generated audio file. Its name mixes CJK characters and a
// space, so every path the CLI builds from it carries non-ASCII text.
class CliOutputTest : public ::testing::Test {
  protected:
    // Runs once per suite. Without media generation it leaves the folder empty, and SetUp then
    // skips each test.
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("cli-output-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        // Tone, one second of silence, tone. The WAV test expects exactly two clips from this
        // file.
        test::make_audio(join_path(media_, "采访 一.mp3"),
                         {test::tone(1.0), test::silence(1.0), test::tone(1.2)});
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    static std::string audio() { return join_path(media_, "采访 一.mp3"); }
    static std::string media_;
};
std::string CliOutputTest::media_;

TEST_F(CliOutputTest, ValuesOutsideTheChoicesAreRefusedBeforeAnyFileIsTouched) {
    // out is a path that does not exist yet. It must still be absent after each refused run, which
    // shows that options are checked before any output folder is made.
    const std::string out = join_path(test::fresh_dir("cli-output-refused"), "out");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--format", "flac"}, "未知的片段格式：flac（可用：copy、wav）"},
        {{"--format", "wav", "--sample-rate", "8000"},
         "采样率只能是 16000、22050、24000、32000、44100、48000：8000"},
        {{"--format", "wav", "--sample-rate", "16000.5"},
         "采样率只能是 16000、22050、24000、32000、44100、48000：16000.5"},
        {{"--mono"}, "--sample-rate 与 --mono 只用于 --format wav"},
        {{"--sample-rate", "16000"}, "--sample-rate 与 --mono 只用于 --format wav"},
        {{"--export", "list,txt"}, "未知的导出格式：list,txt（可用：list、csv、srt、lab）"},
    };
    // Each case is a separate run with the same out path, so a case that created it would also
    // show up in later cases' checks.
    for (const Case& c : cases) {
        std::vector<std::string> args{"split", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(audio());
        const auto r = test::run_cli(args);
        // Every refused option must exit with 2. The options and standard error are printed to
        // tell which case failed.
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.options) << r.err;
        // Standard error must be exactly the message and one newline, with no help text or
        // progress around it.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(fs::exists(to_path(out)));
    }
}

TEST_F(CliOutputTest, WavClipsAtARateInMonoWithTheirListsAndSubtitles) {
    const std::string out = join_path(test::fresh_dir("cli-output-wav"), "out");
    // The format is given as "WAV" in capitals, so upper case must be accepted too.
    const auto r = test::run_cli({"split", "--format", "WAV", "--sample-rate", "16000", "--mono",
                                  "--export", "list,csv,srt", "-o", out, audio()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The list and CSV sit at the top of out. The source's folder holds its clips, the metadata
    // and a subtitle named after the source. No lab file appears because it was not asked for.
    EXPECT_EQ(test::listing(out),
              (std::vector<std::string>{"clips.csv", "clips.list", "采访 一",
                                        "采访 一/chunk_00001.wav", "采访 一/chunk_00002.wav",
                                        "采访 一/segments_meta.json", "采访 一/采访 一.srt"}));
    const auto meta =
        nlohmann::json::parse(*read_file(join_path(out, "采访 一/segments_meta.json")));
    ASSERT_EQ(meta.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const auto bytes =
            read_file(join_path(out, "采访 一/" + meta[k]["chunk"].get<std::string>()));
        ASSERT_TRUE(bytes);
        const auto header = read_wav_header(*bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->sample_rate, 16000);
        EXPECT_EQ(header->channels, 1);
        // The description holds the clip's exact times: whole samples, and its very length.
        const double start = meta[k]["start"].get<double>() * 16000;
        const double end = meta[k]["end"].get<double>() * 16000;
        EXPECT_NEAR(start, std::round(start), 1e-6);
        EXPECT_NEAR(end, std::round(end), 1e-6);
        // Data bytes divided by 2 count samples of two bytes in one channel. For example, 32000
        // bytes make 16000 samples, one second.
        EXPECT_EQ(static_cast<double>(*header->data_bytes) / 2, std::round(end - start));
    }
    // value_or("") turns a missing list into a failed size check instead of a crash.
    const std::string list_text = read_file(join_path(out, "clips.list")).value_or("");
    const auto list = split_lines_any(list_text);
    ASSERT_GE(list.size(), 2u);
    // Each list line is the clip's absolute path followed by '|'-separated fields: the folder
    // name, a fixed language field and an empty last field.
    EXPECT_EQ(std::string(list[0]),
              absolute_path(join_path(out, "采访 一/chunk_00001.wav")) + "|采访 一|ZH|");
}

}  // namespace
}  // namespace sonorive
