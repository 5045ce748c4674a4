#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "common/exit_cleanup.h"
#include "common/win_text.h"
#include "media/process.h"

namespace sonorive {

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> utf8_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(from_wide(wide[i]));
    }
    LocalFree(wide);
    return args;
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void exit_at_once(int status) {
    terminate_children_for_exit();
    remove_registered_temporaries();
    ExitProcess(static_cast<UINT>(status));
    std::_Exit(status);  // not reached; ExitProcess does not return
}

namespace {

// Whole text or nothing more: a stream that fails (a closed pipe) ends the program.
void write_all(DWORD which, FILE* stream, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    bool ok = true;
    if (GetConsoleMode(h, &mode)) {
        // The console takes UTF-16 whatever its code page.
        const std::wstring wide = to_wide(text);
        DWORD written = 0;
        ok = wide.empty() ||
             WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
             std::fflush(stream) == 0;
    }
    if (!ok) {
        exit_at_once(EXIT_OUTPUT_CLOSED);
    }
}

}  // namespace

void write_stdout(const std::string& text) {
    write_all(STD_OUTPUT_HANDLE, stdout, text);
}

void write_stderr(const std::string& text) {
    write_all(STD_ERROR_HANDLE, stderr, text);
}

// The console calls the handler on a thread of its own, so it may lock mutexes.
namespace {

std::atomic<StopEvent*> g_stop_event{nullptr};
std::atomic<int> g_presses{0};
std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (g_presses.fetch_add(1) == 0) {
            g_interrupted = true;
            if (StopEvent* s = g_stop_event.load()) {
                s->set();
            }
            return TRUE;
        }
        exit_at_once(130);
    }
    // Closing the console, logging off, shutting down: the children must not outlive us, and
    // the system ends us once this returns.
    terminate_children_for_exit();
    remove_registered_temporaries();
    return FALSE;
}

}  // namespace

struct InterruptWatcher::Impl {};

InterruptWatcher::InterruptWatcher(StopEvent& stop_event) : impl_(std::make_unique<Impl>()) {
    g_presses = 0;
    g_interrupted = false;
    g_stop_event = &stop_event;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_stop_event = nullptr;
}

bool InterruptWatcher::interrupted() const {
    return g_interrupted;
}

}  // namespace sonorive
