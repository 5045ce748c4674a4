// sonorive-cli over many files: several at once, shares of one list, runs taken up again after a
// stop, and the report a coordinator reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_runner.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/process.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::silence;
using test::tone;

using Tree = std::map<std::string, std::string>;

// Every file under `dir` by its path relative to it, with its bytes.
Tree tree_of(const std::string& dir) {
    Tree out;
    for (const auto& e : fs::recursive_directory_iterator(to_path(dir))) {
        const std::string rel = from_path(fs::relative(e.path(), to_path(dir)));
        out[rel] = e.is_directory() ? "<folder>" : read_file(from_path(e.path())).value_or("?");
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (auto l : split_lines_any(text)) {
        if (!l.empty()) {
            out.emplace_back(l);
        }
    }
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    const auto ls = lines_of(text);
    return std::find(ls.begin(), ls.end(), line) != ls.end();
}

std::vector<nlohmann::json> report_of(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : lines_of(read_file(path).value_or(""))) {
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

void write_list(const std::string& path, const std::vector<std::string>& files) {
    std::ofstream out(to_path(path), std::ios::binary);
    for (const auto& f : files) {
        out << f << "\r\n\n";  // CR LF and blank lines are taken in stride
    }
}

class CliManyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("cli-many-media-5d2");
        const std::string one = join_path(media_, "一");
        const std::string two = join_path(media_, "two");
        fs::create_directories(to_path(one));
        fs::create_directories(to_path(two));
        const std::vector<test::Piece> three{tone(1.0), silence(0.8), tone(1.2), silence(0.8),
                                             tone(0.8)};
        mixed_ = {join_path(one, "talk.mp3"),  join_path(one, "视频 clip.mp4"),
                  join_path(two, "talk.mp3"),  join_path(one, "broken.mp3"),
                  join_path(two, "Talk.wav"),  join_path(two, "lecture [1].wav"),
                  join_path(one, "talk_2.mp3")};
        test::make_audio(mixed_[0], three);
        test::make_video(mixed_[1], three);
        test::make_audio(mixed_[2], {tone(0.9), silence(1.0), tone(0.9)});
        std::ofstream(to_path(mixed_[3])) << "not audio\n";
        test::make_audio(mixed_[4], {tone(0.7), silence(0.9), tone(1.1), silence(0.9), tone(0.6)});
        test::make_audio(mixed_[5], {tone(2.0), silence(1.0), tone(0.5)});
        test::make_audio(mixed_[6], {tone(0.6), silence(0.7), tone(0.6)});
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }

    static std::string media_;
    static std::vector<std::string> mixed_;
};
std::string CliManyTest::media_;
std::vector<std::string> CliManyTest::mixed_;

