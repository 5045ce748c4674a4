// The worker over real files with the system's FFmpeg: the messages it sends, in order, and what
// it leaves on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "batch/output_layout.h"
#include "batch/recognition_branch.h"
#include "batch/worker.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/media_ops.h"
#include "support/env.h"
#include "support/fake_service.h"
#include "support/fixtures.h"
#include "worker_messages.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using test::collapse;
using test::drain;
using test::ends_with;
using test::fixed;
using test::line_of;
using test::listing;
using test::silence;
using test::tone;

class WorkerTest : public ::testing::Test {
  protected:
    // Three stretches of tone split by one-second silences: three segments with the defaults.
    static void SetUpTestSuite() {
        // Media is generated once for the whole suite into a fresh folder. When generation is
        // unavailable, nothing is made, and the per-test SetUp skips every test instead.
        media_ = test::fresh_dir("worker-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        const std::vector<test::Piece> three{tone(1.5), silence(1.0), tone(1.5), silence(1.0),
                                             tone(1.5)};
        test::make_audio(join_path(media_, "talk.mp3"), three);
        test::make_audio(join_path(media_, "Talk.WAV"), {tone(1.2), silence(1.0), tone(1.2)});
        test::make_video(join_path(media_, "a.b.c.mp4"), three);
        test::make_audio(join_path(media_, "solo.mp3"), {tone(0.8), silence(1.0), tone(0.8)});
        // Text under an audio extension, so probing the file fails; the failure tests rely on
        // this.
        std::ofstream(to_path(join_path(media_, "broken.mp3"))) << "this is no audio\n";
        // A zero-byte file: the stream is opened and closed without writing.
        std::ofstream(to_path(join_path(media_, "empty.mp3")));
    }
    // Runs before every test, including those of RecognitionWorkerTest, which calls it first and
    // checks IsSkipped before adding its own skip.
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    static std::string media(const std::string& name) { return join_path(media_, name); }

    // A default snapshot that changes only the output folder, so every other parameter keeps its
    // default. The expected segment counts in these tests depend on those defaults.
    SettingsSnapshot settings_into(const std::string& out) {
        SettingsSnapshot s;
        s.output_dir = out;
        return s;
    }

    static std::string media_;
};
std::string WorkerTest::media_;

TEST_F(WorkerTest, OneFileSendsTheDocumentedSequenceAndWritesItsFolder) {
    // The out folder does not exist yet, so the listing also checks that the run creates it.
    const std::string out = join_path(test::fresh_dir("one"), "out");  // created by the run
    StopEvent stop;
    MessageQueue q;
    process_media_files({media("talk.mp3")}, stop, q, fixed(settings_into(out)));
    const std::vector<std::string> expected{
        "正在处理: talk.mp3|0.0|off|on",         "<analysis>",
        "检测到人声片段数：3|—|off|on",          "保存片段 1/3|33.333333333333336|off|on",
        "保存片段 2/3|66.66666666666667|off|on", "保存片段 3/3|100.0|off|on",
        "完成: talk.mp3|100.0|off|off",          "处理完成|100.0|on|off",
    };
    // Each expected entry joins four parts with "|": the text, the progress (or "—" for none),
    // then two on/off flags. Per-file progress is clip k of n times 100, so 1/3 gives
    // 33.333333333333336. The last file's finish line turns the second flag off, and the closing
    // line turns the first flag on.
    const auto messages = drain(q);
    EXPECT_EQ(collapse(messages), expected);
    // Only the closing message carries the failed-file list; a clean run leaves it empty.
    EXPECT_TRUE(messages.back().failed_files.empty());
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"talk", "talk/chunk_00001.mp3", "talk/chunk_00002.mp3",
                                        "talk/chunk_00003.mp3", "talk/segments_meta.json"}));

    const auto text = read_file(join_path(out, "talk/segments_meta.json"));
    ASSERT_TRUE(text.has_value());
    // The description is written without a trailing line break.
    EXPECT_NE(text->back(), '\n');
    const auto meta = nlohmann::ordered_json::parse(*text);
    ASSERT_EQ(meta.size(), 3u);
    double previous_end = -1;
    // ordered_json keeps keys in written order, so the key check below tests the order as well as
    // the set. Each start must exceed the previous end, which means clips come in time order and
    // never overlap.
    for (size_t j = 0; j < 3; ++j) {
        const auto& o = meta[j];
        std::vector<std::string> keys;
        for (const auto& [k, v] : o.items()) {
            keys.push_back(k);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"chunk", "start", "end", "split_mode"}));
        EXPECT_EQ(o["chunk"], "chunk_0000" + std::to_string(j + 1) + ".mp3");
        EXPECT_EQ(o["split_mode"], "静音检测");
        EXPECT_TRUE(o["start"].is_number_float());
        EXPECT_LT(o["start"].get<double>(), o["end"].get<double>());
        EXPECT_GT(o["start"].get<double>(), previous_end);
        previous_end = o["end"].get<double>();
    }
    // The first stretch starts the file: written as 0.0, never 0.
    EXPECT_NE(text->find("\"start\": 0.0,"), std::string::npos);
}

