// The export texts: fields that split back into what went in, and the files continued across
// runs, each read back by an independent reader.

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.h"
#include "common/paths.h"
#include "export/export_files.h"
#include "export/export_formats.h"
#include "export_reader.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

// Texts that break naive writers: the separators of each format, line breaks of every kind,
// quotes, commas, emoji and blank lines.
const std::vector<std::string> kHardTexts{
    "你好|世界",
    "第一行\n第二行\r\n第三行\r第四",
    "他说：\"好的\", 然后走了",
    "逗号,分号;引号'",
    "😀 emoji 👩‍👩‍👧",
    "\n\n前后空行\n\n",
    "",
};

// Makes one clip per hard text, two seconds apart and 1.25 seconds long. Each clip's relative path
// holds a comma and quotes, so the CSV clip column must be quoted as well.
std::vector<ExportClip> hard_clips() {
    std::vector<ExportClip> clips;
    double t = 0.0;
    int n = 1;
    for (const auto& text : kHardTexts) {
        ExportClip c;
        c.path = "chunk_0000" + std::to_string(n) + ".wav";
        c.relative_path = "a, \"b\"/speaker_01/chunk_0000" + std::to_string(n) + ".wav";
        c.start = t;
        c.end = t + 1.25;
        c.speaker = "speaker_01";
        c.text = text;
        clips.push_back(c);
        t += 2.0;
        ++n;
    }
    return clips;
}

TEST(ExportFields, ListFieldsKeepOneLineAndFourFields) {
    // "|" becomes the full-width bar so a line keeps exactly four "|"-separated fields. Each line
    // break, CRLF included, becomes one blank, so two LFs give two blanks.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a|b", "a｜b"},
        {"一\n二", "一 二"},
        {"一\r\n二", "一 二"},
        {"一\r二", "一 二"},
        {"一\n\n二", "一  二"},
        {"😀|\"x\",y", "😀｜\"x\",y"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(list_field(in), out) << in;
    }
}

TEST(ExportFields, CsvFieldsQuoteOnlyWhatNeedsIt) {
    // Quoting happens only for a comma, a quote, LF or CR; inner quotes are doubled, line breaks
    // stay inside the quotes, and empty stays empty.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain 文本", "plain 文本"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rx", "\"cr\rx\""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(csv_field(in), out) << in;
    }
}

TEST(ExportFields, SrtTimesRoundToTheMillisecond) {
    // Rounding is done on the whole time, so 59.9996 carries into the minute, hours are not
    // limited to two digits, and 2.10063 rounds up to 101 ms.
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "00:00:00,000"},       {1.2345, "00:00:01,235"},
        {59.9996, "00:01:00,000"},   {3723.004, "01:02:03,004"},
        {360000.5, "100:00:00,500"}, {2.1006299999999998, "00:00:02,101"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(srt_time(in), out) << in;
    }
}

TEST(ExportFields, ExportSetsParseAndPrintInOneOrder) {
    // Names ignore case and may carry blanks after commas, while one unknown name makes the whole
    // set invalid. The four flags follow the order list, csv, srt, lab, the order export_set_text
    // prints them in.
    EXPECT_EQ(parse_export_set(""), ExportSet{});
    EXPECT_EQ(parse_export_set("srt, LIST"), (ExportSet{true, false, true, false}));
    EXPECT_EQ(parse_export_set("lab,csv,list,srt"), (ExportSet{true, true, true, true}));
    EXPECT_EQ(parse_export_set("list,txt"), std::nullopt);
    EXPECT_EQ(export_set_text(ExportSet{true, false, true, true}), "list,srt,lab");
    EXPECT_EQ(export_set_text(ExportSet{}), "");
}

TEST(ExportFields, DurationsCarryNoFloatNoise) {
    // The raw difference of these two doubles is not a short decimal, yet the text is expected to
    // be just 1.82468; 1.5 keeps no trailing zeros.
    EXPECT_EQ(csv_duration(2.1006299999999998, 3.92531), "1.82468");
    EXPECT_EQ(csv_duration(0.0, 1.5), "1.5");
}

