/*
 * The main window builds the Tk widget tree, binds toolkit variables to its entries and keeps a
 * mutex-guarded SettingsSnapshot in a Shared object, which write traces refresh whenever a watched
 * variable changes. Buttons reach the C++ methods through Tcl commands that the constructor
 * registers and the destructor deletes. start_processing checks the inputs, saves the chosen
 * options and runs process_media_files on a detached thread. That thread reads settings only
 * through the shared snapshot and posts ProgressMessages to the shared queue. process_queue runs
 * on a Tk timer on the UI thread, drains that queue, applies each message and shows the failures
 * collected in each drain.
 */
#include "app/main_window.h"

#include <algorithm>
#include <exception>

#include "app/clip_length_row.h"
#include "app/dnd_hint.h"
#include "app/output_format_rows.h"
#include "batch/output_choices.h"
#include "batch/parameter_check.h"
#include "batch/presets.h"
#include "batch/worker.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "intake/intake.h"
#include "media/ff_locate.h"
#include "ui/drop_text.h"
#include "ui/native_drop.h"
#include "ui/text_box.h"

namespace sonorive {

namespace {

// This name is both the first entry of presets(), which has no values, and the value that
// _mark_custom writes into preset_var.
constexpr const char* CUSTOM_PRESET = "自定义";
// create_widgets polls first after 100 ms; after that each poll schedules the next one 120 ms
// later.
constexpr int FIRST_POLL_MS = 100;
constexpr int POLL_INTERVAL_MS = 120;

// Filter rows of the file dialogs: a label and its patterns separated by semicolons. Tk takes
// the patterns as a list, so they are split before they reach it.
std::vector<std::string> dialog_filetypes(const TclInterp& tcl) {
    // Each row lists its patterns in a single string, and the loop below splits it at ';'.
    static const std::vector<std::pair<std::string, std::string>> rows{
        {"音频/视频文件",
         "*.wav;*.mp3;*.ogg;*.flac;*.m4a;*.aac;*.mp4;*.avi;*.mov;*.mkv;*.ts;*.m4v;*.webm"},
        {"音频文件", "*.wav;*.mp3;*.ogg;*.flac;*.m4a;*.aac"},
        {"视频文件", "*.mp4;*.avi;*.mov;*.mkv;*.ts;*.m4v;*.webm"},
    };
    std::vector<std::string> filetypes;
    for (const auto& [label, patterns] : rows) {
        std::vector<std::string> globs;
        size_t begin = 0;
        // The test uses <= so that the text after the last ';' is also taken. For "*.wav;*.mp3":
        // begin 0 finds end 5 and takes "*.wav"; begin 6 finds npos, so end is 11 and "*.mp3" is
        // taken; begin 12 then exceeds 11 and the loop stops. A trailing ';' would add one empty
        // glob.
        while (begin <= patterns.size()) {
            size_t end = patterns.find(';', begin);
            if (end == std::string::npos) {
                end = patterns.size();
            }
            globs.push_back(patterns.substr(begin, end - begin));
            begin = end + 1;
        }
        // Each row becomes a two-element Tcl list, the label followed by the list of globs. This
        // is the row form that -filetypes reads.
        filetypes.push_back(tcl.join_list({label, tcl.join_list(globs)}));
    }
    return filetypes;
}

}  // namespace

// The text of this row is shown in the file list in place of drag support when the root reports no
// drop capability.
std::string _dnd_hint_row() {
    return std::string("（提示：若要拖拽，请安装 ") + dnd_package_name() + "：" +
           dnd_install_command() + "）";
}

const std::vector<PresetChoice>& AudioVideoSplitterGUI::presets() {
    // The table is built once, on the first call. Every preset keeps its values in the order
    // min_silence_len, silence_thresh, keep_silence, which is the order _on_preset_change reads
    // back by index.
    static const std::vector<PresetChoice> table = [] {
        std::vector<PresetChoice> choices{{CUSTOM_PRESET, std::nullopt}};
        for (const SilencePreset& p : silence_presets()) {
            choices.push_back(
                {p.name, std::array<int, 3>{p.min_silence_len, p.silence_thresh, p.keep_silence}});
        }
        return choices;
    }();
    return table;
}

AudioVideoSplitterGUI::AudioVideoSplitterGUI(TkRoot& root)
    : root_(root), tcl_(*root.tcl), shared_(std::make_shared<Shared>()) {
    tcl_.call("wm", "title", ".", "Sonorive");
    tcl_.call("wm", "geometry", ".", "820x890");
    tcl_.call("wm", "resizable", ".", 1, 1);

    // The configuration is loaded first because the starting split mode and
    // OutputFormatRows::init_vars both read it.
    cfg_ = load_cfg();

    // These variables are written before any trace exists, so these first writes call neither
    // refresh_settings nor _mark_custom.
    tcl_.set_var(min_silence_len, 400);
    tcl_.set_var(silence_thresh, -40);
    tcl_.set_var(keep_silence, 120);
    tcl_.set_var(include_video, 1);
    tcl_.set_var(split_by_speaker, 0);
    // The split mode stored by the last run is used if present, and silence mode otherwise.
    tcl_.set_var(split_mode, cfg_text(cfg_, "split_mode").value_or(SILENCE_MODE));
    tcl_.set_var(preset_var, CUSTOM_PRESET);
    tcl_.set_var(output_path_var, "");
    tcl_.set_var(status_var, "就绪");
    tcl_.set_var(progress_var, 0.0);
    ClipLengthRow::init_vars(tcl_);
    OutputFormatRows::init_vars(tcl_, cfg_);

    for (const char* var :
         {min_silence_len, silence_thresh, keep_silence, split_mode, split_by_speaker}) {
        traces_.push_back(tcl_.trace_writes(var, "", [this] { refresh_settings(); }));
    }
    // The three silence variables get a second trace, so that typing into them by hand switches
    // the preset box to the custom choice.
    for (const char* var : {min_silence_len, silence_thresh, keep_silence}) {
        traces_.push_back(tcl_.trace_writes(var, "", [this] { _mark_custom(); }));
    }
    for (const char* var : ClipLengthRow::vars) {
        traces_.push_back(tcl_.trace_writes(var, "", [this] { refresh_settings(); }));
    }
    for (const char* var : OutputFormatRows::vars) {
        // Writes to the output-format variables both refresh the snapshot and let
        // OutputFormatRows::update adjust its rows.
        traces_.push_back(tcl_.trace_writes(var, "", [this] {
            refresh_settings();
            OutputFormatRows::update(tcl_);
        }));
    }

    command("::sonorive::select_single_file", &AudioVideoSplitterGUI::select_single_file);
    command("::sonorive::select_multiple_files", &AudioVideoSplitterGUI::select_multiple_files);
    command("::sonorive::clear_files", &AudioVideoSplitterGUI::clear_files);
    command("::sonorive::select_output_dir", &AudioVideoSplitterGUI::select_output_dir);
    command("::sonorive::open_doubao_config", &AudioVideoSplitterGUI::open_doubao_config);
    command("::sonorive::_on_preset_change", &AudioVideoSplitterGUI::_on_preset_change);
    command("::sonorive::start_processing", &AudioVideoSplitterGUI::start_processing);
    command("::sonorive::stop_processing", &AudioVideoSplitterGUI::stop_processing);
    // This command is created directly rather than through command() because it needs its first
    // argument (the %D payload) and returns its result to tkdnd.
    tcl_.create_command(
        "::sonorive::on_drop_files", TclCommandFn([this](const TclArgs& args) {
            // tkdnd on X11 hands Chinese names over as Latin-1 look-alikes.
            return on_drop_files(_repair_dropped_text(args.empty() ? std::string() : args[0]));
        }));
    // The name is recorded so that the destructor deletes it like the others.
    commands_.push_back("::sonorive::on_drop_files");

    create_widgets();
    refresh_settings();
}

// Every callback registered here captures `this`, so each one is undone before the object goes
// away. This covers the drop handler, the dialogs, the pending poll timer, the traces and the
// commands. A timer left behind would otherwise call process_queue on a destroyed window.
AudioVideoSplitterGUI::~AudioVideoSplitterGUI() {
    native_drop_.reset();
    dialogs_.clear();
    if (poll_timer_) {
        tcl_.cancel(*poll_timer_);
    }
    for (TclInterp::TraceId id : traces_) {
        tcl_.remove_trace(id);
    }
    for (const std::string& name : commands_) {
        tcl_.delete_command(name);
    }
}

void AudioVideoSplitterGUI::command(const char* name, void (AudioVideoSplitterGUI::*method)()) {
    // Any Tcl arguments are ignored, and the method's result is not passed back to Tcl.
    tcl_.create_command(name, [this, method](const TclArgs&) { (this->*method)(); });
    commands_.emplace_back(name);
}

void AudioVideoSplitterGUI::create_widgets() {
    TclInterp& t = tcl_;

    t.call("ttk::frame", ".main", "-padding", 16);
    t.call("pack", ".main", "-fill", "both", "-expand", 1);

    t.call("ttk::label", ".main.note", "-text",
           "说明：支持 FFmpeg 静音分割 / 豆包语音识别分割；无重编码切片；支持拖拽；默认输出目录自动"
           "生成。");
    t.call("pack", ".main.note", "-fill", "x", "-pady", "0 8");

    // File box.
    t.call("ttk::labelframe", ".main.files", "-text", "文件显示区（可拖入文件或文件夹）",
           "-padding", 10);
    t.call("pack", ".main.files", "-fill", "both", "-expand", 1, "-pady", 5);
    t.call("ttk::frame", ".main.files.buttons");
    t.call("pack", ".main.files.buttons", "-fill", "x", "-pady", "0 6");
    t.call("ttk::button", single_file_button, "-text", "选择单个文件", "-command",
           "::sonorive::select_single_file");
    t.call("ttk::button", multiple_files_button, "-text", "选择多个文件", "-command",
           "::sonorive::select_multiple_files");
    t.call("ttk::button", clear_button, "-text", "清空", "-command", "::sonorive::clear_files");
    for (const char* button : {single_file_button, multiple_files_button, clear_button}) {
        t.call("pack", button, "-side", "left", "-padx", 5);
    }
    t.call("listbox", file_listbox, "-height", 8, "-selectmode", "extended");
    t.call("pack", file_listbox, "-fill", "both", "-expand", 1, "-pady", 6);
    register_drop_target();

    // Output box.
    t.call("ttk::labelframe", ".main.output", "-text", "输出目录", "-padding", 10);
    t.call("pack", ".main.output", "-fill", "x", "-pady", 5);
    t.call("ttk::entry", output_entry, "-textvariable", output_path_var, "-width", 60);
    t.call("pack", output_entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 5);
    t.call("ttk::button", browse_button, "-text", "浏览...", "-command",
           "::sonorive::select_output_dir");
    t.call("pack", browse_button, "-side", "left", "-padx", 5);
    // OutputFormatRows::create returns the name of a Tcl command it made, which is kept for
    // deletion.
    commands_.push_back(OutputFormatRows::create(t, output_entry));

    // Parameter box.
    const std::string params = ".main.params";
    t.call("ttk::labelframe", params, "-text", "分割参数设置", "-padding", 10);
    t.call("pack", params, "-fill", "x", "-pady", 5);
    // The three helpers place widgets in the parameter grid. `cell` puts a widget in one cell
    // aligned west, `label` makes a text label in column 0, and `spanning` stretches a widget
    // across all three columns.
    auto cell = [&t](const std::string& widget, int row, int column) {
        t.call("grid", widget, "-row", row, "-column", column, "-sticky", "w", "-pady", 2);
    };
    auto label = [&t, &cell, &params](const char* name, const char* text, int row) {
        const std::string path = params + "." + name;
        t.call("ttk::label", path, "-text", text);
        cell(path, row, 0);
    };
    auto spanning = [&t](const std::string& widget, int row, const char* pady) {
        t.call("grid", widget, "-row", row, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady",
               pady);
    };

    label("mode_label", "分割方式:", 0);
    t.call("ttk::combobox", split_mode_combo, "-textvariable", split_mode, "-state", "readonly",
           "-values", std::vector<std::string>{SILENCE_MODE, RECOGNITION_MODE}, "-width", 24);
    cell(split_mode_combo, 0, 1);
    t.call("ttk::button", doubao_button, "-text", "豆包配置...", "-width", 14, "-command",
           "::sonorive::open_doubao_config");
    t.call("grid", doubao_button, "-row", 0, "-column", 2, "-sticky", "w", "-pady", 2, "-padx",
           "8 0");

    label("min_label", "最小静音时长(毫秒):", 1);
    label("thresh_label", "静音阈值(分贝):", 2);
    label("keep_label", "保留静音时长(毫秒):", 3);
    // Each entry's path is its variable's name under params, and the entries take rows 1 to 3
    // beside the three labels above.
    int row = 1;
    for (const char* var : {min_silence_len, silence_thresh, keep_silence}) {
        const std::string entry = params + "." + var;
        t.call("ttk::entry", entry, "-textvariable", var, "-width", 10);
        cell(entry, row++, 1);
    }

    t.call("ttk::checkbutton", params + ".video", "-text",
           "处理视频文件（直接按人声切视频，-c copy 无重编码）", "-variable", include_video);
    spanning(params + ".video", 4, "4");
    t.call("ttk::checkbutton", params + ".speaker", "-text",
           "按音色分组（说话人分离：不同人输出到不同文件夹；速度更慢，实验功能）", "-variable",
           split_by_speaker);
    spanning(params + ".speaker", 5, "4");

    label("preset_label", "参数预设:", 6);
    std::vector<std::string> preset_names;
    for (const PresetChoice& preset : presets()) {
        preset_names.push_back(preset.name);
    }
    t.call("ttk::combobox", preset_combo, "-textvariable", preset_var, "-state", "readonly",
           "-values", preset_names, "-width", 24);
    cell(preset_combo, 6, 1);
    t.call("bind", preset_combo, "<<ComboboxSelected>>", "::sonorive::_on_preset_change");

    t.call("ttk::label", params + ".hint", "-foreground", "#666", "-text",
           "提示：选“豆包语音识别”后，将按豆包返回的人声段时间轴切分；上面的静音参数仅对“静音"
           "检测”模式生效。");
    spanning(params + ".hint", 7, "6 2");
    // Row 1 puts the length row in column 2 beside the silence entries, and its hints in rows 2
    // and 3 of that column.
    ClipLengthRow::create(t, params, 1);

    // Status box.
    t.call("ttk::labelframe", ".main.status", "-text", "处理状态", "-padding", 10);
    t.call("pack", ".main.status", "-fill", "x", "-pady", 5);
    t.call("ttk::label", status_label, "-textvariable", status_var);
    t.call("pack", status_label, "-anchor", "w");
    t.call("ttk::progressbar", progress_bar, "-orient", "horizontal", "-mode", "determinate",
           "-variable", progress_var, "-maximum", 100, "-length", 100);
    t.call("pack", progress_bar, "-fill", "x", "-pady", 6);

    // Button row.
    t.call("ttk::frame", ".main.run");
    t.call("pack", ".main.run", "-pady", 14);
    t.call("ttk::button", start_button, "-text", "开始分割", "-width", 16, "-command",
           "::sonorive::start_processing");
    t.call("pack", start_button, "-side", "left", "-padx", 12);
    t.call("ttk::button", stop_button, "-text", "停止", "-width", 16, "-state", "disabled",
           "-command", "::sonorive::stop_processing");
    t.call("pack", stop_button, "-side", "left", "-padx", 12);

    // Polling starts only after the widgets exist, because apply configures the start and stop
    // buttons.
    poll_timer_ = tcl_.schedule(FIRST_POLL_MS, [this] { process_queue(); });
}

void AudioVideoSplitterGUI::register_drop_target() {
    // Without drop capability the hint becomes the list's first row. update_file_listbox replaces
    // it on the first selection or clear.
    if (!root_.drop_capable) {
        tcl_.call(file_listbox, "insert", "end", _dnd_hint_row());
        return;
    }
    try {
        // The native path delivers paths directly to take_dropped_paths and does not go through %D
        // text parsing.
        if (root_.native_drop) {
            native_drop_ = register_native_drop_target(
                tcl_, file_listbox,
                [this](const std::vector<std::string>& paths) { take_dropped_paths(paths); });
            drop_support_ = true;
            return;
        }
        // Any Error from either path leaves drop_support_ false and the list without a hint row.
        tcl_.call("tkdnd::drop_target", "register", file_listbox, "DND_Files");
        // tkdnd rewrites % codes anywhere in the script, so it holds nothing but this one call.
        tcl_.call("bind", file_listbox, "<<Drop:DND_Files>>", "::sonorive::on_drop_files %D");
        drop_support_ = true;
    } catch (const Error&) {
        drop_support_ = false;
    }
}

// ---- Presets and the settings snapshot ----

void AudioVideoSplitterGUI::_on_preset_change() {
    // The name is looked up in the table. An unknown name does nothing, and the custom choice
    // leaves the entries untouched.
    const std::string name = tcl_.get_var(preset_var);
    for (const PresetChoice& preset : presets()) {
        if (preset.name != name) {
            continue;
        }
        if (!preset.values) {
            return;
        }
        // writing_preset_ tells the _mark_custom traces that these three writes come from the
        // preset, so the box keeps showing the chosen name. It is reset before rethrowing, so that
        // later hand edits still mark the preset as custom.
        writing_preset_ = true;
        try {
            tcl_.set_var(min_silence_len, (*preset.values)[0]);
            tcl_.set_var(silence_thresh, (*preset.values)[1]);
            tcl_.set_var(keep_silence, (*preset.values)[2]);
        } catch (...) {
            writing_preset_ = false;
            throw;
        }
        writing_preset_ = false;
        return;
    }
}

void AudioVideoSplitterGUI::_mark_custom() {
    if (writing_preset_) {
        return;
    }
    // The variable is written only when its value changes.
    if (tcl_.get_var(preset_var) != CUSTOM_PRESET) {
        tcl_.set_var(preset_var, CUSTOM_PRESET);
    }
}

void AudioVideoSplitterGUI::refresh_settings() {
    // The snapshot is filled from the variables outside the lock, and the lock is held only to
    // swap it in. A reader on the worker thread therefore sees either the old snapshot or the new
    // one whole.
    SettingsSnapshot fresh;
    fresh.min_silence_len = tcl_.get_var(min_silence_len);
    fresh.silence_thresh = tcl_.get_var(silence_thresh);
    fresh.keep_silence = tcl_.get_var(keep_silence);
    fresh.split_mode = tcl_.get_var(split_mode);
    try {
        fresh.split_by_speaker = tcl_.get_bool_var(split_by_speaker);
    } catch (const Error&) {
        // A value that does not read as a boolean counts as false.
        fresh.split_by_speaker = false;
    }
    // The folder comes from output_dir_, not from the entry's variable, which has no trace;
    // set_output_dir keeps the two in step.
    fresh.output_dir = output_dir_;
    ClipLengthRow::read_into(tcl_, fresh);
    OutputFormatRows::read_into(tcl_, fresh);
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->settings = std::move(fresh);
}

SettingsSnapshot AudioVideoSplitterGUI::current_settings() const {
    std::lock_guard<std::mutex> lock(shared_->lock);
    return shared_->settings;
}

// ---- File intake and output folder ----

void AudioVideoSplitterGUI::set_output_dir(const std::string& dir) {
    // The member, the entry's variable and the snapshot's field are all updated here. No trace on
    // output_path_var would do this.
    output_dir_ = dir;
    tcl_.set_var(output_path_var, dir);
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->settings.output_dir = dir;
}

void AudioVideoSplitterGUI::new_selection(std::vector<std::string> files) {
    media_files_ = std::move(files);
    update_file_listbox();
    // A default folder derived from the files is used only until the user picks one with
    // select_output_dir.
    if (!output_dir_user_set_) {
        set_output_dir(_default_output_dir_for(media_files_));
    }
}

void AudioVideoSplitterGUI::update_file_listbox() {
    // The list is rebuilt on every change, with one insert call for all basenames. Row i shows
    // media_files_[i], whose full path stays in the member.
    tcl_.call(file_listbox, "delete", 0, "end");
    if (media_files_.empty()) {
        tcl_.call(file_listbox, "insert", "end", "（此处支持拖拽文件/文件夹；或点击上方按钮选择）");
        return;
    }
    std::vector<TclWord> insert{file_listbox, "insert", "end"};
    for (const std::string& path : media_files_) {
        insert.emplace_back(path_basename(path));
    }
    tcl_.call_words(insert);
}

void AudioVideoSplitterGUI::clear_files() {
    media_files_.clear();
    update_file_listbox();
    // start_processing fills an empty folder again from the files before a run.
    if (!output_dir_user_set_) {
        set_output_dir("");
    }
}

std::string AudioVideoSplitterGUI::on_drop_files(const std::string& payload) {
    take_dropped_paths(_parse_tkdnd_file_list(payload));
    // tkdnd receives "copy" as the result of the drop.
    return "copy";
}

void AudioVideoSplitterGUI::take_dropped_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    try {
        found = _gather_media_from_paths(paths);
    } catch (const Error&) {
        // A folder that cannot be listed abandons the whole drop.
        return;
    }
    // A drop that yields no media files leaves the current selection as it was.
    if (!found.empty()) {
        new_selection(std::move(found));
    }
}

