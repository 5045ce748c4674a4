/*
 * Keeps the clip format, WAV sample rate, down-mix and the four export switches in Tcl variables,
 * and shows them in a dialog and in a one-line summary in the main window. init_vars fills the
 * variables from the configuration, create adds the button and the summary label, and open_dialog
 * builds its widgets on the same variables. read_into turns the variables back into a
 * SettingsSnapshot, which summary and update both read. The variables are the only state these
 * functions share, so whatever the dialog changes reaches the summary the next time update runs.
 */
#include "app/output_format_rows.h"

#include <vector>

#include "batch/output_choices.h"
#include "common/error.h"
#include "media/wav_clips.h"

namespace sonorive {

namespace {

// A variable that get_bool_var rejects with Error counts as off rather than stopping the read.
bool flag(const TclInterp& tcl, const char* var) {
    try {
        return tcl.get_bool_var(var);
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

void OutputFormatRows::init_vars(TclInterp& tcl, const ConfigObject& cfg) {
    SettingsSnapshot s;
    read_output_choices(cfg, s);
    // A sample rate of 0 stands for keeping the source rate and is shown as SOURCE_RATE_TEXT,
    // which read_into turns back into 0.
    tcl.set_var(format_var, s.clip_format == CLIP_FORMAT_WAV ? WAV_TEXT : COPY_TEXT);
    tcl.set_var(rate_var,
                s.wav_sample_rate > 0 ? std::to_string(s.wav_sample_rate) : SOURCE_RATE_TEXT);
    tcl.set_var(mono_var, s.wav_mono ? 1 : 0);
    tcl.set_var(list_var, s.exports.list ? 1 : 0);
    tcl.set_var(csv_var, s.exports.csv ? 1 : 0);
    tcl.set_var(srt_var, s.exports.srt ? 1 : 0);
    tcl.set_var(lab_var, s.exports.lab ? 1 : 0);
}

std::string OutputFormatRows::create(TclInterp& tcl, const std::string& first) {
    const std::string command = "::sonorive::open_output_options";
    // The command captures tcl by reference, so the interpreter must outlive the command.
    tcl.create_command(command, [&tcl](const TclArgs&) { open_dialog(tcl); });
    // In Tk a negative -width is a minimum width, so the button can widen to fit its text.
    tcl.call("ttk::button", open_button, "-text", "输出选项…", "-width", -6, "-command", command);
    tcl.call("pack", open_button, "-side", "left", "-padx", "0 5");
    tcl.call("ttk::label", summary_label, "-textvariable", summary_var);
    // Under the entry and its buttons, which are packed from the left.
    tcl.call("pack", summary_label, "-side", "bottom", "-fill", "x", "-padx", 5, "-pady", "4 0",
             "-before", first);
    update(tcl);
    return command;
}

void OutputFormatRows::open_dialog(TclInterp& tcl) {
    // A second click while the dialog exists only brings it back to the front instead of building
    // it again.
    if (tcl.call("winfo", "exists", dialog) == "1") {
        tcl.call("wm", "deiconify", dialog);
        tcl.call("raise", dialog);
        return;
    }
    tcl.call("toplevel", dialog);
    tcl.call("wm", "title", dialog, "输出选项");
    // Transient to the main window, so the window manager keeps it above that window.
    tcl.call("wm", "transient", dialog, ".");
    tcl.call("wm", "resizable", dialog, 0, 0);
    tcl.call(dialog, "configure", "-padx", 12, "-pady", 12);

    const std::string format = std::string(dialog) + ".format";
    tcl.call("ttk::frame", format);
    tcl.call("ttk::label", format + ".label", "-text", "输出格式：");
    // Read-only boxes allow only the listed texts, which read_into matches exactly.
    tcl.call("ttk::combobox", format_combo, "-textvariable", format_var, "-state", "readonly",
             "-width", 16, "-values", tcl.join_list({COPY_TEXT, WAV_TEXT}));
    tcl.call("ttk::label", format + ".rate_label", "-text", "采样率");
    std::vector<std::string> rates{SOURCE_RATE_TEXT};
    for (int r : WAV_SAMPLE_RATES) {
        rates.push_back(std::to_string(r));
    }
    tcl.call("ttk::combobox", rate_combo, "-textvariable", rate_var, "-state", "readonly", "-width",
             9, "-values", tcl.join_list(rates));
    tcl.call("ttk::checkbutton", mono_check, "-text", "单声道", "-variable", mono_var);
    tcl.call("pack", format + ".label", format_combo, format + ".rate_label", rate_combo,
             mono_check, "-side", "left", "-padx", "0 6");
    tcl.call("pack", format, "-fill", "x");

    const std::string exports = std::string(dialog) + ".export";
    tcl.call("ttk::frame", exports);
    tcl.call("ttk::label", exports + ".label", "-text", "导出：");
    tcl.call("pack", exports + ".label", "-side", "left", "-padx", "0 6");
    const std::vector<std::pair<const char*, const char*>> checks{{list_check, "列表 .list"},
                                                                  {csv_check, "CSV"},
                                                                  {srt_check, "字幕 .srt"},
                                                                  {lab_check, "文本 .lab"}};
    // Parallel to checks: entry k of each array belongs to the same export switch.
    const char* const check_vars[] = {list_var, csv_var, srt_var, lab_var};
    for (size_t k = 0; k < checks.size(); ++k) {
        tcl.call("ttk::checkbutton", checks[k].first, "-text", checks[k].second, "-variable",
                 check_vars[k]);
        tcl.call("pack", checks[k].first, "-side", "left", "-padx", "0 10");
    }
    tcl.call("pack", exports, "-fill", "x", "-pady", "10 0");
    tcl.call("ttk::label", std::string(dialog) + ".hint", "-foreground", "#666", "-wraplength", 440,
             "-text",
             "WAV 按采样点精确切分（视频只取音频）；列表与 CSV 写在输出目录，字幕与 .lab "
             "写在各文件的文件夹（.lab 仅豆包模式）");
    tcl.call("pack", std::string(dialog) + ".hint", "-fill", "x", "-pady", "10 0");
    // The command is built as a Tcl list so that the dialog's name reaches destroy as one word.
    tcl.call("ttk::button", ok_button, "-text", "确定", "-command",
             tcl.join_list({"destroy", dialog}));
    tcl.call("pack", ok_button, "-pady", "12 0");
    // Run once the widgets exist, so the rate box and down-mix start greyed out unless the format
    // is WAV.
    update(tcl);
}

void OutputFormatRows::update(TclInterp& tcl) {
    SettingsSnapshot s;
    read_into(tcl, s);
    tcl.set_var(summary_var, summary(s));
    // While the dialog is closed only the summary is kept current; its widgets are set only when
    // they exist.
    if (tcl.call("winfo", "exists", rate_combo) != "1") {
        return;
    }
    const bool wav = s.clip_format == CLIP_FORMAT_WAV;
    tcl.call(rate_combo, "configure", "-state", wav ? "readonly" : "disabled");
    tcl.call(mono_check, "configure", "-state", wav ? "normal" : "disabled");
}

std::string OutputFormatRows::summary(const SettingsSnapshot& s) {
    // Example: WAV at 16000 with mono and the list and SRT exports gives "片段：WAV，16000
    // Hz，单声道；导出：列表 .list、字幕 .srt".
    std::string text = "片段：";
    if (s.clip_format == CLIP_FORMAT_WAV) {
        text += "WAV，";
        text += s.wav_sample_rate > 0 ? std::to_string(s.wav_sample_rate) + " Hz"
                                      : std::string(SOURCE_RATE_TEXT);
        text += s.wav_mono ? "，单声道" : "";
    } else {
        text += COPY_TEXT;
    }
    text += "；导出：";
    std::string chosen;
    const std::pair<bool, const char*> names[] = {{s.exports.list, "列表 .list"},
                                                  {s.exports.csv, "CSV"},
                                                  {s.exports.srt, "字幕 .srt"},
                                                  {s.exports.lab, "文本 .lab"}};
    for (const auto& [on, name] : names) {
        if (on) {
            // The separator goes only between names; with none chosen, the text ends in "无".
            chosen += (chosen.empty() ? "" : "、") + std::string(name);
        }
    }
    return text + (chosen.empty() ? "无" : chosen);
}

void OutputFormatRows::read_into(const TclInterp& tcl, SettingsSnapshot& snapshot) {
    // Any format text but WAV_TEXT, an empty one included, means stream copy.
    const bool wav = tcl.get_var(format_var) == WAV_TEXT;
    snapshot.clip_format = wav ? CLIP_FORMAT_WAV : CLIP_FORMAT_COPY;
    const std::string rate = tcl.get_var(rate_var);
    snapshot.wav_sample_rate = 0;
    // A rate text not among WAV_SAMPLE_RATES, such as SOURCE_RATE_TEXT, leaves 0, the source rate.
    for (int r : WAV_SAMPLE_RATES) {
        if (rate == std::to_string(r)) {
            snapshot.wav_sample_rate = r;
        }
    }
    snapshot.wav_mono = flag(tcl, mono_var);
    snapshot.exports =
        ExportSet{flag(tcl, list_var), flag(tcl, csv_var), flag(tcl, srt_var), flag(tcl, lab_var)};
}

}  // namespace sonorive
