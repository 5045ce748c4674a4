// sonorive-cli run as a user would run it, over generated media.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "cli_runner.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/process.h"
#include "support/fake_service.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::run_cli;
using test::silence;
using test::tone;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    // Each piece becomes its own string, so the result does not depend on the lifetime of the text
    // split_lines_any was given.
    for (auto l : split_lines_any(text)) {
        out.emplace_back(l);
    }
    // A trailing empty entry, as left by text that ends in a line break, is dropped so that back()
    // is the last printed line.
    if (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    const auto ls = lines_of(text);
    return std::find(ls.begin(), ls.end(), line) != ls.end();
}

bool has_control_characters(const std::string& text) {
    for (unsigned char c : text) {
        // Tab, carriage return and escape all fall below 0x20, so progress redraws or colour codes
        // in the output make this return true; only the newline is allowed.
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

nlohmann::json streams_of(const std::string& path) {
    // probe_json gives the probe's JSON text for the file; only its "streams" array is kept, one
    // entry per stream in file order.
    return nlohmann::json::parse(test::probe_json(path))["streams"];
}

class CliTest : public ::testing::Test {
  protected:
    // The names mix CJK text, spaces, brackets, a dollar sign, braces, quotes, a leading dash and
    // an upper-case extension, so every test on them also checks how paths are passed and printed.
    // Each generated file alternates 1.2 s or 1.0 s tones with 1.0 s silences, so it should split
    // into one clip per tone.
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("cli-media");
        const std::vector<test::Piece> three{tone(1.2), silence(1.0), tone(1.2), silence(1.0),
                                             tone(1.2)};
        audio_ = join_path(media_, "中文 录音 [1] $x {y}.mp3");
        test::make_audio(audio_, three);
        quoted_ = join_path(media_, "it's \"quoted\".WAV");
        test::make_audio(quoted_, {tone(1.0), silence(1.0), tone(1.0)});
        dash_ = join_path(media_, "-lead.ogg");
        test::make_audio(dash_, {tone(1.0), silence(1.0), tone(1.0)});
        video_ = join_path(media_, "视频 clip.mp4");
        test::make_video(video_, three);
        empty_ = join_path(media_, "empty.mp3");
        // The stream is a temporary, so it closes at once and leaves a zero-byte file.
        std::ofstream(to_path(empty_));
        fake_ = join_path(media_, "fake.mp3");
        std::ofstream(to_path(fake_)) << "plain text, not audio\n";
    }

    static std::string media_, audio_, quoted_, dash_, video_, empty_, fake_;
};
// Static data members declared in the class need these definitions outside it.
std::string CliTest::media_, CliTest::audio_, CliTest::quoted_, CliTest::dash_, CliTest::video_,
    CliTest::empty_, CliTest::fake_;

TEST_F(CliTest, MixedBatchWithBrokenFilesFinishesTheGoodOnesAndExitsWithOne) {
    const std::string out = join_path(test::fresh_dir("cli-mixed"), "结果 out");
    const auto r =
        run_cli({"split", "-o", out, "--", audio_, empty_, quoted_, fake_, dash_, video_});
    // Status 1 means the batch ran to the end but at least one file failed; the good files must
    // still be finished.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(has_control_characters(r.out));
    EXPECT_TRUE(has_line(r.out, "完成: 中文 录音 [1] $x {y}.mp3")) << r.out;
    EXPECT_TRUE(has_line(r.out, "完成: it's \"quoted\".WAV"));
    EXPECT_TRUE(has_line(r.out, "完成: -lead.ogg"));
    EXPECT_TRUE(has_line(r.out, "完成: 视频 clip.mp4"));
    EXPECT_NE(r.out.find("\n处理失败: empty.mp3 - "), std::string::npos);
    EXPECT_NE(r.out.find("\n处理失败: fake.mp3 - "), std::string::npos);
    // After the last status, a summary names the failures again, in run order, with their paths.
    const std::vector<std::string> lines = lines_of(r.out);
    const auto done = std::find(lines.begin(), lines.end(), "处理完成");
    ASSERT_NE(done, lines.end()) << r.out;
    // The summary is every line after the done marker; with 6 files and 2 failures it needs the
    // count line, a heading, and a path line plus a hint line for each failure.
    const std::vector<std::string> summary(done + 1, lines.end());
    ASSERT_GE(summary.size(), 6u) << r.out;
    EXPECT_EQ(summary[0], "共 6 个文件：完成 4 个，失败 2 个。");
    EXPECT_EQ(summary[1], "处理失败的文件：");
    // The reason text is taken from the per-file status line, so the summary must repeat the same
    // reason; a missing status line gives a placeholder that makes the comparison fail.
    auto reason_of = [&](const std::string& name) {
        const std::string head = "处理失败: " + name + " - ";
        for (const std::string& line : lines) {
            if (line.rfind(head, 0) == 0) {
                return line.substr(head.size());
            }
        }
        return std::string("<none>");
    };
    // Neither is a media file: the hint says so below each.
    const std::string hint = "    提示：文件为空或不是可识别的音频/视频";
    EXPECT_EQ(summary[2], "  " + empty_ + " - " + reason_of("empty.mp3"));
    EXPECT_EQ(summary[3], hint);
    EXPECT_EQ(summary[4], "  " + fake_ + " - " + reason_of("fake.mp3"));
    EXPECT_EQ(summary[5], hint);

    // One folder per input, named after the file without its extension, holding numbered clips and
    // a metadata file; the .WAV input gets lower-case .wav clips. The tone counts give 3 clips for
    // the three-tone files and 2 for the others.
    EXPECT_EQ(
        listing(out),
        (std::vector<std::string>{
            "-lead", "-lead/chunk_00001.ogg", "-lead/chunk_00002.ogg", "-lead/segments_meta.json",
            "it's \"quoted\"", "it's \"quoted\"/chunk_00001.wav", "it's \"quoted\"/chunk_00002.wav",
            "it's \"quoted\"/segments_meta.json", "中文 录音 [1] $x {y}",
            "中文 录音 [1] $x {y}/chunk_00001.mp3", "中文 录音 [1] $x {y}/chunk_00002.mp3",
            "中文 录音 [1] $x {y}/chunk_00003.mp3", "中文 录音 [1] $x {y}/segments_meta.json",
            "视频 clip", "视频 clip/chunk_00001.mp4", "视频 clip/chunk_00002.mp4",
            "视频 clip/chunk_00003.mp4", "视频 clip/segments_meta.json"}));

    // Clips are stream copies: the same codecs with the same parameters, video included.
    const auto src = streams_of(video_);
    // The name is built as chunk_0000 plus k, which is only right while k is a single digit; here
    // k runs from 1 to 3.
    for (int k = 1; k <= 3; ++k) {
        const auto clip =
            streams_of(join_path(out, "视频 clip/chunk_0000" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(clip.size(), src.size());
        for (size_t s = 0; s < src.size(); ++s) {
            for (const char* key : {"codec_name", "profile", "width", "height", "pix_fmt",
                                    "sample_rate", "channels", "codec_tag_string", "level"}) {
                // value() with a null default makes a key that is absent from both streams compare
                // equal, so width and height can be listed for the audio stream too.
                EXPECT_EQ(clip[s].value(key, nlohmann::json()), src[s].value(key, nlohmann::json()))
                    << key << " of stream " << s << " of clip " << k;
            }
        }
        const auto fmt = nlohmann::json::parse(test::probe_json(
            join_path(out, "视频 clip/chunk_0000" + std::to_string(k) + ".mp4")))["format"];
        // The probe reports duration as a string; each clip holds a 1.2 s tone, so anything under
        // half a second means the cut went wrong.
        EXPECT_GT(std::stod(fmt["duration"].get<std::string>()), 0.5);
    }
    const auto a_src = streams_of(audio_);
    const auto a_clip = streams_of(join_path(out, "中文 录音 [1] $x {y}/chunk_00002.mp3"));
    ASSERT_EQ(a_clip.size(), 1u);
    EXPECT_EQ(a_clip[0]["codec_name"], "mp3");
    // An equal bit rate, with the codec still mp3, shows the audio was copied rather than
    // re-encoded.
    EXPECT_EQ(a_clip[0]["bit_rate"], a_src[0]["bit_rate"]);
    EXPECT_EQ(a_clip[0]["sample_rate"], a_src[0]["sample_rate"]);
}

TEST_F(CliTest, FolderInputUsesTheDefaultOutputFolderBesideTheFiles) {
    const std::string d = test::fresh_dir("cli-folder");
    fs::copy_file(to_path(quoted_), to_path(join_path(d, "a.wav")));
    fs::copy_file(to_path(dash_), to_path(join_path(d, "b.ogg")));
    // The text file must be skipped, which is why the summary below counts 2 files, not 3.
    std::ofstream(to_path(join_path(d, "notes.txt"))) << "skip me";

    const auto first = run_cli({"split", d});
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    const auto first_lines = lines_of(first.out);
    ASSERT_GE(first_lines.size(), 2u);
    EXPECT_EQ(first_lines[first_lines.size() - 2], "处理完成");
    EXPECT_EQ(first_lines.back(), "共 2 个文件：完成 2 个，失败 0 个。");
    // Without -o the chosen output folder is announced on standard error, not standard output.
    EXPECT_NE(first.err.find("输出目录：" + join_path(d, "分割输出")), std::string::npos)
        << first.err;
    EXPECT_TRUE(path_exists(join_path(d, "分割输出/a/segments_meta.json")));
    EXPECT_TRUE(path_exists(join_path(d, "分割输出/b/chunk_00002.ogg")));

    // A second run of the same files makes a fresh folder.
    const auto second = run_cli({"split", join_path(d, "a.wav")});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // The first run's folder already exists, so this run must take the next name, with the _2
    // suffix.
    EXPECT_TRUE(path_exists(join_path(d, "分割输出_2/a/chunk_00001.wav")));
}

TEST_F(CliTest, OptionsReachTheWorker) {
    const std::string out = test::fresh_dir("cli-options");
    // A minimum silence longer than the pauses leaves one stretch for the first attempt; the
    // ladder then retries shorter ones, so the pauses are still found.
    const auto r = run_cli({"split", "--preset", "讲座/课程（停顿长）", "--threshold=-45", "--mode",
                            "静音检测", "--speakers", "-o", out, audio_});
    // Each option is checked by its effect: the speaker step's progress line, the mode name and
    // speaker number in the metadata, and the clip end.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "正在按音色分组（说话人分离）...")) << r.out;
    const auto meta = nlohmann::json::parse(
        *read_file(join_path(out, "中文 录音 [1] $x {y}/segments_meta.json")));
    EXPECT_EQ(meta[0]["split_mode"], "静音检测");
    EXPECT_EQ(meta[0]["speaker"], 1);
    // The lecture preset keeps 100 ms around each stretch.
    EXPECT_NEAR(meta[0]["end"].get<double>(), 1.3, 0.03);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const std::string out = test::fresh_dir("cli-usage");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of standard error
    };
    // find with an empty message matches at position 0, so those cases check only the exit status.
    const std::vector<Case> cases{
        {{}, ""},
        {{"split"}, ""},
        {{"split", "--bogus", audio_}, ""},
        {{"split", "--mode", "fast", audio_}, "未知的分割模式：fast"},
        {{"split", "--min-silence", "abc", audio_}, "选项 --min-silence 需要一个整数，收到：abc"},
        {{"split", "--keep-silence=", audio_}, ""},
        {{"split", "--preset", "nope", audio_}, "未知的预设：nope"},
        {{"split", join_path(media_, "missing.mp3")}, "没有可处理的音频/视频文件。"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Usage errors must stop before any output is written.
        EXPECT_TRUE(listing(out).empty());
    }
}

TEST_F(CliTest, ClipLengthOptionsAreCheckedBeforeAnyFileIsTouchedAndCutTheClips) {
    const std::string dir = test::fresh_dir("cli-lengths");
    const std::string out = join_path(dir, "out");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The limits: both lengths above 0 s, a maximum of at least 1 s, and a maximum of at least
    // twice the minimum, so 5 s against 3 s fails because 5 is below 6.
    const std::vector<Case> cases{
        {{"--max-length", "abc"}, "最长片段时长不是有效的秒数：abc"},
        {{"--min-length=0"}, "最短片段时长必须大于 0 秒：0"},
        {{"--max-length=-3"}, "最长片段时长必须大于 0 秒：-3"},
        {{"--max-length", "0.8"}, "最长片段时长不能小于 1 秒：0.8"},
        {{"--min-length", "3", "--max-length", "5"},
         "最长片段时长（5 秒）不能小于最短片段时长（3 秒）的 2 倍"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"split", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(audio_);
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.options) << r.err;
        // Standard error must be exactly the message and a newline, and the output folder must not
        // have been created.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(fs::exists(to_path(out)));
    }

    // A 5 s stretch and a 1 s one: the long one is cut into pieces of at most 2 s.
    const std::string file = join_path(dir, "long.wav");
    test::make_audio(file, {tone(5.0), silence(1.0), tone(1.0)});
    const auto r = run_cli({"split", "--max-length", "2", "--min-length", "0.5", "-o", out, file});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto meta = nlohmann::json::parse(*read_file(join_path(out, "long/segments_meta.json")));
    // The 5 s tone needs at least three pieces of at most 2 s, plus the 1 s tone, so at least 4
    // clips.
    ASSERT_GE(meta.size(), 4u);
    // The adjustment line reports the 2 detected stretches and the final clip count taken from the
    // metadata.
    EXPECT_TRUE(has_line(r.out, "按片段时长调整：2 段 → " + std::to_string(meta.size()) + " 段"))
        << r.out;
    for (const auto& clip : meta) {
        EXPECT_LE(clip["end"].get<double>() - clip["start"].get<double>(), 2.0);
        EXPECT_GE(clip["end"].get<double>() - clip["start"].get<double>(), 0.5);
    }
}

TEST_F(CliTest, MissingFfmpegExitsWithTwoAndTheWindowsMessage) {
    const std::string empty_path = test::fresh_dir("cli-no-path");
    // PATH points at an empty fresh folder and both override variables are blank, so no ffmpeg or
    // ffprobe can be found.
    const auto r =
        run_cli({"split", audio_},
                {{"PATH", empty_path}, {"SONORIVE_FFMPEG", ""}, {"SONORIVE_FFPROBE", ""}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "未检测到 ffmpeg/ffprobe。\n"
              "已尝试：打包内 ffbin、C:\\\\FFmpeg\\\\bin、PATH、SONORIVE_FFMPEG 缓存\n");
    // The check for the tools happens before anything is printed on standard output.
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, HelpAndVersion) {
    const auto v = run_cli({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, std::string(SONORIVE_VERSION_TEXT) + "\n");
    const auto h = run_cli({"split", "--help"});
    EXPECT_EQ(h.exit_code, 0);
    for (const char* part : {"--output", "--mode", "--min-silence", "--threshold", "--keep-silence",
                             "--preset", "--speakers", "general", "podcast", "street", "lecture",
                             "fast", "meeting", "phone", "手机随拍（风噪高）", "130", "--"}) {
        EXPECT_NE(h.out.find(part), std::string::npos) << part;
    }
}

class CliInterruptTest : public ::testing::Test {
  protected:
    // Twenty stretches of tone: long enough to be interrupted in the middle.
    static void SetUpTestSuite() {
        const std::string d = test::fresh_dir("cli-long");
        const std::string pair = join_path(d, "pair.wav");
        // One pair is 0.6 s of tone and 0.6 s of silence, 1.2 s in all.
        test::make_audio(pair, {tone(0.6), silence(0.6)});
        long_ = join_path(d, "long take.wav");
        // -stream_loop 19 plays the input 20 times: 20 stretches over 24 s. The second file gets 4
        // stretches.
        loop(pair, 19, long_);
        second_ = join_path(d, "second.wav");
        loop(pair, 3, second_);
        // Ten minutes: its analysis runs long enough to be caught in the middle.
        const std::string ten = join_path(d, "ten-minutes-unique-7c1.wav");
        // Looping the 24 s file 24 more times gives 25 copies, 600 s and 500 stretches; the
        // unusual name lets the process check below match only this file.
        loop(long_, 24, ten);
        ten_minutes_ = ten;
    }
    static void loop(const std::string& src, int times, const std::string& dst) {
        // Stream copy joins the loops without re-encoding; the command runs with the system
        // ffmpeg, not the one under test.
        const ProcessResult r =
            _run_checked({test::system_ffmpeg(), "-v", "error", "-y", "-stream_loop",
                          std::to_string(times), "-i", src, "-c", "copy", dst});
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    }
    static std::string long_, second_, ten_minutes_;
};
std::string CliInterruptTest::long_, CliInterruptTest::second_, CliInterruptTest::ten_minutes_;

TEST_F(CliInterruptTest, CtrlCStopsAfterTheCurrentStepWithStatus130) {
    const std::string out = test::fresh_dir("cli-int");
    bool sent = false;
    const auto r =
        run_cli({"split", "-o", out, long_, second_}, {},
                [&](const std::string& so_far, const std::string&, test::CliControl& control) {
                    // The callback sees output as it arrives; the flag makes sure only one
                    // interrupt is sent, at the first file's start line.
                    if (!sent && so_far.find("正在处理: ") != std::string::npos) {
                        sent = true;
                        control.interrupt();
                    }
                });
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "已停止");
    // After one Ctrl-C the current step finishes, then both files are counted as unfinished and
    // none as failed.
    EXPECT_EQ(lines.back(), "共 2 个文件：完成 0 个，失败 0 个，未完成 2 个。");
    // The first file may be started only once; no restart or retry follows the interrupt.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "正在处理: long take.wav"), 1);
    EXPECT_FALSE(path_exists(join_path(out, "long take/segments_meta.json")));
    // The second file must never be started, so not even its folder exists.
    EXPECT_FALSE(path_exists(join_path(out, "second")));
}

// Two Ctrl-C on the ten-minute file, the first once `first_at` has been printed: the program
// ends at once with status 130, and no FFmpeg stays behind on the file.
void second_ctrl_c_leaves_no_child(const std::string& ten_minutes, const std::string& first_at) {
    const std::string out = test::fresh_dir("cli-int2");
    int sent = 0;
    // Two signals sent back to back may merge into one; the second waits for the first's note.
    const auto r =
        run_cli({"split", "-o", out, ten_minutes}, {},
                [&](const std::string& so_far, const std::string& err, test::CliControl& control) {
                    // The first interrupt waits for the marker, so it lands in the chosen phase of
                    // the work.
                    if (sent == 0 && so_far.find(first_at) != std::string::npos) {
                        sent = 1;
                        control.interrupt();
                    } else if (sent == 1 && err.find("收到中断请求") != std::string::npos) {
                        sent = 2;
                        control.interrupt();
                    }
                });
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    // A second Ctrl-C ends the program without the stopped summary that a single one prints.
    EXPECT_EQ(r.out.find("已停止"), std::string::npos) << r.out;
    EXPECT_FALSE(path_exists(join_path(out, "ten-minutes-unique-7c1/segments_meta.json")));
    // SIGKILL takes effect when the child is next scheduled; an FFmpeg left running on the
    // ten-minute file would still be there long after this bound.
    bool still_running = true;
    // Polls for up to 50 × 100 ms, 5 s in all, for any process still naming the file.
    for (int i = 0; i < 50 && still_running; ++i) {
        still_running = test::any_process_mentions("ten-minutes-unique-7c1.wav");
        if (still_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_FALSE(still_running);
}

TEST_F(CliInterruptTest, SecondCtrlCEndsAtOnceWithTheFfmpegChild) {
    second_ctrl_c_leaves_no_child(ten_minutes_, "分析进度：");
}

TEST_F(CliInterruptTest, SecondCtrlCWhileClipsAreCutLeavesNoFfmpegChild) {
    // The ten-minute file's 500 clips are cut by several FFmpeg runs at once; the first Ctrl-C
    // comes with the first clip's line, while later batches are still being cut.
    second_ctrl_c_leaves_no_child(ten_minutes_, "保存片段 1/");
}

// ---- recognition mode, against the loopback stand-in for the service ----

// Runs in a working folder of its own (where cloud_asr_config.json is read).
class CliAsrTest : public CliTest {
  protected:
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
        service_.emplace(*test::fake_doubao_service());
        cwd_ = test::fresh_dir("cli-asr-cwd");
        old_cwd_ = fs::current_path();
        // old_cwd_ is saved before the change, so TearDown can restore it.
        fs::current_path(to_path(cwd_));
        key_ = test::unique_app_key("cli");
        // The random number makes it very unlikely that the token matches any other text by
        // chance.
        token_ = "cli-token-" + std::to_string(std::random_device()()) + "-secret";
    }
    void TearDown() override {
        // old_cwd_ stays empty if SetUp ended before saving it; then the working folder was never
        // changed and is left alone.
        if (!old_cwd_.empty()) {
            fs::current_path(old_cwd_);
        }
    }
    void store_app_id(const std::string& app_id) {
        // The CLI reads this file from its working folder, so it has to be written into cwd_.
        write_file_atomic(join_path(cwd_, "cloud_asr_config.json"),
                          nlohmann::json{{"doubao_app_id", app_id}}.dump());
    }
    std::vector<std::pair<std::string, std::string>> env(const std::string& token) const {
        // The host, CA file and token reach the CLI only through its environment.
        return {{"SONORIVE_DOUBAO_HOST", service_->host()},
                {"SONORIVE_DOUBAO_CA_FILE", service_->ca_file()},
                {"SONORIVE_DOUBAO_ACCESS_TOKEN", token}};
    }
    // Whether the token appears in the run's output or in any file under `dir`.
    bool token_found(const test::CliRun& r, const std::string& dir) const {
        if (r.out.find(token_) != std::string::npos || r.err.find(token_) != std::string::npos) {
            return true;
        }
        // Every regular file under the folder is read; a file that cannot be read counts as empty.
        for (const auto& entry : fs::recursive_directory_iterator(to_path(dir))) {
            if (entry.is_regular_file() &&
                read_file(from_path(entry.path())).value_or("").find(token_) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static nlohmann::ordered_json three_utterances() {
        return test::json_reply(
            {{"result",
              {{"utterances",
                {{{"start_time", 100}, {"end_time", 1100}, {"text", "第一句"}},
                 {{"start_time", 2300}, {"end_time", 3300}, {"text", "第二句"}},
                 {{"start_time", 4500}, {"end_time", 5500}, {"text", "第三句"}}}}}}});
    }

    std::optional<test::FakeDoubaoService> service_;
    std::string cwd_;
    fs::path old_cwd_;
    std::string key_;
    std::string token_;
};

TEST_F(CliAsrTest, AudioAndVideoAreCutAtTheUtterancesWithTheirTexts) {
    store_app_id(key_);
    // The scripted reply list holds only one reply, while two files are sent below.
    service_->script(key_, {three_utterances()});
    const std::string out = join_path(cwd_, "out");
    const auto r = run_cli({"split", "--mode", "asr", "-o", out, audio_, video_}, env(token_));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "豆包返回语音段：3 段")) << r.out;
    EXPECT_TRUE(
        has_line(r.out, "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo"));
    for (const std::string name : {"中文 录音 [1] $x {y}", "视频 clip"}) {
        const auto meta =
            nlohmann::json::parse(*read_file(join_path(out, name + "/segments_meta.json")));
        ASSERT_EQ(meta.size(), 3u) << name;
        EXPECT_EQ(meta[0]["text"], "第一句");
        EXPECT_EQ(meta[1]["text"], "第二句");
        EXPECT_EQ(meta[2]["text"], "第三句");
        // The second utterance spans 2300 to 3300 ms; the expected clip is 0.12 s wider at each
        // end, 2.18 to 3.42 s.
        EXPECT_EQ(meta[1]["start"], 2.18);
        EXPECT_EQ(meta[1]["end"], 3.42);
        EXPECT_EQ(meta[1]["split_mode"], "豆包语音识别");
    }
    // The video clip keeps both its video and audio streams.
    EXPECT_EQ(streams_of(join_path(out, "视频 clip/chunk_00002.mp4")).size(), 2u);
    for (const std::string& entry : listing(out)) {
        // No temporary file left by the recognition step may remain in the output.
        EXPECT_EQ(entry.find("__doubao_"), std::string::npos) << entry;
    }
    const auto sent = service_->requests(key_);
    // One request per input file.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Api-Access-Key"), token_);  // in its header, and only there
    EXPECT_FALSE(token_found(r, cwd_));
}

TEST_F(CliAsrTest, AFailedRequestFailsOnlyItsFile) {
    store_app_id(key_);
    // Replies are used in request order, so the second file, -lead.ogg, gets the 503 and the files
    // before and after it get utterances.
    service_->script(key_, {three_utterances(),
                            {{"status", 503}, {"body", "服务繁忙"}, {"content_type", "text/plain"}},
                            three_utterances()});
    const std::string out = join_path(cwd_, "out");
    const auto r =
        run_cli({"split", "--mode", "asr", "-o", out, "--", audio_, dash_, video_}, env(token_));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "处理失败: -lead.ogg - 豆包语音识别失败 HTTP 503：服务繁忙"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "完成: 视频 clip.mp4"));
    EXPECT_TRUE(has_line(r.out, "处理完成"));
    // The failed file's summary entry, with its full path, is the last line; no media hint follows
    // a recognition failure.
    EXPECT_EQ(lines_of(r.out).back(), "  " + dash_ + " - 豆包语音识别失败 HTTP 503：服务繁忙");
    EXPECT_TRUE(path_exists(join_path(out, "视频 clip/segments_meta.json")));
    // The failed file leaves no metadata file.
    EXPECT_FALSE(path_exists(join_path(out, "-lead/segments_meta.json")));
    for (const std::string& entry : listing(out)) {
        EXPECT_EQ(entry.find("__doubao_"), std::string::npos) << entry;
    }
    EXPECT_FALSE(token_found(r, cwd_));
}

TEST_F(CliAsrTest, IncompleteSettingsStopBeforeAnyFileIsTouched) {
    struct Case {
        std::string label;
        std::optional<std::string> app_id;  // in the file
        std::string token;                  // in the environment
        std::string missing;
    };
    // Blanks count as missing, including the ideographic space U+3000 in the APP ID case.
    const Case cases[] = {
        {"nothing stored", std::nullopt, "", "- APP ID\n- Access Token\n"},
        {"an APP ID of blanks", " \u3000 ", token_, "- APP ID\n"},
        {"a token of blanks", key_, "  ", "- Access Token\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The stored file is removed first, so no case inherits the previous case's APP ID.
        fs::remove(to_path(join_path(cwd_, "cloud_asr_config.json")));
        if (c.app_id) {
            store_app_id(*c.app_id);
        }
        const std::string out = join_path(cwd_, "out-missing");
        const auto r = run_cli({"split", "--mode", "asr", "-o", out, audio_}, env(c.token));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(
            r.err,
            "当前已选择“豆包语音识别”模式，但豆包配置不完整：\n\n" + c.missing +
                "\n请先用 sonorive-cli config 完成填写：sonorive-cli config set doubao_app_id "
                "<APP ID>；Access Token 用 sonorive-cli config set-token，或设置环境变量 "
                "SONORIVE_DOUBAO_ACCESS_TOKEN。\n");
        // Nothing goes to standard output, and the output folder is never created.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
    }
    // No case may send a request to the service.
    EXPECT_TRUE(service_->requests(key_).empty());
}

}  // namespace
}  // namespace sonorive
