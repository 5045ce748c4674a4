// The desktop program: builds the main window and runs the toolkit's event loop until the user
// closes it. Reads no command-line arguments.

#include <tk.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "common/error.h"
#include "common/exit_cleanup.h"
#include "media/process.h"
#include "ui/tk_root.h"

int main(int /*argc*/, char** argv) {
    using namespace sonorive;
    init_tcl_library(argv[0]);
    decide_dnd_available();
    try {
        TkRoot root = _build_root();
        use_clam_theme(*root.tcl);
        AudioVideoSplitterGUI window(root);

        Tk_MainLoop();

        // The window is gone: end at once, also during a run. The stop flag keeps the worker
        // from starting another child in the moment before the process ends, and the running
        // FFmpeg child is ended so that nothing keeps writing into the output folder.
        window.stop_event().set();
        terminate_children_for_exit();
        // The worker's temporaries (the speaker step's folder, the recognition WAV) go too.
        remove_registered_temporaries();
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.message());
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
