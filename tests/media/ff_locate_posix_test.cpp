// Lookups of names without an extension, which only POSIX programs have.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "common/paths.h"
#include "ff_locate_test.h"
#include "support/env.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::FfLocateTest;
using test::FixedProvider;

// The file has no extension, yet a lookup for "ffmpeg.exe" finds it on PATH. PATH's folder also
// joins the candidate list.
TEST_F(FfLocateTest, ABareNameOnPathIsFoundAndItsFolderIsACandidate) {
    const std::string bare = exe("onpath/ffmpeg");
    test::set_env("PATH", dir("onpath"));
    const auto dirs = _candidate_dirs();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), dir("onpath")), dirs.end());
    EXPECT_EQ(_find_bin("ffmpeg.exe"), bare);
}

// The fixture has made root/cwd the working folder, so ffbin here resolves under the current path.
TEST_F(FfLocateTest, ABareNameInFfbinIsFoundWhereExecutablesHaveNoExtension) {
    exe("cwd/ffbin/ffprobe");
    EXPECT_EQ(_find_bin("ffprobe.exe"), join_path(fs::current_path().string(), "ffbin/ffprobe"));
}

// has_ffmpeg needs both programs. Once ffprobe appears, the same process answers true, so the
// earlier negative answer is not kept.
TEST_F(FfLocateTest, OnlyFfmpegFoundMeansNotBoth) {
    const std::string ff = exe("onpath/ffmpeg");
    test::set_env("PATH", dir("onpath"));
    const FfPaths p = get_ff_paths();
    EXPECT_EQ(p.ffmpeg, ff);
    EXPECT_FALSE(p.ffprobe.has_value());
    EXPECT_FALSE(has_ffmpeg());
    exe("onpath/ffprobe");
    EXPECT_TRUE(has_ffmpeg());
}

// PATH and the provider's ffprobe both name the same folder, which appears once. The provider's
// doubled-separator spelling of that folder is a different string, so it is kept as a separate
// entry.
TEST_F(FfLocateTest, DuplicateFolderTextsAreDroppedOnlyWhenIdentical) {
    exe("same/ffmpeg");
    exe("same/ffprobe");
    test::set_env("PATH", dir("same"));
    auto provider = std::make_shared<FixedProvider>();
    // The same folder spelt with a doubled separator is another text and stays.
    provider->ff = root_ + "//same/ffmpeg";
    provider->offers = true;
    provider->probe = dir("same/ffprobe");
    set_ffmpeg_provider(provider);
    const auto dirs = _candidate_dirs();
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), dir("same")), 1);
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), root_ + "//same"), 1);
    // Order: beside the executable, the fixed folder, ffbin here, PATH, provider.
    ASSERT_GE(dirs.size(), 5u);
    EXPECT_EQ(dirs[1], FF_FIXED_DIR);
    EXPECT_EQ(dirs[2], join_path(fs::current_path().string(), "ffbin"));
    EXPECT_EQ(dirs[3], dir("same"));
    EXPECT_EQ(dirs[4], root_ + "//same");
}

}  // namespace
}  // namespace sonorive
