#include <windows.h>

#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/win_text.h"
#include "media/process.h"

namespace sonorive {

namespace {

// Held from creating the inheritable pipe ends until the parent has closed its copies, so that
// no child started by another thread inherits them (it would keep our pipes open).
std::mutex g_spawn_mutex;
std::mutex g_children_mutex;
std::set<HANDLE> g_children;
bool g_exiting = false;

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

void make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) {
        throw Error("无法创建管道：" + last_error_message(GetLastError()));
    }
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
}

void open_null(Handle& handle, DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    handle.reset(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

void drain(HANDLE h, const ChunkCallback& cb) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
        cb(std::string_view(buf, got));
    }
}

}  // namespace

bool start_error_is_transient(int code) {
    switch (code) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_COMMITMENT_LIMIT:
        // An antivirus scanning the program file holds it for a moment.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        // The new process could not finish starting; wine gives ERROR_INTERNAL_ERROR when its
        // process start gives up under load.
        case ERROR_DLL_INIT_FAILED:
        case ERROR_INTERNAL_ERROR:
            return true;
        default:
            return false;
    }
}

int run_process(const std::vector<std::string>& cmd, const ChunkCallback& on_stdout,
                const ChunkCallback& on_stderr) {
    if (cmd.empty()) {
        throw Error("无法启动程序：命令为空");
    }
    const ChildSlot slot;  // waits while the program's children are at their limit
    Handle out_r, out_w, err_r, err_w;
    PROCESS_INFORMATION pi{};
    {
        std::lock_guard<std::mutex> spawn_lock(g_spawn_mutex);
        Handle in_null, out_null, err_null;
        open_null(in_null, GENERIC_READ);
        if (on_stdout) {
            make_pipe(out_r, out_w);
        } else {
            open_null(out_null, GENERIC_WRITE);
        }
        if (on_stderr) {
            make_pipe(err_r, err_w);
        } else {
            open_null(err_null, GENERIC_WRITE);
        }

        STARTUPINFOW si{};
        si.cb = sizeof si;
        // No console window may flash up for any child.
        si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        si.wShowWindow = SW_HIDE;
        si.hStdInput = in_null.get();
        si.hStdOutput = on_stdout ? out_w.get() : out_null.get();
        si.hStdError = on_stderr ? err_w.get() : err_null.get();

        std::wstring app = to_wide(cmd[0]);
        bool exiting = false;
        const int code = start_with_retries(
            [&] {
                std::lock_guard<std::mutex> lock(g_children_mutex);
                if (g_exiting) {
                    exiting = true;
                    return 0;
                }
                // CreateProcessW may write into the command line: a fresh copy each time.
                std::wstring line = to_wide(build_windows_command_line(cmd));
                if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                    &si, &pi)) {
                    return static_cast<int>(GetLastError());
                }
                g_children.insert(pi.hProcess);
                return 0;
            },
            start_error_is_transient,
            [](std::chrono::milliseconds wait) { Sleep(static_cast<DWORD>(wait.count())); });
        if (exiting) {
            throw Error("程序正在退出");
        }
        if (code != 0) {
            throw Error("无法启动程序 " + cmd[0] + "：" +
                        last_error_message(static_cast<DWORD>(code)));
        }
        CloseHandle(pi.hThread);
        out_w.reset();
        err_w.reset();
    }

    std::exception_ptr out_error;
    std::thread out_thread;
    if (on_stdout) {
        out_thread = std::thread([&] {
            try {
                drain(out_r.get(), on_stdout);
            } catch (...) {
                out_error = std::current_exception();
                TerminateProcess(pi.hProcess, 1);
            }
        });
    }
    std::exception_ptr err_error;
    if (on_stderr) {
        try {
            drain(err_r.get(), on_stderr);
        } catch (...) {
            err_error = std::current_exception();
            TerminateProcess(pi.hProcess, 1);
        }
    }
    if (out_thread.joinable()) {
        out_thread.join();
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        g_children.erase(pi.hProcess);
    }
    CloseHandle(pi.hProcess);
    if (err_error) {
        std::rethrow_exception(err_error);
    }
    if (out_error) {
        std::rethrow_exception(out_error);
    }
    return static_cast<int>(code);
}

void terminate_running_children() noexcept {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    for (HANDLE h : g_children) {
        TerminateProcess(h, 1);
    }
}

size_t child_open_file_limit() {
    // FFmpeg opens files through the C runtime, whose stdio allows 512 at once by default.
    return 512;
}

void terminate_children_for_exit() noexcept {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    g_exiting = true;
    for (HANDLE h : g_children) {
        TerminateProcess(h, 1);
    }
    // Termination completes asynchronously; a dying child must not write into a temporary folder
    // that is being removed.
    for (HANDLE h : g_children) {
        WaitForSingleObject(h, 5000);
    }
}

size_t processor_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace sonorive
