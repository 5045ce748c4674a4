/*
 * Checks how the split command's options become a SettingsSnapshot, how progress and the final
 * summary are rendered as text, and where the recognition token comes from. settings_from_options
 * accepts mode names in English or Chinese and presets by name or alias, and a single given value
 * replaces that one value of a preset. ProgressView either prints one plain line per status or
 * rewrites one live line in place, sized with display_width and cut_to_width, which count wide
 * characters as two columns. The last test uses a config folder fixture whose store_ counts how
 * often it is read.
 */
#include <gtest/gtest.h>

#include "asr/config_test_support.h"
#include "cli/progress_view.h"
#include "cli/split_command.h"
#include "common/error.h"
#include "support/env.h"

namespace sonorive {
namespace {

TEST(SplitOptions, ModesPresetsAndSingleValues) {
    SplitOptions o;
    SettingsSnapshot s = settings_from_options(o);
    // With no options, the mode is silence detection with the first preset's values, matching the
    // first row of the table checked below.
    EXPECT_EQ(s.split_mode, "静音检测");
    EXPECT_EQ(s.min_silence_len, "400");
    EXPECT_EQ(s.silence_thresh, "-40");
    EXPECT_EQ(s.keep_silence, "120");
    EXPECT_FALSE(s.split_by_speaker);

    o.mode = "asr";
    EXPECT_EQ(settings_from_options(o).split_mode, "豆包语音识别");
    o.mode = "豆包语音识别";
    EXPECT_EQ(settings_from_options(o).split_mode, "豆包语音识别");
    o.mode = "静音检测";
    EXPECT_EQ(settings_from_options(o).split_mode, "静音检测");
    // A capital letter and a trailing space make the name unknown. The lowercase "silence" set
    // next must be accepted, because every call below uses it.
    o.mode = "Silence ";
    EXPECT_THROW(settings_from_options(o), Error);
    o.mode = "silence";

    ASSERT_EQ(silence_presets().size(), 7u);
    for (const auto& p : silence_presets()) {
        // Each of the seven presets must be found both by its name and by its alias.
        for (const std::string& name : {std::string(p.name), std::string(p.alias)}) {
            o.preset = name;
            s = settings_from_options(o);
            EXPECT_EQ(s.min_silence_len, std::to_string(p.min_silence_len)) << name;
            EXPECT_EQ(s.silence_thresh, std::to_string(p.silence_thresh)) << name;
            EXPECT_EQ(s.keep_silence, std::to_string(p.keep_silence)) << name;
        }
    }
    // STREET must select the preset whose minimum silence is 250.
    o.preset = "STREET";
    s = settings_from_options(o);
    EXPECT_EQ(s.min_silence_len, "250");
    // Giving a threshold replaces only that value. Length 250 and keep 160 still come from the
    // preset.
    o.threshold = "-50.5";
    o.speakers = true;
    o.output = "out dir";
    s = settings_from_options(o);
    EXPECT_EQ(s.min_silence_len, "250");
    EXPECT_EQ(s.silence_thresh, "-50.5");
    EXPECT_EQ(s.keep_silence, "160");
    EXPECT_TRUE(s.split_by_speaker);
    EXPECT_EQ(s.output_dir, "out dir");

    // A preset name outside the table throws, and so does a keep_silence that is not a number.
    o.preset = "自定义";
    EXPECT_THROW(settings_from_options(o), Error);
    o.preset.reset();
    o.keep_silence = "x";
    EXPECT_THROW(settings_from_options(o), Error);
}

TEST(SplitOptions, ClipLengthsAreOffUnlessGiven) {
    SplitOptions o;
    SettingsSnapshot s = settings_from_options(o);
    // Empty means no limit. Given lengths pass through as the same text.
    EXPECT_EQ(s.min_clip_length, "");
    EXPECT_EQ(s.max_clip_length, "");
    o.min_length = "1.5";
    o.max_length = "12";
    s = settings_from_options(o);
    EXPECT_EQ(s.min_clip_length, "1.5");
    EXPECT_EQ(s.max_clip_length, "12");
}

TEST(SplitOptions, ClipFormatAndExportsAreOffUnlessGiven) {
    SplitOptions o;
    SettingsSnapshot s = settings_from_options(o);
    EXPECT_EQ(s.clip_format, "copy");
    EXPECT_EQ(s.wav_sample_rate, 0);
    EXPECT_FALSE(s.wav_mono);
    EXPECT_FALSE(s.exports.any());
    o.format = "wav";
    o.sample_rate = "22050";
    o.mono = true;
    // "lab,srt" must turn on the last two of the four export flags and leave the first two off.
    o.exports = "lab,srt";
    s = settings_from_options(o);
    EXPECT_EQ(s.clip_format, "wav");
    EXPECT_EQ(s.wav_sample_rate, 22050);
    EXPECT_TRUE(s.wav_mono);
    EXPECT_EQ(s.exports, (ExportSet{false, false, true, true}));
}

TEST(SplitOptions, PresetTableMatchesTheWindow) {
    // Every preset's name and three numbers are compared in order, so adding, removing or
    // reordering a preset breaks this test.
    const std::vector<std::vector<std::string>> expected{
        {"通用（动态推荐）", "400", "-40", "120"},   {"室内采访/播客（安静）", "450", "-42", "120"},
        {"街采/嘈杂环境", "250", "-33", "160"},      {"讲座/课程（停顿长）", "800", "-40", "100"},
        {"激烈对话/说话快", "200", "-34", "100"},    {"会议录音（多人）", "320", "-36", "150"},
        {"手机随拍（风噪高）", "300", "-31", "180"},
    };
    std::vector<std::vector<std::string>> got;
    for (const auto& p : silence_presets()) {
        got.push_back({p.name, std::to_string(p.min_silence_len), std::to_string(p.silence_thresh),
                       std::to_string(p.keep_silence)});
    }
    EXPECT_EQ(got, expected);
}

ProgressMessage msg(const std::string& status, std::optional<double> progress) {
    return ProgressMessage{status, progress, ButtonState::Disabled, ButtonState::Normal};
}

TEST(ProgressView, PlainOutputIsOneLinePerStatusWithoutControlCharacters) {
    ProgressView v(2, false, 0);
    // CR and ESC each become '?', while the printable rest of the escape stays, so "[2J" shows as
    // text.
    EXPECT_EQ(v.apply(msg("正在处理: a\rb\x1b[2J.mp3", 0.0)), "正在处理: a?b?[2J.mp3\n");
    EXPECT_EQ(v.apply(msg("分析进度：50.0%", 50.0)), "分析进度：50.0%\n");
    // A message with no status prints nothing in plain mode.
    EXPECT_EQ(v.apply(ProgressMessage{std::nullopt, 60.0, std::nullopt, std::nullopt}), "");
    // The two bytes form one C1 character and become a single '?'.
    EXPECT_EQ(v.apply(msg("完成: x\xC2\x85y", 50.0)), "完成: x?y\n");  // C1 control
    // A broken sequence cannot swallow the control characters after its first byte.
    EXPECT_EQ(v.apply(msg("完成: a\xE2\n\x1b[2J", 50.0)), "完成: a???[2J\n");
    EXPECT_EQ(v.finish(), "");
}

TEST(ProgressView, LiveLineShowsBarFileCountAndStatusAndKeepsResults) {
    ProgressView v(3, true, 80);
    const std::string first = v.apply(msg("正在处理: 长长的文件名.mp3", 0.0));
    EXPECT_EQ(first.substr(0, 1), "\r");
    // At 80 columns, the text after '\r' takes exactly 79.
    EXPECT_EQ(display_width(first.substr(1)), 79);
    EXPECT_NE(first.find("[------------------------]   0.0%  文件 1/3  正在处理: "),
              std::string::npos)
        << first;
    const std::string half = v.apply(msg("分析进度：50.0%", 50.0));
    // The bar has 24 cells, so 50% fills 12 with '#'. The percentage is padded to five characters
    // with one decimal.
    EXPECT_NE(half.find("[############------------]  50.0%  文件 1/3  分析进度：50.0%"),
              std::string::npos)
        << half;
    // Results stay on screen as lines of their own.
    const std::string done = v.apply(msg("完成: a.mp3", 33.3));
    // '\r', 79 spaces and '\r' erase the live line before the result. The live line is not redrawn
    // in this same output.
    EXPECT_EQ(done, "\r" + std::string(79, ' ') + "\r完成: a.mp3\n");
    const std::string next = v.apply(msg("正在处理: b.mp3", 33.3));
    // After a result the file count moves on to 2/3.
    EXPECT_NE(next.find("文件 2/3"), std::string::npos);
    EXPECT_EQ(v.finish(), "\n");
    // A second finish returns nothing, so calling it twice prints only one newline.
    EXPECT_EQ(v.finish(), "");
}

TEST(ProgressView, WidthCountsWideCharactersTwiceAndCutsAtCharacters) {
    EXPECT_EQ(display_width("abc"), 3);
    EXPECT_EQ(display_width("中文"), 4);
    // ASCII counts as one column and CJK as two: "保存片段 1/3" is 4×2 + 4 = 12.
    EXPECT_EQ(display_width("保存片段 1/3"), 12);
    EXPECT_EQ(display_width("（）"), 4);
    // A character is never split. Width 3 fits only "中" (2 columns), because adding "文" would make
    // 4.
    EXPECT_EQ(cut_to_width("中文ab", 3), "中");
    EXPECT_EQ(cut_to_width("中文ab", 5), "中文a");
    EXPECT_EQ(cut_to_width("abc", 10), "abc");
    ProgressView v(1, true, 30);
    const std::string line = v.apply(msg("正在处理: 一个非常非常非常非常长的名字.mp3", 0.0));
    // At width 30 the long name must be cut so the line stays within 29 columns.
    EXPECT_LE(display_width(line.substr(1)), 29);
}

TEST(RunSummary, CountsThenEachFailureWithItsWholeMessage) {
    RunOutcome done;
    done.finished = 3;
    EXPECT_EQ(_run_summary(done, 3), "共 3 个文件：完成 3 个，失败 0 个。\n");

    RunOutcome mixed;
    mixed.finished = 1;
    mixed.failures = {
        {"/in/b.mp3", "b.mp3", "无法解析有效时长"},
        // FFmpeg's output: every line kept, indented under its file; control characters and
        // blank lines dropped from view.
        {"/in/c\x1b[2Jd.wav", "c\x1b[2Jd.wav",
         "ffmpeg version 5.1\r\n\n  built with gcc\nc.wav: 无效数据"},
        {"/in/e.wav", "e.wav", ""},
        // Causes a user can act on get a hint below the reason.
        {"/in/f.wav", "f.wav", "ffprobe 返回非零"},
        {"/in/g.wav", "g.wav", "网络请求失败：Failed to connect to localhost port 1"},
    };
    // A failure prints its path, " - ", and the first line of its message. Later lines are
    // indented four spaces, blank lines and CR are dropped, and an empty message still prints
    // "path - ". Some reasons get a hint line after them.
    EXPECT_EQ(_run_summary(mixed, 6),
              "共 6 个文件：完成 1 个，失败 5 个。\n"
              "处理失败的文件：\n"
              "  /in/b.mp3 - 无法解析有效时长\n"
              "    提示：文件为空或不是可识别的音频/视频\n"
              "  /in/c?[2Jd.wav - ffmpeg version 5.1\n"
              "      built with gcc\n"
              "    c.wav: 无效数据\n"
              "  /in/e.wav - \n"
              "  /in/f.wav - ffprobe 返回非零\n"
              "    提示：文件为空或不是可识别的音频/视频\n"
              "  /in/g.wav - 网络请求失败：Failed to connect to localhost port 1\n"
              "    提示：请检查网络连接或代理设置\n");

    RunOutcome stopped;
    stopped.stopped = true;
    stopped.finished = 1;
    stopped.failures = {{"/in/a.mp3", "a.mp3", "找不到 ffmpeg"}};
    // Unfinished = 5 − 1 done − 1 failed = 3, and it is shown only for a stopped run.
    EXPECT_EQ(_run_summary(stopped, 5),
              "共 5 个文件：完成 1 个，失败 1 个，未完成 3 个。\n"
              "处理失败的文件：\n"
              "  /in/a.mp3 - 找不到 ffmpeg\n");
}

class CliRecognitionSettings : public testing_support::ConfigDirTest {};

TEST_F(CliRecognitionSettings, TheEnvironmentsTokenWinsWithoutAskingTheStore) {
    // The file holds a token too, but the environment's token must still win.
    write_cfg_bytes(R"({"doubao_app_id": "app", "doubao_access_token": "in-file"})");
    store_->value = "stored";
    {
        const test::ScopedEnv env("SONORIVE_DOUBAO_ACCESS_TOKEN", "from-env");
        const ConfigObject cfg = cli_recognition_settings();
        EXPECT_EQ(cfg["doubao_access_token"], "from-env");
        EXPECT_EQ(cfg["doubao_app_id"], "app");
        // Zero reads proves the store is not consulted when the environment gives the token.
        EXPECT_EQ(store_->reads, 0);
    }
    write_cfg_bytes(R"({"doubao_app_id": "app"})");
    // With no token in the file, both an unset and an empty variable fall back to the stored
    // value.
    for (const std::optional<std::string>& unset_or_empty :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        const test::ScopedEnv env("SONORIVE_DOUBAO_ACCESS_TOKEN", unset_or_empty);
        EXPECT_EQ(cli_recognition_settings()["doubao_access_token"], "stored");
    }
}

}  // namespace
}  // namespace sonorive
