#pragma once

// Windows-only helpers for the *_win.cpp files.

#include <string>
#include <string_view>

namespace sonorive {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);
// The system's text for a GetLastError() code, as UTF-8.
std::string last_error_message(unsigned long code);

}  // namespace sonorive
