#pragma once

// The terminal side of sonorive-cli: arguments as UTF-8, whether output goes to a terminal, and
// Ctrl-C during a run.

#include <memory>
#include <string>
#include <vector>

#include "batch/messages.h"

namespace sonorive {

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void prepare_console();

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);

bool stdout_is_terminal();

// Width of the terminal in columns; 0 when unknown.
int terminal_columns();

// Writes the text to standard output at once, unbuffered.
void write_stdout(const std::string& text);

// While it exists, the first Ctrl-C sets the stop flag and the second ends the program at once
// with status 130, ending any FFmpeg child first. A request to terminate the program (SIGTERM,
// SIGHUP, closing the console) also ends the children before the program goes.
//
// Construct it before starting any other thread, so that every thread inherits the blocked
// signals on POSIX.
class InterruptWatcher {
  public:
    explicit InterruptWatcher(StopEvent& stop_event);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Whether Ctrl-C was pressed at least once.
    bool interrupted() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonorive
