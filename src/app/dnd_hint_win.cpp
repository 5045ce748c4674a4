#include "app/dnd_hint.h"

namespace sonorive {

// Tcl/Tk on Windows has no package manager: the extension's folder goes beside Tcl's library.
const char* dnd_package_name() {
    return "tkdnd 2.6";
}
const char* dnd_install_command() {
    return "将 tkdnd2.6 文件夹放入 Tcl 的 lib 目录";
}

}  // namespace sonorive
