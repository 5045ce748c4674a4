#include "ui/tk_root.h"

#include "ui/native_drop.h"

namespace sonorive {

bool _DND_AVAILABLE = false;

void decide_dnd_available() {
    static const bool available = [] {
        if (native_drop_available()) {
            return true;
        }
        // A Tcl-only interpreter asks the package index whether tkdnd is installed; requiring
        // it here would start Tk in the probe.
        try {
            TclInterp probe;
            std::string unknown_handler = probe.call("package", "unknown");
            std::vector<std::string> handler = probe.split_list(unknown_handler);
            if (handler.empty()) {
                return false;
            }
            std::vector<TclWord> words(handler.begin(), handler.end());
            words.emplace_back("tkdnd");
            probe.call_words(words);
            return !probe.call("package", "versions", "tkdnd").empty();
        } catch (...) {
            return false;
        }
    }();
    _DND_AVAILABLE = available;
}

TkRoot _build_root() {
    return _build_root(_DND_AVAILABLE);
}

TkRoot _build_root(bool dnd_available) {
    TkRoot root;
    root.tcl = std::make_unique<TclInterp>();
    // Paths travel as UTF-8 everywhere in the program, also those the file dialogs hand back.
    root.tcl->try_call("encoding", "system", "utf-8");
    // Tk names the application and the window class ("Sonorive") after argv0.
    root.tcl->set_var("argv0", "sonorive");
    root.tcl->init_tk();
    use_chinese_catalogue(*root.tcl);
    if (dnd_available && native_drop_available()) {
        root.drop_capable = true;
        root.native_drop = true;
    } else if (dnd_available) {
        root.drop_capable = root.tcl->try_call("package", "require", "tkdnd");
    }
    return root;
}

void use_chinese_catalogue(TclInterp& tcl) {
    // Tk's message catalogue follows the system language; the window is Chinese whatever it is.
    // Changing the locale loads Tk's Chinese texts for its file dialogs and box buttons.
    if (tcl.try_call("package", "require", "msgcat")) {
        tcl.try_call("::msgcat::mclocale", "zh_cn");
    }
}

void use_clam_theme(TclInterp& tcl) {
    tcl.try_call("ttk::style", "theme", "use", "clam");
}

}  // namespace sonorive