void AudioVideoSplitterGUI::select_single_file() {
    std::string path = tcl_.call("tk_getOpenFile", "-parent", ".", "-title", "选择文件",
                                 "-filetypes", dialog_filetypes(tcl_));
    // An empty result means the dialog was cancelled.
    if (!path.empty()) {
        new_selection({path});
    }
}

void AudioVideoSplitterGUI::select_multiple_files() {
    // The result is split as a Tcl list, so names with spaces stay whole. A cancel gives an empty
    // list.
    std::vector<std::string> paths =
        tcl_.call_list("tk_getOpenFile", "-parent", ".", "-multiple", 1, "-title", "选择多个文件",
                       "-filetypes", dialog_filetypes(tcl_));
    if (!paths.empty()) {
        new_selection(std::move(paths));
    }
}

void AudioVideoSplitterGUI::select_output_dir() {
    std::string dir = tcl_.call("tk_chooseDirectory", "-parent", ".", "-title", "选择输出目录");
    if (!dir.empty()) {
        // Nothing resets this flag, so folders derived from the files are never applied again for
        // the life of the window.
        output_dir_user_set_ = true;
        set_output_dir(dir);
    }
}

// ---- Recognition settings ----

DoubaoConfigDialog* AudioVideoSplitterGUI::doubao_dialog() {
    // Only the most recent dialog counts, and only while it is open.
    if (dialogs_.empty() || !dialogs_.back()->is_open()) {
        return nullptr;
    }
    return dialogs_.back().get();
}