TEST_F(WorkerTest, ThreeFilesShowTheirPlaceInTheBatchAndKeepStopEnabledBetweenFiles) {
    const std::string out = test::fresh_dir("three");
    StopEvent stop;
    MessageQueue q;
    // Progress between files is the batch share: after file i of 3 it is i/3*100, so a file's
    // finish line and the next file's start line both show 33.333333333333336. Clip progress
    // inside each file restarts from its own count, e.g. 1/2 gives 50.0 for Talk.WAV.
    process_media_files({media("talk.mp3"), media("Talk.WAV"), media("a.b.c.mp4")}, stop, q,
                        fixed(settings_into(out)));
    const std::vector<std::string> expected{
        "正在处理: talk.mp3|0.0|off|on",
        "<analysis>",
        "检测到人声片段数：3|—|off|on",
        "保存片段 1/3|33.333333333333336|off|on",
        "保存片段 2/3|66.66666666666667|off|on",
        "保存片段 3/3|100.0|off|on",
        "完成: talk.mp3|33.333333333333336|off|on",
        "正在处理: Talk.WAV|33.333333333333336|off|on",
        "<analysis>",
        "检测到人声片段数：2|—|off|on",
        "保存片段 1/2|50.0|off|on",
        "保存片段 2/2|100.0|off|on",
        "完成: Talk.WAV|66.66666666666667|off|on",
        "正在处理: a.b.c.mp4|66.66666666666667|off|on",
        "<analysis>",
        "检测到人声片段数：3|—|off|on",
        "保存片段 1/3|33.333333333333336|off|on",
        "保存片段 2/3|66.66666666666667|off|on",
        "保存片段 3/3|100.0|off|on",
        "完成: a.b.c.mp4|100.0|off|off",
        "处理完成|100.0|on|off",
    };
    EXPECT_EQ(collapse(drain(q)), expected);
    // talk.mp3 and Talk.WAV share a base name up to letter case: the later one gets Talk_2, and
    // the clips carry the source's extension in lower case.
    EXPECT_EQ(
        listing(out),
        (std::vector<std::string>{
            "Talk_2", "Talk_2/chunk_00001.wav", "Talk_2/chunk_00002.wav",
            "Talk_2/segments_meta.json", "a.b.c", "a.b.c/chunk_00001.mp4", "a.b.c/chunk_00002.mp4",
            "a.b.c/chunk_00003.mp4", "a.b.c/segments_meta.json", "talk", "talk/chunk_00001.mp3",
            "talk/chunk_00002.mp3", "talk/chunk_00003.mp3", "talk/segments_meta.json"}));
}

TEST_F(WorkerTest, SameBaseNameFromTwoFoldersGetsASecondFolder) {
    const std::string other = test::fresh_dir("other-folder");
    fs::copy_file(to_path(media("solo.mp3")), to_path(join_path(other, "solo.mp3")));
    const std::string out = test::fresh_dir("collide");
    StopEvent stop;
    MessageQueue q;
    // The same path appears twice, plus a copy from another folder, so three folders are expected:
    // solo, solo_2 and solo_3. Only the first file starts at progress 0.0; the others start at
    // 33.3 and 66.7. That is why the exact start line counts once even though all three show the
    // bare name solo.mp3.
    process_media_files({media("solo.mp3"), join_path(other, "solo.mp3"), media("solo.mp3")}, stop,
                        q, fixed(settings_into(out)));
    const auto lines = collapse(drain(q));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "正在处理: solo.mp3|0.0|off|on"), 1);
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{
                  "solo", "solo/chunk_00001.mp3", "solo/chunk_00002.mp3", "solo/segments_meta.json",
                  "solo_2", "solo_2/chunk_00001.mp3", "solo_2/chunk_00002.mp3",
                  "solo_2/segments_meta.json", "solo_3", "solo_3/chunk_00001.mp3",
                  "solo_3/chunk_00002.mp3", "solo_3/segments_meta.json"}));
}

TEST_F(WorkerTest, StopDuringAnalysisEndsBeforeTheFirstClip) {
    const std::string out = test::fresh_dir("stop-analysis");
    StopEvent stop;
    MessageQueue q;
    int calls = 0;
    // The second snapshot is the one the first file takes right before probing and analysing:
    // the stop is asked for while the file is being analysed.
    SettingsSource source = [&] {
        // The source is called once per snapshot the worker takes, so the count tells which point
        // in the run is reached.
        if (++calls == 2) {
            stop.set();
        }
        return settings_into(out);
    };
    process_media_files({media("talk.mp3"), media("solo.mp3")}, stop, q, source);
    // The run stops after the segment count is announced. No clip is saved and solo.mp3 is never
    // started. The stop line reports 100.0 with the first flag on and the second off.
    const std::vector<std::string> expected{
        "正在处理: talk.mp3|0.0|off|on",
        "<analysis>",
        "检测到人声片段数：3|—|off|on",
        "已停止|100.0|on|off",
    };
    EXPECT_EQ(collapse(drain(q)), expected);
    // The stopped file's folder was made by the run and stayed empty: it goes.
    EXPECT_EQ(listing(out), std::vector<std::string>{});
    EXPECT_TRUE(stop.is_set());
}

TEST_F(WorkerTest, StopBeforeAFileTouchesNothingOfIt) {
    const std::string out = test::fresh_dir("stop-first");
    StopEvent stop;
    // Setting stop before the call means the first stop check comes before the first file is
    // touched.
    stop.set();
    MessageQueue q;
    process_media_files({media("talk.mp3")}, stop, q, fixed(settings_into(out)));
    // A single stopped line: no start line for the file and no folder.
    EXPECT_EQ(collapse(drain(q)), std::vector<std::string>{"已停止|100.0|on|off"});
    EXPECT_TRUE(listing(out).empty());
}

