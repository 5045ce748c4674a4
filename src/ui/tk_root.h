#pragma once

// Start-up of the toolkit: whether the drop extension is installed, the root window and the
// theme.

#include <memory>

#include "ui/tcl_call.h"

namespace sonorive {

// Whether drops can be taken: the platform's own drop target (Windows) or an installed tkdnd;
// decided once by decide_dnd_available() as the program starts and never changed afterwards.
// False until then.
extern bool _DND_AVAILABLE;
void decide_dnd_available();

// The root window "." in an interpreter of its own. `drop_capable` is true when its widgets can
// be registered as drop targets: through the platform's own drop target (`native_drop`) or
// through tkdnd, loaded into it.
struct TkRoot {
    std::unique_ptr<TclInterp> tcl;
    bool drop_capable = false;
    bool native_drop = false;
};

// Tk's own texts (file dialogs, box buttons) in simplified Chinese, whatever the system language;
// _build_root calls it. Windows' native dialogs follow the system and are left alone.
void use_chinese_catalogue(TclInterp& tcl);

// A drop-capable root when _DND_AVAILABLE and the drop target can be used, else a plain one.
// Throws Error when no root window can be created at all (no display).
TkRoot _build_root();
// The same with the availability given (tests build both kinds).
TkRoot _build_root(bool dnd_available);

// Selects the themed widgets' theme "clam"; a failure leaves the default theme.
void use_clam_theme(TclInterp& tcl);

}  // namespace sonorive
