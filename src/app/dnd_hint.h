#pragma once

namespace sonorive {

// The package that provides tkdnd on this platform and how to install it.
const char* dnd_package_name();
const char* dnd_install_command();

}  // namespace sonorive
