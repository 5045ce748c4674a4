// A disk that fills up while the clips are written, as the file-size limit of POSIX makes it.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "batch/worker.h"
#include "common/paths.h"
#include "support/fixtures.h"
#include "worker_messages.h"

namespace sonorive {
namespace {

using test::silence;
using test::tone;

TEST(WorkerFullDisk, AClipCutShortFailsTheFileAndTheNextOneRuns) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("full-disk");
    // A long clip between two short ones: only the long one passes the limit below.
    const std::string sizes = join_path(dir, "sizes.mp3");
    test::make_audio(sizes, {tone(0.5), silence(1.0), tone(4.0), silence(1.0), tone(0.5)});
    const std::string solo = join_path(dir, "solo.mp3");
    test::make_audio(solo, {tone(0.8), silence(1.0), tone(0.8)});
    const std::string out = join_path(dir, "out");

    // The children inherit the limit; this process only must not die of it.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 40000;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    StopEvent stop;
    MessageQueue q;
    SettingsSnapshot s;
    s.output_dir = out;
    const RunOutcome r = process_media_files_with(WorkerBranches::installed(), {sizes, solo}, stop,
                                                  q, test::fixed(s));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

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

}  // namespace
}  // namespace sonorive