// Audio, video, a broken file and base names used three times, one way and two at once: the
// same folders with the same bytes, and a report whose lines agree with them.
TEST_F(CliManyTest, TwoAtOnceWritesWhatOneAtATimeWrites) {
    const std::string dir = test::fresh_dir("cli-many-jobs");
    std::vector<std::string> args{"split", "-o", join_path(dir, "one"), "--"};
    args.insert(args.end(), mixed_.begin(), mixed_.end());
    const auto sequential = run_cli(args);
    EXPECT_EQ(sequential.exit_code, 1) << sequential.out << sequential.err;

    const std::string out = join_path(dir, "two");
    const std::string report = join_path(dir, "report.jsonl");
    args = {"split", "--jobs", "2", "--report", report, "-o", out, "--"};
    args.insert(args.end(), mixed_.begin(), mixed_.end());
    const auto parallel = run_cli(args);
    EXPECT_EQ(parallel.exit_code, 1) << parallel.out << parallel.err;

    const Tree expected = tree_of(join_path(dir, "one"));
    for (const char* folder :
         {"talk", "talk_2", "Talk_3", "talk_2_2", "视频 clip", "lecture [1]"}) {
        EXPECT_TRUE(expected.count(std::string(folder) + "/segments_meta.json")) << folder;
    }
    EXPECT_TRUE(tree_of(out) == expected);
    for (const auto& [path, bytes] : tree_of(out)) {
        EXPECT_EQ(bytes, expected.count(path) ? expected.at(path) : "<absent>") << path;
    }
    // The summary is the same; each line that does not name its file begins with its name.
    const auto seq_lines = lines_of(sequential.out);
    const auto par_lines = lines_of(parallel.out);
    EXPECT_EQ(par_lines.back(), seq_lines.back());
    EXPECT_EQ(std::vector<std::string>(par_lines.end() - 4, par_lines.end()),
              std::vector<std::string>(seq_lines.end() - 4, seq_lines.end()));
    EXPECT_TRUE(has_line(parallel.out, "[视频 clip.mp4] 检测到人声片段数：3")) << parallel.out;
    EXPECT_TRUE(has_line(parallel.out, "[talk.mp3（talk_2）] 保存片段 2/2")) << parallel.out;
    EXPECT_TRUE(has_line(parallel.out, "完成: Talk.wav"));

    const auto lines = report_of(report);
    ASSERT_EQ(lines.size(), mixed_.size());
    std::set<std::string> sources;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.dump());
        sources.insert(l["source"].get<std::string>());
        const std::string folder = l["folder"];
        EXPECT_EQ(path_dirname(folder), out);
        EXPECT_GE(l["seconds"].get<double>(), 0.0);
        if (l["source"] == mixed_[3]) {
            EXPECT_EQ(l["status"], "failed");
            EXPECT_EQ(l["clips"], 0);
            EXPECT_TRUE(has_line(parallel.out,
                                 "处理失败: broken.mp3 - " + l["message"].get<std::string>()));
            EXPECT_FALSE(path_exists(folder));
            continue;
        }
        EXPECT_EQ(l["status"], "done");
        EXPECT_EQ(l["message"], "");
        const auto meta =
            nlohmann::json::parse(*read_file(join_path(folder, "segments_meta.json")));
        EXPECT_EQ(l["clips"].get<size_t>(), meta.size());
        EXPECT_GE(meta.size(), 2u);
    }
    EXPECT_EQ(sources, std::set<std::string>(mixed_.begin(), mixed_.end()));
    // The three talk files each keep the folder their place in the list gives them.
    for (const auto& l : lines) {
        if (l["source"] == mixed_[4]) {
            EXPECT_EQ(path_basename(l["folder"].get<std::string>()), "Talk_3");
        }
        if (l["source"] == mixed_[6]) {
            EXPECT_EQ(path_basename(l["folder"].get<std::string>()), "talk_2_2");
        }
    }
}

// Three shares of one list, run one after another into the default folder that the whole list
// gives: together they write what one run of the whole list writes, folder names included.
TEST_F(CliManyTest, ThreeSharesTogetherWriteWhatTheWholeListWrites) {
    const std::string dir = test::fresh_dir("cli-many-shards");
    const std::string list = join_path(dir, "files.txt");
    write_list(list, mixed_);
    const auto whole = run_cli({"split", "--files-from", list, "-o", join_path(dir, "whole")});
    EXPECT_EQ(whole.exit_code, 1) << whole.out << whole.err;

    // Files from two folders: "分割输出_批处理" beside the first. It exists after the first share
    // and is taken again, not suffixed.
    const std::string shared = join_path(path_dirname(mixed_[0]), "分割输出_批处理");
    fs::remove_all(to_path(shared));
    for (int k = 0; k < 3; ++k) {
        const auto r = run_cli(
            {"split", "--files-from", list, "--shard", std::to_string(k) + "/3", "--jobs", "2"});
        EXPECT_EQ(r.exit_code, k == 0 ? 1 : 0) << r.out << r.err;  // the broken file is 3rd
        EXPECT_NE(r.err.find("输出目录：" + shared), std::string::npos) << r.err;
        const size_t count = k == 0 ? 3 : 2;
        EXPECT_NE(r.out.find("共 " + std::to_string(count) + " 个文件"), std::string::npos)
            << r.out;
    }
    const Tree expected = tree_of(join_path(dir, "whole"));
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(tree_of(shared) == expected);
    for (const auto& [path, bytes] : tree_of(shared)) {
        EXPECT_EQ(bytes, expected.count(path) ? expected.at(path) : "<absent>") << path;
    }
    fs::remove_all(to_path(shared));
}

