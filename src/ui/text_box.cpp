#include "ui/text_box.h"

#include <algorithm>

#include "common/text.h"

namespace sonorive {

namespace {

// About what Tk's message box shows on one line before it wraps (three inches of text).
constexpr size_t kLongLineColumns = 44;
constexpr int kTextColumns = 76;
constexpr int kMaxTextRows = 18;

// East Asian wide characters take two columns; close enough for deciding about a layout.
size_t columns(std::string_view line) {
    size_t n = 0;
    size_t i = 0;
    while (i < line.size()) {
        char32_t cp = 0;
        if (!next_code_point(line, i, cp)) {
            ++i;
            ++n;
            continue;
        }
        n += cp >= 0x2E80 ? 2 : 1;
    }
    return n;
}

// Rows the text takes at the field's width, wrapped at blanks.
int rows_needed(const std::string& text) {
    int rows = 0;
    for (std::string_view line : split_lines_any(text)) {
        rows += static_cast<int>(std::max<size_t>(
            1, (columns(line) + kTextColumns - 1) / static_cast<size_t>(kTextColumns)));
    }
    return rows;
}

}  // namespace

bool has_long_line(const std::string& text) {
    for (std::string_view line : split_lines_any(text)) {
        if (columns(line) > kLongLineColumns) {
            return true;
        }
    }
    return false;
}

void show_text_box(TclInterp& tcl, const std::string& parent, const std::string& icon,
                   const std::string& title, const std::string& text) {
    const std::string w = TextBox::window;
    tcl.try_call("destroy", w);
    tcl.call("toplevel", w, "-class", "Dialog");
    tcl.call("wm", "withdraw", w);
    tcl.call("wm", "title", w, title);
    tcl.try_call("wm", "transient", w, parent);

    tcl.call("ttk::frame", w + ".body", "-padding", "12 12 12 6");
    tcl.call("pack", w + ".body", "-fill", "both", "-expand", 1);
    // Tk's own message box images; a toolkit without them shows the box without an icon.
    if (tcl.try_call("ttk::label", w + ".body.icon", "-image", "::tk::icons::" + icon)) {
        tcl.call("pack", w + ".body.icon", "-side", "left", "-anchor", "n", "-padx", "0 10");
    }
    tcl.call("ttk::scrollbar", w + ".body.scroll", "-orient", "vertical", "-command",
             tcl.join_list({TextBox::text, "yview"}));
    const int rows = std::min(rows_needed(text), kMaxTextRows);
    tcl.call("text", TextBox::text, "-wrap", "word", "-width", kTextColumns, "-height", rows,
             "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-yscrollcommand",
             tcl.join_list({w + ".body.scroll", "set"}));
    tcl.try_call(TextBox::text, "configure", "-background",
                 tcl.call("ttk::style", "lookup", "TFrame", "-background"));
    tcl.call(TextBox::text, "insert", "1.0", text);
    // Read-only, but the text can still be selected and copied.
    tcl.call(TextBox::text, "configure", "-state", "disabled");
    if (rows_needed(text) > kMaxTextRows) {
        tcl.call("pack", w + ".body.scroll", "-side", "right", "-fill", "y");
    }
    tcl.call("pack", TextBox::text, "-side", "left", "-fill", "both", "-expand", 1);

    tcl.call("ttk::frame", w + ".buttons", "-padding", "12 6 12 12");
    tcl.call("pack", w + ".buttons", "-fill", "x");
    tcl.call("ttk::button", TextBox::ok_button, "-text", "确定", "-default", "active", "-command",
             tcl.join_list({"destroy", w}));
    tcl.call("pack", TextBox::ok_button, "-side", "right");
    const std::string invoke = tcl.join_list({TextBox::ok_button, "invoke"});
    tcl.call("bind", w, "<Return>", invoke);
    tcl.call("bind", w, "<KP_Enter>", invoke);
    tcl.call("bind", w, "<Escape>", invoke);

    // Centred over the parent, as Tk places its own dialogs.
    if (!tcl.try_call("::tk::PlaceWindow", w, "widget", parent)) {
        tcl.call("wm", "deiconify", w);
    }
    tcl.try_call("grab", "set", w);
    tcl.try_call("focus", TextBox::ok_button);
}

}  // namespace sonorive
