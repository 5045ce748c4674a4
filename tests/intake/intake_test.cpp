/*
 * Tests intake: which extensions count as media, how an extension is read from a path, how a drop
 * payload splits into paths, how paths and folders are gathered into media files, and how a
 * default output folder is named. Gathering keeps the given order and looks one level into
 * folders, judging entries by extension only. It skips missing, unsupported and repeated paths.
 * The default folder name gains a numeric suffix while the name is taken.
 */
#include "intake/intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

using test::listed_order;
using test::touch;

TEST(Intake, SupportedExtensions) {
    EXPECT_EQ(SUPPORTED_AUDIO,
              (std::vector<std::string>{".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"}));
    EXPECT_EQ(SUPPORTED_VIDEO,
              (std::vector<std::string>{".ts", ".avi", ".m4v", ".mkv", ".mov", ".mp4", ".webm"}));
    // Six audio plus seven video extensions make 13, so no extension is in both lists and the
    // loops below show SUPPORTED_ALL holds them all.
    EXPECT_EQ(SUPPORTED_ALL.size(), 13u);
    for (const auto& e : SUPPORTED_AUDIO) {
        EXPECT_NE(std::find(SUPPORTED_ALL.begin(), SUPPORTED_ALL.end(), e), SUPPORTED_ALL.end());
    }
    for (const auto& e : SUPPORTED_VIDEO) {
        EXPECT_NE(std::find(SUPPORTED_ALL.begin(), SUPPORTED_ALL.end(), e), SUPPORTED_ALL.end());
    }
}

TEST(Intake, PathExtension) {
    // Only the last path part counts, with either separator, and case is kept. Leading dots of a
    // name are skipped, so ".mp3" and "..mp3" have no extension while "..a.mp3" has ".mp3". "a."
    // gives "." and a trailing separator gives none.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a.MP3", ".MP3"}, {"C:/x.y/a", ""},   {"C:\\x.y\\a", ""},     {"/x/.mp3", ""},
        {"/x/..mp3", ""},  {"/x/a.b.c", ".c"}, {"/x/..a.mp3", ".mp3"}, {"a.", "."},
        {"", ""},          {"dir.d/", ""},     {"中文.Wav", ".Wav"},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(_path_extension(path), ext) << path;
    }
}

TEST(Intake, DropPayloads) {
    // Items split on blanks outside braces, and a brace group is one path even with blanks or
    // inner braces. A tab does not split and a backslash is kept. Text glued before an opening
    // brace is dropped, an unclosed group runs to the end, and blanks inside braces are trimmed.
    // The last cases fix exactly how stray closing braces are grouped.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"{C:/My Music/a b.mp3} C:/rec/c.wav", {"C:/My Music/a b.mp3", "C:/rec/c.wav"}},
        {"C:/rec/a.mp3  C:/rec/b.mp3", {"C:/rec/a.mp3", "C:/rec/b.mp3"}},
        {"{C:/x/a{1}.mp3}", {"C:/x/a{1}.mp3"}},
        {"abc{C:/x/a.mp3}", {"C:/x/a.mp3"}},
        {"a{b}c d", {"b", "c", "d"}},
        {"{}", {}},
        {"{ C:/x/a.mp3 }", {"C:/x/a.mp3"}},
        {"{C:/x/a.mp3", {"C:/x/a.mp3"}},
        {"C:/x/a}b C:/y/c.mp3", {"C:/x/a}b C:/y/c.mp3"}},
        {"", {}},
        {"   ", {}},
        {"a\tb c\\d", {"a\tb", "c\\d"}},
        {"x} {y", {"x} {y"}},
        {"x} {y} z", {"x} {y} z"}},
        {"x} {y {z}} w", {"x} {y", "z", "} w"}},
    };
    for (const auto& [payload, items] : cases) {
        EXPECT_EQ(_parse_tkdnd_file_list(payload), items) << "payload: " << payload;
    }
}

TEST(Intake, GatheringAFolderTakesItsSupportedEntriesInListingOrder) {
    const std::string d = test::fresh_dir("gather-folder");
    // ".mp3" has no extension under the rule above, and "noext" and "b.txt" are not supported.
    for (const char* n : {"a.MP3", "b.txt", "c.Wav", ".mp3", "z.webm", "noext"}) {
        touch(join_path(d, n));
    }
    fs::create_directories(to_path(join_path(d, "d")));
    touch(join_path(d, "d/inner.mp3"));
    fs::create_directories(to_path(join_path(d, "folder.mp4")));  // its kind is not looked at

    std::vector<std::string> expected;
    // The expectation follows the folder's own listing order, not a sorted one, because gathering
    // keeps that order.
    for (const auto& n : listed_order(d)) {
        if (n == "a.MP3" || n == "c.Wav" || n == "z.webm" || n == "folder.mp4") {
            expected.push_back(join_path(d, n));
        }
    }
    // a.MP3, c.Wav, z.webm and folder.mp4; d/inner.mp3 is not reached because subfolders are not
    // entered.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(_gather_media_from_paths({d}), expected);
}

