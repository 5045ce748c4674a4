// Tcl, Tk, fontconfig and Xlib keep process-wide caches that they never free; they are not
// leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtcl8.6\nleak:libtk8.6\nleak:libfontconfig\nleak:libX11\nleak:libXft\n"
           "leak:libxcb\nleak:libtkdnd\n";
}
