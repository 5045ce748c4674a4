#pragma once

// The platform's own drop target for a widget, for systems where tkdnd is not shipped with the
// program (Windows: the shell's file drops, WM_DROPFILES).
//
// Thread safety: the window's thread only; the handler runs on it, from the event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/tcl_call.h"

namespace sonorive {

// Whether this platform has such a drop target; fixed for the life of the program.
bool native_drop_available();

// Ends the registration when it goes away: later drops on the widget are refused.
class NativeDropRegistration {
  public:
    virtual ~NativeDropRegistration() = default;
};

// Makes `widget` of `tcl` accept dropped files. Each drop hands its paths to `on_drop` as they
// are, in the order the source lists them: no list text in between, which would lose a name with
// an unmatched brace. Throws Error when the
// widget cannot be registered (or the platform has no drop target of its own).
std::unique_ptr<NativeDropRegistration> register_native_drop_target(
    TclInterp& tcl, const std::string& widget,
    std::function<void(const std::vector<std::string>&)> on_drop);

}  // namespace sonorive
