// What sonorive-cli promises about a user's files, tried as a hostile or unlucky user would:
// sources at their own clip's path, links planted in the output, a reader that goes away,
// signals in the middle of a step with temporaries on disk, odd entries in a folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
using test::run_cli;
using test::silence;
using test::tone;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits up to `seconds` for the condition.
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool no_process_mentions(const std::string& needle) {
    return eventually([&] { return !test::any_process_mentions(needle); }, 5.0);
}

// Entries of `dir` whose names start with `prefix`.
int entries_named(const std::string& dir, const std::string& prefix) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(to_path(dir), ec)) {
        if (from_path(e.path().filename()).rfind(prefix, 0) == 0) {
            ++n;
        }
    }
    return n;
}

class CliFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (test::media_generation_unavailable()) {
            return;
        }
        media_ = test::fresh_dir("cli-files-media");
        short_ = join_path(media_, "short.mp3");
        test::make_audio(short_, {tone(1.0), silence(1.0), tone(1.0), silence(1.0), tone(1.0)});
        const std::string pair = join_path(media_, "pair.wav");
        test::make_audio(pair, {tone(0.6), silence(0.6)});
        const std::string twenty = join_path(media_, "twenty.wav");
        loop(pair, 19, twenty);
        // Ten minutes: each step runs long enough to be caught in the middle.
        long_ = join_path(media_, "ten-minutes-files-3b9.wav");
        loop(twenty, 24, long_);
    }
    static void loop(const std::string& src, int times, const std::string& dst) {
        const ProcessResult r =
            _run_checked({test::system_ffmpeg(), "-v", "error", "-y", "-stream_loop",
                          std::to_string(times), "-i", src, "-c", "copy", dst});
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }

    static std::string media_, short_, long_;
};
std::string CliFilesTest::media_, CliFilesTest::short_, CliFilesTest::long_;

// A source that is its own first clip's path, reached by its name or through a link to the
// output folder: the file fails before anything is written, and the source stays as it was.
TEST_F(CliFilesTest, ASourceAtItsOwnClipPathFailsItsFileAndStaysUntouched) {
    struct Layout {
        const char* name;
        bool through_link;
    };
    for (const Layout& layout : {Layout{"same name", false}, Layout{"linked output", true}}) {
        SCOPED_TRACE(layout.name);
        const std::string dir = test::fresh_dir("own-clip");
        const std::string out = join_path(dir, "OUT");
        const std::string src = join_path(out, "chunk_00001/chunk_00001.mp3");
        fs::create_directories(to_path(path_dirname(src)));
        fs::copy_file(to_path(short_), to_path(src));
        const std::string before = *read_file(src);
        std::string given_out = out;
        if (layout.through_link) {
            given_out = join_path(dir, "LINK");
            fs::create_directory_symlink(to_path(out), to_path(given_out));
        }
        const auto r = run_cli({"split", "-o", given_out, src});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const std::string clip = join_path(given_out, "chunk_00001/chunk_00001.mp3");
        EXPECT_TRUE(contains(r.out, "处理失败: chunk_00001.mp3 - 输出路径与源文件相同：" + clip))
            << r.out;
        EXPECT_FALSE(contains(r.out, "完成: chunk_00001.mp3")) << r.out;
        EXPECT_EQ(read_file(src), before);
        EXPECT_EQ(test::listing(join_path(out, "chunk_00001")),
                  std::vector<std::string>{"chunk_00001.mp3"});
    }
}

// A link planted where a clip goes is replaced by the clip; what it pointed to stays as it was.
TEST_F(CliFilesTest, ALinkAtAClipPathIsReplacedNeverFollowed) {
    const std::string dir = test::fresh_dir("planted");
    const std::string target = join_path(dir, "elsewhere.txt");
    std::ofstream(to_path(target)) << "not yours to overwrite";
    const std::string out = join_path(dir, "out");
    fs::create_directories(to_path(join_path(out, "short")));
    const std::string clip = join_path(out, "short/chunk_00002.mp3");
    fs::create_symlink(to_path(target), to_path(clip));
    const auto r = run_cli({"split", "-o", out, short_});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(target), "not yours to overwrite");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(to_path(clip))));
    EXPECT_GT(fs::file_size(to_path(clip)), 1000u);
}