void AudioVideoSplitterGUI::open_doubao_config() {
    // Closed dialogs are pruned first. Each call then opens a new dialog with the configuration
    // freshly read from disk.
    std::erase_if(dialogs_, [](const std::unique_ptr<DoubaoConfigDialog>& dialog) {
        return !dialog->is_open();
    });
    ConfigObject cfg = load_cfg();
    dialogs_.push_back(std::make_unique<DoubaoConfigDialog>(tcl_, ".", cfg));
    const std::string& window = dialogs_.back()->window();
    try {
        tcl_.call("wm", "transient", window, ".");
        // The grab makes the dialog modal to the main window.
        tcl_.call("grab", "set", window);
        tcl_.call("focus", "-force", window);
    } catch (const Error&) {
        // The dialog still works, only without being modal.
    }
}

// ---- Run control ----

void AudioVideoSplitterGUI::show_box(const char* icon, const std::string& title,
                                     const std::string& message) {
    // The box is logged before it is shown, because tk_messageBox blocks until the user dismisses
    // it.
    log_.box(title, message);
    tcl_.call("tk_messageBox", "-parent", ".", "-icon", icon, "-type", "ok", "-title", title,
              "-message", message);
}

// The failure box lists reasons with file names, numbers and service answers, which Tk's box
// would wrap wherever its width runs out.
void AudioVideoSplitterGUI::show_failure_box(const std::vector<FailedFile>& failed,
                                             const std::optional<RunTally>& tally) {
    const std::string title = _failure_box_title(failed, tally);
    const std::string text = _failure_summary(failed, tally);
    // has_long_line decides which box is used. Short text goes to Tk's box, and text with a long
    // line goes to a text box that does not wrap it.
    if (!has_long_line(text)) {
        show_box("warning", title, text);
        return;
    }
    log_.box(title, text);
    show_text_box(tcl_, ".", "warning", title, text);
}