TEST_F(WorkerTest, StopWhileTheLastClipIsCutChangesNothing) {
    const std::string out = test::fresh_dir("stop-last");
    StopEvent stop;
    MessageQueue q;
    std::atomic<bool> finished{false};
    // The last clip's file appears only once the worker has passed its last stop test.
    const std::string last_clip = join_path(out, "a.b.c/chunk_00003.mp4");
    // Polls every millisecond until the last clip's file appears, then sets stop. The finished
    // flag ends the loop if the run returns before the file is ever seen, so join cannot hang.
    std::thread watcher([&] {
        while (!finished && !path_exists(last_clip)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.set();
    });
    process_media_files({media("a.b.c.mp4")}, stop, q, fixed(settings_into(out)));
    finished = true;
    watcher.join();
    const auto lines = collapse(drain(q));
    ASSERT_GE(lines.size(), 2u);
    // Even with stop set while the last clip is cut, the file finishes normally and the run ends
    // with the normal completion line, not the stopped one.
    EXPECT_EQ(lines[lines.size() - 3], "保存片段 3/3|100.0|off|on");
    EXPECT_EQ(lines[lines.size() - 2], "完成: a.b.c.mp4|100.0|off|off");
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
    EXPECT_TRUE(path_exists(join_path(out, "a.b.c/segments_meta.json")));
    EXPECT_TRUE(stop.is_set());
}

TEST_F(WorkerTest, AFailingFileIsReportedAndTheNextOneStillRuns) {
    const std::string out = test::fresh_dir("failing");
    StopEvent stop;
    MessageQueue q;
    process_media_files(
        {media("solo.mp3"), media("broken.mp3"), media("empty.mp3"), media("talk.mp3")}, stop, q,
        fixed(settings_into(out)));
    const auto messages = drain(q);
    const auto lines = collapse(messages);
    // 18 lines: solo.mp3 gives 6 (start, analysis, count, two saves, finish). Each failing file
    // gives 2 (start, failure). talk.mp3 gives 7. The closing line adds 1. So 6 + 2 + 2 + 7 + 1 =
    // 18.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[5], "完成: solo.mp3|25.0|off|on");
    EXPECT_EQ(lines[6], "正在处理: broken.mp3|25.0|off|on");
    EXPECT_EQ(lines[7].rfind("处理失败: broken.mp3 - ", 0), 0u) << lines[7];
    // The failure text is name, " - ", then the reason. This check shows the reason is not empty.
    EXPECT_NE(lines[7], "处理失败: broken.mp3 - |50.0|off|on");  // the probe's reason is shown
    // A failed file still advances the batch: broken.mp3 is file 2 of 4, so its failure line shows
    // 50.0.
    EXPECT_TRUE(ends_with(lines[7], "|50.0|off|on"));
    EXPECT_EQ(lines[8], "正在处理: empty.mp3|50.0|off|on");
    EXPECT_EQ(lines[9].rfind("处理失败: empty.mp3 - ", 0), 0u) << lines[9];
    EXPECT_TRUE(ends_with(lines[9], "|75.0|off|on"));
    EXPECT_EQ(lines[10], "正在处理: talk.mp3|75.0|off|on");
    EXPECT_EQ(lines[16], "完成: talk.mp3|100.0|off|off");
    EXPECT_EQ(lines[17], "处理完成|100.0|on|off");
    // Only the last message names the failed files, in run order, each with the reason its
    // failure message showed.
    for (size_t k = 0; k + 1 < messages.size(); ++k) {
        EXPECT_TRUE(messages[k].failed_files.empty()) << line_of(messages[k]);
    }
    const std::vector<FailedFile>& failed = messages.back().failed_files;
    ASSERT_EQ(failed.size(), 2u);
    const std::vector<std::string> names{"broken.mp3", "empty.mp3"};
    const std::vector<std::string> failure_lines{lines[7], lines[9]};
    for (size_t k = 0; k < failed.size(); ++k) {
        EXPECT_EQ(failed[k].name, names[k]);
        EXPECT_EQ(failed[k].path, media(names[k]));
        EXPECT_FALSE(failed[k].message.empty());
        // Each recorded reason must match the text after "name - " in that file's failure line.
        EXPECT_EQ(failure_lines[k].rfind("处理失败: " + names[k] + " - " + failed[k].message, 0),
                  0u)
            << failure_lines[k];
    }
    // Failed files leave no folder this run made and left empty, and get no description.
    EXPECT_FALSE(path_exists(join_path(out, "broken")));
    EXPECT_FALSE(path_exists(join_path(out, "broken/segments_meta.json")));
    EXPECT_TRUE(path_exists(join_path(out, "talk/segments_meta.json")));
}

TEST_F(WorkerTest, AnUnknownSplitModeRunsSilenceDetectionAndIsWrittenUnchanged) {
    const std::string out = test::fresh_dir("mode");
    StopEvent stop;
    MessageQueue q;
    SettingsSnapshot s = settings_into(out);
    // A mode name the worker does not know falls back to silence detection. The embedded quotes
    // check that the name survives JSON escaping in the description.
    s.split_mode = "我的 \"模式\"";
    process_media_files({media("solo.mp3")}, stop, q, fixed(s));
    const auto lines = collapse(drain(q));
    EXPECT_EQ(lines[1], "<analysis>");
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "solo/segments_meta.json")));
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta[0]["split_mode"], "我的 \"模式\"");
    EXPECT_EQ(meta[1]["split_mode"], "我的 \"模式\"");
}

TEST_F(WorkerTest, AParameterThatIsNoNumberFailsEveryFileNamingTheField) {
    // Each case points at one string field of the snapshot through a member pointer, sets it to
    // text that is not an integer, and expects the matching message.
    struct Case {
        std::string SettingsSnapshot::*field;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases{
        {&SettingsSnapshot::min_silence_len, "abc", "参数“最小静音时长(毫秒)”不是有效的整数：abc"},
        {&SettingsSnapshot::silence_thresh, "", "参数“静音阈值(分贝)”不是有效的整数："},
        {&SettingsSnapshot::keep_silence, "1 2", "参数“保留静音时长(毫秒)”不是有效的整数：1 2"},
    };
    for (const auto& c : cases) {
        const std::string out = test::fresh_dir("bad-param");
        SettingsSnapshot s = settings_into(out);
        s.*(c.field) = c.text;
        StopEvent stop;
        MessageQueue q;
        process_media_files({media("solo.mp3"), media("talk.mp3")}, stop, q, fixed(s));
        // Both files fail with the same message, because each file reads and parses the settings
        // on its own. The last failure shows 100.0 with the second flag off, like a last finish
        // line, and the run still closes with the normal completion line.
        const std::vector<std::string> expected{
            "正在处理: solo.mp3|0.0|off|on",
            "处理失败: solo.mp3 - " + c.message + "|50.0|off|on",
            "正在处理: talk.mp3|50.0|off|on",
            "处理失败: talk.mp3 - " + c.message + "|100.0|off|off",
            "处理完成|100.0|on|off",
        };
        EXPECT_EQ(collapse(drain(q)), expected);
    }
}

TEST_F(WorkerTest, DecimalParametersAreCutTowardZero) {
    const std::string out = test::fresh_dir("decimal");
    SettingsSnapshot s = settings_into(out);
    // Surrounding spaces, a negative decimal and exponent notation are all accepted. The run
    // yields the same three segments as the defaults.
    s.min_silence_len = " 400.9 ";
    s.silence_thresh = "-40.7";
    s.keep_silence = "1.2e2";
    StopEvent stop;
    MessageQueue q;
    process_media_files({media("talk.mp3")}, stop, q, fixed(s));
    const auto lines = collapse(drain(q));
    EXPECT_EQ(lines[2], "检测到人声片段数：3|—|off|on");
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
}

TEST_F(WorkerTest, RecognitionTextsGoIntoTheDescriptionAndNoSegmentMeansTheWholeFile) {
    WorkerBranches branches = WorkerBranches::installed();
    // The stub returns these answers in call order. The first gives two segments with texts, one
    // of them empty. The second gives no segment at all, which should turn into one clip spanning
    // the whole file. A third call would make at() throw.
    std::vector<RecognitionResult> answers{
        {{{0.0, 1.0}, {1.5, 2.4}}, {"第一句", ""}},
        {{}, {}},
    };
    size_t call = 0;
    long long seen_keep = -1;
    branches.recognize = [&](const std::string&, const std::string&, double, long long keep,
                             MessageQueue&) {
        // Records the keep margin the worker passes on: the "150" text parsed to the integer 150.
        seen_keep = keep;
        return answers.at(call++);
    };
    const std::string out = test::fresh_dir("asr-fake");
    SettingsSnapshot s = settings_into(out);
    s.split_mode = "豆包语音识别";
    s.keep_silence = "150";
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(branches, {media("solo.mp3"), media("talk.mp3")},
                                                  stop, q, fixed(s));
    EXPECT_EQ(r.finished, 2);
    EXPECT_EQ(seen_keep, 150);
    const std::string nl = text_line_break();
    // Exact bytes: two-space indentation, the platform line break, and "text" after split_mode.
    // The empty text is still written when a segment has one.
    EXPECT_EQ(*read_file(join_path(out, "solo/segments_meta.json")),
              "[" + nl + "  {" + nl + "    \"chunk\": \"chunk_00001.mp3\"," + nl +
                  "    \"start\": 0.0," + nl + "    \"end\": 1.0," + nl +
                  "    \"split_mode\": \"豆包语音识别\"," + nl + "    \"text\": \"第一句\"" + nl +
                  "  }," + nl + "  {" + nl + "    \"chunk\": \"chunk_00002.mp3\"," + nl +
                  "    \"start\": 1.5," + nl + "    \"end\": 2.4," + nl +
                  "    \"split_mode\": \"豆包语音识别\"," + nl + "    \"text\": \"\"" + nl + "  }" +
                  nl + "]");
    const auto whole =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "talk/segments_meta.json")));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["start"], 0.0);
    // The whole-file clip covers the full 6.5 s of tone and silence in talk.mp3 and carries no
    // text key.
    EXPECT_GT(whole[0]["end"].get<double>(), 6.5);
    EXPECT_FALSE(whole[0].contains("text"));
}