// A reader that goes away (`| grep -m1`) ends the run at once with its own status: the FFmpeg
// children go with it and the clips stop.
TEST_F(CliFilesTest, AClosedOutputEndsTheRunWithStatusThreeAndNoFfmpegLeft) {
    const std::string out = test::fresh_dir("closed-output");
    bool closed = false;
    const auto r =
        run_cli({"split", "-o", out, long_}, {},
                [&](const std::string& so_far, const std::string&, test::CliControl& control) {
                    if (!closed && contains(so_far, "保存片段 1/")) {
                        closed = true;
                        control.close_output();
                    }
                });
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "输出已无法写入，处理已中止。")) << r.err;
    EXPECT_TRUE(no_process_mentions("ten-minutes-files-3b9.wav"));
    const std::string folder = join_path(out, "ten-minutes-files-3b9");
    EXPECT_FALSE(path_exists(join_path(folder, "segments_meta.json")));
    // No clip is written after the end: the count stays where it was.
    const int clips = entries_named(folder, "chunk_");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(entries_named(folder, "chunk_"), clips);
}

// How a test ends the program: SIGTERM, SIGHUP, or a second Ctrl-C after the first's note.
struct Ending {
    const char* name;
    int signal;  // 0: two Ctrl-C
    int status;
};
const Ending kEndings[] = {
    {"SIGTERM", SIGTERM, 128 + SIGTERM},
    {"SIGHUP", SIGHUP, 128 + SIGHUP},
    {"second Ctrl-C", 0, 130},
};

// Sends the ending once `ready` says the temporary is there; returns whether it did.
class Ender {
  public:
    explicit Ender(const Ending& e) : ending_(e) {}
    void step(const std::string& err, test::CliControl& control, bool ready) {
        if (state_ == 0 && ready) {
            state_ = 1;
            if (ending_.signal != 0) {
                control.signal(ending_.signal);
                state_ = 2;
            } else {
                control.interrupt();
            }
        } else if (state_ == 1 && contains(err, "收到中断请求")) {
            state_ = 2;
            control.interrupt();
        }
    }
    bool sent() const { return state_ == 2; }

  private:
    Ending ending_;
    int state_ = 0;
};

TEST_F(CliFilesTest, TheSpeakerStepsTemporaryFolderGoesOnEveryWayOut) {
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        const std::string tmp = test::fresh_dir("spk-tmp");
        const std::string out = test::fresh_dir("spk-out");
        Ender ender(ending);
        bool absent = false;
        const auto r = run_cli(
            {"split", "--speakers", "-o", out, long_}, {{"TMPDIR", tmp}},
            [&](const std::string& so_far, const std::string& err, test::CliControl& control) {
                absent = absent || contains(so_far, "未检测到说话人分离依赖");
                const bool grouping = contains(so_far, "正在按音色分组");
                // The folder appears once the extraction starts.
                const bool there =
                    grouping && eventually([&] { return entries_named(tmp, "spk_") > 0; }, 20);
                ender.step(err, control, there);
            });
        if (absent) {
            GTEST_SKIP() << "speaker grouping is not part of this build";
        }
        EXPECT_TRUE(ender.sent());
        EXPECT_EQ(r.exit_code, ending.status) << r.out << r.err;
        EXPECT_EQ(entries_named(tmp, "spk_"), 0);
        EXPECT_TRUE(no_process_mentions("ten-minutes-files-3b9.wav"));
    }
}

