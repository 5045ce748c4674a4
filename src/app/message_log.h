#pragma once

// What the window showed, line by line, into the file that SONORIVE_MESSAGE_LOG names: every
// message of the worker as the poll applies it and every message box. It exists for tests and
// bug reports (a window program on Windows has no standard error to read); without the variable
// nothing is written.
//
// Thread safety: used on the window's thread only.

#include <chrono>
#include <fstream>
#include <string>

#include "batch/messages.h"

namespace sonorive {

extern const char* const MESSAGE_LOG_VARIABLE;

// Tk's name of a button state: what the window sets and what the log records.
const char* tk_state_name(ButtonState state);

class MessageLog {
  public:
    // Opens the file the variable names, for appending; a file that cannot be opened is ignored.
    MessageLog();

    void message(const ProgressMessage& message);
    void box(const std::string& title, const std::string& text);

  private:
    void line(const std::string& text);

    std::ofstream out_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace sonorive