TEST_F(WorkerTest, SpeakerOptionWithoutComponentsSendsTheHintAndWritesPlainClips) {
    WorkerBranches branches = WorkerBranches::installed();
    branches.speakers_available = false;
    // Speaker grouping is off and there is no assign function. With split_by_speaker asked for,
    // the worker sends the hint at index 3 and writes clips as usual.
    branches.assign_speakers = {};
    const std::string out = test::fresh_dir("spk-absent");
    SettingsSnapshot s = settings_into(out);
    s.split_by_speaker = true;
    StopEvent stop;
    MessageQueue q;
    process_media_files_with(branches, {media("solo.mp3")}, stop, q, fixed(s));
    const auto lines = collapse(drain(q));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(
        lines[3],
        "提示：未检测到说话人分离依赖（Eigen / k-means / MFCC）。将按普通方式输出。|—|off|on");
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"solo", "solo/chunk_00001.mp3", "solo/chunk_00002.mp3",
                                        "solo/segments_meta.json"}));
}

TEST_F(WorkerTest, SpeakerListPutsClipsIntoSpeakerFolders) {
    WorkerBranches branches = WorkerBranches::installed();
    branches.speakers_available = true;
    branches.assign_speakers = [](const std::string&, const std::vector<VoiceSegment>& segs,
                                  int max_speakers) {
        // The default snapshot passes a limit of 4 speakers, and the assign function receives all
        // three silence-detected segments.
        EXPECT_EQ(max_speakers, 4);
        EXPECT_EQ(segs.size(), 3u);
        // Numbers are 0-based speaker indices, and the folder is index + 1 zero-padded. So clip 1
        // (index 1) goes to speaker_02 and clip 2 (index 0) to speaker_01. Clip 3 has no entry, so
        // it stays in the file's folder with no speaker key.
        return std::vector<int>{1, 0};  // the third clip has no number
    };
    const std::string out = test::fresh_dir("spk");
    SettingsSnapshot s = settings_into(out);
    s.split_by_speaker = true;
    StopEvent stop;
    MessageQueue q;
    process_media_files_with(branches, {media("talk.mp3")}, stop, q, fixed(s));
    const auto lines = collapse(drain(q));
    EXPECT_EQ(lines[3], "正在按音色分组（说话人分离）...|—|off|on");
    EXPECT_EQ(lines[4], "说话人分组：检测到 2 人|—|off|on");
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"talk", "talk/chunk_00003.mp3", "talk/segments_meta.json",
                                        "talk/speaker_01", "talk/speaker_01/chunk_00002.mp3",
                                        "talk/speaker_02", "talk/speaker_02/chunk_00001.mp3"}));
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "talk/segments_meta.json")));
    const std::string sep(1, path_separator());
    // The chunk path in the description is relative to the file's folder and uses the platform's
    // path separator.
    EXPECT_EQ(meta[0]["chunk"], "speaker_02" + sep + "chunk_00001.mp3");
    EXPECT_EQ(meta[0]["speaker"], 2);
    EXPECT_EQ(meta[1]["chunk"], "speaker_01" + sep + "chunk_00002.mp3");
    EXPECT_EQ(meta[1]["speaker"], 1);
    EXPECT_EQ(meta[2]["chunk"], "chunk_00003.mp3");
    EXPECT_FALSE(meta[2].contains("speaker"));
}

TEST_F(WorkerTest, FailedGroupingIsReportedAndTheFileGoesOnWithoutSpeakerFolders) {
    WorkerBranches branches = WorkerBranches::installed();
    branches.speakers_available = true;
    branches.assign_speakers = [](const std::string&, const std::vector<VoiceSegment>&,
                                  int) -> std::vector<int> { throw Error("抽取音频失败"); };
    const std::string out = test::fresh_dir("spk-fail");
    SettingsSnapshot s = settings_into(out);
    s.split_by_speaker = true;
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(branches, {media("solo.mp3")}, stop, q, fixed(s));
    // A grouping failure does not fail the file: it still counts as finished and keeps its plain
    // clips.
    EXPECT_EQ(r.finished, 1);
    const auto lines = collapse(drain(q));
    EXPECT_EQ(lines[4], "说话人分组失败（将按普通方式输出）：抽取音频失败|—|off|on");
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"solo", "solo/chunk_00001.mp3", "solo/chunk_00002.mp3",
                                        "solo/segments_meta.json"}));
}

