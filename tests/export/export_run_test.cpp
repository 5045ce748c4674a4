// The exports through the worker: every column filled in recognition mode with speakers, lines
// only for finished files, and lists continued across runs. Read back by independent readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "batch/output_layout.h"
#include "batch/worker.h"
#include "common/paths.h"
#include "common/text.h"
#include "export_reader.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::silence;
using test::tone;

// Three texts that stress each export: "|", straight and curly quotes, a comma, a line break and
// an emoji.
const std::vector<std::string> kTexts{"甲|乙 “引号” \"quoted\", 逗号", "第一行\n第二行 😀", "最后"};

// Makes its media once per suite; each test then skips when media cannot be generated or Python is
// missing.
class ExportRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder is made even when media cannot be, so media() paths still resolve and SetUp
        // can skip instead of failing.
        media_ = test::fresh_dir("export-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        // Three one-second tones parted by one-second silences, so each file is expected to give
        // three clips.
        const std::vector<test::Piece> three{tone(1.0), silence(1.0), tone(1.0), silence(1.0),
                                             tone(1.0)};
        test::make_audio(join_path(media_, "访谈 一.mp3"), three);
        test::make_audio(join_path(media_, "b.mp3"), three);
        // Named like audio but holding text, so one file of a run fails.
        std::ofstream(to_path(join_path(media_, "broken.mp3"))) << "this is no audio\n";
    }
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        SONORIVE_SKIP_WITHOUT_PYTHON();
    }
    static std::string media(const std::string& name) { return join_path(media_, name); }

    // Recognition that finds three utterances with hard texts, and two speakers.
    static WorkerBranches recognition_with_speakers() {
        WorkerBranches b;
        // Ignores its inputs and returns three fixed utterances with kTexts, so every file gets
        // three clips with known text.
        b.recognize = [](const std::string&, const std::string&, double, long long, MessageQueue&) {
            return RecognitionResult{{{0.0, 1.0}, {2.0, 3.0}, {4.0, 4.9}}, kTexts};
        };
        b.speakers_available = true;
        // Labels alternate 0, 1, 0 over the segments; the expectations below show them named
        // speaker_01, speaker_02, speaker_01.
        b.assign_speakers = [](const std::string&, const std::vector<VoiceSegment>& s, int) {
            std::vector<int> labels;
            for (size_t k = 0; k < s.size(); ++k) {
                labels.push_back(static_cast<int>(k % 2));
            }
            return labels;
        };
        return b;
    }

    static SettingsSnapshot settings(const std::string& out, const std::string& mode) {
        SettingsSnapshot s;
        s.output_dir = out;
        s.split_mode = mode;
        // Speaker grouping is on only in recognition mode; silence runs put clips directly in the
        // source's folder.
        s.split_by_speaker = mode == RECOGNITION_MODE;
        s.exports = ExportSet{true, true, true, true};
        return s;
    }

    static RunOutcome run(const std::vector<std::string>& files, const SettingsSnapshot& s,
                          const WorkerBranches& branches = {}) {
        // A fresh stop event and queue per run; the settings callback hands back the same snapshot
        // each time it is called.
        StopEvent stop;
        MessageQueue q;
        return process_media_files_with(branches, files, stop, q, [s] { return s; });
    }

    static std::string media_;
};
std::string ExportRunTest::media_;

TEST_F(ExportRunTest, RecognitionWithSpeakersFillsEveryColumn) {
    const std::string out = test::fresh_dir("asr-exports");
    const auto outcome = run({media("访谈 一.mp3"), media("b.mp3")},
                             settings(out, RECOGNITION_MODE), recognition_with_speakers());
    ASSERT_EQ(outcome.finished, 2);

    const auto list = test::read_back("list", join_path(out, "clips.list"));
    const auto csv = test::read_back("csv", join_path(out, "clips.csv"));
    // Two files with three clips each give six list lines, and six CSV rows after the header.
    ASSERT_EQ(list.size(), 6u);
    ASSERT_EQ(csv.size(), 7u);
    const std::vector<std::string> list_texts{"甲｜乙 “引号” \"quoted\", 逗号", "第一行 第二行 😀",
                                              "最后"};
    // A .lab keeps "|" (it is one field of its own) and makes line breaks blanks.
    const std::vector<std::string> labs{kTexts[0], "第一行 第二行 😀", "最后"};
    for (size_t f = 0; f < 2; ++f) {
        const std::string src = media(f == 0 ? "访谈 一.mp3" : "b.mp3");
        const std::string base = f == 0 ? "访谈 一" : "b";
        const auto meta = nlohmann::json::parse(
            *read_file(join_path(join_path(out, base), "segments_meta.json")));
        const auto srt = test::read_back("srt", join_path(join_path(out, base), base + ".srt"));
        ASSERT_EQ(srt.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            // Lines follow the files in order: file f's k-th clip is line f*3+k, and one row
            // further in the CSV because of its header.
            const auto& line = list[f * 3 + k];
            const auto& row = csv[f * 3 + k + 1];
            const std::string speaker = k % 2 == 0 ? "speaker_01" : "speaker_02";
            const std::string clip = speaker + "/chunk_0000" + std::to_string(k + 1) + ".mp3";
            // The list: the clip's absolute path, its speaker folder, the language, the text.
            EXPECT_TRUE(fs::is_regular_file(to_path(line[0].get<std::string>()))) << line[0];
            EXPECT_EQ(line[0], absolute_path(join_path(join_path(out, base),
                                                       speaker + path_separator() + "chunk_0000" +
                                                           std::to_string(k + 1) + ".mp3")));
            EXPECT_EQ(line[1], speaker);
            EXPECT_EQ(line[2], "ZH");
            EXPECT_EQ(line[3], list_texts[k]);
            // The CSV: every column, the times as the description writes them.
            EXPECT_EQ(row[0], absolute_path(src));
            EXPECT_EQ(row[1], base + "/" + clip);
            // Start and end texts are the shortest-double form of the values the worker wrote to
            // segments_meta.json, so both exports agree with it.
            EXPECT_EQ(row[2], format_shortest_double(meta[k]["start"].get<double>()));
            EXPECT_EQ(row[3], format_shortest_double(meta[k]["end"].get<double>()));
            // Duration is compared within 1e-6 because its text is rounded.
            EXPECT_NEAR(std::stod(row[4].get<std::string>()),
                        meta[k]["end"].get<double>() - meta[k]["start"].get<double>(), 1e-6);
            EXPECT_EQ(row[5], speaker);
            EXPECT_EQ(row[6], kTexts[k]);
            // The subtitles in the source's timeline, and a .lab beside each clip.
            EXPECT_NEAR(srt[k]["start"].get<double>(), meta[k]["start"].get<double>(), 0.0005);
            EXPECT_NEAR(srt[k]["end"].get<double>(), meta[k]["end"].get<double>(), 0.0005);
            const auto lab = read_file(join_path(
                join_path(out, base),
                speaker + path_separator() + "chunk_0000" + std::to_string(k + 1) + ".lab"));
            EXPECT_EQ(lab, labs[k]);
        }
        // The line break in the second text splits its cue into two lines.
        EXPECT_EQ(srt[1]["text"], nlohmann::json::parse(R"(["第一行","第二行 😀"])"));
    }
}

