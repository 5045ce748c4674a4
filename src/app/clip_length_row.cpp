/*
 * Builds the parameter box's clip-length row (a frame holding two entry fields bound to toolkit
 * variables) and two grey hint labels under it, and later copies the fields' texts into a settings
 * snapshot. The variables are set to empty by init_vars, and create binds the entries to them.
 * read_into copies the texts unparsed, so checking them is left to whoever reads the snapshot.
 */
#include "app/clip_length_row.h"

#include <vector>

namespace sonorive {

void ClipLengthRow::init_vars(TclInterp& tcl) {
    for (const char* var : vars) {
        // An empty text means no limit, so a fresh window starts with both limits off.
        tcl.set_var(var, "");
    }
}

void ClipLengthRow::create(TclInterp& tcl, const std::string& params, int row) {
    // Beside the silence parameters, in the column under "豆包配置...", so that the window keeps
    // its size.
    const std::string frame = params + ".lengths";
    tcl.call("ttk::frame", frame);
    // The frame takes column 2 of grid row `row`. The main window passes row 1, which puts the
    // frame beside the first silence entry.
    tcl.call("grid", frame, "-row", row, "-column", 2, "-sticky", "w", "-pady", 2, "-padx", "8 0");
    tcl.call("ttk::label", frame + ".label", "-text", "片段时长（秒）：最短");
    // The entries have fixed paths, which lie inside `frame` only when `params` is ".main.params".
    tcl.call("ttk::entry", min_entry, "-textvariable", min_var, "-width", 5);
    tcl.call("ttk::label", frame + ".max_label", "-text", "最长");
    tcl.call("ttk::entry", max_entry, "-textvariable", max_var, "-width", 5);
    tcl.call("pack", frame + ".label", min_entry, frame + ".max_label", max_entry, "-side", "left",
             "-padx", "0 4");

    const std::vector<std::string> hints{"空 = 不限；两种分割方式都生效",
                                         "按流复制切片，实际片段可能略长于“最长”"};
    // Hint k goes to grid row row+1+k under the name lengths_hint(k+1). With row 1 that gives
    // lengths_hint1 in row 2 and lengths_hint2 in row 3, both in column 2.
    for (size_t k = 0; k < hints.size(); ++k) {
        const std::string hint = params + ".lengths_hint" + std::to_string(k + 1);
        tcl.call("ttk::label", hint, "-foreground", "#666", "-text", hints[k]);
        tcl.call("grid", hint, "-row", row + 1 + static_cast<int>(k), "-column", 2, "-sticky", "w",
                 "-pady", 2, "-padx", "8 0");
    }
}

void ClipLengthRow::read_into(const TclInterp& tcl, SettingsSnapshot& snapshot) {
    // Both texts are copied exactly as typed, including spaces or an empty string.
    snapshot.min_clip_length = tcl.get_var(min_var);
    snapshot.max_clip_length = tcl.get_var(max_var);
}

}  // namespace sonorive
