#pragma once

// Child processes: started from an argument list (never through a shell), standard input from
// the null device, no console window on Windows. Both output pipes are drained together, so a
// child that writes much to either never blocks.
//
// Thread safety: every function may be called from any thread. Callbacks run synchronously on
// the calling thread while the child runs; an exception thrown by a callback ends the child and
// is passed on to the caller.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

struct ProcessResult {
    int exit_code = 0;
    std::string stdout_text;  // decoded with safe_decode
    std::string stderr_text;
};

using ChunkCallback = std::function<void(std::string_view bytes)>;

// Runs `cmd` (program path first) to its end. A stream whose callback is empty goes to the null
// device. Returns the exit code as the platform reports it. A program that cannot be started at
// all raises Error with the system's message.
int run_process(const std::vector<std::string>& cmd, const ChunkCallback& on_stdout,
                const ChunkCallback& on_stderr);

// Runs `cmd` with both outputs captured and decoded. A non-zero exit is no error here.
ProcessResult _run_checked(const std::vector<std::string>& cmd);

// Runs `cmd`, handing standard output to `on_stdout` (or discarding it) and standard error over
// line by line as it
// arrives (a line ends at a line feed; a carriage return does not end one). The line passed on
// excludes its line feed. Returns the exit code.
int run_with_stderr_lines(const std::vector<std::string>& cmd,
                          const std::function<void(std::string_view line)>& on_line,
                          const ChunkCallback& on_stdout = nullptr);

// Ends every child that is running now, in every thread. Used when the program must stop at
// once (window closed, second Ctrl-C) so that nothing keeps writing into the output folder.
void terminate_running_children() noexcept;

// The same for a program about to exit at once: afterwards no new child starts (run_process
// raises instead), so a worker thread cannot start one between the kill and the exit.
void terminate_children_for_exit() noexcept;

// Starting a child can fail for a passing reason: the system is short of memory or process slots
// for a moment, an antivirus holds the program file, or wine's process start gives up under load.
// Such a start is tried again after each of these pauses before the failure is reported; a start
// that fails for a lasting reason (no such program, not executable) is reported at once. Nothing
// ran in a failed start, so trying again cannot do anything twice.
inline constexpr std::array<std::chrono::milliseconds, 4> START_RETRY_PAUSES{
    std::chrono::milliseconds(25), std::chrono::milliseconds(50), std::chrono::milliseconds(100),
    std::chrono::milliseconds(250)};

// Calls `start` (0 when the child started, otherwise the system's error code) until it succeeds,
// fails for a reason `is_transient` does not accept, or the pauses are used up; `pause` waits.
// Returns the last result.
int start_with_retries(const std::function<int()>& start,
                       const std::function<bool(int code)>& is_transient,
                       const std::function<void(std::chrono::milliseconds)>& pause);

// Whether a failed start with this system error code may succeed when tried again.
bool start_error_is_transient(int code);

// Windows command-line quoting that CommandLineToArgvW splits back into the same arguments.
std::string quote_windows_argument(std::string_view arg);
std::string build_windows_command_line(const std::vector<std::string>& cmd);

// Windows' limit for a whole command line, in UTF-16 units with the terminating null.
constexpr size_t WINDOWS_COMMAND_LINE_LIMIT = 32767;
// Length of the command line that the Windows runner builds for `cmd`, in UTF-16 units with the
// terminating null (the measure the limit above applies to).
size_t windows_command_line_units(const std::vector<std::string>& cmd);

// How many processors this machine has (at least 1): how many children may usefully run at once.
size_t processor_count();

// A limit on the children running at once in the whole program, shared by every thread: a start
// beyond it waits until another child has ended. 0 (the default) means no limit. A run over many
// files at once sets it, so that their cutting batches and analyses cannot add up to hundreds of
// processes.
void set_child_process_limit(size_t limit);
size_t child_process_limit();

// Holds one place under the limit above from construction to destruction (run_process holds
// one while its child runs).
class ChildSlot {
  public:
    ChildSlot();
    ~ChildSlot();
    ChildSlot(const ChildSlot&) = delete;
    ChildSlot& operator=(const ChildSlot&) = delete;
};

// How many files one child may hold open at once.
size_t child_open_file_limit();

}  // namespace sonorive