TEST_F(ExportRunTest, AFailedFileAddsNoLineAndASecondRunContinuesTheLists) {
    const std::string out = test::fresh_dir("continued-runs");
    auto s = settings(out, SILENCE_MODE);
    // broken.mp3 fails while b.mp3 still finishes; only the finished file adds lines.
    const auto first = run({media("b.mp3"), media("broken.mp3")}, s);
    EXPECT_EQ(first.finished, 1);
    EXPECT_EQ(first.failures.size(), 1u);
    const auto list1 = test::read_back("list", join_path(out, "clips.list"));
    ASSERT_EQ(list1.size(), 3u);
    for (const auto& line : list1) {
        EXPECT_EQ(line[1], "b");  // without grouping: the source's base name
        EXPECT_EQ(line[3], "");   // silence mode has no text
    }
    // The failed file leaves no output folder behind.
    EXPECT_FALSE(fs::exists(to_path(join_path(out, "broken"))));

    // Same settings and output folder, so this run appends to the first run's lists.
    const auto second = run({media("访谈 一.mp3")}, s);
    EXPECT_EQ(second.finished, 1);
    const auto list2 = test::read_back("list", join_path(out, "clips.list"));
    const auto csv = test::read_back("csv", join_path(out, "clips.csv"));
    ASSERT_EQ(list2.size(), 6u);
    // The first run's lines stay unchanged at the head of the list.
    EXPECT_EQ(list2[0], list1[0]);
    EXPECT_EQ(list2[3][1], "访谈 一");
    ASSERT_EQ(csv.size(), 7u);  // one header for both runs
    EXPECT_EQ(csv[1][1], "b/chunk_00001.mp3");
    EXPECT_EQ(csv[4][1], "访谈 一/chunk_00001.mp3");
    const auto srt = test::read_back("srt", join_path(join_path(out, "b"), "b.srt"));
    ASSERT_EQ(srt.size(), 3u);
    // Silence mode has no text, so each cue carries the placeholder with its number.
    EXPECT_EQ(srt[0]["text"], nlohmann::json::parse(R"(["片段 1"])"));
    // No .lab beside silence clips, even though the set asks for them.
    EXPECT_FALSE(fs::exists(to_path(join_path(join_path(out, "b"), "chunk_00001.lab"))));
}

TEST_F(ExportRunTest, AStoppedRunKeepsTheLinesOfItsFinishedFiles) {
    const std::string out = test::fresh_dir("stopped-run");
    const auto s = settings(out, SILENCE_MODE);
    StopEvent stop;
    MessageQueue q;
    int calls = 0;
    // Taken once for the run and once per file: the stop comes while the second file starts.
    const auto outcome =
        process_media_files_with({}, {media("b.mp3"), media("访谈 一.mp3")}, stop, q, [&] {
            // Call 1 is for the run, call 2 for b.mp3, call 3 for the second file.
            if (++calls == 3) {
                stop.set();
            }
            return s;
        });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.finished, 1);
    const auto list = test::read_back("list", join_path(out, "clips.list"));
    const auto csv = test::read_back("csv", join_path(out, "clips.csv"));
    // Only b.mp3's three clips are listed: three lines, and a header plus three rows in the CSV.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(csv.size(), 4u);
    for (const auto& line : list) {
        // Each list entry names a clip, not a source.
        EXPECT_NE(line[0].get<std::string>().find("chunk_"), std::string::npos);
        EXPECT_EQ(line[1], "b");
    }
}

TEST_F(ExportRunTest, WithoutExportsNothingBesidesTheClipsIsWritten) {
    const std::string out = test::fresh_dir("no-exports");
    auto s = settings(out, SILENCE_MODE);
    s.exports = ExportSet{};
    run({media("b.mp3")}, s);
    // Only the clip folder, its three clips and segments_meta.json appear: no list, CSV, SRT or
    // .lab.
    EXPECT_EQ(test::listing(out),
              (std::vector<std::string>{"b", "b/chunk_00001.mp3", "b/chunk_00002.mp3",
                                        "b/chunk_00003.mp3", "b/segments_meta.json"}));
}

}  // namespace
}  // namespace sonorive
