/*
 * Names the tkdnd package and its apt-get install command, for the drag hint.
 */
#include "app/dnd_hint.h"

namespace sonorive {

const char* dnd_package_name() {
    return "tkdnd";
}
const char* dnd_install_command() {
    return "sudo apt-get install tkdnd";
}

}  // namespace sonorive
