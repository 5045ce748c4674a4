// A disk that fills up while the clips or the description are written (the file-size limit of
// POSIX, and a small tmpfs where this process may mount one), and a source that changes under
// the run.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "batch/worker.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/fixtures.h"
#include "worker_messages.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::silence;
using test::tone;

RunOutcome run_into(const std::string& out, const std::vector<std::string>& files, MessageQueue& q,
                    const std::string& min_silence = "400") {
    StopEvent stop;
    SettingsSnapshot s;
    s.output_dir = out;
    s.min_silence_len = min_silence;
    return process_media_files_with(WorkerBranches::installed(), files, stop, q, test::fixed(s));
}

// A tmpfs of its own, unmounted when the object goes; nothing when this process may not mount.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m") == 0;
        why_ = mounted_ ? "" : std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills the disk until exactly `pages` free pages remain.
    void leave_free(unsigned long long pages) {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
        ASSERT_GE(st.f_bavail, pages);
        const unsigned long long fill = (st.f_bavail - pages) * st.f_frsize;
        std::ofstream(to_path(join_path(dir_, "filler-" + std::to_string(++fillers_))),
                      std::ios::binary)
            << std::string(fill, '\0');
        ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
        ASSERT_EQ(st.f_bavail, pages);
    }
    static unsigned long long pages_of(const std::string& file) {
        return (fs::file_size(to_path(file)) + 4095) / 4096;
    }

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
    int fillers_ = 0;
};

// The clips of one run of `src` (so many pages), cut into a folder of the ordinary disk.
unsigned long long clip_pages(const std::string& src, const std::string& min_silence,
                              size_t want_clips) {
    const std::string out = test::fresh_dir("reference");
    MessageQueue q;
    EXPECT_EQ(run_into(out, {src}, q, min_silence).finished, 1);
    unsigned long long pages = 0;
    size_t clips = 0;
    for (const auto& e : fs::directory_iterator(to_path(join_path(out, "steps")))) {
        if (from_path(e.path().filename()).rfind("chunk_", 0) == 0) {
            pages += SmallDisk::pages_of(from_path(e.path()));
            ++clips;
        }
    }
    EXPECT_EQ(clips, want_clips);
    return pages;
}

// Runs the worker with every file that it or its children write limited to `limit` bytes. This
// process ignores the signal the limit sends, so that only the writes fail; the children inherit
// the limit.
RunOutcome run_with_file_size_limit(const WorkerBranches& branches, std::vector<std::string> files,
                                    const SettingsSnapshot& s, MessageQueue& q, rlim_t limit) {
    rlimit old_limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = limit;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    StopEvent stop;
    const RunOutcome r =
        process_media_files_with(branches, std::move(files), stop, q, test::fixed(s));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    return r;
}

TEST(WorkerFullDisk, AClipCutShortFailsTheFileAndTheNextOneRuns) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("full-disk");
    // A long clip between two short ones: only the long one passes the limit below.
    const std::string sizes = join_path(dir, "sizes.mp3");
    test::make_audio(sizes, {tone(0.5), silence(1.0), tone(4.0), silence(1.0), tone(0.5)});
    const std::string solo = join_path(dir, "solo.mp3");
    test::make_audio(solo, {tone(0.8), silence(1.0), tone(0.8)});
    const std::string out = join_path(dir, "out");

    MessageQueue q;
    SettingsSnapshot s;
    s.output_dir = out;
    const RunOutcome r =
        run_with_file_size_limit(WorkerBranches::installed(), {sizes, solo}, s, q, 40000);

    EXPECT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.finished, 1);
    const auto lines = test::collapse(test::drain(q));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], "保存片段 1/3|33.333333333333336|off|on");
    EXPECT_EQ(lines[4].rfind("处理失败: sizes.mp3 - 无法写入片段 chunk_00002.mp3：", 0), 0u)
        << lines[4];
    EXPECT_EQ(lines[5], "正在处理: solo.mp3|50.0|off|on");
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
    EXPECT_TRUE(is_regular_file(join_path(out, "sizes/chunk_00001.mp3")));
    // What the failed runs left is removed: no clip cut short stays behind, neither the one
    // that failed nor the one after it that the failed batch was writing.
    EXPECT_FALSE(path_exists(join_path(out, "sizes/chunk_00002.mp3")));
    EXPECT_FALSE(path_exists(join_path(out, "sizes/chunk_00003.mp3")));
    EXPECT_FALSE(path_exists(join_path(out, "sizes/segments_meta.json")));
    EXPECT_TRUE(path_exists(join_path(out, "solo/segments_meta.json")));
}