TEST_F(WorkerTest, AFolderThatCannotBeCreatedEndsTheRunWithTheStartButtonEnabled) {
    const std::string dir = test::fresh_dir("blocked");
    const std::string blocker = join_path(dir, "file-not-folder");
    // A regular file sits where a folder would be needed, so creating the output folder under it
    // must fail.
    std::ofstream(to_path(blocker)) << "x";
    {
        StopEvent stop;
        MessageQueue q;
        const RunOutcome r =
            process_media_files_with(WorkerBranches::installed(), {media("solo.mp3")}, stop, q,
                                     fixed(settings_into(join_path(blocker, "out"))));
        // The whole run aborts with a single line that has no progress and the first flag on. No
        // file start line is sent.
        EXPECT_TRUE(r.aborted);
        const auto lines = collapse(drain(q));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("无法创建输出目录：", 0), 0u) << lines[0];
        EXPECT_TRUE(ends_with(lines[0], "|—|on|off")) << lines[0];
    }
    {
        // The output folder holds a file named like the source's folder.
        std::ofstream(to_path(join_path(dir, "solo"))) << "x";
        StopEvent stop;
        MessageQueue q;
        process_media_files({media("solo.mp3"), media("talk.mp3")}, stop, q,
                            fixed(settings_into(dir)));
        const auto lines = collapse(drain(q));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "正在处理: solo.mp3|0.0|off|on");
        EXPECT_EQ(lines[1].rfind("无法创建输出文件夹：", 0), 0u) << lines[1];
        EXPECT_TRUE(ends_with(lines[1], "|—|on|off")) << lines[1];
        EXPECT_FALSE(path_exists(join_path(dir, "talk")));
    }
}

TEST_F(WorkerTest, AnExistingFolderIsUsedAndItsDescriptionReplaced) {
    const std::string out = test::fresh_dir("rerun");
    const std::string folder = join_path(out, "solo");
    fs::create_directories(to_path(folder));
    std::ofstream(to_path(join_path(folder, "keep.txt"))) << "mine";
    // The old description is longer than the new one. Parsing it below would fail if the rewrite
    // did not truncate the file.
    std::ofstream(to_path(join_path(folder, "segments_meta.json"))) << "old content that is longer";
    StopEvent stop;
    MessageQueue q;
    process_media_files({media("solo.mp3")}, stop, q, fixed(settings_into(out)));
    // A file of the user's inside a reused folder is left as it was.
    EXPECT_EQ(*read_file(join_path(folder, "keep.txt")), "mine");
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(folder, "segments_meta.json")));
    EXPECT_EQ(meta.size(), 2u);
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"solo", "solo/chunk_00001.mp3", "solo/chunk_00002.mp3",
                                        "solo/keep.txt", "solo/segments_meta.json"}));
}

TEST_F(WorkerTest, FailedFilesLeaveNoFolderThisRunMadeAndKeepEveryOtherFolder) {
    const std::string out = test::fresh_dir("no-empty");
    // "broken" existed before the run; "empty" is made by it.
    fs::create_directories(to_path(join_path(out, "broken")));
    // "solo" holds a file of the user's and gets a failed run through a bad parameter.
    fs::create_directories(to_path(join_path(out, "solo")));
    std::ofstream(to_path(join_path(out, "solo/notes.txt"))) << "mine";
    std::ofstream(to_path(join_path(out, "solo/segments_meta.json"))) << "[]";
    StopEvent stop;
    MessageQueue q;
    process_media_files({media("broken.mp3"), media("empty.mp3")}, stop, q,
                        fixed(settings_into(out)));
    SettingsSnapshot bad = settings_into(out);
    // Letters O instead of zeros, so the value is not a number and solo.mp3 fails.
    bad.min_silence_len = "4OO";
    process_media_files({media("solo.mp3")}, stop, q, fixed(bad));
    // The description of an earlier run is gone even though this one failed: it described
    // clips this run may have replaced.
    EXPECT_EQ(listing(out), (std::vector<std::string>{"broken", "solo", "solo/notes.txt"}));

    // An output folder the run made is removed when every file failed and left it empty; one
    // that existed stays.
    const std::string made = join_path(test::fresh_dir("no-empty-out"), "分割输出");
    process_media_files({media("broken.mp3"), media("empty.mp3")}, stop, q,
                        fixed(settings_into(made)));
    // The output folder is created by the run, so it is removed when every file failed and left it
    // empty.
    EXPECT_FALSE(path_exists(made));
    const std::string kept = test::fresh_dir("kept-out");
    process_media_files({media("broken.mp3")}, stop, q, fixed(settings_into(kept)));
    // A folder that existed before is kept, even empty.
    EXPECT_TRUE(is_directory(kept));
    EXPECT_TRUE(listing(kept).empty());
}

