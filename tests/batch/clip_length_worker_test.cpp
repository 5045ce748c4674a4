// The longest and the shortest clip through the worker, on generated files: what reaches the
// clips, segments_meta.json and the messages, with the settings on and off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch/output_layout.h"
#include "batch/parameter_check.h"
#include "batch/worker.h"
#include "common/error.h"
#include "common/paths.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"
#include "support/fixtures.h"
#include "worker_messages.h"

namespace sonorive {
namespace {

using test::silence;
using test::tone;

class ClipLengthWorkerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("clip-length-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        // A 0.4 s cough between two 5 s stretches.
        test::make_audio(join_path(media_, "cough.mp3"),
                         {tone(5.0), silence(0.6), tone(0.4), silence(0.6), tone(5.0)});
        // The same cough between two stretches of 9.5 s.
        test::make_audio(join_path(media_, "long cough.mp3"),
                         {tone(9.5), silence(0.6), tone(0.4), silence(0.6), tone(9.5)});
        // A 13 s stretch that turns 15 dB quieter (still no silence) at 4.0-4.5 s and
        // 8.5-9.0 s, then 3 s.
        test::make_audio(join_path(media_, "long.wav"),
                         {tone(4.0), tone(0.5, -15.0), tone(4.0), tone(0.5, -15.0), tone(4.0),
                          silence(1.0), tone(3.0)});
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    static std::string media(const std::string& name) { return join_path(media_, name); }

    struct Run {
        std::vector<std::string> messages;
        std::vector<std::pair<double, double>> segments;  // from segments_meta.json
        std::string meta;
        std::string folder;
    };
    static Run run(const std::string& file, const std::string& shortest,
                   const std::string& longest) {
        const std::string out = test::fresh_dir("clip-length-run");
        SettingsSnapshot s;
        s.output_dir = out;
        s.min_clip_length = shortest;
        s.max_clip_length = longest;
        StopEvent stop;
        MessageQueue q;
        process_media_files({file}, stop, q, test::fixed(s));
        Run r;
        r.messages = test::collapse(test::drain(q));
        r.folder = join_path(out, _base_name(path_basename(file)));
        r.meta = read_file(join_path(r.folder, "segments_meta.json")).value_or("");
        if (!r.meta.empty()) {
            for (const auto& o : nlohmann::ordered_json::parse(r.meta)) {
                r.segments.emplace_back(o["start"].get<double>(), o["end"].get<double>());
            }
        }
        return r;
    }

    static std::string media_;
};
std::string ClipLengthWorkerTest::media_;

TEST_F(ClipLengthWorkerTest, SettingsOffLeaveTheClipsTheDescriptionAndTheMessagesAsTheLadderGave) {
    const std::string file = media("cough.mp3");
    const Run off = run(file, "", "");
    // What the worker wrote before the length rules existed: the ladder's segments as they are.
    const auto ladder =
        detect_voice_segments_adaptive(file, probe_duration_seconds(file), 400, -40, 120, nullptr);
    ASSERT_EQ(ladder.size(), 3u);
    std::vector<ClipMeta> clips;
    for (size_t k = 0; k < ladder.size(); ++k) {
        clips.push_back({_clip_file_name(k + 1, ".mp3"), ladder[k].start, ladder[k].end,
                         SILENCE_MODE, std::nullopt, std::nullopt});
    }
    EXPECT_EQ(off.meta, format_segments_meta(clips, text_line_break()));
    const std::vector<std::string> expected{
        "正在处理: cough.mp3|0.0|off|on",        "<analysis>",
        "检测到人声片段数：3|—|off|on",          "保存片段 1/3|33.333333333333336|off|on",
        "保存片段 2/3|66.66666666666667|off|on", "保存片段 3/3|100.0|off|on",
        "完成: cough.mp3|100.0|off|off",         "处理完成|100.0|on|off",
    };
    EXPECT_EQ(off.messages, expected);
    // Each clip is the single stream copy of its segment, byte for byte.
    const std::string single = join_path(test::fresh_dir("clip-length-single"), "c.mp3");
    run_ffmpeg_cut(file, single, ladder[1].start, ladder[1].end);
    EXPECT_EQ(read_file(join_path(off.folder, "chunk_00002.mp3")), read_file(single));

    // Blank fields are off too.
    EXPECT_EQ(run(file, " ", "\t").meta, off.meta);
}

TEST_F(ClipLengthWorkerTest, ShortClipsMergeWhenTheSpanFitsAndLongOnesAreCut) {
    struct Case {
        std::string file, shortest, longest;
        size_t before, after;
    };
    const std::vector<Case> cases{
        // The cough (0.64 s with its margins) joins the earlier stretch: equal gaps.
        {"cough.mp3", "1", "20", 3, 2},
        // Joined with either neighbour it would pass 10 s: it stays.
        {"long cough.mp3", "1", "10", 3, 3},
        // 13 s cut into pieces of at most 6 s; the 3 s stretch stays.
        {"long.wav", "", "6", 2, 4},
    };
    for (const Case& c : cases) {
        const Run r = run(media(c.file), c.shortest, c.longest);
        const std::string what = c.file + " " + c.shortest + "/" + c.longest;
        ASSERT_EQ(r.segments.size(), c.after) << what << "\n" << r.meta;
        const std::string adjusted = "按片段时长调整：" + std::to_string(c.before) + " 段 → " +
                                     std::to_string(c.after) + " 段|—|off|on";
        EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), adjusted), r.messages.end())
            << what;
        EXPECT_EQ(test::listing(r.folder).size(), c.after + 1) << what;  // clips + description
        for (const auto& [start, end] : r.segments) {
            if (!c.longest.empty()) {
                EXPECT_LE(end - start, std::stod(c.longest)) << what;
            }
        }
    }
    const Run cough = run(media("cough.mp3"), "1", "20");
    EXPECT_DOUBLE_EQ(cough.segments[0].first, 0.0);
    EXPECT_NEAR(cough.segments[0].second, 6.12, 0.05);  // the end of the cough and its margin
    const Run stays = run(media("long cough.mp3"), "1", "10");
    EXPECT_NEAR(stays.segments[1].second - stays.segments[1].first, 0.64, 0.05);
    // The long stretch is cut where it turns quiet; the pieces touch.
    const Run cut = run(media("long.wav"), "", "6");
    ASSERT_EQ(cut.segments.size(), 4u);
    EXPECT_GT(cut.segments[0].second, 4.0);
    EXPECT_LT(cut.segments[0].second, 4.5);
    EXPECT_GT(cut.segments[1].second, 8.5);
    EXPECT_LT(cut.segments[1].second, 9.0);
    EXPECT_EQ(cut.segments[0].second, cut.segments[1].first);
    EXPECT_EQ(cut.segments[1].second, cut.segments[2].first);
}