TEST_F(CliFilesTest, TheRecognitionWavGoesOnEveryWayOut) {
    SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
    const auto service = *test::fake_doubao_service();
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        const std::string cwd = test::fresh_dir("asr-cwd");
        const std::string key = test::unique_app_key("files");
        write_file_atomic(join_path(cwd, "cloud_asr_config.json"),
                          "{\"doubao_app_id\": \"" + key + "\"}");
        // The service answers late: the request is still open when the ending comes.
        nlohmann::ordered_json late =
            test::json_reply({{"result", {{"utterances", nlohmann::ordered_json::array()}}}});
        late["delay_ms"] = 20000;
        service.script(key, {late});
        const std::string out = join_path(cwd, "out");
        const std::string wav = join_path(out, "short/__doubao_short_16k.wav");
        Ender ender(ending);
        bool wav_seen = false;
        const fs::path old_cwd = fs::current_path();
        fs::current_path(to_path(cwd));
        const auto r = run_cli(
            {"split", "--mode", "asr", "-o", out, short_},
            {{"SONORIVE_DOUBAO_HOST", service.host()},
             {"SONORIVE_DOUBAO_CA_FILE", service.ca_file()},
             {"SONORIVE_DOUBAO_ACCESS_TOKEN", "files-token"}},
            [&](const std::string& so_far, const std::string& err, test::CliControl& control) {
                const bool asking = contains(so_far, "正在请求豆包语音识别");
                wav_seen = wav_seen || (asking && is_regular_file(wav));
                ender.step(err, control, asking);
            });
        fs::current_path(old_cwd);
        EXPECT_TRUE(wav_seen);
        EXPECT_TRUE(ender.sent());
        EXPECT_EQ(r.exit_code, ending.status) << r.out << r.err;
        EXPECT_FALSE(path_exists(wav));
    }
}

// Named pipes, sockets and devices in a folder are passed over like any other entry that is no
// media file; a path given alone is already.
TEST_F(CliFilesTest, ANamedPipeInAFolderIsPassedOver) {
    const std::string dir = test::fresh_dir("fifo-folder");
    fs::copy_file(to_path(short_), to_path(join_path(dir, "good.mp3")));
    ASSERT_EQ(::mkfifo(join_path(dir, "pipe.mp3").c_str(), 0600), 0);
    const std::string out = join_path(dir, "out");
    const auto r = run_cli({"split", "-o", out, dir});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "共 1 个文件：完成 1 个，失败 0 个。")) << r.out;
    EXPECT_EQ(test::listing(out).front(), "good");
}

TEST_F(CliFilesTest, OutOfRangeParametersAreRefusedBeforeAnyFolderExists) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    const Case cases[] = {
        {{"--min-silence", "-5"}, "参数“最小静音时长(毫秒)”超出范围：-5（应在 0 到 600000 之间）"},
        {{"--min-silence", "600001"},
         "参数“最小静音时长(毫秒)”超出范围：600001（应在 0 到 600000 之间）"},
        {{"--keep-silence=-100"}, "参数“保留静音时长(毫秒)”超出范围：-100（不能小于 0）"},
        {{"--threshold", "5"}, "参数“静音阈值(分贝)”超出范围：5（应为 -120 到 -1 之间的负数）"},
        {{"--threshold", "0"}, "参数“静音阈值(分贝)”超出范围：0（应为 -120 到 -1 之间的负数）"},
        {{"--threshold=-121"}, "参数“静音阈值(分贝)”超出范围：-121（应为 -120 到 -1 之间的负数）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string out = join_path(test::fresh_dir("range"), "out");
        std::vector<std::string> args{"split", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(short_);
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_FALSE(path_exists(out));
    }
    // The edges are accepted.
    const std::string out = join_path(test::fresh_dir("range-edges"), "out");
    const auto r = run_cli({"split", "-o", out, "--min-silence", "0", "--keep-silence", "0",
                            "--threshold=-120", short_});
    EXPECT_NE(r.exit_code, 2) << r.err;
    EXPECT_FALSE(contains(r.err, "超出范围")) << r.err;
}

}  // namespace
}  // namespace sonorive
