#pragma once

// Changing the environment and file modes from tests, the way the program reads them back
// (sonorive::get_env): the C runtime's copy on POSIX, the process's own block on Windows.

#include <optional>
#include <string>

namespace sonorive::test {

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Sets (or, with nothing, unsets) a variable for one scope and puts the old value back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace sonorive::test
