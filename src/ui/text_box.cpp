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

// Rows the text takes in a field `width` pixels wide that wraps at blanks, as the field lays it
// out (a word wider than the field is broken wherever it must).
int wrapped_rows(TclInterp& tcl, const std::string& text, int width) {
    auto measure = [&tcl](std::string_view s) {
        return std::stoi(tcl.call("font", "measure", "TkDefaultFont", s));
    };
    const int blank = measure(" ");
    int rows = 0;
    for (std::string_view line : split_lines_any(text)) {
        ++rows;
        int x = 0;
        size_t begin = 0;
        while (begin <= line.size()) {
            size_t end = line.find(' ', begin);
            if (end == std::string_view::npos) {
                end = line.size();
            }
            const int word = measure(line.substr(begin, end - begin));
            if (x > 0 && x + word > width) {
                ++rows;
                x = 0;
            }
            rows += word / std::max(width, 1);
            x += word % std::max(width, 1) + blank;
            begin = end + 1;
        }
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
    tcl.call("text", TextBox::text, "-wrap", "word", "-width", kTextColumns, "-height", 1, "-font",
             "TkDefaultFont", "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
             "-yscrollcommand", tcl.join_list({w + ".body.scroll", "set"}));
    tcl.try_call(TextBox::text, "configure", "-background",
                 tcl.call("ttk::style", "lookup", "TFrame", "-background"));
    tcl.call(TextBox::text, "insert", "1.0", text);
    // Read-only, but the text can still be selected and copied.
    tcl.call(TextBox::text, "configure", "-state", "disabled");
    // As high as the wrapped text, up to a limit beyond which it scrolls.
    const int width = std::stoi(tcl.call("font", "measure", "TkDefaultFont", "0")) * kTextColumns;
    const int rows = wrapped_rows(tcl, text, width);
    tcl.call(TextBox::text, "configure", "-height", std::min(rows, kMaxTextRows));
    if (rows > kMaxTextRows) {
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