TEST(ExportFields, LabPathsReplaceTheClipsExtension) {
    // Only the file name's extension is replaced, so the dot in the folder "a.b" stays, and a name
    // without one simply gains ".lab".
    EXPECT_EQ(lab_path_for("a.b/chunk_00001.wav"), "a.b/chunk_00001.lab");
    EXPECT_EQ(lab_path_for("a.b/chunk_00001"), "a.b/chunk_00001.lab");
}

TEST(ExportFiles, HardTextsReadBackThroughIndependentReaders) {
    SONORIVE_SKIP_WITHOUT_PYTHON();
    const std::string dir = test::fresh_dir("hard texts 文本");
    FileExports e;
    e.set = ExportSet{true, true, true, true};
    e.output_dir = dir;
    // A source name with a comma and quotes checks the quoting of the CSV source column.
    e.source = join_path(dir, "源, \"文件\".mp3");
    e.srt_path = join_path(dir, "源.srt");
    e.clips = hard_clips();
    // Clip paths are placed in dir so the list's first field and the .lab files can be compared
    // against them.
    for (auto& c : e.clips) {
        c.path = join_path(dir, c.path);
    }
    write_file_exports(e);

    const auto list = test::read_back("list", join_path(dir, LIST_FILE_NAME));
    ASSERT_EQ(list.size(), kHardTexts.size());
    for (size_t k = 0; k < kHardTexts.size(); ++k) {
        EXPECT_EQ(list[k][0], e.clips[k].path);
        EXPECT_EQ(list[k][1], "speaker_01");
        // The language field is ZH for every clip.
        EXPECT_EQ(list[k][2], "ZH");
        EXPECT_EQ(list[k][3], list_field(kHardTexts[k]));
    }
    EXPECT_EQ(list[0][3], "你好｜世界");
    EXPECT_EQ(list[1][3], "第一行 第二行 第三行 第四");

    const auto csv = test::read_back("csv", join_path(dir, CSV_FILE_NAME));
    // One header row, then one row per clip in clip order.
    ASSERT_EQ(csv.size(), kHardTexts.size() + 1);
    EXPECT_EQ(csv[0], nlohmann::json::parse(
                          R"(["source","clip","start","end","duration","speaker","text"])"));
    for (size_t k = 0; k < kHardTexts.size(); ++k) {
        const auto& row = csv[k + 1];
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[0], e.source);
        EXPECT_EQ(row[1], e.clips[k].relative_path);
        // The start is compared after parsing, so only its value is fixed here, not its text.
        EXPECT_EQ(std::stod(row[2].get<std::string>()), e.clips[k].start);
        // 1.25 is end minus start for every clip built by hard_clips.
        EXPECT_EQ(row[4], "1.25");
        EXPECT_EQ(row[5], "speaker_01");
        EXPECT_EQ(row[6], kHardTexts[k]);  // the text itself, line breaks included
    }

    const auto srt = test::read_back("srt", e.srt_path);
    ASSERT_EQ(srt.size(), kHardTexts.size());
    for (size_t k = 0; k < srt.size(); ++k) {
        // Cues are numbered from 1 in clip order.
        EXPECT_EQ(srt[k]["number"], k + 1);
        EXPECT_DOUBLE_EQ(srt[k]["start"].get<double>(), e.clips[k].start);
        EXPECT_DOUBLE_EQ(srt[k]["end"].get<double>(), e.clips[k].end);
    }
    // Each kind of line break in the text, LF, CRLF or lone CR, splits the cue into separate
    // lines.
    EXPECT_EQ(srt[1]["text"], nlohmann::json::parse(R"(["第一行","第二行","第三行","第四"])"));
    // Leading and trailing blank lines are dropped, since a blank line inside a cue would end it
    // early for an SRT reader.
    EXPECT_EQ(srt[5]["text"], nlohmann::json::parse(R"(["前后空行"])"));
    // An empty text becomes a placeholder made from a fixed word and the cue number, 7 here, so
    // the cue is not empty.
    EXPECT_EQ(srt[6]["text"], nlohmann::json::parse(R"(["片段 7"])"));

    // .lab texts keep "|" and quotes but join lines with blanks and drop blank lines at the ends;
    // the empty text still gets an empty .lab.
    const std::vector<std::string> labs{"你好|世界",
                                        "第一行 第二行 第三行 第四",
                                        "他说：\"好的\", 然后走了",
                                        "逗号,分号;引号'",
                                        "😀 emoji 👩‍👩‍👧",
                                        "前后空行",
                                        ""};
    for (size_t k = 0; k < kHardTexts.size(); ++k) {
        EXPECT_EQ(read_file(lab_path_for(e.clips[k].path)), labs[k]) << k;
    }
}

