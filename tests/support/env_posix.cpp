/*
 * Sets and removes variables through the C runtime's setenv and unsetenv, turning a nonzero return
 * into a runtime_error that names the variable.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/env.h"

namespace sonorive::test {

void set_env(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0) {
        throw std::runtime_error(std::string("setenv failed: ") + name);
    }
}

void unset_env(const char* name) {
    if (::unsetenv(name) != 0) {
        throw std::runtime_error(std::string("unsetenv failed: ") + name);
    }
}

}  // namespace sonorive::test