TEST_F(CliManyTest, BadValuesExitWithTwoBeforeAnythingIsWritten) {
    const std::string dir = test::fresh_dir("cli-many-usage");
    const std::string out = join_path(dir, "out");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--shard", "3/3"}, "选项 --shard 需要 K/N"},
        {{"--shard", "1"}, "选项 --shard 需要 K/N"},
        {{"--jobs", "0"}, "选项 --jobs 需要 1 到 256"},
        {{"--jobs", "many"}, "选项 --jobs 需要"},
        {{"--files-from", join_path(dir, "missing.txt")}, "无法读取文件列表："},
        {{"--report", join_path(dir, "no/such/folder/r.jsonl")}, "无法打开报告文件："},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"split", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(mixed_[0]);
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(path_exists(out));
    }
    // Neither paths nor a list.
    const auto r = run_cli({"split", "-o", out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--files-from"), std::string::npos) << r.err;
}

// Sampled while two files at a time are split: FFmpeg children never outnumber the run's limit
// (two per processor), and there are moments with more than one, so the files did overlap.
TEST_F(CliManyTest, FfmpegChildrenStayWithinTheLimit) {
    const std::string dir = test::fresh_dir("cli-many-children");
    std::atomic<bool> running{true};
    std::atomic<int> most{0};
    std::thread sampler([&] {
        while (running) {
            const int now = test::processes_mentioning("cli-many-media-5d2", "ff");
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::string> args{"split", "--jobs", "2", "-o", join_path(dir, "out"), "--"};
    args.insert(args.end(), mixed_.begin(), mixed_.end());
    const auto r = run_cli(args);
    running = false;
    sampler.join();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_LE(most.load(), static_cast<int>(2 * processor_count()));
    EXPECT_GE(most.load(), 2);
}

class CliResumeTest : public ::testing::Test {
  protected:
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
};

// A run stopped by Ctrl-C in its second file, taken up with --skip-done: the first file is
// passed over, the second is done again from scratch (a clip left from before is gone), the
// third is done, and the result is what one whole run writes.
TEST_F(CliResumeTest, SkipDoneAfterCtrlCFinishesTheRestAndRedoesTheInterruptedFile) {
    const std::string dir = test::fresh_dir("cli-many-resume");
    const std::string a = join_path(dir, "a.wav");
    test::make_audio(a, {tone(0.8), silence(0.8), tone(0.8)});
    const std::string pair = join_path(dir, "pair.wav");
    test::make_audio(pair, {tone(0.6), silence(0.6)});
    const std::string b = join_path(dir, "b long.wav");
    const ProcessResult looped = _run_checked({test::system_ffmpeg(), "-v", "error", "-y",
                                               "-stream_loop", "19", "-i", pair, "-c", "copy", b});
    ASSERT_EQ(looped.exit_code, 0) << looped.stderr_text;
    const std::string c = join_path(dir, "c.wav");
    test::make_audio(c, {tone(0.5), silence(0.8), tone(0.9)});
    const std::vector<std::string> files{a, b, c};

    const std::string ref = join_path(dir, "ref");
    std::vector<std::string> args{"split", "-o", ref, a, b, c};
    ASSERT_EQ(run_cli(args).exit_code, 0);

    const std::string out = join_path(dir, "out");
    bool sent = false;
    const auto stopped =
        run_cli({"split", "-o", out, a, b, c}, {},
                [&](const std::string& so_far, const std::string&, test::CliControl& control) {
                    if (!sent && so_far.find("正在处理: b long.wav") != std::string::npos) {
                        sent = true;
                        control.interrupt();
                    }
                });
    ASSERT_TRUE(sent);
    ASSERT_EQ(stopped.exit_code, 130) << stopped.out;
    ASSERT_TRUE(path_exists(join_path(out, "a/segments_meta.json")));
    ASSERT_FALSE(path_exists(join_path(out, "b long/segments_meta.json")));
    // What a stop in the middle of the cutting leaves: clips without their description.
    fs::create_directories(to_path(join_path(out, "b long")));
    std::ofstream(to_path(join_path(out, "b long/chunk_00099.wav"))) << "left from before";
    const std::string a_clip = join_path(out, "a/chunk_00001.wav");
    const auto a_written = fs::last_write_time(to_path(a_clip));

    const std::string report = join_path(dir, "report.jsonl");
    const auto resumed = run_cli({"split", "--skip-done", "--report", report, "-o", out, a, b, c});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_TRUE(has_line(resumed.out, "跳过（已完成）: a.wav")) << resumed.out;
    EXPECT_FALSE(has_line(resumed.out, "正在处理: a.wav"));
    EXPECT_TRUE(has_line(resumed.out, "完成: b long.wav"));
    EXPECT_TRUE(has_line(resumed.out, "完成: c.wav"));
    EXPECT_EQ(lines_of(resumed.out).back(), "共 3 个文件：完成 2 个，跳过 1 个，失败 0 个。");
    EXPECT_EQ(fs::last_write_time(to_path(a_clip)), a_written);
    EXPECT_TRUE(tree_of(out) == tree_of(ref));
    EXPECT_FALSE(path_exists(join_path(out, "b long/chunk_00099.wav")));

    const auto lines = report_of(report);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["source"], a);
    EXPECT_EQ(lines[0]["status"], "skipped");
    EXPECT_EQ(lines[0]["clips"], 2);
    EXPECT_EQ(lines[1]["status"], "done");
    EXPECT_EQ(lines[2]["status"], "done");

    // A third run finds everything finished; an emptied clip makes its file count as unfinished.
    std::ofstream(to_path(join_path(out, "c/chunk_00002.wav")), std::ios::trunc).flush();
    const auto again = run_cli({"split", "--skip-done", "--report", report, "-o", out, a, b, c});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(lines_of(again.out).back(), "共 3 个文件：完成 1 个，跳过 2 个，失败 0 个。");
    EXPECT_TRUE(tree_of(out) == tree_of(ref));
    EXPECT_EQ(report_of(report).size(), 6u);
}

// Ctrl-C while two files are in hand: both stop before their clips, no further file starts, and
// the run ends as one file at a time does (status 130, "已停止", the count of files not done);
// the report names both as stopped.
TEST_F(CliResumeTest, CtrlCStopsEveryFileInHand) {
    const std::string dir = test::fresh_dir("cli-many-stop");
    const std::string pair = join_path(dir, "pair.wav");
    test::make_audio(pair, {tone(0.6), silence(0.6)});
    std::vector<std::string> files;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        files.push_back(join_path(dir, name));
        const ProcessResult looped =
            _run_checked({test::system_ffmpeg(), "-v", "error", "-y", "-stream_loop", "19", "-i",
                          pair, "-c", "copy", files.back()});
        ASSERT_EQ(looped.exit_code, 0) << looped.stderr_text;
    }
    const std::string out = join_path(dir, "out");
    const std::string report = join_path(dir, "report.jsonl");
    bool sent = false;
    const auto r = run_cli(
        {"split", "--jobs", "2", "--report", report, "-o", out, files[0], files[1], files[2]}, {},
        [&](const std::string& so_far, const std::string&, test::CliControl& control) {
            if (!sent && so_far.find("正在处理: two.wav") != std::string::npos &&
                so_far.find("正在处理: one.wav") != std::string::npos) {
                sent = true;
                control.interrupt();
            }
        });
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "已停止");
    EXPECT_EQ(lines.back(), "共 3 个文件：完成 0 个，失败 0 个，未完成 3 个。");
    EXPECT_FALSE(has_line(r.out, "正在处理: three.wav"));
    EXPECT_FALSE(path_exists(join_path(out, "three")));
    const auto ends = report_of(report);
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& e : ends) {
        EXPECT_EQ(e["status"], "stopped") << e.dump();
        EXPECT_FALSE(path_exists(join_path(e["folder"].get<std::string>(), "segments_meta.json")));
    }
}

}  // namespace
}  // namespace sonorive
