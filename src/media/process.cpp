/*
 * Runs child processes on top of run_process: capturing both outputs, splitting standard error
 * into lines, retrying starts that fail for a passing reason, quoting arguments for a Windows
 * command line, and capping how many children run at once. The cap is one function-local static
 * shared by every thread. ChildSlot takes a place in its constructor and gives it back in its
 * destructor, and changing the limit wakes every waiter so each checks it again.
 */
#include "media/process.h"

#include <condition_variable>
#include <mutex>

#include "common/text.h"

namespace sonorive {

ProcessResult _run_checked(const std::vector<std::string>& cmd) {
    std::string out;
    std::string err;
    const int code = run_process(
        cmd, [&](std::string_view b) { out.append(b); },
        [&](std::string_view b) { err.append(b); });
    return ProcessResult{code, safe_decode(out), safe_decode(err)};
}

int run_with_stderr_lines(const std::vector<std::string>& cmd,
                          const std::function<void(std::string_view line)>& on_line,
                          const ChunkCallback& on_stdout) {
    // Holds a line split across chunks. While nothing is pending, whole lines go out as views into
    // the chunk without a copy. Chunks "ab" then "c\nd" give "abc", then "d" once the child has
    // ended.
    std::string pending;
    const int code = run_process(cmd, on_stdout, [&](std::string_view bytes) {
        size_t start = 0;
        while (true) {
            const size_t lf = bytes.find('\n', start);
            if (lf == std::string_view::npos) {
                pending.append(bytes.substr(start));
                break;
            }
            if (pending.empty()) {
                on_line(bytes.substr(start, lf - start));
            } else {
                pending.append(bytes.substr(start, lf - start));
                on_line(pending);
                pending.clear();
            }
            start = lf + 1;
        }
    });
    // A last line with no line feed is delivered only after the child has ended.
    if (!pending.empty()) {
        on_line(pending);
    }
    return code;
}

int start_with_retries(const std::function<int()>& start,
                       const std::function<bool(int code)>& is_transient,
                       const std::function<void(std::chrono::milliseconds)>& pause) {
    // One first try plus one after each pause gives at most five starts. The loop stops on success
    // or on a lasting failure, so no pause ever follows the last try.
    int code = start();
    for (const std::chrono::milliseconds wait : START_RETRY_PAUSES) {
        if (code == 0 || !is_transient(code)) {
            break;
        }
        pause(wait);
        code = start();
    }
    return code;
}

std::string quote_windows_argument(std::string_view arg) {
    // An empty argument still needs quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    // Backslashes are doubled only before a quote or the closing quote. "a\"b" becomes "a\\\"b"
    // inside the quotes.
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string build_windows_command_line(const std::vector<std::string>& cmd) {
    std::string line;
    for (size_t i = 0; i < cmd.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += quote_windows_argument(cmd[i]);
    }
    return line;
}

size_t windows_command_line_units(const std::vector<std::string>& cmd) {
    // The extra unit counts the terminating null.
    return utf8_to_utf16(build_windows_command_line(cmd)).size() + 1;
}

namespace {

struct ChildLimit {
    std::mutex mutex;
    std::condition_variable freed;
    size_t limit = 0;
    size_t running = 0;
};

ChildLimit& child_limit() {
    static ChildLimit limit;
    return limit;
}

}  // namespace

void set_child_process_limit(size_t limit) {
    ChildLimit& l = child_limit();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.limit = limit;
    }
    l.freed.notify_all();
}

size_t child_process_limit() {
    ChildLimit& l = child_limit();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.limit;
}

ChildSlot::ChildSlot() {
    ChildLimit& l = child_limit();
    std::unique_lock<std::mutex> lock(l.mutex);
    // Limit 0 never blocks. The predicate is checked again after each wakeup, so a lowered limit
    // is obeyed too.
    l.freed.wait(lock, [&l] { return l.limit == 0 || l.running < l.limit; });
    ++l.running;
}

ChildSlot::~ChildSlot() {
    ChildLimit& l = child_limit();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        --l.running;
    }
    l.freed.notify_one();
}

}  // namespace sonorive