TEST(ExportFiles, SilenceModeSubtitlesNameTheClipsAndWriteNoLab) {
    SONORIVE_SKIP_WITHOUT_PYTHON();
    const std::string dir = test::fresh_dir("silence-exports");
    FileExports e;
    // The set asks for list, srt and lab but no CSV.
    e.set = ExportSet{true, false, true, true};
    e.output_dir = dir;
    e.srt_path = join_path(dir, "talk.srt");
    // Three one-second clips at 0, 2 and 4 seconds, with no text as in silence mode.
    for (int k = 0; k < 3; ++k) {
        ExportClip c;
        c.path = join_path(dir, "chunk_0000" + std::to_string(k + 1) + ".mp3");
        c.start = k * 2.0;
        c.end = k * 2.0 + 1.0;
        c.speaker = "talk";
        e.clips.push_back(c);
    }
    write_file_exports(e);
    const auto srt = test::read_back("srt", e.srt_path);
    ASSERT_EQ(srt.size(), 3u);
    EXPECT_EQ(srt[2]["text"], nlohmann::json::parse(R"(["片段 3"])"));
    const auto list = test::read_back("list", join_path(dir, LIST_FILE_NAME));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0][3], "");
    // Despite the lab flag, a clip without text gets no .lab file.
    EXPECT_FALSE(path_exists(lab_path_for(e.clips[0].path)));
}

TEST(ExportFiles, RunFilesAreContinuedWithOneHeader) {
    SONORIVE_SKIP_WITHOUT_PYTHON();
    const std::string dir = test::fresh_dir("continued");
    const std::string csv_path = join_path(dir, CSV_FILE_NAME);
    const std::string list_path = join_path(dir, LIST_FILE_NAME);
    // The header is written only when the file is new, so the second call adds its row alone. The
    // hand-edited list below shows a new row still lands on its own line when the old file lacked
    // a final break.
    append_run_file(csv_path, csv_header(), "a,1\r\n", "\r\n");
    append_run_file(csv_path, csv_header(), "b,2\r\n", "\r\n");
    // A list someone edited by hand and left without its last line break.
    std::ofstream(to_path(list_path), std::ios::binary) << "x|y|ZH|old";
    // An empty header: a list file has none.
    append_run_file(list_path, "", "p|q|ZH|new\n", "\n");

    const auto csv = test::read_back("csv", csv_path);
    EXPECT_EQ(csv, nlohmann::json::parse(
                       R"([["source","clip","start","end","duration","speaker","text"],
                           ["a","1"],["b","2"]])"));
    const auto list = test::read_back("list", list_path);
    EXPECT_EQ(list, nlohmann::json::parse(R"([["x","y","ZH","old"],["p","q","ZH","new"]])"));
}

TEST(ExportFiles, ALinkIsNeitherContinuedNorFollowed) {
    // Needs no Python reader, so it skips only where symbolic links cannot be made.
    const std::string dir = test::fresh_dir("linked-list");
    const std::string target = join_path(dir, "elsewhere.txt");
    std::ofstream(to_path(target)) << "keep\n";
    std::error_code ec;
    std::filesystem::create_symlink(to_path(target), to_path(join_path(dir, LIST_FILE_NAME)), ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    // Appending through a link throws Error instead of writing into the link's target.
    EXPECT_THROW(append_run_file(join_path(dir, LIST_FILE_NAME), "", "a|b|ZH|c\n", "\n"), Error);
    EXPECT_EQ(read_file(target), "keep\n");
    // A per-file export replaces the link itself.
    const std::string srt = join_path(dir, "t.srt");
    std::filesystem::create_symlink(to_path(target), to_path(srt), ec);
    // replace_text_file puts a regular file in place of the link and leaves the target's content
    // as it was.
    replace_text_file(srt, "1\n");
    EXPECT_EQ(read_file(target), "keep\n");
    EXPECT_EQ(read_file(srt), "1\n");
}

}  // namespace
}  // namespace sonorive
