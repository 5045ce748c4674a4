// Folder names over a whole list, and what counts as a finished file's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/done_check.h"
#include "batch/failure_report.h"
#include "batch/run_plan.h"
#include "common/error.h"
#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the test process, removed when it ends.
std::string scratch(const std::string& name) {
    return test::fresh_dir("plan-" + name);
}

// Creates the parent folders first, so nested names such as "speaker_01/chunk_00001.mp3" can be
// written directly. The stream is binary, so content is written unchanged, and empty content makes
// an empty file.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(to_path(path_dirname(path)));
    std::ofstream(to_path(path), std::ios::binary) << content;
}

// Lists every file and folder below dir as sorted relative paths with forward slashes, so one
// expected list serves every platform.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(to_path(dir))) {
        out.push_back(from_path(fs::relative(e.path(), to_path(dir)).generic_u8string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Names collide regardless of case: "Talk.wav" after "talk.mp3" becomes Talk_2, and the third talk
// becomes talk_3. Then "talk_2.mp3", whose own name is already taken, becomes talk_2_2.
TEST(RunPlan, FolderNamesAreDecidedOverTheWholeList) {
    const std::vector<std::string> files{"a/talk.mp3",   "b/Talk.wav", "c/talk.mp3",
                                         "d/talk_2.mp3", "e/.mp3",     "f/intro.mp4"};
    const auto names = plan_folder_names(files);
    EXPECT_EQ(names,
              (std::vector<std::string>{"talk", "Talk_2", "talk_3", "talk_2_2", ".mp3", "intro"}));
    // A whole-run plan selects every file in order, with one job and no skipping of finished
    // folders.
    const RunPlan plan = whole_run_plan(files);
    EXPECT_EQ(plan.folder_names, names);
    EXPECT_EQ(plan.selected, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(plan.jobs, 1u);
    EXPECT_FALSE(plan.skip_done);
}

// finished_clip_count returns the number of listed clips only when every check passes, and nullopt
// otherwise.
TEST(DoneCheck, AFolderIsFinishedWhenItsDescriptionListsClipsThatAllExistAndAreNotEmpty) {
    const std::string sep(1, path_separator());
    const std::string two = R"([{"chunk": "chunk_00001.mp3"}, {"chunk": "chunk_00002.mp3"}])";
    const std::string grouped = "[{\"chunk\": \"speaker_01" +
                                std::string(sep == "\\" ? "\\\\" : "/") + "chunk_00001.mp3\"}]";
    struct Case {
        const char* what;
        std::optional<std::string> meta;
        std::vector<std::pair<std::string, std::string>> clips;
        std::optional<size_t> expected;
    };
    // Each case names the rejection it covers: a missing, truncated or non-array description, an
    // empty list, a listed clip that is absent, empty or a folder, and a path that leaves the
    // folder or is absolute.
    const std::vector<Case> cases{
        {"finished", two, {{"chunk_00001.mp3", "a"}, {"chunk_00002.mp3", "b"}}, 2},
        {"in a speaker folder", grouped, {{"speaker_01/chunk_00001.mp3", "a"}}, 1},
        {"no description", std::nullopt, {{"chunk_00001.mp3", "a"}}, std::nullopt},
        {"a clip missing", two, {{"chunk_00001.mp3", "a"}}, std::nullopt},
        {"an empty clip", two, {{"chunk_00001.mp3", "a"}, {"chunk_00002.mp3", ""}}, std::nullopt},
        {"cut short",
         R"([{"chunk": "chunk_00001.mp3"},)",
         {{"chunk_00001.mp3", "a"}},
         std::nullopt},
        {"no clips listed", "[]", {}, std::nullopt},
        {"outside the folder", R"([{"chunk": "../elsewhere.mp3"}])", {}, std::nullopt},
        {"an absolute path", R"([{"chunk": "/etc/passwd"}])", {}, std::nullopt},
        {"not a list", R"({"chunk": "chunk_00001.mp3"})", {{"chunk_00001.mp3", "a"}}, std::nullopt},
        {"a folder as clip", R"([{"chunk": "chunk_00001.mp3"}])", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = scratch("done");
        // A real file sits just outside each scratch folder, so the "../elsewhere.mp3" case is
        // rejected for its path, not because the file is missing.
        put(join_path(dir, "../elsewhere.mp3"), "x");
        if (c.meta) {
            put(join_path(dir, "segments_meta.json"), *c.meta);
        }
        for (const auto& [name, content] : c.clips) {
            put(join_path(dir, name), content);
        }
        // This case needs a directory where the clip should be, which put cannot make.
        if (std::string(c.what) == "a folder as clip") {
            fs::create_directories(to_path(join_path(dir, "chunk_00001.mp3")));
        }
        EXPECT_EQ(finished_clip_count(dir), c.expected);
    }
}

// What an unfinished split left goes, clips of higher numbers and speaker folders included;
// the user's own files in the folder, and a source among the clips, stay.
TEST(DoneCheck, ClearingAnUnfinishedSplitRemovesOnlyItsClips) {
    const std::string dir = scratch("clear");
    for (const char* name :
         {"chunk_00001.mp3", "chunk_00007.mp3", "chunk_123456.mp4", "segments_meta.json.tmp",
          "speaker_01/chunk_00002.mp3", "speaker_02/chunk_00003.mp3", "speaker_02/notes.txt",
          "chunk_1.mp3", "notes.txt", "chunk_00009.mp3.part/keep.txt", "mine/chunk_00001.mp3"}) {
        put(join_path(dir, name), "x");
    }
    const std::string source = join_path(dir, "chunk_00004.wav");
    put(source, "the user's recording");
    // The source matches the clip name pattern but must survive, because the run lists it among
    // its inputs.
    const RunSources sources({source});
    clear_unfinished_split(dir, sources);
    // Removed: the five- and six-digit chunk files, the temporary description, and speaker_01,
    // which holds only a clip. Kept: "chunk_1.mp3", anything inside "mine" or a ".part" folder,
    // the user's notes, and speaker_02, which those notes keep alive.
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"chunk_00004.wav", "chunk_00009.mp3.part",
                                        "chunk_00009.mp3.part/keep.txt", "chunk_1.mp3", "mine",
                                        "mine/chunk_00001.mp3", "notes.txt", "speaker_02",
                                        "speaker_02/notes.txt"}));
}

// A file's own queue passes every record on at once, marked with the file's position.
TEST(RunPlan, AFilesQueueMarksItsRecordsAndPassesThemOn) {
    MessageQueue run;
    {
        // A queue built on another with an index passes each put on to that queue at once, tagged
        // with the index. It holds nothing itself, so try_get on it is empty.
        MessageQueue file(run, 7);
        file.put(
            ProgressMessage{"分析进度：1.0%", 1.0, ButtonState::Disabled, ButtonState::Normal});
        EXPECT_FALSE(file.try_get());
    }
    // A record put straight on the run's queue carries no file index.
    run.put(ProgressMessage{"处理完成", 100.0, ButtonState::Normal, ButtonState::Disabled});
    // Records come out in the order they were put, so the forwarded one comes first.
    const auto first = run.try_get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, "分析进度：1.0%");
    EXPECT_EQ(first->file, 7u);
    const auto last = run.try_get();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->file);
}

// The arguments are total, done, failed and skipped. The skipped part appears only when it is
// non-zero, and an unfinished part is added when the others fall short of the total: 5 − 1 − 0 − 2
// leaves 2.
TEST(RunPlan, TheCountNamesSkippedFilesOnlyWhenThereAreSome) {
    EXPECT_EQ(run_count_text(5, 2, 1, 2), "共 5 个文件：完成 2 个，跳过 2 个，失败 1 个。");
    EXPECT_EQ(run_count_text(5, 1, 0, 2),
              "共 5 个文件：完成 1 个，跳过 2 个，失败 0 个，未完成 2 个。");
    EXPECT_EQ(run_count_text(3, 3, 0, 0), "共 3 个文件：完成 3 个，失败 0 个。");
}

}  // namespace
}  // namespace sonorive
