#pragma once

// A message box of our own for texts whose lines are too long for Tk's message box, which wraps
// them wherever the width runs out, in the middle of a number or a name. Ours shows the text in
// a scrolled, read-only text field that wraps at blanks only, under the same title, with one
// "确定" button. It is modal (it holds the grab) but returns at once: the caller's event loop
// goes on, and the button closes it.

#include <string>

#include "ui/tcl_call.h"

namespace sonorive {

struct TextBox {
    static constexpr const char* window = ".text_box";
    static constexpr const char* text = ".text_box.body.text";
    static constexpr const char* ok_button = ".text_box.buttons.ok";
};

// Whether a line of `text` is longer than Tk's message box shows without wrapping (counting a
// wide character, such as a Chinese one, as two).
bool has_long_line(const std::string& text);

// Shows the box over `parent`; a box still open from before is replaced. `icon` is a name of
// tk_messageBox's -icon ("error", "warning", "info").
void show_text_box(TclInterp& tcl, const std::string& parent, const std::string& icon,
                   const std::string& title, const std::string& text);

}  // namespace sonorive