TEST_F(ClipLengthWorkerTest, ABadValueFailsEachFileWithItsMessage) {
    const Run r = run(media("cough.mp3"), "abc", "");
    ASSERT_GE(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[1], "处理失败: cough.mp3 - 最短片段时长不是有效的秒数：abc|100.0|off|off");
    EXPECT_TRUE(r.meta.empty());
}

TEST(ClipLengthSettings, BadValuesAreRefusedBeforeARunWithAClearMessage) {
    struct Case {
        std::string shortest, longest, message;
    };
    const std::vector<Case> cases{
        {"abc", "", "最短片段时长不是有效的秒数：abc"},
        {"", "10秒", "最长片段时长不是有效的秒数：10秒"},
        {"1e3", "", "最短片段时长不是有效的秒数：1e3"},
        {"", "inf", "最长片段时长不是有效的秒数：inf"},
        {"0", "", "最短片段时长必须大于 0 秒：0"},
        {"", "-5", "最长片段时长必须大于 0 秒：-5"},
        {"", "0.5", "最长片段时长不能小于 1 秒：0.5"},
        {"3", "5", "最长片段时长（5 秒）不能小于最短片段时长（3 秒）的 2 倍"},
    };
    for (const Case& c : cases) {
        SettingsSnapshot s;
        s.min_clip_length = c.shortest;
        s.max_clip_length = c.longest;
        try {
            check_run_settings(s);
            ADD_FAILURE() << c.shortest << "/" << c.longest << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    struct Good {
        std::string shortest, longest;
        std::optional<double> s, l;
    };
    const std::vector<Good> good{
        {"", "", std::nullopt, std::nullopt},
        {" 2.5 ", "", 2.5, std::nullopt},
        {"", "1", std::nullopt, 1.0},
        {"5", "10", 5.0, 10.0},
        {".5", "+30.", 0.5, 30.0},
    };
    for (const Good& g : good) {
        SettingsSnapshot s;
        s.min_clip_length = g.shortest;
        s.max_clip_length = g.longest;
        EXPECT_NO_THROW(check_run_settings(s));
        const ClipLengthLimits l = read_clip_length_limits(s);
        EXPECT_EQ(l.shortest, g.s) << g.shortest;
        EXPECT_EQ(l.longest, g.l) << g.longest;
    }
}

}  // namespace
}  // namespace sonorive
