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

// The exit status when standard output or error can no longer be written (a closed pipe).
inline constexpr int EXIT_OUTPUT_CLOSED = 3;

// Writes the text to standard output (error) at once, unbuffered. When the stream cannot be
// written (a reader that went away), the program ends at once as on a second Ctrl-C, with status
// EXIT_OUTPUT_CLOSED.
void write_stdout(const std::string& text);
void write_stderr(const std::string& text);

// Ends the program at once: running FFmpeg children are ended first and registered temporaries
// removed, so that nothing outlives it or stays behind.
[[noreturn]] void exit_at_once(int status);

// While it exists, the first Ctrl-C sets the stop flag and the second ends the program at once
// with status 130 (exit_at_once). A request to terminate the program (SIGTERM, SIGHUP, closing
// the console, logging off) also ends the children and removes the temporaries before it goes.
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
