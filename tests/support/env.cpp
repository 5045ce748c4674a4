/*
 * Records a variable's old value, applies the new one, and restores or removes it on destruction.
 */
#include "support/env.h"

#include "common/paths.h"

namespace sonorive::test {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : name_(name), old_(get_env(name)) {
    if (value) {
        set_env(name, *value);
    } else {
        unset_env(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // Destructors must not throw, so restore failures are dropped.
    try {
        if (old_) {
            set_env(name_, *old_);
        } else {
            unset_env(name_);
        }
    } catch (...) {
    }
}

}  // namespace sonorive::test
