#pragma once

#include <stdexcept>
#include <string>

namespace sonorive {

// The one error type of the program. Its message is shown to the user as it stands, so it is
// written in Chinese (or is FFmpeg's own text).
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    const char* message() const noexcept { return what(); }
};

}  // namespace sonorive
