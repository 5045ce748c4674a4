#include "common/error.h"
#include "ui/native_drop.h"

namespace sonorive {

// Drops reach X11 and Wayland programs through tkdnd only.
bool native_drop_available() {
    return false;
}

std::unique_ptr<NativeDropRegistration> register_native_drop_target(
    TclInterp&, const std::string&, std::function<void(const std::vector<std::string>&)>) {
    throw Error("此系统没有内置的拖放支持");
}

}  // namespace sonorive