void AudioVideoSplitterGUI::show_error(const std::string& title, const std::string& message) {
    show_box("error", title, message);
}

bool AudioVideoSplitterGUI::_validate_doubao_ready() {
    // Each missing setting is named in the error box, and a run needs none to be missing.
    const std::vector<std::string> missing = missing_doubao_settings(load_cfg());
    if (missing.empty()) {
        return true;
    }
    show_error("豆包配置不完整",
               doubao_incomplete_text(missing, "请先点击“豆包配置...”完成填写。"));
    return false;
}

bool AudioVideoSplitterGUI::_check_run_settings() {
    try {
        // check_run_settings reports a bad value by throwing an Error, whose message becomes the
        // box's text.
        check_run_settings(current_settings());
    } catch (const Error& e) {
        show_error("参数错误", e.message());
        return false;
    }
    return true;
}

void AudioVideoSplitterGUI::start_processing() {
    if (!has_ffmpeg()) {
        show_error("缺少依赖", missing_ffmpeg_message());
        return;
    }
    // The checks run in order and the first failure stops the run: FFmpeg, files, recognition
    // settings (in recognition mode only) and then the parameters. A failed save also ends the run
    // before any button changes.
    if (media_files_.empty()) {
        show_error("错误", "请选择或拖入音频/视频文件（也可拖入文件夹）");
        return;
    }
    if (output_dir_.empty()) {
        // set_output_dir also writes the snapshot, so the worker sees this folder.
        set_output_dir(_default_output_dir_for(media_files_));
    }
    const std::string mode = tcl_.get_var(split_mode);
    if (mode == RECOGNITION_MODE && !_validate_doubao_ready()) {
        return;
    }
    if (!_check_run_settings()) {
        return;
    }
    try {
        ConfigObject cfg = load_cfg();
        // The mode and the output choices are saved before the run, and the constructor's next
        // start reads the mode back.
        cfg["split_mode"] = mode;
        store_output_choices(current_settings(), cfg);
        save_cfg(cfg);
    } catch (const std::exception& e) {
        show_error("错误", std::string("无法保存分割方式，未开始处理：") + e.what());
        return;
    }

    tcl_.call(start_button, "configure", "-state", "disabled");
    tcl_.call(stop_button, "configure", "-state", "normal");
    tcl_.set_var(status_var, "正在处理...");
    tcl_.set_var(progress_var, 0.0);
    // The flag is cleared before the worker starts, so a stop left over from the previous run does
    // not end this one at once.
    shared_->stop_event.clear();

    // The worker holds its own shared_ptr to Shared and a copy of the file list, so it never
    // touches the window. Each call to SettingsSource returns a fresh copy taken under the lock.
    std::thread worker([shared = shared_, files = media_files_]() mutable {
        SettingsSource settings = [shared] {
            std::lock_guard<std::mutex> lock(shared->lock);
            return shared->settings;
        };
        try {
            process_media_files(std::move(files), shared->stop_event, shared->queue, settings);
        } catch (const std::exception& e) {
            // The worker reports per file; anything that still escapes must not leave the
            // window stuck with its start button disabled.
            ProgressMessage last;
            last.status = std::string("处理失败: ") + e.what();
            // Only the queue reaches the UI thread, so this final message re-enables start and
            // disables stop through process_queue.
            last.start_state = ButtonState::Normal;
            last.stop_state = ButtonState::Disabled;
            shared->queue.put(std::move(last));
        }
    });
    // The thread is detached and only its id is kept. main ends a run by setting stop_event; it
    // never joins the thread.
    processing_thread_ = worker.get_id();
    worker.detach();
}