// A path the file would write that is a source of the run, reached by another name: the file
// fails before anything is written and the source stays as it was.
TEST_F(WorkerTest, AnOutputPathThatIsASourceFailsTheFileBeforeAnyWrite) {
    struct Case {
        const char* name;
        bool hard_link;  // otherwise the output folder is spelled another way
    };
    for (const Case& c : {Case{"another spelling of the output folder", false},
                          Case{"a hard link at the clip path", true}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::fresh_dir("clash");
        const std::string out = join_path(dir, "OUT");
        std::string src;
        std::string given_out = out;
        // Hard link case: the second clip's path is a second name for the source itself, so
        // writing that clip would overwrite the source.
        if (c.hard_link) {
            src = join_path(dir, "talk.mp3");
            fs::copy_file(to_path(media("talk.mp3")), to_path(src));
            fs::create_directories(to_path(join_path(out, "talk")));
            fs::create_hard_link(to_path(src), to_path(join_path(out, "talk/chunk_00002.mp3")));
        } else {
            // Spelling case: the source sits at OUT/chunk_00001/chunk_00001.mp3 and the output is
            // given as dir/sub/../OUT. The first clip's path therefore names the source through a
            // different spelling.
            src = join_path(out, "chunk_00001/chunk_00001.mp3");
            fs::create_directories(to_path(path_dirname(src)));
            fs::copy_file(to_path(media("talk.mp3")), to_path(src));
            fs::create_directories(to_path(join_path(dir, "sub")));
            given_out = join_path(join_path(join_path(dir, "sub"), ".."), "OUT");
        }
        const std::string before = *read_file(src);
        const std::string name = path_basename(src);
        const std::string clip =
            c.hard_link ? join_path(join_path(given_out, "talk"), "chunk_00002.mp3")
                        : join_path(join_path(given_out, "chunk_00001"), "chunk_00001.mp3");
        StopEvent stop;
        MessageQueue q;
        // The single file is 1 of 1, so its failure line shows 100.0 with the second flag off.
        const RunOutcome r = process_media_files_with(WorkerBranches::installed(), {src}, stop, q,
                                                      fixed(settings_into(given_out)));
        ASSERT_EQ(r.failures.size(), 1u);
        // The message names the clip path as spelled from the given output folder, not a
        // normalized form.
        EXPECT_EQ(r.failures[0].message, "输出路径与源文件相同：" + clip);
        const auto lines = collapse(drain(q));
        EXPECT_NE(
            std::find(lines.begin(), lines.end(),
                      "处理失败: " + name + " - 输出路径与源文件相同：" + clip + "|100.0|off|off"),
            lines.end());
        // The source's bytes are unchanged, and neither a later clip nor a description exists, so
        // the check ran before the first write.
        EXPECT_EQ(read_file(src), before);
        // Nothing was cut: no other clip, no description.
        const std::string folder = path_dirname(clip);
        EXPECT_FALSE(path_exists(join_path(folder, "chunk_00003.mp3")));
        EXPECT_FALSE(path_exists(join_path(folder, "segments_meta.json")));
    }
}

// Sets the durations in an MP4 container's headers (movie, track and media) to about 49 days, as
// a damaged or hostile file may claim.
void claim_forty_nine_days(const std::string& path) {
    std::string bytes = *read_file(path);
    // Each box's four-character name is located by its first occurrence in the file's bytes.
    for (const std::string box : {"mvhd", "tkhd", "mdhd"}) {
        const size_t at = bytes.find(box);
        ASSERT_NE(at, std::string::npos) << box;
        // at points to the box name. The byte after it is the version, and version 0 means the
        // date and duration fields are 32 bits.
        ASSERT_EQ(bytes[at + 4], 0) << box;  // version 0: 32-bit fields
        // After version and flags: creation, modification, then the time scale (movie, media)
        // or the track id and a reserved field (track), then the duration.
        const size_t duration = at + 4 + 4 + 4 + 4 + 4 + (box == "tkhd" ? 4 : 0);
        // Overwrites the four duration bytes in place, so every other offset in the file stays
        // valid.
        bytes.replace(duration, 4, std::string("\xff\xff\xff\xf0", 4));
    }
    // Rewrites the whole file with the patched bytes in binary mode.
    std::ofstream(to_path(path), std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(WorkerTest, AContainerThatClaimsMoreThanItHoldsGetsNoPhantomClip) {
    const std::string dir = test::fresh_dir("lying");
    const std::string src = join_path(dir, "lying.m4a");
    test::make_audio(src, {tone(1.0), silence(1.0), tone(1.0)});
    claim_forty_nine_days(src);
    // The probe now reports the huge claimed length, over 4,000,000 seconds, which is what the
    // worker sees.
    ASSERT_GT(probe_duration_seconds(src), 4000000.0);
    const std::string out = join_path(dir, "out");
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(WorkerBranches::installed(), {src}, stop, q,
                                                  fixed(settings_into(out)));
    // Prints the failure reason, if there is one, to help when the assertion fails.
    ASSERT_EQ(r.finished, 1) << (r.failures.empty() ? "" : r.failures[0].message);
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "lying/segments_meta.json")));
    ASSERT_EQ(meta.size(), 2u);
    // Two tones of 1 s around a 1 s silence give two clips ending near 3 s. No third clip is cut
    // from the claimed but absent stretch.
    EXPECT_LT(meta[1]["end"].get<double>(), 3.5);
    EXPECT_FALSE(path_exists(join_path(out, "lying/chunk_00003.m4a")));
}

// ---- recognition mode, against the loopback stand-in for the service ----

class RecognitionWorkerTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
        // Holds a copy of the shared service object for this test. using_ keeps it in use until
        // TearDown releases it.
        service_.emplace(*test::fake_doubao_service());
        using_ = std::make_unique<test::UsingFakeDoubao>(*service_);
        // A per-test app key, so scripted replies and recorded requests belong to this test alone.
        key_ = test::unique_app_key("worker");
    }
    void TearDown() override { using_.reset(); }

    // The branch with these stored settings, read afresh for every file.
    WorkerBranches branches(const std::string& token, const std::string& mode = "极速版") {
        WorkerBranches b = WorkerBranches::installed();
        // The settings lambda runs each time the branch reads settings, and settings_reads_ counts
        // those reads. The token and mode are captured by value, so each test's choice stays
        // fixed.
        b.recognize = make_recognition_branch([this, token, mode] {
            ++settings_reads_;
            return ConfigObject{{"doubao_app_id", key_},
                                {"doubao_access_token", token},
                                {"doubao_service_mode", mode}};
        });
        return b;
    }
    SettingsSnapshot recognition_into(const std::string& out, const std::string& keep = "120") {
        SettingsSnapshot s = settings_into(out);
        s.split_mode = RECOGNITION_MODE;
        s.keep_silence = keep;
        return s;
    }
    static nlohmann::ordered_json utterances(const nlohmann::ordered_json& list) {
        return test::json_reply({{"result", {{"utterances", list}}}});
    }
    // Temporary audio made for the service is recognised by the "__doubao_" fragment in its name,
    // anywhere under the output folder.
    static bool has_temporary_wav(const std::string& out) {
        for (const std::string& entry : listing(out)) {
            if (entry.find("__doubao_") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::optional<test::FakeDoubaoService> service_;
    std::unique_ptr<test::UsingFakeDoubao> using_;
    std::string key_;
    int settings_reads_ = 0;
    // A random token, so the tests can check that it never appears in any message text.
    const std::string token_ = "worker-token-" + std::to_string(std::random_device()());
};

TEST_F(RecognitionWorkerTest, UtterancesBecomeClipsWithTheirTexts) {
    // Utterances in milliseconds. With the keep margin of 120 ms, the first two (gap 50 ms) become
    // one clip: 100-120 clamps to 0.0 and 750+120 gives 0.87, with texts joined by a space. The
    // third gives 1900-120 = 1780 and 2400+120 = 2520, written as 1.78 and 2.52.
    service_->script(
        key_, {utterances({{{"start_time", 100}, {"end_time", 600}, {"text", "第一"}},
                           {{"start_time", 650}, {"end_time", 750}, {"text", "句"}},
                           {{"start_time", 1900}, {"end_time", 2400}, {"text", "第二句"}}})});
    const std::string out = test::fresh_dir("asr-one");
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(branches(token_), {media("solo.mp3")}, stop, q,
                                                  fixed(recognition_into(out)));
    EXPECT_EQ(r.finished, 1);
    std::vector<std::string> lines;
    for (const auto& m : drain(q)) {
        lines.push_back(line_of(m));
        // The access token must never leak into a message.
        EXPECT_EQ(lines.back().find(token_), std::string::npos);
    }
    const std::vector<std::string> expected{
        "正在处理: solo.mp3|0.0|off|on",
        "正在提取 16k 单声道音频（豆包）...|2.0|off|on",
        "正在请求豆包语音识别...|8.0|off|on",
        "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo|—|off|on",
        "豆包返回语音段：2 段|25.0|off|on",
        "保存片段 1/2|50.0|off|on",
        "保存片段 2/2|100.0|off|on",
        "完成: solo.mp3|100.0|off|off",
        "处理完成|100.0|on|off",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(listing(out),
              (std::vector<std::string>{"solo", "solo/chunk_00001.mp3", "solo/chunk_00002.mp3",
                                        "solo/segments_meta.json"}));
    const std::string nl = text_line_break();
    EXPECT_EQ(*read_file(join_path(out, "solo/segments_meta.json")),
              "[" + nl + "  {" + nl + "    \"chunk\": \"chunk_00001.mp3\"," + nl +
                  "    \"start\": 0.0," + nl + "    \"end\": 0.87," + nl +
                  "    \"split_mode\": \"豆包语音识别\"," + nl + "    \"text\": \"第一 句\"" + nl +
                  "  }," + nl + "  {" + nl + "    \"chunk\": \"chunk_00002.mp3\"," + nl +
                  "    \"start\": 1.78," + nl + "    \"end\": 2.52," + nl +
                  "    \"split_mode\": \"豆包语音识别\"," + nl + "    \"text\": \"第二句\"" + nl +
                  "  }" + nl + "]");

    // What went out: a 16 kHz mono WAV.
    const auto sent = service_->requests(key_);
    ASSERT_EQ(sent.size(), 1u);
    // The request body carries the audio base64-encoded under audio.data.
    const std::string wav = test::decode_base64(
        nlohmann::ordered_json::parse(sent[0].body)["audio"]["data"].get<std::string>());
    // A canonical WAV header is 44 bytes, so the data must be longer than that.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // Reads n bytes at offset at as a little-endian unsigned value, starting from the last byte.
    auto le = [&wav](size_t at, int n) {
        unsigned long v = 0;
        for (int k = n - 1; k >= 0; --k) {
            v = v << 8 | static_cast<unsigned char>(wav[at + static_cast<size_t>(k)]);
        }
        return v;
    };
    // In the WAV fmt chunk, offset 22 holds the channel count and offset 24 the sample rate: mono
    // at 16000 Hz.
    EXPECT_EQ(le(22, 2), 1u);
    EXPECT_EQ(le(24, 4), 16000u);
}

TEST_F(RecognitionWorkerTest, AFailedRequestFailsItsFileAndTheBatchGoesOn) {
    const auto ok = utterances({{{"start_time", 200}, {"end_time", 1200}, {"text", "好"}}});
    // Replies go out in request order: talk.mp3 gets the first, solo.mp3 the HTTP 500, and
    // a.b.c.mp4 the third.
    service_->script(key_, {ok, {{"status", 500}, {"body", "boom"}}, ok});
    const std::string out = test::fresh_dir("asr-fail");
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(
        branches(token_), {media("talk.mp3"), media("solo.mp3"), media("a.b.c.mp4")}, stop, q,
        fixed(recognition_into(out)));
    EXPECT_EQ(r.finished, 2);
    EXPECT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(settings_reads_, 3);  // afresh for every file
    const auto lines = collapse(drain(q));
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "处理失败: solo.mp3 - 豆包语音识别失败 HTTP 500：boom|66.66666666666667|off|on"),
        lines.end());
    EXPECT_EQ(lines.back(), "处理完成|100.0|on|off");
    // The temporary WAV is removed even for the file whose request failed.
    EXPECT_FALSE(has_temporary_wav(out));
    EXPECT_FALSE(path_exists(join_path(out, "solo/segments_meta.json")));
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "a.b.c/segments_meta.json")));
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0]["text"], "好");
    // 200 - 120 = 80 ms and 1200 + 120 = 1320 ms give 0.08 and 1.32.
    EXPECT_EQ(meta[0]["start"], 0.08);
    EXPECT_EQ(meta[0]["end"], 1.32);
}

TEST_F(RecognitionWorkerTest, NoClipLeftMeansTheWholeFileWithoutText) {
    // Standard mode; a 50 ms utterance without a margin is too short to be a clip.
    service_->script(key_,
                     {test::json_reply(nlohmann::ordered_json::object()),
                      utterances({{{"start_time", 1000}, {"end_time", 1050}, {"text", "嗯"}}})});
    const std::string out = test::fresh_dir("asr-none");
    StopEvent stop;
    MessageQueue q;
    process_media_files_with(branches(token_, "标准版"), {media("solo.mp3")}, stop, q,
                             fixed(recognition_into(out, "0")));
    const auto lines = collapse(drain(q));
    // Nine lines: start, extraction, request, submission, polling notice, a count of 0, one save,
    // finish and the closing line.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], "[DOUBAO] 提交豆包语音（标准版）：resource_id=volc.bigasr.auc|—|off|on");
    EXPECT_EQ(lines[4], "[DOUBAO] 标准版任务已提交，开始轮询结果…|—|off|on");
    EXPECT_EQ(lines[5], "豆包返回语音段：0 段|25.0|off|on");
    EXPECT_EQ(lines[6], "保存片段 1/1|100.0|off|on");
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "solo/segments_meta.json")));
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0]["start"], 0.0);
    EXPECT_GT(meta[0]["end"].get<double>(), 2.5);
    EXPECT_FALSE(meta[0].contains("text"));
}

