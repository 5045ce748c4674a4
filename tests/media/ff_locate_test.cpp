#include "media/ff_locate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// Gives each test a working directory, PATH and provider of its own.
class FfLocateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        root_ = test::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(to_path(join_path(root_, "cwd")));
        fs::current_path(to_path(join_path(root_, "cwd")));
        setenv("PATH", "", 1);
        old_provider_ = set_ffmpeg_provider(nullptr);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        setenv("PATH", old_path_.c_str(), 1);
        set_ffmpeg_provider(old_provider_);
    }

    // An executable file at root/rel; returns its full path.
    std::string exe(const std::string& rel) {
        const std::string path = join_path(root_, rel);
        fs::create_directories(to_path(path_dirname(path)));
        std::ofstream(to_path(path)) << "#!/bin/sh\nexit 0\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir(const std::string& rel) { return join_path(root_, rel); }

    std::string root_;
    fs::path old_cwd_;
    std::string old_path_;
    std::shared_ptr<FfmpegProvider> old_provider_;
};

struct FixedProvider : FfmpegProvider {
    std::optional<std::string> ff;
    std::optional<std::string> probe;
    bool offers = false;
    std::optional<std::string> ffmpeg_path() override { return ff; }
    bool offers_ffprobe() const override { return offers; }
    std::optional<std::string> ffprobe_path() override { return probe; }
};

TEST_F(FfLocateTest, FfbinInTheWorkingDirectoryWinsOverPath) {
    const std::string in_ffbin = exe("cwd/ffbin/ffmpeg.exe");
    exe("onpath/ffmpeg.exe");
    setenv("PATH", dir("onpath").c_str(), 1);
    EXPECT_EQ(_find_bin("ffmpeg.exe"), join_path(fs::current_path().string(), "ffbin/ffmpeg.exe"));
    (void)in_ffbin;
}

TEST_F(FfLocateTest, ABareNameOnPathIsFoundAndItsFolderIsACandidate) {
    const std::string bare = exe("onpath/ffmpeg");
    setenv("PATH", dir("onpath").c_str(), 1);
    const auto dirs = _candidate_dirs();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), dir("onpath")), dirs.end());
    EXPECT_EQ(_find_bin("ffmpeg.exe"), bare);
}

TEST_F(FfLocateTest, ABareNameInFfbinIsFoundWhereExecutablesHaveNoExtension) {
    exe("cwd/ffbin/ffprobe");
    EXPECT_EQ(_find_bin("ffprobe.exe"), join_path(fs::current_path().string(), "ffbin/ffprobe"));
}

TEST_F(FfLocateTest, OnlyFfmpegFoundMeansNotBoth) {
    const std::string ff = exe("onpath/ffmpeg");
    setenv("PATH", dir("onpath").c_str(), 1);
    const FfPaths p = get_ff_paths();
    EXPECT_EQ(p.ffmpeg, ff);
    EXPECT_FALSE(p.ffprobe.has_value());
    EXPECT_FALSE(has_ffmpeg());
    exe("onpath/ffprobe");
    EXPECT_TRUE(has_ffmpeg());
}

TEST_F(FfLocateTest, AProviderFolderIsSearchedButOnlyForTheExactName) {
    auto provider = std::make_shared<FixedProvider>();
    provider->ff = exe("provided/ffmpeg-6.1-linux64");
    set_ffmpeg_provider(provider);
    const auto dirs = _candidate_dirs();
    EXPECT_EQ(dirs.back(), dir("provided"));
    EXPECT_FALSE(_find_bin("ffmpeg.exe").has_value());

    const std::string real = exe("provided/ffmpeg.exe");
    EXPECT_EQ(_find_bin("ffmpeg.exe"), real);
}

TEST_F(FfLocateTest, ProviderPathsThatDoNotExistAddNothing) {
    auto provider = std::make_shared<FixedProvider>();
    provider->ff = dir("nowhere/ffmpeg.exe");
    provider->offers = true;
    provider->probe = exe("probe/ffprobe.exe");
    set_ffmpeg_provider(provider);
    const auto dirs = _candidate_dirs();
    EXPECT_EQ(std::find(dirs.begin(), dirs.end(), dir("nowhere")), dirs.end());
    EXPECT_EQ(dirs.back(), dir("probe"));
    EXPECT_EQ(_find_bin("ffprobe.exe"), provider->probe);
}

TEST_F(FfLocateTest, DuplicateFolderTextsAreDroppedOnlyWhenIdentical) {
    exe("same/ffmpeg");
    exe("same/ffprobe");
    setenv("PATH", dir("same").c_str(), 1);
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

TEST_F(FfLocateTest, TheEnvironmentProviderReportsItsVariables) {
    set_ffmpeg_provider(std::make_shared<EnvFfmpegProvider>());
    const std::string ff = exe("env/ffmpeg.exe");
    setenv("SONORIVE_FFMPEG", ff.c_str(), 1);
    setenv("SONORIVE_FFPROBE", exe("env2/ffprobe.exe").c_str(), 1);
    EXPECT_EQ(get_ff_paths().ffmpeg, ff);
    EXPECT_EQ(get_ff_paths().ffprobe, dir("env2/ffprobe.exe"));
    unsetenv("SONORIVE_FFMPEG");
    unsetenv("SONORIVE_FFPROBE");
    EXPECT_FALSE(get_ff_paths().ffmpeg.has_value());
}

TEST_F(FfLocateTest, NothingFoundGivesNoPath) {
    EXPECT_FALSE(get_ff_paths().ffmpeg.has_value());
    EXPECT_FALSE(get_ff_paths().ffprobe.has_value());
    EXPECT_FALSE(has_ffmpeg());
}

}  // namespace
}  // namespace sonorive
