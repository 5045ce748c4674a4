#pragma once

// Runs the built sonorive-cli as a child with its own environment and lets a test signal it.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonorive::test {

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct CliControl {
    // Ctrl-C as it reaches the program from the terminal.
    std::function<void()> interrupt;
    // Any other signal to the program alone (SIGTERM, SIGHUP).
    std::function<void(int sig)> signal;
    // Closes the reading end of the program's standard output, as a reader that went away
    // (`| grep -m1`); what it writes afterwards is lost.
    std::function<void()> close_output;
};

// `env` replaces or adds variables (an empty value removes one). `on_output` sees the whole
// standard output and standard error so far each time more arrives.
CliRun run_cli(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::function<void(const std::string& out, const std::string& err,
                                        CliControl& control)>& on_output = {});

// Whether any running process has `needle` in its command line.
bool any_process_mentions(std::string_view needle);

// How many running processes have `needle` in their command line and a program (first argument)
// whose file name starts with `program`.
int processes_mentioning(std::string_view needle, std::string_view program);

}  // namespace sonorive::test
