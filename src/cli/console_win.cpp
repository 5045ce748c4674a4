#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "cli/console.h"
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

void write_stdout(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // The console takes UTF-16 whatever its code page.
        const std::wstring wide = to_wide(text);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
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
        terminate_children_for_exit();
        ExitProcess(130);
    }
    // Closing the console, logging off, shutting down: the children must not outlive us.
    terminate_children_for_exit();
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
