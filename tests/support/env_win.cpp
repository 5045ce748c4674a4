#include <windows.h>

#include <stdexcept>

#include "common/win_text.h"
#include "support/env.h"

namespace sonorive::test {

// The program reads the process's block with GetEnvironmentVariableW, and child processes inherit
// that block; the C runtime's copy (_putenv) would not be seen by either.
void set_env(const char* name, const std::string& value) {
    if (!SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str())) {
        throw std::runtime_error(std::string("SetEnvironmentVariableW failed: ") + name);
    }
}

void unset_env(const char* name) {
    if (!SetEnvironmentVariableW(to_wide(name).c_str(), nullptr) &&
        GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        throw std::runtime_error(std::string("SetEnvironmentVariableW failed: ") + name);
    }
}

}  // namespace sonorive::test
