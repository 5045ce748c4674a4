/*
 * Drives the main window through its Tcl interpreter the way a user would. Each test builds a
 * fresh root and window over an isolated configuration folder. It then presses buttons with
 * invoke, edits entries, simulates drops and answers dialogs, and reads widget options, Tcl
 * variables and the window's own accessors back. WindowTest owns the configuration, the root and
 * the window, and tears them down only after any run a test started has ended. RunTest adds real
 * media runs and prints a log of what the window showed when a test fails.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/clip_length_row.h"
#include "app/output_format_rows.h"
#include "asr/config.h"
#include "batch/output_choices.h"
#include "batch/parameter_check.h"
#include "common/error.h"
#include "common/paths.h"
#include "media/ff_locate.h"
#include "media/wav_header.h"
#include "support/env.h"
#include "support/fake_service.h"
#include "support/fixtures.h"
#include "ui/text_box.h"
#include "ui/tk_harness.h"
#include "ui/tk_root.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;
using GUI = AudioVideoSplitterGUI;

// A file or folder name that runs a command if it is ever pasted into a Tcl script.
const std::string HOSTILE_NAME = "a [exec rm x] $y {b}";

using test::touch;

class WindowTest : public ::testing::Test {
  protected:
    // Each test gets its own configuration folder. Tests use dir() both as the place for input
    // files and, through CFG_FILE, as the place where settings would be stored.
    void SetUp() override { config_ = std::make_unique<test::IsolatedConfig>("main_window"); }
    // Teardown order matters here. The window goes before the interpreter it was built in, and the
    // configuration folder goes last, once nothing refers to it any more.
    void TearDown() override {
        // A test that never called build() has no window, so there is no run to wait for.
        if (window_) {
            // A run started by a test ends before its window goes.
            test::pump_until(tcl(), [this] {
                // A start button back in state normal is the sign used here that no worker started
                // by the test is still running.
                return tcl().call(GUI::start_button, "cget", "-state") == "normal";
            });
        }
        window_.reset();
        root_.tcl.reset();
        config_.reset();
    }

    // Builds the window as the program does, but with drop availability forced so both kinds can
    // be tested. The order is: root, theme, dialog recorders, then the window. The final update
    // lets Tk compute the geometry that the tests query with winfo.
    void build(bool dnd_available = true) {
        root_ = _build_root(dnd_available);
        use_clam_theme(tcl());
        test::install_dialog_recorders(tcl());
        window_ = std::make_unique<GUI>(root_);
        tcl().call("update");
    }

    TclInterp& tcl() { return *root_.tcl; }
    GUI& window() { return *window_; }
    std::string var(const char* name) { return tcl().get_var(name); }
    // Reads a widget's -state as Tk reports it. In these tests it is normal or disabled.
    std::string state(const char* button) { return tcl().call(button, "cget", "-state"); }
    // Returns the listbox rows as shown. These are base names or a placeholder hint, never full
    // paths; media_files() holds the paths.
    std::vector<std::string> rows() { return tcl().call_list(GUI::file_listbox, "get", 0, "end"); }
    std::string dir() { return config_->dir(); }
    // Sets the variable and then sends <<ComboboxSelected>>, as a user's pick does. The tests
    // expect the preset's numbers in the fields afterwards.
    void pick_preset(const std::string& name) {
        tcl().set_var(GUI::preset_var, name);
        tcl().call("event", "generate", GUI::preset_combo, "<<ComboboxSelected>>");
    }
    // Replaces an entry's text through the widget rather than through set_var. The entry's path is
    // .main.params followed by the variable's name.
    void type_into(const char* var, const std::string& text) {
        const std::string entry = std::string(".main.params.") + var;
        tcl().call(entry, "delete", 0, "end");
        tcl().call(entry, "insert", 0, text);
    }
    // Returns the three silence fields in the order minimum silence, threshold, keep silence. This
    // matches a preset's values[0], [1] and [2].
    std::vector<std::string> fields() {
        return {var(GUI::min_silence_len), var(GUI::silence_thresh), var(GUI::keep_silence)};
    }
    // Answers the next open dialog with the paths as one Tcl list, so names with blanks or
    // brackets stay whole. It then presses the multiple-files button.
    void select_files(const std::vector<std::string>& paths) {
        test::set_open_answer(tcl(), tcl().join_list(paths));
        tcl().call(GUI::multiple_files_button, "invoke");
    }
    // The box shown last: the window's own box for long lines while it is open, else the last
    // of Tk's message boxes.
    struct Box {
        std::string title, text;
        bool own = false;
    };
    std::optional<Box> last_box() {
        // An open own box is checked first, so it wins over Tk's recorded boxes. Its text is read
        // without the trailing newline that Tk's text widget always keeps (end-1c).
        if (tcl().call("winfo", "exists", TextBox::window) == "1") {
            return Box{tcl().call("wm", "title", TextBox::window),
                       tcl().call(TextBox::text, "get", "1.0", "end-1c"), true};
        }
        const auto boxes = test::recorded_boxes(tcl());
        if (boxes.empty()) {
            return std::nullopt;
        }
        // at() throws when a recorded box lacks the option. The test then fails instead of
        // comparing an empty text.
        return Box{boxes.back().at("-title"), boxes.back().at("-message"), false};
    }
    // Closes the window's own box as its button does; forgets Tk's recorded boxes.
    void dismiss_boxes() {
        if (tcl().call("winfo", "exists", TextBox::window) == "1") {
            tcl().call(TextBox::ok_button, "invoke");
        }
        // Setting the recorder's array element to an empty list forgets every Tk box recorded so
        // far.
        tcl().call("set", "::test_recorded(tk_messageBox)", "");
    }

    std::unique_ptr<test::IsolatedConfig> config_;
    TkRoot root_;
    std::unique_ptr<GUI> window_;
};

// The snapshot reports the silence fields as the texts shown, not as numbers. The output folder
// stays empty until files are chosen.
TEST_F(WindowTest, StartUpState) {
    build();
    EXPECT_EQ(tcl().call("wm", "title", "."), "Sonorive");
    // 820 by 890 is the starting size. build() ran update, so winfo reports real sizes and not the
    // placeholder size of an unmapped window.
    EXPECT_EQ(tcl().call("winfo", "width", "."), "820");
    EXPECT_EQ(tcl().call("winfo", "height", "."), "890");
    EXPECT_EQ(tcl().call("wm", "resizable", "."), "1 1");
    EXPECT_EQ(tcl().call("ttk::style", "theme", "use"), "clam");
    EXPECT_EQ(var(GUI::preset_var), "自定义");
    EXPECT_EQ(fields(), (std::vector<std::string>{"400", "-40", "120"}));
    EXPECT_EQ(var(GUI::include_video), "1");
    EXPECT_EQ(var(GUI::split_by_speaker), "0");
    EXPECT_EQ(var(GUI::split_mode), "静音检测");
    EXPECT_EQ(var(GUI::status_var), "就绪");
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 0.0);
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(state(GUI::stop_button), "disabled");
    // build() passes dnd_available true by default, and the window reports that as drop support.
    EXPECT_TRUE(window().drop_support());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(var(GUI::output_path_var), "");
    EXPECT_FALSE(window().processing_thread().has_value());

    SettingsSnapshot s = window().current_settings();
    EXPECT_EQ(s.min_silence_len, "400");
    EXPECT_EQ(s.silence_thresh, "-40");
    EXPECT_EQ(s.keep_silence, "120");
    EXPECT_EQ(s.split_mode, "静音检测");
    EXPECT_FALSE(s.split_by_speaker);
    EXPECT_EQ(s.output_dir, "");
}

TEST_F(WindowTest, WidgetsAsLaidOut) {
    build();
    struct Option {
        std::string widget, option, value;
    };
    // Widgets without a GUI constant are named by their full Tk path, so renaming one breaks this
    // table. A mismatch prints the widget and the option.
    const std::vector<Option> options{
        {".main", "-padding", "16"},
        {".main.note", "-text",
         "说明：支持 FFmpeg 静音分割 / "
         "豆包语音识别分割；无重编码切片；支持拖拽；默认输出目录自动生成。"},
        {".main.files", "-text", "文件显示区（可拖入文件或文件夹）"},
        {".main.files", "-padding", "10"},
        {GUI::single_file_button, "-text", "选择单个文件"},
        {GUI::multiple_files_button, "-text", "选择多个文件"},
        {GUI::clear_button, "-text", "清空"},
        {GUI::file_listbox, "-height", "8"},
        {GUI::file_listbox, "-selectmode", "extended"},
        {".main.output", "-text", "输出目录"},
        {GUI::output_entry, "-width", "60"},
        {GUI::output_entry, "-textvariable", "output_path_var"},
        {GUI::browse_button, "-text", "浏览..."},
        {".main.params", "-text", "分割参数设置"},
        {".main.params.mode_label", "-text", "分割方式:"},
        {GUI::split_mode_combo, "-width", "24"},
        {GUI::split_mode_combo, "-state", "readonly"},
        {GUI::doubao_button, "-text", "豆包配置..."},
        {GUI::doubao_button, "-width", "14"},
        {".main.params.min_label", "-text", "最小静音时长(毫秒):"},
        {".main.params.thresh_label", "-text", "静音阈值(分贝):"},
        {".main.params.keep_label", "-text", "保留静音时长(毫秒):"},
        {".main.params.min_silence_len", "-width", "10"},
        {".main.params.video", "-text", "处理视频文件（直接按人声切视频，-c copy 无重编码）"},
        {".main.params.speaker", "-text",
         "按音色分组（说话人分离：不同人输出到不同文件夹；速度更慢，实验功能）"},
        {".main.params.preset_label", "-text", "参数预设:"},
        {GUI::preset_combo, "-width", "24"},
        {GUI::preset_combo, "-state", "readonly"},
        {".main.params.hint", "-text",
         "提示：选“豆包语音识别”后，将按豆包返回的人声段时间轴切分；上面的静音参数仅对“静音检测”"
         "模式生效。"},
        {".main.params.hint", "-foreground", "#666"},
        {".main.status", "-text", "处理状态"},
        {GUI::progress_bar, "-maximum", "100"},
        {GUI::progress_bar, "-mode", "determinate"},
        {GUI::progress_bar, "-variable", "progress_var"},
        {GUI::start_button, "-text", "开始分割"},
        {GUI::start_button, "-width", "16"},
        {GUI::stop_button, "-text", "停止"},
        {GUI::stop_button, "-width", "16"},
    };
    for (const Option& o : options) {
        EXPECT_EQ(tcl().call(o.widget, "cget", o.option), o.value) << o.widget << " " << o.option;
    }
    // The order of these values matters: other tests select recognition with "current 1".
    EXPECT_EQ(tcl().call_list(GUI::split_mode_combo, "cget", "-values"),
              (std::vector<std::string>{"静音检测", "豆包语音识别"}));
    std::vector<std::string> names;
    for (const PresetChoice& p : GUI::presets()) {
        names.push_back(p.name);
    }
    // The expected list comes from GUI::presets() in its own order, so adding a preset needs no
    // change here.
    EXPECT_EQ(tcl().call_list(GUI::preset_combo, "cget", "-values"), names);
    // Exact grid and pack info strings fix the layout, padding included. Any layout change must
    // update them.
    EXPECT_EQ(tcl().call("grid", "info", ".main.params.hint"),
              "-in .main.params -column 0 -row 7 -columnspan 3 -rowspan 1 -ipadx 0 -ipady 0 "
              "-padx 0 -pady {6 2} -sticky w");
    EXPECT_EQ(tcl().call("pack", "info", GUI::file_listbox),
              "-in .main.files -anchor center -expand 1 -fill both -ipadx 0 -ipady 0 -padx 0 "
              "-pady 6 -side top");
    EXPECT_EQ(tcl().call("pack", "info", GUI::start_button),
              "-in .main.run -anchor center -expand 0 -fill none -ipadx 0 -ipady 0 -padx 12 "
              "-pady 0 -side left");
}

TEST_F(WindowTest, SplitModeComesFromTheConfiguration) {
    // The configuration is written before build(), so the window picks up the stored split mode
    // when it is constructed.
    save_cfg({{"split_mode", "豆包语音识别"}});
    build();
    EXPECT_EQ(var(GUI::split_mode), "豆包语音识别");
    EXPECT_EQ(window().current_settings().split_mode, "豆包语音识别");
}

TEST_F(WindowTest, WithoutTheDropExtensionTheListShowsTheHint) {
    // Without drops, the listbox gets no drop binding and its only row is an install hint. The
    // hint's wording depends on whether executables carry an .exe suffix.
    build(false);
    EXPECT_FALSE(window().drop_support());
    // Windows has no package manager: the hint names the folder to install instead.
    const std::string hint =
        executables_have_exe_suffix()
            ? "（提示：若要拖拽，请安装 tkdnd 2.6：将 tkdnd2.6 文件夹放入 Tcl 的 lib 目录）"
            : "（提示：若要拖拽，请安装 tkdnd：sudo apt-get install tkdnd）";
    EXPECT_EQ(rows(), (std::vector<std::string>{hint}));
    EXPECT_EQ(tcl().call("bind", GUI::file_listbox, "<<Drop:DND_Files>>"), "");
    // Clearing replaces the install hint with the general placeholder row, the same row an emptied
    // list shows elsewhere.
    tcl().call(GUI::clear_button, "invoke");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"（此处支持拖拽文件/文件夹；或点击上方按钮选择）"}));
}

TEST_F(WindowTest, EveryNamedPresetWritesItsNumbers) {
    build();
    for (const PresetChoice& preset : GUI::presets()) {
        // The custom entry has no values and is skipped. Every other preset's integers must appear
        // as their decimal text; a value of -31, for example, shows as "-31".
        if (!preset.values) {
            continue;
        }
        pick_preset(preset.name);
        EXPECT_EQ(var(GUI::preset_var), preset.name);
        EXPECT_EQ(fields(), (std::vector<std::string>{std::to_string((*preset.values)[0]),
                                                      std::to_string((*preset.values)[1]),
                                                      std::to_string((*preset.values)[2])}));
        EXPECT_EQ(window().current_settings().keep_silence, std::to_string((*preset.values)[2]));
    }
}

TEST_F(WindowTest, EditingAFieldMarksThePresetCustom) {
    build();
    pick_preset("手机随拍（风噪高）");
    EXPECT_EQ(fields(), (std::vector<std::string>{"300", "-31", "180"}));
    EXPECT_EQ(var(GUI::preset_var), "手机随拍（风噪高）");

    const std::vector<std::string> preset_numbers{"300", "-31", "180"};
    const std::vector<const char*> names{GUI::min_silence_len, GUI::silence_thresh,
                                         GUI::keep_silence};
    // Each pass restarts from the preset and appends a 5 to one field. The field then reads "300"
    // + "5" = "3005", for example, while the other two keep the preset's numbers.
    for (size_t i = 0; i < names.size(); ++i) {
        pick_preset("手机随拍（风噪高）");
        tcl().call(std::string(".main.params.") + names[i], "insert", "end", "5");
        EXPECT_EQ(var(GUI::preset_var), "自定义") << names[i];
        std::vector<std::string> expected = preset_numbers;
        expected[i] += "5";
        EXPECT_EQ(fields(), expected) << names[i];
    }

    // Picking "自定义" changes no field; picking the preset again restores all three.
    pick_preset("自定义");
    // The last pass left keep silence at "1805". Choosing custom keeps it; only picking the named
    // preset again writes 180 back.
    EXPECT_EQ(fields(), (std::vector<std::string>{"300", "-31", "1805"}));
    pick_preset("手机随拍（风噪高）");
    EXPECT_EQ(fields(), preset_numbers);
    EXPECT_EQ(var(GUI::preset_var), "手机随拍（风噪高）");

    // Text that is no number is kept as typed and reaches the snapshot as text.
    type_into(GUI::silence_thresh, "abc");
    EXPECT_EQ(var(GUI::preset_var), "自定义");
    // Editing does no validation. Refusing such text is left to the start checks, as
    // ParameterTypoIsCaughtBeforeAnyFolderExists shows.
    EXPECT_EQ(window().current_settings().silence_thresh, "abc");
}

TEST_F(WindowTest, SnapshotFollowsEveryWrite) {
    // Every change goes through a widget: an entry, the combobox's index 1 and a checkbutton's
    // invoke. The snapshot must reflect each one without any further event.
    build();
    type_into(GUI::min_silence_len, "650");
    tcl().call(GUI::split_mode_combo, "current", 1);
    tcl().call(".main.params.speaker", "invoke");
    SettingsSnapshot s = window().current_settings();
    EXPECT_EQ(s.min_silence_len, "650");
    EXPECT_EQ(s.split_mode, "豆包语音识别");
    EXPECT_TRUE(s.split_by_speaker);
    // The video checkbox is not part of it and changes nothing.
    tcl().call(".main.params.video", "invoke");
    // invoke toggles the video checkbox from its start value 1 to 0.
    EXPECT_EQ(var(GUI::include_video), "0");
    EXPECT_EQ(window().current_settings().min_silence_len, "650");
}

TEST_F(WindowTest, ClipLengthRowStartsEmptyAndItsValuesReachTheSnapshot) {
    build();
    // Same as type_into, but it takes a full entry path, because the row's entries are not named
    // after .main.params variables.
    auto type = [&](const char* entry, const std::string& text) {
        tcl().call(entry, "delete", 0, "end");
        tcl().call(entry, "insert", 0, text);
    };
    EXPECT_EQ(var(ClipLengthRow::min_var), "");
    EXPECT_EQ(var(ClipLengthRow::max_var), "");
    EXPECT_EQ(window().current_settings().min_clip_length, "");
    EXPECT_EQ(window().current_settings().max_clip_length, "");
    // The row's own label and hint, and the window keeps its size.
    EXPECT_EQ(tcl().call(".main.params.lengths.label", "cget", "-text"), "片段时长（秒）：最短");
    EXPECT_EQ(tcl().call(".main.params.lengths.max_label", "cget", "-text"), "最长");
    // Adding the row must not grow the window; it keeps its start-up size of 820 by 890.
    EXPECT_EQ(tcl().call("winfo", "height", "."), "890");
    EXPECT_EQ(tcl().call("winfo", "width", "."), "820");
    EXPECT_EQ(tcl().call("winfo", "ismapped", ClipLengthRow::max_entry), "1");

    type(ClipLengthRow::min_entry, "1.5");
    type(ClipLengthRow::max_entry, "12");
    SettingsSnapshot s = window().current_settings();
    EXPECT_EQ(s.min_clip_length, "1.5");
    EXPECT_EQ(s.max_clip_length, "12");
    // Not a silence parameter: the preset stays, and the values are not stored.
    pick_preset("街采/嘈杂环境");
    type(ClipLengthRow::max_entry, "20");
    // Unlike a silence field, a clip-length edit leaves the named preset selected.
    EXPECT_EQ(var(GUI::preset_var), "街采/嘈杂环境");
    EXPECT_EQ(window().current_settings().max_clip_length, "20");
    EXPECT_FALSE(load_cfg().contains("max_clip_length"));

    // What the start check refuses, from the window's own snapshot.
    type(ClipLengthRow::max_entry, "2");
    // Worked case: with a minimum of 1.5, the check demands a maximum of at least 2 × 1.5 = 3, so
    // 2 is refused. The message names both values.
    try {
        check_run_settings(window().current_settings());
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.message()),
                  "最长片段时长（2 秒）不能小于最短片段时长（1.5 秒）的 2 倍");
    }
    // An empty minimum removes the lower bound, so a maximum of 2 on its own passes.
    type(ClipLengthRow::min_entry, "");
    EXPECT_NO_THROW(check_run_settings(window().current_settings()));
}

TEST_F(WindowTest, DroppedFilesAndFolders) {
    build();
    const std::string folder = join_path(dir(), "drop folder");
    // The drop mixes a folder, a Chinese name, a missing file, a hostile name and a duplicate of
    // the first file.
    fs::create_directories(to_path(join_path(folder, "d.mp3")));  // a sub-folder: not entered
    for (const char* name : {"a.MP3", "b.txt", "c.Wav", ".mp3"}) {
        touch(join_path(folder, name));
    }
    const std::string chinese = join_path(dir(), "中文 录音.mp3");
    const std::string hostile = join_path(dir(), HOSTILE_NAME + ".mp3");
    touch(chinese);
    touch(hostile);
    touch(join_path(dir(), "x"));  // what the hostile name would remove

    test::drop_files(tcl(), GUI::file_listbox,
                     {chinese, folder, join_path(dir(), "missing.mp3"), hostile, chinese});

    std::vector<std::string> expected{chinese};
    // The expected list holds the Chinese file once, then the folder's media entries in listing
    // order, then the hostile file. Extensions match in any case. b.txt and the bare ".mp3" name
    // are left out, the sub-folder named d.mp3 is listed by its name, and the missing path adds
    // nothing.
    for (const std::string& name : test::listed_order(folder)) {
        if (name == "a.MP3" || name == "c.Wav" || name == "d.mp3") {
            expected.push_back(join_path(folder, name));
        }
    }
    expected.push_back(hostile);
    EXPECT_EQ(window().media_files(), expected);
    std::vector<std::string> expected_rows;
    for (const std::string& path : expected) {
        expected_rows.push_back(path_basename(path));
    }
    EXPECT_EQ(rows(), expected_rows);
    // The files come from two folders, the test folder and the drop folder. The default output
    // then goes beside the first file, with the batch suffix.
    EXPECT_EQ(window().output_dir(), join_path(dir(), "分割输出_批处理"));
    EXPECT_EQ(var(GUI::output_path_var), window().output_dir());
    // The hostile name never ran as Tcl: the file x still exists and no global y was created.
    EXPECT_TRUE(fs::exists(to_path(join_path(dir(), "x"))));
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");

    // A drop without any media file changes nothing.
    test::drop_files(tcl(), GUI::file_listbox, {join_path(folder, "b.txt")});
    EXPECT_EQ(window().media_files(), expected);
}

// Names whose braces do not pair up reach the window whole through the platform's own drop
// target (tkdnd's payload text cannot carry them).
TEST_F(WindowTest, NativeDropsKeepNamesWithUnpairedBraces) {
    if (test::raw_payload_drops()) {
        GTEST_SKIP() << "drops here travel as a payload text";
    }
    build();
    const std::vector<std::string> files{join_path(dir(), "a}b.mp3"), join_path(dir(), "{c d.wav")};
    for (const std::string& file : files) {
        touch(file);
    }
    // Names with a lone } or { arrive whole and in the order dropped.
    test::drop_files(tcl(), GUI::file_listbox, files);
    EXPECT_EQ(window().media_files(), files);
}

struct PayloadCase {
    std::string payload;             // "D" stands for the test's folder
    std::vector<std::string> items;  // relative to D; empty: the drop changes nothing
};

TEST_F(WindowTest, DropPayloadsOnRealFiles) {
    if (!test::raw_payload_drops()) {
        GTEST_SKIP() << "the platform's drop target builds its payload from the paths";
    }
    // Each payload is dropped on a list that holds only x/b.mp3. A case expecting no items must
    // leave that list and the output folder exactly as they were.
    build();
    const std::string d = dir();
    for (const char* folder : {"My Music", "rec", "x"}) {
        fs::create_directories(to_path(join_path(d, folder)));
    }
    for (const char* file : {"My Music/a b.mp3", "rec/c.wav", "rec/a.mp3", "x/a{1}.mp3", "x/a.mp3",
                             "x/b.mp3", "x/only.txt"}) {
        touch(join_path(d, file));
    }
    std::vector<std::string> rec_rest;
    for (const std::string& name : test::listed_order(join_path(d, "rec"))) {
        if (name != "c.wav") {
            rec_rest.push_back("rec/" + name);
        }
    }
    std::vector<std::string> file_then_folder{"rec/c.wav"};
    file_then_folder.insert(file_then_folder.end(), rec_rest.begin(), rec_rest.end());

    // The rules these cases fix: braces group a path with blanks, and runs of blanks separate
    // paths. Text before a brace is ignored, and an empty brace pair adds nothing. Blanks and
    // quotes inside braces are stripped, and a missing closing brace still yields the path.
    // Duplicates collapse. A folder after a file adds the folder's other media files in listing
    // order. A drop that yields media replaces the list.
    const std::vector<PayloadCase> cases{
        {"{D/My Music/a b.mp3} D/rec/c.wav", {"My Music/a b.mp3", "rec/c.wav"}},
        {"D/rec/a.mp3  D/rec/c.wav", {"rec/a.mp3", "rec/c.wav"}},
        {"{D/x/a{1}.mp3}", {"x/a{1}.mp3"}},
        {"abc{D/x/a.mp3}", {"x/a.mp3"}},
        {"{}", {}},
        {"{ D/x/a.mp3 }", {"x/a.mp3"}},
        {"{D/x/a.mp3", {"x/a.mp3"}},
        {"{\"D/rec/c.wav\"}", {"rec/c.wav"}},
        {"D/rec/c.wav D/rec/c.wav", {"rec/c.wav"}},
        {"D/rec/c.wav D/rec", file_then_folder},
        {"D/x/only.txt", {}},
        {"D/x/a}b D/x/b.mp3", {}},
    };
    // Replaces each D placeholder with the folder. The search resumes after the inserted text, so
    // a D inside the folder path is not replaced again. A payload must contain no other capital D.
    auto replace_d = [&d](std::string text) {
        for (size_t at = text.find('D'); at != std::string::npos; at = text.find('D', at)) {
            text.replace(at, 1, d);
            at += d.size();
        }
        return text;
    };
    const std::vector<std::string> baseline{join_path(d, "x/b.mp3")};
    for (const PayloadCase& c : cases) {
        window().clear_files();
        test::drop_files(tcl(), GUI::file_listbox, baseline);
        ASSERT_EQ(window().media_files(), baseline);
        const std::string before_output = window().output_dir();

        test::drop_payload(tcl(), GUI::file_listbox, replace_d(c.payload));
        std::vector<std::string> expected;
        for (const std::string& item : c.items) {
            expected.push_back(join_path(d, item));
        }
        if (expected.empty()) {
            EXPECT_EQ(window().media_files(), baseline) << c.payload;
            EXPECT_EQ(window().output_dir(), before_output) << c.payload;
        } else {
            EXPECT_EQ(window().media_files(), expected) << c.payload;
        }
    }
}

TEST_F(WindowTest, DialogsAndTheDefaultOutputFolder) {
    build();
    // The folder itself carries the hostile name, so every output path derived from it carries it
    // too.
    const std::string d = join_path(dir(), HOSTILE_NAME);
    const std::string other = join_path(dir(), "other");
    fs::create_directories(to_path(d));
    fs::create_directories(to_path(other));

    // Cancelled dialogs change nothing.
    test::set_open_answer(tcl(), "");
    tcl().call(GUI::single_file_button, "invoke");
    tcl().call(GUI::multiple_files_button, "invoke");
    EXPECT_TRUE(window().media_files().empty());
    EXPECT_TRUE(rows().empty());

    // Both cancelled dialogs are recorded. Only the multiple-files one passes -multiple 1, and the
    // first one's three type filters are checked in order.
    auto single = test::recorded_calls(tcl(), "tk_getOpenFile");
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0]["-title"], "选择文件");
    EXPECT_EQ(single[0].count("-multiple"), 0u);
    EXPECT_EQ(single[1]["-title"], "选择多个文件");
    EXPECT_EQ(single[1]["-multiple"], "1");
    EXPECT_EQ(tcl().split_list(single[0]["-filetypes"]),
              (std::vector<std::string>{
                  "音频/视频文件 {*.wav *.mp3 *.ogg *.flac *.m4a *.aac *.mp4 *.avi *.mov *.mkv "
                  "*.ts *.m4v *.webm}",
                  "音频文件 {*.wav *.mp3 *.ogg *.flac *.m4a *.aac}",
                  "视频文件 {*.mp4 *.avi *.mov *.mkv *.ts *.m4v *.webm}"}));

    // A file picked in a dialog is taken untested, even one that does not exist.
    const std::string one = join_path(d, "one.mp3");
    test::set_open_answer(tcl(), one);
    tcl().call(GUI::single_file_button, "invoke");
    EXPECT_EQ(window().media_files(), (std::vector<std::string>{one}));
    // With one file, the default output folder sits beside it. The variable and the snapshot show
    // the same path.
    EXPECT_EQ(window().output_dir(), join_path(d, "分割输出"));
    EXPECT_EQ(var(GUI::output_path_var), join_path(d, "分割输出"));
    EXPECT_EQ(window().current_settings().output_dir, join_path(d, "分割输出"));

    // Worked naming: 分割输出 exists as a folder, so the next default is 分割输出_2. Then _2 exists as a
    // plain file, which also counts as taken, so the default becomes _3.
    fs::create_directories(to_path(join_path(d, "分割输出")));
    select_files({one, join_path(d, "two.wav")});
    EXPECT_EQ(window().output_dir(), join_path(d, "分割输出_2"));
    touch(join_path(d, "分割输出_2"));
    select_files({one});
    EXPECT_EQ(window().output_dir(), join_path(d, "分割输出_3"));

    // Two folders: beside the first file; same-named files show as two identical rows.
    select_files({join_path(other, "same.mp3"), join_path(d, "same.mp3")});
    // The files lie in other and in d. The batch name goes beside the first file's folder.
    EXPECT_EQ(window().output_dir(), join_path(other, "分割输出_批处理"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"same.mp3", "same.mp3"}));

    // Clearing without a chosen folder empties both.
    tcl().call(GUI::clear_button, "invoke");
    EXPECT_TRUE(window().media_files().empty());
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"（此处支持拖拽文件/文件夹；或点击上方按钮选择）"}));
    // With no chosen folder, clearing empties the derived output folder as well as the list.
    EXPECT_EQ(window().output_dir(), "");
    EXPECT_EQ(var(GUI::output_path_var), "");

    // A chosen folder stays through new selections and clearing.
    test::set_directory_answer(tcl(), "");
    // A cancelled directory dialog leaves the folder unchosen.
    tcl().call(GUI::browse_button, "invoke");
    EXPECT_FALSE(window().output_dir_user_set());
    const std::string chosen = join_path(dir(), "chosen " + HOSTILE_NAME);
    test::set_directory_answer(tcl(), chosen);
    tcl().call(GUI::browse_button, "invoke");
    EXPECT_EQ(test::recorded_calls(tcl(), "tk_chooseDirectory")[0]["-title"], "选择输出目录");
    EXPECT_TRUE(window().output_dir_user_set());
    // From here on, neither a new selection nor clearing replaces the chosen folder.
    select_files({one});
    tcl().call(GUI::clear_button, "invoke");
    EXPECT_EQ(window().output_dir(), chosen);
    EXPECT_EQ(var(GUI::output_path_var), chosen);
    EXPECT_EQ(tcl().call(GUI::output_entry, "get"), chosen);

    // Text typed into the entry does not set the output folder.
    tcl().call(GUI::output_entry, "insert", "end", "typed");
    EXPECT_EQ(window().output_dir(), chosen);
    EXPECT_EQ(window().current_settings().output_dir, chosen);
}

// Makes FFmpeg unfindable for one test: an empty PATH and no provider.
class NoFfmpeg {
  public:
    // Saves PATH, or an empty text when it is unset, together with whatever set_ffmpeg_provider
    // hands back. It then points PATH at an empty folder.
    explicit NoFfmpeg(const std::string& empty_dir) {
        path_ = get_env("PATH").value_or("");
        test::set_env("PATH", empty_dir);
        provider_ = set_ffmpeg_provider(nullptr);
    }
    // Restoring happens in the destructor, so the override ends at the scope's closing brace on
    // any exit from the scope.
    ~NoFfmpeg() {
        test::set_env("PATH", path_);
        set_ffmpeg_provider(provider_);
    }

  private:
    std::string path_;
    std::shared_ptr<FfmpegProvider> provider_;
};

const char* const MISSING_FFMPEG_TEXT =
    "未检测到 ffmpeg/ffprobe。\n已尝试：打包内 ffbin、C:\\\\FFmpeg\\\\bin、PATH、SONORIVE_FFMPEG "
    "缓存";
const char* const NO_FILES_TEXT = "请选择或拖入音频/视频文件（也可拖入文件夹）";

// Three presses, each failing a different check, show the order of the checks. With FFmpeg hidden,
// the dependency box comes first, although no files are chosen and recognition is incomplete. With
// FFmpeg back, the missing files are reported. With a file, the incomplete recognition settings
// are reported, listing both entries because the token in the environment is ignored here.
TEST_F(WindowTest, StartSequenceChecksInOrder) {
    // Only the command line takes the token from the environment.
    const test::ScopedEnv token("SONORIVE_DOUBAO_ACCESS_TOKEN", "token-from-environment");
    build();
    tcl().call(GUI::split_mode_combo, "current", 1);  // recognition, with nothing stored
    {
        // The scope restores PATH before the second press, so only the first press sees FFmpeg
        // missing.
        NoFfmpeg none(test::fresh_dir("empty-path"));
        tcl().call(GUI::start_button, "invoke");
    }
    tcl().call(GUI::start_button, "invoke");
    touch(join_path(dir(), "a.mp3"));
    select_files({join_path(dir(), "a.mp3")});
    tcl().call(GUI::start_button, "invoke");

    auto boxes = test::recorded_boxes(tcl());
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]["-title"], "缺少依赖");
    EXPECT_EQ(boxes[0]["-message"], MISSING_FFMPEG_TEXT);
    EXPECT_EQ(boxes[0]["-icon"], "error");
    EXPECT_EQ(boxes[1]["-title"], "错误");
    EXPECT_EQ(boxes[1]["-message"], NO_FILES_TEXT);
    EXPECT_EQ(boxes[2]["-title"], "豆包配置不完整");
    EXPECT_EQ(boxes[2]["-message"],
              "当前已选择“豆包语音识别”模式，但豆包配置不完整：\n\n- APP ID\n- Access "
              "Token\n\n请先点击“豆包配置...”完成填写。");
    // No check passed: nothing started and nothing was stored.
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(state(GUI::stop_button), "disabled");
    EXPECT_EQ(var(GUI::status_var), "就绪");
    EXPECT_FALSE(window().processing_thread().has_value());
    // When a check fails, nothing is stored: there is no configuration file at all.
    EXPECT_FALSE(fs::exists(to_path(join_path(dir(), CFG_FILE))));
}

// A parameter that the worker could not read is refused before anything is created or stored.
TEST_F(WindowTest, ParameterTypoIsCaughtBeforeAnyFolderExists) {
    build();
    const std::string file = join_path(dir(), "a.mp3");
    touch(file);
    select_files({file});
    const std::string output = window().output_dir();
    struct Case {
        const char* var;
        std::string text, message;
    };
    const std::vector<Case> cases{
        {GUI::min_silence_len, "4OO", "参数“最小静音时长(毫秒)”不是有效的整数：4OO"},
        {GUI::silence_thresh, "", "参数“静音阈值(分贝)”不是有效的整数："},
        {GUI::keep_silence, HOSTILE_NAME,
         "参数“保留静音时长(毫秒)”不是有效的整数：" + HOSTILE_NAME},
        // Numbers that read but cannot describe silence.
        {GUI::silence_thresh, "5", "参数“静音阈值(分贝)”超出范围：5（应为 -120 到 -1 之间的负数）"},
        {GUI::min_silence_len, "-5",
         "参数“最小静音时长(毫秒)”超出范围：-5（应在 0 到 600000 之间）"},
    };
    for (const Case& c : cases) {
        // Each case first resets all three fields to valid values. Exactly one field is then
        // wrong, and only its message appears.
        type_into(GUI::min_silence_len, "400");
        type_into(GUI::silence_thresh, "-40");
        type_into(GUI::keep_silence, "120");
        type_into(c.var, c.text);
        // Empties the recorded boxes so that each case counts only its own box.
        tcl().call("set", "::test_recorded(tk_messageBox)", "");
        tcl().call(GUI::start_button, "invoke");
        const auto boxes = test::recorded_boxes(tcl());
        ASSERT_EQ(boxes.size(), 1u) << c.var;
        EXPECT_EQ(boxes[0].at("-title"), "参数错误");
        EXPECT_EQ(boxes[0].at("-icon"), "error");
        EXPECT_EQ(boxes[0].at("-message"), c.message);
        EXPECT_EQ(state(GUI::start_button), "normal");
        EXPECT_EQ(state(GUI::stop_button), "disabled");
        EXPECT_EQ(var(GUI::status_var), "就绪");
        EXPECT_FALSE(window().processing_thread().has_value());
        // The default output folder was not created.
        EXPECT_FALSE(path_exists(output)) << output;
        EXPECT_FALSE(path_exists(join_path(dir(), CFG_FILE)));
    }
    // Decimal numbers are read as the worker reads them: the run starts.
    type_into(GUI::min_silence_len, "400");
    type_into(GUI::silence_thresh, "-40");
    // 120.7 passes the check because decimals are accepted. This press really starts a worker,
    // which TearDown waits for.
    type_into(GUI::keep_silence, "120.7");
    tcl().call(GUI::start_button, "invoke");
    EXPECT_TRUE(window().processing_thread().has_value());
}

// Tk's own texts speak Chinese whatever the system language.
TEST_F(WindowTest, TksDialogsSpeakChineseUnderAnEnglishSystem) {
    // All three locale variables are forced to C.UTF-8, so the system language cannot be the
    // reason the texts are Chinese.
    const test::ScopedEnv lang("LANG", std::string("C.UTF-8"));
    const test::ScopedEnv all("LC_ALL", std::string("C.UTF-8"));
    const test::ScopedEnv messages("LC_MESSAGES", std::string("C.UTF-8"));
    build();
    EXPECT_EQ(tcl().call("::msgcat::mclocale"), "zh_cn");
    // The catalogue Tk's dialogs read from.
    for (const auto& [english, chinese] :
         std::vector<std::pair<std::string, std::string>>{{"OK", "确定"},
                                                          {"Cancel", "取消"},
                                                          {"Open", "打开"},
                                                          {"Choose Directory", "选择文件夹"}}) {
        // mc is evaluated in the ::tk namespace because msgcat looks catalogues up per namespace,
        // the way Tk's own dialogs ask for their texts.
        EXPECT_EQ(
            tcl().call("namespace", "eval", "::tk", tcl().join_list({"::msgcat::mc", english})),
            chinese);
    }
    // Tk's own message box (the one X11 shows; Windows shows the system's): its button.
    if (tcl().call("tk", "windowingsystem") == "x11") {
        // ::tk::MessageBox does not return until it is answered, so the answer is scheduled first.
        // After 200 ms the script reads the OK button's text and presses it.
        tcl().call("after", 200,
                   "set ::ok_text [.__tk__messagebox.ok cget -text]; .__tk__messagebox.ok invoke");
        tcl().call("::tk::MessageBox", "-parent", ".", "-title", "t", "-message", "m", "-type",
                   "ok");
        EXPECT_EQ(tcl().get_var("ok_text"), "确定");
    }
}

TEST_F(WindowTest, RecognitionCheckListsOnlyWhatIsMissing) {
    // An app id made of blanks counts as missing, while the stored token counts as present, so the
    // list names only the app id.
    save_cfg({{"doubao_app_id", "   "}, {"doubao_access_token", "stored-token"}});
    build();
    tcl().call(GUI::split_mode_combo, "current", 1);
    touch(join_path(dir(), "a.mp3"));
    select_files({join_path(dir(), "a.mp3")});
    tcl().call(GUI::start_button, "invoke");
    auto boxes = test::recorded_boxes(tcl());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["-message"],
              "当前已选择“豆包语音识别”模式，但豆包配置不完整：\n\n- APP "
              "ID\n\n请先点击“豆包配置...”完成填写。");
    EXPECT_EQ(state(GUI::start_button), "normal");
}

TEST_F(WindowTest, SplitModeThatCannotBeStoredStartsNothing) {
    build();
    touch(join_path(dir(), "a.mp3"));
    select_files({join_path(dir(), "a.mp3")});
    // A folder in place of the configuration file makes the save fail.
    fs::create_directory(to_path(join_path(dir(), CFG_FILE)));
    // The split mode is saved at start, and a failed save stops the start. The box carries a
    // general error title and the status stays ready.
    tcl().call(GUI::start_button, "invoke");
    auto boxes = test::recorded_boxes(tcl());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["-title"], "错误");
    EXPECT_EQ(boxes[0]["-message"].rfind("无法保存分割方式，未开始处理：", 0), 0u)
        << boxes[0]["-message"];
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(state(GUI::stop_button), "disabled");
    EXPECT_EQ(var(GUI::status_var), "就绪");
    EXPECT_FALSE(window().processing_thread().has_value());
}

TEST_F(WindowTest, PollAppliesPresentFieldsOnly) {
    build();
    ProgressMessage first;
    first.status = "完成: " + HOSTILE_NAME + ".mp3";
    first.progress = 42.5;
    first.start_state = ButtonState::Disabled;
    first.stop_state = ButtonState::Normal;
    // Both messages are queued before any poll. The first sets every field; the second sets only
    // the status.
    window().queue().put(first);
    ProgressMessage second;
    second.status = "分析进度：50%";
    window().queue().put(second);
    ASSERT_TRUE(test::pump_until(tcl(), [this] { return var(GUI::status_var) != "就绪"; }));
    // The second message's status shows next to the first message's progress and button states.
    // Fields absent from a message are left as they were.
    EXPECT_EQ(var(GUI::status_var), "分析进度：50%");
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 42.5);
    EXPECT_EQ(state(GUI::start_button), "disabled");
    EXPECT_EQ(state(GUI::stop_button), "normal");

    ProgressMessage hostile;
    hostile.status = first.status;
    hostile.start_state = ButtonState::Normal;
    hostile.stop_state = ButtonState::Disabled;
    window().queue().put(hostile);
    ASSERT_TRUE(test::pump_until(tcl(), [&] { return var(GUI::status_var) == *first.status; }));
    EXPECT_EQ(tcl().call(GUI::status_label, "cget", "-textvariable"), GUI::status_var);
    // A message without progress keeps 42.5 on the bar. The hostile status is shown as plain text:
    // the label is still bound to status_var and no global y exists.
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 42.5);
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");
}

// The box that ends a run with failures, fed through the poll as the worker's last message.
TEST_F(WindowTest, FailureBoxCountsTheRunAndShowsEachReasonOnOneLine) {
    build();
    ProgressMessage last;
    last.status = "已停止";
    last.progress = 100.0;
    last.start_state = ButtonState::Normal;
    last.stop_state = ButtonState::Disabled;
    // There are 23 failures in a tally of 25 files with 1 done. 25 − 1 − 23 leaves 1 unfinished,
    // which the first line reports.
    for (int i = 1; i <= 23; ++i) {
        const std::string name = "f" + std::to_string(i) + ".mp3";
        last.failed_files.push_back({"/in/" + name, name, "原因 " + std::to_string(i)});
    }
    last.tally = RunTally{25, 1};
    // FFmpeg's messages span lines, the last one saying what went wrong; a service failure's
    // body is run together into one line; long reasons are cut.
    last.failed_files[1].message = "ffmpeg version 5.1\n  configuration: x\n\nb: 无效数据\n";
    last.failed_files[2].message = std::string(250, 'x');
    last.failed_files[3].message = HOSTILE_NAME;
    last.failed_files[4].message =
        "豆包语音识别失败 HTTP 401：{\n  \"header\": {\n    \"code\": 45000010\n  }\n}";
    last.failed_files[5].message = "ffprobe 返回非零";
    window().queue().put(last);
    ASSERT_TRUE(test::pump_until(tcl(), [&] { return last_box().has_value(); }));
    EXPECT_EQ(var(GUI::status_var), "已停止");
    const Box box = *last_box();
    // A line too long for Tk's message box: the window's own box shows the text.
    EXPECT_TRUE(box.own);
    EXPECT_EQ(box.title, "部分文件处理失败");
    // Traced expectations: f2 keeps only FFmpeg's last non-empty line, and f3's 250 x are cut to
    // 200 plus an ellipsis. The service body's line breaks and indents collapse to single blanks.
    // The 401 and ffprobe failures get an indented hint line. Only 20 files are listed; the other
    // 3 are counted on the last line.
    std::string expected =
        "共 25 个文件：完成 1 个，失败 23 个，未完成 1 个。\n处理失败的文件：\nf1.mp3 - 原因 "
        "1\nf2.mp3 - b: 无效数据\nf3.mp3 - " +
        std::string(200, 'x') + "…\nf4.mp3 - " + HOSTILE_NAME +
        "\nf5.mp3 - 豆包语音识别失败 HTTP 401：{ \"header\": { \"code\": 45000010 } }"
        "\n    提示：请检查 APP ID 与 Access Token"
        "\nf6.mp3 - ffprobe 返回非零\n    提示：文件为空或不是可识别的音频/视频";
    for (int i = 7; i <= 20; ++i) {
        expected += "\nf" + std::to_string(i) + ".mp3 - 原因 " + std::to_string(i);
    }
    expected += "\n…以及另外 3 个文件";
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");

    // Twenty fit without the last line; later polls show nothing more.
    last.failed_files.resize(20);
    EXPECT_EQ(_failure_summary(last.failed_files).find("以及另外"), std::string::npos);
    dismiss_boxes();
    // after blocks the thread for 300 ms, and update then runs any pending poll. That poll must
    // not show the summary again.
    tcl().call("after", 300);
    tcl().call("update");
    EXPECT_FALSE(last_box().has_value());
}

TEST_F(WindowTest, EveryFileFailedIsSaidInTheTitleAndShortTextsUseTksBox) {
    build();
    ProgressMessage last;
    last.status = "处理完成";
    last.start_state = ButtonState::Normal;
    last.stop_state = ButtonState::Disabled;
    last.failed_files = {{"/in/a.wav", "a.wav", "找不到 ffmpeg"}, {"/in/b.wav", "b.wav", "x"}};
    // The tally is two files with none done, and both failed. That gives the all-failed title and
    // no unfinished count. No line is over the limit, so Tk's box shows the text.
    last.tally = RunTally{2, 0};
    window().queue().put(last);
    ASSERT_TRUE(test::pump_until(tcl(), [&] { return last_box().has_value(); }));
    EXPECT_FALSE(last_box()->own);
    EXPECT_EQ(last_box()->title, "全部文件处理失败");
    EXPECT_EQ(
        last_box()->text,
        "共 2 个文件：完成 0 个，失败 2 个。\n处理失败的文件：\na.wav - 找不到 ffmpeg\nb.wav - x");
    // The status line keeps the worker's text.
    EXPECT_EQ(var(GUI::status_var), "处理完成");
}

// The window's own box: read-only text that wraps at blanks only, the same title, a button that
// speaks Chinese and closes it; modal while it is open.
TEST_F(WindowTest, OwnBoxForLongLinesWrapsAtBlanksAndCloses) {
    build();
    // 120 sevens form one word longer than the 76-column field, which the field has to break. The
    // hostile name in the title and the text must arrive as text.
    const std::string text = "第一行\n" + std::string(120, '7') + " " + HOSTILE_NAME;
    show_text_box(tcl(), ".", "warning", "标题 " + HOSTILE_NAME, text);
    tcl().call("update");
    EXPECT_EQ(tcl().call("wm", "title", TextBox::window), "标题 " + HOSTILE_NAME);
    EXPECT_EQ(tcl().call(TextBox::text, "get", "1.0", "end-1c"), text);
    EXPECT_EQ(tcl().call(TextBox::text, "cget", "-wrap"), "word");
    EXPECT_EQ(tcl().call(TextBox::text, "cget", "-state"), "disabled");
    EXPECT_EQ(tcl().call(TextBox::ok_button, "cget", "-text"), "确定");
    EXPECT_EQ(tcl().call("grab", "current"), TextBox::window);
    EXPECT_EQ(tcl().call("wm", "transient", TextBox::window), ".");
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");
    // Typing into it changes nothing.
    tcl().call(TextBox::text, "insert", "end", "typed");
    EXPECT_EQ(tcl().call(TextBox::text, "get", "1.0", "end-1c"), text);

    // The limit is 44 columns, with wide characters counting two.
    EXPECT_TRUE(has_long_line(text));
    EXPECT_FALSE(
        has_long_line("共 3 个文件：完成 0 个，失败 3 个。\nempty.wav - ffprobe 返回非零"));
    // Twenty-three Chinese characters are as wide as forty-six letters.
    EXPECT_TRUE(has_long_line("参数“最小静音时长(毫秒)”不是有效的整数：4OO4OO"));

    // The button's command destroys the box, and that also releases its grab.
    tcl().call(TextBox::ok_button, "invoke");
    EXPECT_EQ(tcl().call("winfo", "exists", TextBox::window), "0");
    EXPECT_EQ(tcl().call("grab", "current"), "");
}

class RunTest : public WindowTest {
  protected:
    void SetUp() override {
        // Skipping is decided before the base SetUp, so a skipped test creates no configuration
        // folder. The log variable points the window's message log into the test folder.
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        WindowTest::SetUp();
        // What the window showed, for the report when a run goes wrong.
        log_path_ = join_path(dir(), "messages.log");
        log_env_ = std::make_unique<test::ScopedEnv>(MESSAGE_LOG_VARIABLE, log_path_);
    }
    void TearDown() override {
        // The report is printed before the base TearDown because it reads the window's status and
        // output folder. The log variable is restored last.
        if (HasFailure()) {
            std::cerr << "last status: " << var(GUI::status_var) << report();
        }
        WindowTest::TearDown();
        log_env_.reset();
    }
    // The messages the window applied and the output folder's files, shown when a test failed.
    std::string report() {
        // read_file gives no value when nothing was ever logged; the report then shows "(none)".
        std::string text = "\nmessages:\n" + read_file(log_path_).value_or("(none)\n");
        const std::string out = window().output_dir();
        text += "output folder " + out + ":\n";
        if (is_directory(out)) {
            for (const std::string& entry : test::listing(out)) {
                text += "  " + entry + "\n";
            }
        }
        return text;
    }
    bool run_to(const std::string& status) {
        // Waits for an exact status text, so a run that ends with a different status makes this
        // return false.
        return test::pump_until(tcl(), [&] { return var(GUI::status_var) == status; });
    }

    std::string log_path_;
    std::unique_ptr<test::ScopedEnv> log_env_;
    // Files of three stretches of tone between silences, in a folder with a hostile name.
    std::vector<std::string> make_inputs(int count) {
        // The folder and the first file both carry the hostile name, so every path the run derives
        // from them tests quoting. Each file is 4 s long: tone, silence, tone, silence, tone, 0.8
        // s each.
        const std::string folder = join_path(dir(), "in " + HOSTILE_NAME);
        fs::create_directories(to_path(folder));
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            std::string path =
                join_path(folder, (i == 0 ? HOSTILE_NAME : "file" + std::to_string(i)) + ".wav");
            test::make_audio(path, {test::tone(0.8), test::silence(0.8), test::tone(0.8),
                                    test::silence(0.8), test::tone(0.8)});
            files.push_back(path);
        }
        return files;
    }
};

TEST_F(RunTest, FullRunOfTwoFiles) {
    build();
    std::vector<std::string> files = make_inputs(2);
    test::drop_files(tcl(), GUI::file_listbox, files);
    ASSERT_EQ(window().media_files(), files);
    const std::string output = window().output_dir();

    // Pressing start changes the buttons, the status and the bar at once, and the split mode is
    // already stored when invoke returns.
    tcl().call(GUI::start_button, "invoke");
    EXPECT_TRUE(window().processing_thread().has_value());
    EXPECT_EQ(state(GUI::start_button), "disabled");
    EXPECT_EQ(state(GUI::stop_button), "normal");
    EXPECT_EQ(var(GUI::status_var), "正在处理...");
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 0.0);
    EXPECT_EQ(load_cfg()["split_mode"], "静音检测");

    std::vector<std::string> statuses;
    // Collects each distinct status seen while pumping. At least the start text and the end text
    // must have been shown.
    ASSERT_TRUE(test::pump_until(tcl(), [&] {
        std::string status = var(GUI::status_var);
        if (statuses.empty() || statuses.back() != status) {
            statuses.push_back(status);
        }
        return status == "处理完成";
    }));
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(state(GUI::stop_button), "disabled");
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 100.0);
    EXPECT_GE(statuses.size(), 2u);
    // Nothing failed: no box.
    EXPECT_TRUE(test::recorded_boxes(tcl()).empty());

    for (const std::string& file : files) {
        std::string stem = path_basename(file);
        // Strips the 4-character ".wav" to get the file's own output folder.
        stem = stem.substr(0, stem.size() - 4);
        const std::string clips = join_path(output, stem);
        EXPECT_TRUE(fs::exists(to_path(join_path(clips, "chunk_00001.wav")))) << clips;
        EXPECT_TRUE(fs::exists(to_path(join_path(clips, "segments_meta.json")))) << clips;
    }
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");
}

TEST_F(RunTest, ClipLengthRowFilledCutsTheRunsClips) {
    build();
    const std::string folder = join_path(dir(), "lengths");
    fs::create_directories(to_path(folder));
    // A 6 s stretch that turns quieter at 3.4-3.8 s, then a 0.4 s cough.
    const std::string file = join_path(folder, "长 录音.wav");
    // Worked timeline: tone to 3.4 s, quieter tone to 3.8 s, tone to 6.0 s, silence to 6.6 s, the
    // cough to 7.0 s, then silence to 9.0 s. With a minimum of 1 s and a maximum of 4 s, the first
    // clip must end inside the quieter part.
    test::make_audio(file, {test::tone(3.4), test::tone(0.4, -15.0), test::tone(2.2),
                            test::silence(0.6), test::tone(0.4), test::silence(2.0)});
    test::drop_files(tcl(), GUI::file_listbox, {file});
    for (const auto& [entry, text] :
         {std::pair{ClipLengthRow::min_entry, "1"}, std::pair{ClipLengthRow::max_entry, "4"}}) {
        tcl().call(entry, "delete", 0, "end");
        tcl().call(entry, "insert", 0, text);
    }
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    const auto meta = nlohmann::json::parse(
        read_file(join_path(window().output_dir(), "长 录音/segments_meta.json")).value_or("[]"));
    // Cut in the quiet part; the cough joins the piece before it (4.0 s at most).
    ASSERT_EQ(meta.size(), 2u) << meta.dump();
    EXPECT_GT(meta[0]["end"].get<double>(), 3.4);
    EXPECT_LT(meta[0]["end"].get<double>(), 3.8);
    EXPECT_EQ(meta[1]["start"], meta[0]["end"]);
    // About 7.12 s: the cough ends at 7.0 s, plus the 120 ms of kept silence the fields start
    // with.
    EXPECT_NEAR(meta[1]["end"].get<double>(), 7.12, 0.05);
}

TEST_F(RunTest, FailedFilesAreListedInOneBoxWhenTheRunEnds) {
    build();
    std::vector<std::string> files = make_inputs(3);
    const std::string folder = path_dirname(files[0]);
    auto broken = [&](const std::string& name, const std::string& content) {
        const std::string path = join_path(folder, name);
        std::ofstream(to_path(path), std::ios::binary) << content;
        return path;
    };
    // Three failing files among good ones, the first with a hostile name.
    const std::vector<std::string> mixed{broken(HOSTILE_NAME + ".mp3", "no audio here"),
                                         files[0],
                                         broken("empty.wav", ""),
                                         files[1],
                                         files[2],
                                         broken("text.mp3", "plain text\n")};
    // Six files, three of them broken. Two header lines plus a reason line and a hint line per
    // failure make 8 lines.
    select_files(mixed);
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    ASSERT_TRUE(test::pump_until(tcl(), [&] { return last_box().has_value(); }));
    // Either kind of box may show the summary, so the own box is added to Tk's recorded ones and
    // the total must be one.
    EXPECT_EQ(test::recorded_boxes(tcl()).size() + (last_box()->own ? 1 : 0), 1u);
    EXPECT_EQ(last_box()->title, "部分文件处理失败");
    const std::vector<std::string> lines = tcl().call_list("split", last_box()->text, "\n");
    ASSERT_EQ(lines.size(), 8u) << last_box()->text;
    EXPECT_EQ(lines[0], "共 6 个文件：完成 3 个，失败 3 个。");
    EXPECT_EQ(lines[1], "处理失败的文件：");
    const std::vector<std::string> names{HOSTILE_NAME + ".mp3", "empty.wav", "text.mp3"};
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string head = names[k] + " - ";
        EXPECT_EQ(lines[2 * k + 2].rfind(head, 0), 0u) << lines[2 * k + 2];
        EXPECT_GT(lines[2 * k + 2].size(), head.size())
            << "a reason is shown: " << lines[2 * k + 2];
        EXPECT_EQ(lines[2 * k + 3], "    提示：文件为空或不是可识别的音频/视频");
    }
    // The good files were cut (the broken file of the same base name took its folder first);
    // the status line kept its text.
    for (const std::string& stem :
         std::vector<std::string>{HOSTILE_NAME + "_2", "file1", "file2"}) {
        EXPECT_TRUE(
            path_exists(join_path(join_path(window().output_dir(), stem), "segments_meta.json")))
            << stem;
    }
    EXPECT_EQ(var(GUI::status_var), "处理完成");
    EXPECT_EQ(tcl().call("info", "exists", "::y"), "0");
    // The message log, which the wine test reads for failures, records both.
    const std::string log = read_file(log_path_).value_or("");
    EXPECT_NE(log.find("] box 部分文件处理失败: 共 6 个文件：完成 3 个，失败 3 个。"),
              std::string::npos)
        << log;
    // Each failure is also logged as a status line naming the file.
    EXPECT_NE(log.find(" status=处理失败: empty.wav - "), std::string::npos) << log;
}

// A failed file leaves no folder of its own behind; folders that were there before the run stay
// as they were, and an output folder that the run made and that stays empty goes too.
TEST_F(RunTest, FailedFilesLeaveNoFolderWhileFoldersThatExistedStay) {
    build();
    const std::string good = make_inputs(1)[0];
    const std::string folder = path_dirname(good);
    auto broken = [&](const std::string& name, const std::string& content) {
        const std::string path = join_path(folder, name);
        std::ofstream(to_path(path), std::ios::binary) << content;
        return path;
    };
    // The chosen output already holds kept/ with a file in it and an empty old/. The broken inputs
    // named kept and old would want those very folders.
    const std::string output = join_path(dir(), "out " + HOSTILE_NAME);
    fs::create_directories(to_path(join_path(output, "kept")));
    fs::create_directories(to_path(join_path(output, "old")));
    std::ofstream(to_path(join_path(join_path(output, "kept"), "note.txt"))) << "mine";
    test::set_directory_answer(tcl(), output);
    tcl().call(GUI::browse_button, "invoke");
    select_files(
        {broken("empty.wav", ""), broken("old.wav", "plain text\n"), broken("kept.wav", ""), good});
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    std::string stem = path_basename(good);
    stem = stem.substr(0, stem.size() - 4);
    // empty.wav failed and left no folder. old stays, still empty, and kept keeps its note. Only
    // the good file's folder holds output.
    EXPECT_FALSE(path_exists(join_path(output, "empty"))) << report();
    EXPECT_TRUE(is_directory(join_path(output, "old"))) << report();
    EXPECT_TRUE(fs::is_empty(to_path(join_path(output, "old"))));
    EXPECT_EQ(read_file(join_path(join_path(output, "kept"), "note.txt")), "mine");
    EXPECT_TRUE(path_exists(join_path(join_path(output, stem), "segments_meta.json"))) << report();
}

// Only broken files, into the default output folder, which the run makes: nothing stays.
TEST_F(RunTest, AnOutputFolderTheRunMadeGoesWhenEveryFileFailed) {
    build();
    const std::string lone = join_path(dir(), "lone " + HOSTILE_NAME);
    fs::create_directories(to_path(lone));
    const std::string a = join_path(lone, "a.wav");
    std::ofstream(to_path(a), std::ios::binary) << "";
    select_files({a});
    const std::string made = join_path(lone, "分割输出");
    ASSERT_EQ(window().output_dir(), made);
    // The default folder does not exist before the run, so the run itself must create it. With no
    // clip written, it must remove it again.
    ASSERT_FALSE(path_exists(made));
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    EXPECT_FALSE(path_exists(made)) << report();
    // Only the input remains in its folder.
    EXPECT_EQ(test::listing(lone), (std::vector<std::string>{"a.wav"}));
}

// The failures a user meets most, each in a run of its own, with the hint the box adds after
// the reason.
TEST_F(RunTest, FailureBoxAddsAHintForCommonCauses) {
    SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
    const test::FakeDoubaoService service = *test::fake_doubao_service();
    build();
    const std::string audio = make_inputs(1)[0];
    const std::string folder = path_dirname(audio);
    const std::string rejected_body =
        R"({"header":{"code":45000010,"message":"Invalid X-Api-Key or X-Api-Access-Key"}})";
    auto http_error = [&](int status) {
        return nlohmann::ordered_json{
            {"status", status}, {"body", rejected_body}, {"content_type", "application/json"}};
    };
    struct Case {
        std::string name;
        std::optional<std::string> content;  // of the file to split; none: the generated audio
        std::optional<nlohmann::ordered_json> reply;  // recognition mode when set
        std::string host;                             // instead of the service's
        bool unknown_ca = false;
        std::string reason;  // how the reason starts
        std::string hint;
    };
    const std::string file_hint = "文件为空或不是可识别的音频/视频";
    const std::string token_hint = "请检查 APP ID 与 Access Token";
    const std::vector<Case> cases{
        {"empty file", "", std::nullopt, "", false, "ffprobe 返回非零", file_hint},
        {"text as .wav", "plain text\n", std::nullopt, "", false, "ffprobe 返回非零", file_hint},
        {"401", std::nullopt, http_error(401), "", false,
         "豆包语音识别失败 HTTP 401：" + rejected_body, token_hint},
        {"403", std::nullopt, http_error(403), "", false,
         "豆包语音识别失败 HTTP 403：" + rejected_body, token_hint},
        {"connection refused", std::nullopt, test::json_reply({}), "localhost:1", false,
         "网络请求失败：", "请检查网络连接或代理设置"},
        {"unknown CA", std::nullopt, test::json_reply({}), "", true, "", "服务器证书无法验证"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is one run of one file: either the generated audio, or broken.wav rewritten
        // with the case's content.
        std::string file = audio;
        if (c.content) {
            file = join_path(folder, "broken.wav");
            std::ofstream(to_path(file), std::ios::binary | std::ios::trunc) << *c.content;
        }
        const std::string key = test::unique_app_key("hint");
        // Only recognition cases script a reply. Each uses a key of its own, so replies scripted
        // for earlier cases are never consumed.
        if (c.reply) {
            service.script(key, {*c.reply});
        }
        save_cfg({{"doubao_app_id", key}, {"doubao_access_token", "hint-token"}});
        tcl().set_var(GUI::split_mode, c.reply ? RECOGNITION_MODE : SILENCE_MODE);
        // Scoped to each loop pass. The unknown-CA case trusts a different CA file, and the host
        // is the fake service's unless the case names one, such as localhost:1.
        const test::UsingFakeDoubao using_service(
            service, c.unknown_ca ? std::optional(service.other_ca_file()) : std::nullopt);
        const test::ScopedEnv host("SONORIVE_DOUBAO_HOST",
                                   c.host.empty() ? service.host() : c.host);
        select_files({file});
        tcl().call(GUI::start_button, "invoke");
        ASSERT_TRUE(run_to("处理完成"));
        ASSERT_TRUE(test::pump_until(tcl(), [&] { return last_box().has_value(); }));
        const Box box = *last_box();
        EXPECT_EQ(box.title, "全部文件处理失败");
        const std::vector<std::string> lines = tcl().call_list("split", box.text, "\n");
        // Four lines: the tally, the heading, the reason and the hint. An empty reason matches any
        // reason.
        ASSERT_EQ(lines.size(), 4u) << box.text;
        EXPECT_EQ(lines[0], "共 1 个文件：完成 0 个，失败 1 个。");
        const std::string head = path_basename(file) + " - " + c.reason;
        EXPECT_EQ(lines[2].rfind(head, 0), 0u) << lines[2];
        EXPECT_EQ(lines[3], "    提示：" + c.hint);
        // Closing the boxes lets the next case's box be told apart from this one.
        dismiss_boxes();
    }
}

TEST_F(RunTest, SpeakerOptionSortsTheClipsIntoOneFolderPerVoice) {
    build();
    // The grouping's temporary folder goes where the test can see that nothing stays.
    const std::string temp = test::fresh_dir("window-temp");
    const test::ScopedEnv tmpdir("TMPDIR", temp);
    const test::ScopedEnv tmp("TMP", temp);
    const test::ScopedEnv temp_env("TEMP", temp);
    const std::string file = join_path(dir(), "两个声音.mp3");
    // Eight clips with alternating voices. The expected names use "0000" plus the clip number,
    // which holds for clips 1 to 8, and are sorted to match the listing's order.
    test::make_audio(file, test::alternating_voices(8));
    select_files({file});
    tcl().call(".main.params.speaker", "invoke");
    EXPECT_EQ(var(GUI::split_by_speaker), "1");

    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));

    // Low voice first: odd clips in speaker_01, even ones in speaker_02.
    std::vector<std::string> expected{"segments_meta.json", "speaker_01", "speaker_02"};
    for (int i = 1; i <= 8; ++i) {
        expected.push_back(std::string(i % 2 == 1 ? "speaker_01" : "speaker_02") + "/chunk_0000" +
                           std::to_string(i) + ".mp3");
    }
    std::sort(expected.begin(), expected.end());
    const std::string folder = join_path(window().output_dir(), "两个声音");
    EXPECT_EQ(test::listing(folder), expected);
    const std::string meta = read_file(join_path(folder, "segments_meta.json")).value_or("");
    EXPECT_NE(meta.find("\"speaker\": 2"), std::string::npos);
    // The grouping left nothing in the temporary folder.
    EXPECT_TRUE(test::listing(temp).empty());
    // Grouping leaves the bar where the analysis left it: its messages carry no progress.
    const std::string log = read_file(log_path_).value_or("");
    const size_t grouping = log.find("status=正在按音色分组");
    ASSERT_NE(grouping, std::string::npos) << log;
    const std::string line = log.substr(grouping, log.find('\n', grouping) - grouping);
    EXPECT_EQ(line.find("progress="), std::string::npos) << line;
}

TEST_F(RunTest, StopDuringARun) {
    build();
    std::vector<std::string> files = make_inputs(3);
    select_files(files);
    tcl().call(GUI::start_button, "invoke");
    // Stop is pressed right after start, before any events are pumped. The status says it is
    // stopping at once, and the flag is set.
    tcl().call(GUI::stop_button, "invoke");
    EXPECT_EQ(var(GUI::status_var), "正在停止...");
    EXPECT_TRUE(window().stop_event().is_set());
    ASSERT_TRUE(run_to("已停止"));
    EXPECT_EQ(state(GUI::start_button), "normal");
    EXPECT_EQ(state(GUI::stop_button), "disabled");
    // A stopped run still ends with the bar at 100.
    EXPECT_EQ(tcl().get_double_var(GUI::progress_var), 100.0);

    // The next start clears the flag and runs to the end.
    tcl().call(GUI::start_button, "invoke");
    // Starting again clears the stop flag before the new run begins.
    EXPECT_FALSE(window().stop_event().is_set());
    ASSERT_TRUE(run_to("处理完成"));
}

TEST_F(RunTest, RecognitionRunWritesTheTextsIntoTheDescription) {
    SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
    const test::FakeDoubaoService service = *test::fake_doubao_service();
    const test::UsingFakeDoubao using_service(service);
    const std::string key = test::unique_app_key("window");
    // Two replies are scripted for the key, matching the two requests the run sends. The second
    // reply carries two utterances, whose texts become the clips' texts.
    service.script(
        key,
        {test::json_reply(nlohmann::ordered_json::object()),
         test::json_reply({{"result",
                            {{"utterances",
                              {{{"start_time", 100}, {"end_time", 700}, {"text", "一"}},
                               {{"start_time", 1700}, {"end_time", 2300}, {"text", "二"}}}}}}})});
    // The configuration is written before build(), so the window starts in recognition mode with
    // the fake service's key.
    save_cfg({{"split_mode", RECOGNITION_MODE},
              {"doubao_app_id", key},
              {"doubao_access_token", "window-token"},
              {"doubao_service_mode", "标准版"}});
    build();
    ASSERT_EQ(var(GUI::split_mode), RECOGNITION_MODE);
    std::vector<std::string> files = make_inputs(1);
    test::drop_files(tcl(), GUI::file_listbox, files);
    const std::string output = window().output_dir();
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    // The input's stem is the hostile name, so its clips' folder carries that name.
    const auto meta = nlohmann::ordered_json::parse(
        *read_file(join_path(join_path(output, HOSTILE_NAME), "segments_meta.json")));
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta[0]["text"], "一");
    EXPECT_EQ(meta[1]["text"], "二");
    EXPECT_EQ(meta[1]["split_mode"], RECOGNITION_MODE);
    EXPECT_EQ(service.requests(key).size(), 2u);
    // The token went out in its header only: no file of the run or of the settings holds it.
    for (const auto& entry : fs::recursive_directory_iterator(to_path(dir()))) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(from_path(entry.path())).value_or("").find("window-token"),
                      std::string::npos)
                << from_path(entry.path());
        }
    }
}

TEST_F(WindowTest, SettingsDialogIsModalAndOneAtATime) {
    build();
    tcl().call(GUI::doubao_button, "invoke");
    DoubaoConfigDialog* dialog = window().doubao_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(tcl().call("winfo", "toplevel", dialog->window()), dialog->window());
    EXPECT_EQ(tcl().call("wm", "transient", dialog->window()), ".");
    EXPECT_EQ(tcl().call("grab", "current"), dialog->window());
    // Cancel closes the dialog, and the window forgets both the dialog and the grab.
    tcl().call(dialog->cancel_button(), "invoke");
    EXPECT_EQ(window().doubao_dialog(), nullptr);
    EXPECT_EQ(tcl().call("grab", "current"), "");

    save_cfg({{"doubao_app_id", "app"}, {"doubao_access_token", "secret"}});
    tcl().call(GUI::doubao_button, "invoke");
    dialog = window().doubao_dialog();
    ASSERT_NE(dialog, nullptr);
    // The stored token is never shown: the field's variable holds a mask instead.
    EXPECT_EQ(tcl().get_var(dialog->variable("doubao_access_token")), "******");
}

TEST_F(WindowTest, OutputOptionsStartOffAndTheDialogSetsThemForTheWorker) {
    build();
    using Rows = OutputFormatRows;
    EXPECT_EQ(var(Rows::summary_var), "片段：原格式（流复制）；导出：无");
    SettingsSnapshot s = window().current_settings();
    EXPECT_EQ(s.clip_format, "copy");
    EXPECT_FALSE(s.exports.any());
    EXPECT_EQ(tcl().call("winfo", "ismapped", Rows::summary_label), "1");

    tcl().call(Rows::open_button, "invoke");
    tcl().call("update");
    ASSERT_EQ(tcl().call("winfo", "ismapped", Rows::dialog), "1");
    // Rate and down-mix are WAV's own.
    EXPECT_EQ(tcl().call(Rows::rate_combo, "cget", "-state"), "disabled");
    EXPECT_EQ(tcl().call(Rows::mono_check, "cget", "-state"), "disabled");
    // Choosing WAV enables the rate combobox; readonly is its usable state.
    tcl().call(Rows::format_combo, "set", Rows::WAV_TEXT);
    EXPECT_EQ(tcl().call(Rows::rate_combo, "cget", "-state"), "readonly");
    tcl().call(Rows::rate_combo, "set", "22050");
    tcl().call(Rows::mono_check, "invoke");
    tcl().call(Rows::list_check, "invoke");
    tcl().call(Rows::lab_check, "invoke");
    s = window().current_settings();
    EXPECT_EQ(s.clip_format, "wav");
    EXPECT_EQ(s.wav_sample_rate, 22050);
    EXPECT_TRUE(s.wav_mono);
    // The list and lab checks fill ExportSet's first and fourth members.
    EXPECT_EQ(s.exports, (ExportSet{true, false, false, true}));
    EXPECT_EQ(var(Rows::summary_var), "片段：WAV，22050 Hz，单声道；导出：列表 .list、文本 .lab");

    tcl().call(Rows::ok_button, "invoke");
    EXPECT_EQ(tcl().call("winfo", "exists", Rows::dialog), "0");
    // Opened again, it shows what was chosen.
    tcl().call(Rows::open_button, "invoke");
    EXPECT_EQ(tcl().call(Rows::format_combo, "get"), Rows::WAV_TEXT);
    EXPECT_EQ(tcl().call(Rows::list_check, "instate", "selected"), "1");
}

TEST_F(WindowTest, OutputOptionsStartAsTheConfigurationRemembersThem) {
    ConfigObject cfg = load_cfg();
    // The unknown member is saved together with the output options, and the window must still read
    // the options.
    cfg["future_member"] = "kept";
    cfg[CFG_CLIP_FORMAT] = "wav";
    cfg[CFG_WAV_SAMPLE_RATE] = 16000;
    cfg[CFG_WAV_MONO] = true;
    cfg[CFG_EXPORTS] = "srt,csv";
    save_cfg(cfg);
    build();
    const SettingsSnapshot s = window().current_settings();
    EXPECT_EQ(s.clip_format, "wav");
    EXPECT_EQ(s.wav_sample_rate, 16000);
    EXPECT_TRUE(s.wav_mono);
    // srt and csv fill ExportSet's two middle members. The summary lists them in its own order.
    EXPECT_EQ(s.exports, (ExportSet{false, true, true, false}));
    EXPECT_EQ(var(OutputFormatRows::summary_var),
              "片段：WAV，16000 Hz，单声道；导出：CSV、字幕 .srt");
}

TEST_F(RunTest, ARunWithOutputOptionsWritesWavClipsAndListsAndRemembersTheChoices) {
    build();
    const std::vector<std::string> files = make_inputs(1);
    test::drop_files(tcl(), GUI::file_listbox, files);
    // Off: nothing but the split mode goes into the configuration.
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    // After a run with the options off, the configuration holds a single member: the split mode.
    EXPECT_EQ(load_cfg().size(), 1u) << load_cfg().dump();

    // The variables are set directly, without the dialog. The next run both uses and stores them.
    tcl().set_var(OutputFormatRows::format_var, OutputFormatRows::WAV_TEXT);
    tcl().set_var(OutputFormatRows::rate_var, "16000");
    tcl().set_var(OutputFormatRows::srt_var, 1);
    tcl().set_var(OutputFormatRows::csv_var, 1);
    tcl().call(GUI::start_button, "invoke");
    ASSERT_TRUE(run_to("处理完成"));
    const ConfigObject cfg = load_cfg();
    EXPECT_EQ(cfg[CFG_CLIP_FORMAT], "wav");
    EXPECT_EQ(cfg[CFG_WAV_SAMPLE_RATE], 16000);
    // Stored as "csv,srt" although srt was set first. Mono is off and is left out.
    EXPECT_EQ(cfg[CFG_EXPORTS], "csv,srt");
    EXPECT_FALSE(cfg.contains(CFG_WAV_MONO));

    const std::string out = window().output_dir();
    const std::string base = HOSTILE_NAME;
    const auto names = test::listing(out);
    // Clips are WAV files in the input's own folder, the subtitle file is named after the input,
    // and the CSV sits at the output folder's root.
    for (const std::string& name : {base + "/chunk_00001.wav", base + "/chunk_00003.wav",
                                    base + "/" + base + ".srt", std::string("clips.csv")}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // The sources are WAV at 44.1 kHz too: the rate tells the decoded clips from copied ones.
    const auto clip = read_file(join_path(out, base + "/chunk_00001.wav"));
    ASSERT_TRUE(clip);
    const auto header = read_wav_header(*clip);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sample_rate, 16000);
    const auto csv = read_file(join_path(out, "clips.csv"));
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->rfind("\xEF\xBB\xBFsource,clip,", 0), 0u);
}

}  // namespace
}  // namespace sonorive
