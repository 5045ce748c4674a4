#include "common/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/exit_cleanup.h"
#include "common/paths.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

std::string scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("sonorive-identity-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return from_path(dir);
}

// Two names of one file have one identity, whatever the names look like; two files have two.
TEST(FileIdentityTest, OneFileUnderTwoNamesIsOneFile) {
    const std::string dir = scratch("names");
    const std::string a = join_path(dir, "源 a.mp3");
    const std::string b = join_path(dir, "b.mp3");
    std::ofstream(to_path(a)) << "a";
    std::ofstream(to_path(b)) << "b";
    const std::string hard = join_path(dir, "hard.mp3");
    fs::create_hard_link(to_path(a), to_path(hard));
    fs::create_directories(to_path(join_path(dir, "sub")));
    const std::string respelled = join_path(join_path(join_path(dir, "sub"), ".."), "源 a.mp3");

    const auto id = file_identity(a);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(file_identity(hard), id);
    EXPECT_EQ(file_identity(respelled), id);
    EXPECT_EQ(entry_identity(hard), id);
    EXPECT_NE(file_identity(b), id);
    EXPECT_FALSE(file_identity(join_path(dir, "missing.mp3")).has_value());
    // A folder has an identity too: an output folder reached two ways is one folder.
    EXPECT_EQ(file_identity(join_path(dir, "sub")),
              file_identity(join_path(join_path(dir, "sub"), ".")));
}

TEST(FileIdentityTest, TheStampChangesWithTheSize) {
    const std::string dir = scratch("stamp");
    const std::string f = join_path(dir, "f.wav");
    std::ofstream(to_path(f)) << "0123456789";
    const auto before = file_stamp(f);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->size, 10u);
    EXPECT_EQ(file_stamp(f), before);
    fs::resize_file(to_path(f), 4);
    EXPECT_NE(file_stamp(f), before);
}

// A registered temporary goes with its owner, or earlier when the program must end at once; a
// folder found where a file was registered is nobody's to remove.
TEST(ExitCleanupTest, RegisteredTemporariesGoWithTheirOwnerOrAtOnce) {
    const std::string dir = scratch("cleanup");
    const std::string file = join_path(dir, "x_16k.wav");
    const std::string folder = join_path(dir, "spk_x");
    const std::string users = join_path(dir, "users");
    {
        const RegisteredTemporary f(file);
        std::ofstream(to_path(file)) << "audio";
    }
    EXPECT_FALSE(fs::exists(to_path(file)));
    {
        const RegisteredTemporary f(file);
        const RegisteredTemporary d(folder, RegisteredTemporary::Folder);
        const RegisteredTemporary u(users);
        std::ofstream(to_path(file)) << "audio";
        fs::create_directories(to_path(join_path(folder, "inner")));
        fs::create_directories(to_path(join_path(users, "inner")));
        remove_registered_temporaries();
        EXPECT_FALSE(fs::exists(to_path(file)));
        EXPECT_FALSE(fs::exists(to_path(folder)));
        EXPECT_TRUE(fs::exists(to_path(join_path(users, "inner"))));
    }
}

}  // namespace
}  // namespace sonorive