TEST(Intake, GatheringTrimsQuotesAndBlanksSkipsUnknownsAndDropsRepeats) {
    const std::string d = test::fresh_dir("gather-mixed");
    const std::string a = join_path(d, "a b [1] $x {y}.mp3");
    const std::string b = join_path(d, "-lead.mkv");
    const std::string c = join_path(d, "中文 名.m4a");
    for (const auto& p : {a, b, c}) {
        touch(p);
    }
    touch(join_path(d, "notes.txt"));
    const std::string sub = test::fresh_dir("gather-mixed-sub");
    touch(join_path(sub, "only.ogg"));

    // Blanks and quotes around a path are stripped, repeated leading quotes too. Empty,
    // unsupported and missing entries are skipped, and the second a is a repeat. The last two name
    // the same file differently and both stay, so repeats are found by text, not by resolving the
    // path.
    const std::vector<std::string> got = _gather_media_from_paths({
        "",
        "  \"" + a + "\"  ",
        "\"\"" + b + "\"",
        join_path(d, "notes.txt"),
        join_path(d, "missing.mp3"),
        a,
        c,
        sub,
        join_path(sub, "only.ogg"),
        join_path(sub, ".") + "/only.ogg",
    });
    EXPECT_EQ(got, (std::vector<std::string>{a, b, c, join_path(sub, "only.ogg"),
                                             join_path(sub, ".") + "/only.ogg"}));
}

TEST(Intake, GatheringOnlyUnsupportedFilesGivesNothing) {
    const std::string d = test::fresh_dir("gather-none");
    touch(join_path(d, "x.txt"));
    // A missing path or a folder without media does not throw; the result is just empty.
    EXPECT_TRUE(_gather_media_from_paths({join_path(d, "x.txt"), d, "/no/such/path"}).empty());
}

TEST(Intake, DefaultOutputFolder) {
    // With no files there is no folder to suggest.
    EXPECT_EQ(_default_output_dir_for({}), "");

    const std::string d = test::fresh_dir("default-one");
    const std::string e = test::fresh_dir("default-two");
    const std::vector<std::string> same{join_path(d, "a.mp3"), join_path(d, "b.wav")};
    // All files in one folder: the default name goes inside it.
    EXPECT_EQ(_default_output_dir_for(same), join_path(d, "分割输出"));
    fs::create_directories(to_path(join_path(d, "分割输出")));
    // A taken name is skipped by counting from _2 upward.
    EXPECT_EQ(_default_output_dir_for(same), join_path(d, "分割输出_2"));
    touch(join_path(d, "分割输出_2"));  // a file takes the name as well
    EXPECT_EQ(_default_output_dir_for(same), join_path(d, "分割输出_3"));

    const std::vector<std::string> mixed{join_path(e, "x.mp3"), join_path(d, "a.mp3")};
    // Files from different folders: the batch name goes in the first file's folder, e here.
    EXPECT_EQ(_default_output_dir_for(mixed), join_path(e, "分割输出_批处理"));
    fs::create_directories(to_path(join_path(e, "分割输出_批处理")));
    EXPECT_EQ(_default_output_dir_for(mixed), join_path(e, "分割输出_批处理_2"));

    // Folder parts are compared as texts: a trailing separator does not count, "d/./" does.
    EXPECT_EQ(_default_output_dir_for({join_path(d, "a.mp3"), d + "//b.mp3"}),
              join_path(d, "分割输出_3"));
    // "d/." is not the same text as d, so the files count as mixed and the batch name in d, still
    // free, is used.
    EXPECT_EQ(_default_output_dir_for({join_path(d, "a.mp3"), d + "/./b.mp3"}),
              join_path(d, "分割输出_批处理"));
}

TEST(Intake, DefaultOutputFolderForBareNamesAndTheRoot) {
    // A bare name has no folder part, so the name alone comes back, relative to the working
    // folder.
    EXPECT_EQ(_default_output_dir_for({"rel-does-not-exist-9f3.mp3"}), "分割输出");
    // Files directly in the root folder: the root keeps its separator.
    const std::string root_default = _default_output_dir_for({"/a.mp3"});
    // Either form passes because the root may already hold a folder of that name on this machine.
    EXPECT_TRUE(root_default == "/分割输出" || root_default.rfind("/分割输出_", 0) == 0)
        << root_default;
}

}  // namespace
}  // namespace sonorive