void AudioVideoSplitterGUI::stop_processing() {
    // Only the flag is set here, and the buttons change when the worker's messages say so.
    shared_->stop_event.set();
    tcl_.set_var(status_var, "正在停止...");
}

void AudioVideoSplitterGUI::apply(const ProgressMessage& message) {
    // Each optional field of the message is applied only when it is present, after the message is
    // logged.
    log_.message(message);
    if (message.status) {
        tcl_.set_var(status_var, *message.status);
    }
    if (message.progress) {
        tcl_.set_var(progress_var, *message.progress);
    }
    if (message.start_state) {
        tcl_.call(start_button, "configure", "-state", tk_state_name(*message.start_state));
    }
    if (message.stop_state) {
        tcl_.call(stop_button, "configure", "-state", tk_state_name(*message.stop_state));
    }
}

void AudioVideoSplitterGUI::process_queue() {
    // Any pending timer is cancelled first, so that a direct call does not leave two polls
    // running. The timer's own callback clears poll_timer_ before calling, so this cancel skips
    // the timer that is running now.
    if (poll_timer_) {
        tcl_.cancel(*poll_timer_);
        poll_timer_.reset();
    }
    auto schedule_next = [this] {
        poll_timer_ = tcl_.schedule(POLL_INTERVAL_MS, [this] {
            poll_timer_.reset();
            process_queue();
        });
    };
    try {
        std::vector<FailedFile> failed;
        std::optional<RunTally> tally;
        // The loop drains every message queued so far. Failures from all of them are collected
        // into one box, and the last tally seen wins.
        while (std::optional<ProgressMessage> message = shared_->queue.try_get()) {
            apply(*message);
            failed.insert(failed.end(), message->failed_files.begin(), message->failed_files.end());
            if (message->tally) {
                tally = message->tally;
            }
        }
        // The run is over and its status line says so; the files that failed must not pass
        // unnoticed behind it.
        if (!failed.empty()) {
            show_failure_box(failed, tally);
        }
    } catch (...) {
        // Rescheduling comes before the rethrow, so an error from a Tk call does not end the
        // polling.
        schedule_next();  // the poll runs for the window's whole life
        throw;
    }
    schedule_next();
}

}  // namespace sonorive
