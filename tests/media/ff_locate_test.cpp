/*
 * Tests how ffmpeg and ffprobe are located. The candidate folders have a fixed order, and ffbin
 * under the working folder takes precedence over PATH. A provider's folders count only when its
 * paths exist and only for the exact file name. The environment provider follows its two
 * variables, and with nothing found there are no paths. Every test runs in an FfLocateTest
 * fixture, so the working folder, PATH and provider start empty and are restored afterwards.
 */
#include "media/ff_locate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/paths.h"
#include "ff_locate_test.h"
#include "support/env.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::FfLocateTest;
using test::FixedProvider;

TEST_F(FfLocateTest, FfbinInTheWorkingDirectoryWinsOverPath) {
    const std::string in_ffbin = exe("cwd/ffbin/ffmpeg.exe");
    exe("onpath/ffmpeg.exe");
    test::set_env("PATH", dir("onpath"));
    // The expected path joins the current path with the natively separated relative name, which is
    // how the lookup spells the path it returns.
    EXPECT_EQ(_find_bin("ffmpeg.exe"),
              join_path(from_path(fs::current_path()), native("ffbin/ffmpeg.exe")));
    (void)in_ffbin;
}

TEST_F(FfLocateTest, AProviderFolderIsSearchedButOnlyForTheExactName) {
    auto provider = std::make_shared<FixedProvider>();
    // The provider's own file is not named ffmpeg.exe. Its folder is still the last candidate, but
    // a lookup for "ffmpeg.exe" finds nothing there until a file with exactly that name exists.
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
    // dir() only builds the path and creates nothing, so this folder does not exist and adds no
    // candidate. The probe's existing folder is added instead, and the lookup finds the probe
    // there.
    provider->ff = dir("nowhere/ffmpeg.exe");
    provider->offers = true;
    provider->probe = exe("probe/ffprobe.exe");
    set_ffmpeg_provider(provider);
    const auto dirs = _candidate_dirs();
    EXPECT_EQ(std::find(dirs.begin(), dirs.end(), dir("nowhere")), dirs.end());
    EXPECT_EQ(dirs.back(), dir("probe"));
    EXPECT_EQ(_find_bin("ffprobe.exe"), provider->probe);
}

TEST_F(FfLocateTest, TheEnvironmentProviderReportsItsVariables) {
    set_ffmpeg_provider(std::make_shared<EnvFfmpegProvider>());
    const std::string ff = exe("env/ffmpeg.exe");
    test::set_env("SONORIVE_FFMPEG", ff);
    test::set_env("SONORIVE_FFPROBE", exe("env2/ffprobe.exe"));
    EXPECT_EQ(get_ff_paths().ffmpeg, ff);
    EXPECT_EQ(get_ff_paths().ffprobe, dir("env2/ffprobe.exe"));
    // After both variables are removed, the environment provider offers no ffmpeg path.
    test::unset_env("SONORIVE_FFMPEG");
    test::unset_env("SONORIVE_FFPROBE");
    EXPECT_FALSE(get_ff_paths().ffmpeg.has_value());
}

// With an empty PATH, an empty working folder and no provider, both programs are missing and
// has_ffmpeg is false.
TEST_F(FfLocateTest, NothingFoundGivesNoPath) {
    EXPECT_FALSE(get_ff_paths().ffmpeg.has_value());
    EXPECT_FALSE(get_ff_paths().ffprobe.has_value());
    EXPECT_FALSE(has_ffmpeg());
}

}  // namespace
}  // namespace sonorive
