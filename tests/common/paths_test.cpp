/*
 * Checks the path helpers on names with spaces and non-ASCII characters. It covers splitting a
 * path into folder and name with the platform separator, joining without doubling a separator,
 * replacing a file through a temporary, reading files back, and creating nested folders. The two
 * file tests work in a fresh folder under the system temp directory and remove it at the end.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"

namespace sonorive {
namespace {

TEST(PathsTest, DirnameAndBasename) {
    // Built from path_separator() so the same expectations hold whichever separator the platform
    // uses.
    const std::string sep(1, path_separator());
    EXPECT_EQ(path_dirname("a" + sep + "b.mp3"), "a");
    EXPECT_EQ(path_dirname("b.mp3"), "");
    // A file directly in the root gets the root separator as its folder, not the empty text a bare
    // name gets.
    EXPECT_EQ(path_dirname(sep + "b.mp3"), sep);
    // Repeated separators do not stay in the folder part: the folder of "a//b.mp3" is "a", not
    // "a/".
    EXPECT_EQ(path_dirname("a" + sep + sep + "b.mp3"), "a");
    EXPECT_EQ(path_basename("a" + sep + "中 文.mp3"), "中 文.mp3");
    // join_path adds a separator only when the first part does not already end with one.
    EXPECT_EQ(join_path("a" + sep, "b"), "a" + sep + "b");
    EXPECT_EQ(join_path("a", "b"), "a" + sep + "b");
}

TEST(PathsTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    const auto dir = std::filesystem::temp_directory_path() / "sonorive 路径 test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string target = join_path(from_path(dir), "文件.json");
    write_file_atomic(target, "first");
    write_file_atomic(target, "second");
    EXPECT_EQ(read_file(target).value_or(""), "second");
    // Exactly one entry, the target, must remain, which shows the temporary used for each
    // replacement did not stay behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A folder is no file to read.
    EXPECT_FALSE(read_file(from_path(dir)).has_value());
    EXPECT_FALSE(read_file(join_path(from_path(dir), "missing")).has_value());
    std::filesystem::remove_all(dir);
}

TEST(PathsTest, MakeDirectoriesCreatesParentsOrSaysWhyNot) {
    const auto dir = std::filesystem::temp_directory_path() / "sonorive 目录 test";
    std::filesystem::remove_all(dir);
    const std::string nested = join_path(join_path(from_path(dir), "a b"), "中文");
    // std::nullopt means success; a value would carry the reason the folders could not be made.
    EXPECT_EQ(make_directories(nested), std::nullopt);
    EXPECT_TRUE(is_directory(nested));
    EXPECT_EQ(make_directories(nested), std::nullopt);  // already there
    // A file where a folder should be.
    const std::string file = join_path(from_path(dir), "file");
    write_file_atomic(file, "x");
    // A file at the requested path, or standing where a parent folder should be, gives a reason
    // text rather than an exception.
    EXPECT_NE(make_directories(file), std::nullopt);
    EXPECT_NE(make_directories(join_path(file, "below")), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sonorive