TEST_F(RecognitionWorkerTest, AnEmptyTokenFailsEachFileAndLeavesNoTemporaryWav) {
    const std::string out = test::fresh_dir("asr-token");
    StopEvent stop;
    MessageQueue q;
    process_media_files_with(branches(""), {media("solo.mp3")}, stop, q,
                             fixed(recognition_into(out)));
    const auto lines = collapse(drain(q));
    ASSERT_EQ(lines.size(), 5u);
    // The check on the empty token comes after the three lines that start the file. The failure
    // line is the fourth of five.
    EXPECT_EQ(lines[3], "处理失败: solo.mp3 - Access Token 不能为空。|100.0|off|off");
    // No WAV, and no empty folder either.
    EXPECT_EQ(listing(out), std::vector<std::string>{});
    // No request reached the service.
    EXPECT_TRUE(service_->requests(key_).empty());
}

// Every file under `dir` with its bytes, for comparing two output trees; a clip whose muxer
// writes random identifiers is taken by its packets.
std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : listing(dir)) {
        const std::string p = join_path(dir, name);
        // Folders compare by a marker. Files whose muxer writes random identifiers compare by
        // packet checksums; all other files compare byte for byte.
        if (!is_regular_file(p)) {
            out.emplace_back(name, "<folder>");
        } else if (test::muxer_writes_random_ids(_lower_extension(name))) {
            out.emplace_back(name, test::packet_checksums(p));
        } else {
            out.emplace_back(name, read_file(p).value_or("<unreadable>"));
        }
    }
    return out;
}

TEST_F(WorkerTest, TheFormerWayWritesTheSameClipsAndDescriptions) {
    // A file that needs the relative thresholds and a tone that reaches the fallback, beside
    // the plain ones.
    const std::string noisy = media("noisy.mp3");
    // The noisy and steady sources are written into the suite's media folder beside the others.
    test::make_audio(noisy, {tone(1.0, 15.0), tone(0.5, -10.0, 200.0), tone(1.0, 15.0),
                             tone(0.5, -10.0, 200.0), tone(1.0, 15.0)});
    const std::string steady = media("steady.wav");
    test::make_audio(steady, {tone(2.0)});
    const std::vector<std::string> files{media("talk.mp3"), media("Talk.WAV"), media("a.b.c.mp4"),
                                         noisy, steady};
    auto run = [&](const std::string& out, bool former) {
        // The variable is set to "1" for the former way and unset for the default way, for the
        // duration of run only.
        test::ScopedEnv env("SONORIVE_PER_CLIP",
                            former ? std::optional<std::string>("1") : std::nullopt);
        StopEvent stop;
        MessageQueue q;
        const RunOutcome r = process_media_files_with(WorkerBranches::installed(), files, stop, q,
                                                      fixed(settings_into(out)));
        EXPECT_EQ(r.finished, 5) << (former ? "former" : "batched");
    };
    const std::string former = test::fresh_dir("former-way");
    const std::string batched = test::fresh_dir("batched-way");
    run(former, true);
    run(batched, false);
    // Both ways must give the same tree: names, description bytes, and clip contents or packets.
    EXPECT_EQ(contents(batched), contents(former));
    EXPECT_EQ(listing(join_path(batched, "noisy")).size(), 4u);  // three clips and the file
}

TEST_F(WorkerTest, AClipThatCannotBeWrittenFailsTheFileAndTheNextOneRuns) {
    struct Case {
        std::string label;
        std::string source;   // the failing file
        std::string blocked;  // a folder put where this clip should go ("" for none)
        std::string failing;  // the clip the message names
        int written;          // clips reported before the failure
    };
    const std::string bare_dir = test::fresh_dir("bare-source");
    // With no extension there is no format for a clip, so the first clip fails before any save.
    const std::string bare = join_path(bare_dir, "talk");  // no extension: no format for a clip
    fs::copy_file(to_path(media("talk.mp3")), to_path(bare));
    const Case cases[] = {
        {"source without extension", bare, "", "chunk_00001", 0},
        {"a folder in the way of the second clip", media("talk.mp3"), "talk/chunk_00002.mp3",
         "chunk_00002.mp3", 1},
    };
    for (const auto& c : cases) {
        const std::string out = test::fresh_dir("unwritable");
        if (!c.blocked.empty()) {
            // A folder at the clip's path makes writing that clip fail after the earlier ones were
            // saved.
            fs::create_directories(to_path(join_path(out, c.blocked)));
        }
        StopEvent stop;
        MessageQueue q;
        const RunOutcome r =
            process_media_files_with(WorkerBranches::installed(), {c.source, media("solo.mp3")},
                                     stop, q, fixed(settings_into(out)));
        EXPECT_EQ(r.failures.size(), 1u) << c.label;
        EXPECT_EQ(r.finished, 1) << c.label;
        const auto lines = collapse(drain(q));
        const std::string name = path_basename(c.source);
        const size_t at = 3 + static_cast<size_t>(c.written);
        ASSERT_GT(lines.size(), at) << c.label;
        for (int k = 1; k <= c.written; ++k) {
            EXPECT_EQ(
                lines[2 + static_cast<size_t>(k)].rfind("保存片段 " + std::to_string(k) + "/3", 0),
                0u)
                << c.label;
        }
        const std::string head = "处理失败: " + name + " - 无法写入片段 " + c.failing + "：";
        EXPECT_EQ(lines[at].rfind(head, 0), 0u) << c.label << ": " << lines[at];
        // Something must follow the head before the progress part, so the write failure's reason
        // is shown.
        EXPECT_GT(lines[at].size(), head.size() + std::string("|50.0|off|on").size()) << c.label;
        EXPECT_TRUE(ends_with(lines[at], "|50.0|off|on")) << lines[at];
        // A file that fails mid-cut gets no description.
        EXPECT_FALSE(path_exists(join_path(out, _base_name(name) + "/segments_meta.json")))
            << c.label;
        // The next file still starts, at 50.0 as file 2 of 2, and finishes with its own
        // description.
        EXPECT_EQ(lines[at + 1], "正在处理: solo.mp3|50.0|off|on") << c.label;
        EXPECT_EQ(lines.back(), "处理完成|100.0|on|off") << c.label;
        EXPECT_TRUE(path_exists(join_path(out, "solo/segments_meta.json"))) << c.label;
    }
}

}  // namespace
}  // namespace sonorive
