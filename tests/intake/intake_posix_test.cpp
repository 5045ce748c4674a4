// Folder permissions as POSIX has them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/paths.h"
#include "intake/intake.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

TEST(Intake, AFolderThatCannotBeListedAbandonsTheGathering) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists every folder";
    }
    const std::string d = test::fresh_dir("gather-locked");
    const std::string locked = join_path(d, "locked");
    fs::create_directories(to_path(locked));
    fs::permissions(to_path(locked), fs::perms::none);
    EXPECT_THROW(_gather_media_from_paths({locked}), Error);
    fs::permissions(to_path(locked), fs::perms::owner_all);
}

}  // namespace
}  // namespace sonorive