// A clip folder this run made and that the failure left empty goes; one holding a clip stays.
TEST(WorkerFullDisk, ASpeakerFolderLeftEmptyByAFailureIsRemoved) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("full-disk-speakers");
    const std::string sizes = join_path(dir, "sizes.mp3");
    test::make_audio(sizes, {tone(0.5), silence(1.0), tone(4.0), silence(1.0), tone(0.5)});
    const std::string out = join_path(dir, "out");
    WorkerBranches branches = WorkerBranches::installed();
    branches.speakers_available = true;
    branches.assign_speakers = [](const std::string&, const std::vector<VoiceSegment>& segments,
                                  int) {
        std::vector<int> labels(segments.size(), 0);
        labels.at(1) = 1;  // the long clip alone in speaker_02
        return labels;
    };
    MessageQueue q;
    SettingsSnapshot s;
    s.output_dir = out;
    s.split_by_speaker = true;
    const RunOutcome r = run_with_file_size_limit(branches, {sizes}, s, q, 40000);

    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].message.rfind("无法写入片段 speaker_02/chunk_00002.mp3：", 0), 0u)
        << r.failures[0].message;
    EXPECT_EQ(test::listing(out), (std::vector<std::string>{"sizes", "sizes/speaker_01",
                                                            "sizes/speaker_01/chunk_00001.mp3"}));
}

// The clips fit and the description does not: the file fails, naming the description, and no
// description is left. Again in a rerun with other parameters, where the earlier run's
// description must not stay beside the new clips.
TEST(WorkerFullDisk, ADescriptionThatDoesNotFitFailsTheFileAndNoneStays) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("full-meta");
    // A long and a short silence: 3 clips with 400 ms, 2 with 1500 ms.
    const std::string src = join_path(dir, "steps.mp3");
    test::make_audio(src, {tone(1.0), silence(2.0), tone(1.0), silence(0.8), tone(1.0)});
    const unsigned long long three = clip_pages(src, "400", 3);
    const unsigned long long two = clip_pages(src, "1500", 2);

    const std::string disk = join_path(dir, "disk");
    fs::create_directory(to_path(disk));
    SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << small.why();
    }
    const std::string out = join_path(disk, "out");
    const std::string meta = join_path(out, "steps/segments_meta.json");
    const std::string no_space =
        std::string("无法写入 segments_meta.json：") + std::strerror(ENOSPC);
    {
        fs::create_directories(to_path(join_path(out, "steps")));
        small.leave_free(three);
        MessageQueue q;
        const RunOutcome r = run_into(out, {src}, q);
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].message, no_space);
        EXPECT_EQ(r.finished, 0);
        EXPECT_FALSE(path_exists(meta));
        EXPECT_FALSE(path_exists(meta + ".tmp"));
        EXPECT_TRUE(is_regular_file(join_path(out, "steps/chunk_00003.mp3")));
    }
    {
        // Room for the whole first run, then the rerun's clips exactly once the first run's
        // description and its clips 1 and 2 are replaced.
        ::umount2(disk.c_str(), MNT_DETACH);
        SmallDisk again(disk);
        ASSERT_TRUE(again.mounted());
        MessageQueue q;
        ASSERT_EQ(run_into(out, {src}, q).finished, 1);
        ASSERT_EQ(nlohmann::json::parse(*read_file(meta)).size(), 3u);
        const unsigned long long freed =
            1 + SmallDisk::pages_of(join_path(out, "steps/chunk_00001.mp3")) +
            SmallDisk::pages_of(join_path(out, "steps/chunk_00002.mp3"));
        again.leave_free(two - freed);
        const RunOutcome r = run_into(out, {src}, q, "1500");
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].message, no_space);
        EXPECT_FALSE(path_exists(meta));
    }
}

// A source cut short while the file is handled: the file fails and gets no description.
TEST(WorkerSourceChange, ASourceTruncatedDuringTheRunFailsItsFile) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("truncated");
    const std::string src = join_path(dir, "shrinking.mp3");
    test::make_audio(src, {tone(1.0), silence(1.0), tone(1.0), silence(1.0), tone(1.0)});
    const auto size = fs::file_size(to_path(src));
    const std::string out = join_path(dir, "out");
    StopEvent stop;
    MessageQueue q;
    SettingsSnapshot s;
    s.output_dir = out;
    RunOutcome r;
    std::thread worker([&] {
        r = process_media_files_with(WorkerBranches::installed(), {src}, stop, q, test::fixed(s));
    });
    // Cut short once the analysis is done, while the clips are being cut.
    bool truncated = false;
    while (true) {
        auto m = q.get_for(std::chrono::milliseconds(100));
        if (!m) {
            continue;
        }
        if (!truncated && m->status && m->status->rfind("检测到人声片段数", 0) == 0) {
            // Only the last few milliseconds: every clip can still be cut, so only the check
            // of the source itself can notice.
            fs::resize_file(to_path(src), size - 200);
            truncated = true;
        }
        if (m->status && (*m->status == "处理完成" || *m->status == "已停止")) {
            break;
        }
    }
    worker.join();
    EXPECT_TRUE(truncated);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].message, "源文件在处理过程中被修改");
    EXPECT_FALSE(path_exists(join_path(out, "shrinking/segments_meta.json")));
}

}  // namespace
}  // namespace sonorive
