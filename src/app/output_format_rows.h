#pragma once

// What the clips are and what is written beside them, in a small dialog "输出选项" opened from a
// button beside the output folder (the window at its size cannot hold two more rows): the rows
// "输出格式：[原格式（流复制）▾] 采样率 [原采样率▾] [ ] 单声道" and
// "导出：[ ] 列表 .list [ ] CSV [ ] 字幕 .srt [ ] 文本 .lab". The output box shows the current
// choice in one line. The choices start as the configuration file remembers them and are stored
// there when a run starts. The rate and the down-mix apply to WAV only and are greyed out
// otherwise.

#include <array>
#include <string>

#include "asr/config.h"
#include "batch/messages.h"
#include "ui/tcl_call.h"

namespace sonorive {

struct OutputFormatRows {
    static constexpr const char* format_var = "clip_format";
    static constexpr const char* rate_var = "wav_sample_rate";
    static constexpr const char* mono_var = "wav_mono";
    static constexpr const char* list_var = "export_list";
    static constexpr const char* csv_var = "export_csv";
    static constexpr const char* srt_var = "export_srt";
    static constexpr const char* lab_var = "export_lab";
    static constexpr std::array<const char*, 7> vars{format_var, rate_var, mono_var, list_var,
                                                     csv_var,    srt_var,  lab_var};

    static constexpr const char* summary_var = "output_choice_text";

    static constexpr const char* open_button = ".main.output.choices";
    static constexpr const char* summary_label = ".main.output.summary";
    static constexpr const char* dialog = ".output_options";
    static constexpr const char* format_combo = ".output_options.format.kind";
    static constexpr const char* rate_combo = ".output_options.format.rate";
    static constexpr const char* mono_check = ".output_options.format.mono";
    static constexpr const char* list_check = ".output_options.export.list";
    static constexpr const char* csv_check = ".output_options.export.csv";
    static constexpr const char* srt_check = ".output_options.export.srt";
    static constexpr const char* lab_check = ".output_options.export.lab";
    static constexpr const char* ok_button = ".output_options.ok";

    // The entries of the two boxes.
    static constexpr const char* COPY_TEXT = "原格式（流复制）";
    static constexpr const char* WAV_TEXT = "WAV";
    static constexpr const char* SOURCE_RATE_TEXT = "原采样率";

    // Sets the variables from the remembered choices.
    static void init_vars(TclInterp& tcl, const ConfigObject& cfg);
    // Adds the button "输出选项…" to the output box (packed from the left after what it holds)
    // and the line of the current choice under the box's first packed widget `first`. Returns
    // the name of the Tcl command the button runs, which the caller deletes with the window.
    static std::string create(TclInterp& tcl, const std::string& first);
    // Opens the dialog, or raises it when it is open.
    static void open_dialog(TclInterp& tcl);
    // After a choice changed: the line of the current choice, and the dialog's rate and
    // down-mix greyed out unless the format is WAV.
    static void update(TclInterp& tcl);
    // The line of the current choice.
    static std::string summary(const SettingsSnapshot& snapshot);
    // Copies the choices into the snapshot (the rate and the down-mix also while the format is
    // not WAV, so they are remembered; the worker reads them for WAV only).
    static void read_into(const TclInterp& tcl, SettingsSnapshot& snapshot);
};

}  // namespace sonorive
