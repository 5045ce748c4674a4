/*
 * Makes a Tk widget accept file drops from the Windows shell by subclassing the widget's window
 * and enabling WM_DROPFILES. register_native_drop_target turns Tk's window id into a handle and
 * attaches a WinDropRegistration, whose address travels as the subclass data. window_proc sends
 * drops to deliver, which reads every path in UTF-16, converts it with from_wide and passes the
 * list to the handler. The registration undoes the subclass and the drop acceptance when
 * destroyed, unless the window went first.
 */
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/win_text.h"
#include "ui/native_drop.h"

namespace sonorive {
namespace {

// The same id is passed when the subclass is set and on both removals; it and window_proc together
// identify this subclass.
constexpr UINT_PTR SUBCLASS_ID = 0x536f6e6f;

class WinDropRegistration final : public NativeDropRegistration {
  public:
    explicit WinDropRegistration(std::function<void(const std::vector<std::string>&)> on_drop)
        : on_drop_(std::move(on_drop)) {}

    ~WinDropRegistration() override {
        if (hwnd_ != nullptr) {
            DragAcceptFiles(hwnd_, FALSE);
            RemoveWindowSubclass(hwnd_, &WinDropRegistration::window_proc, SUBCLASS_ID);
        }
    }

    // The subclass is installed before files are accepted, so no drop arrives without the
    // procedure. hwnd_ is set only on success, so the destructor removes only what was installed.
    void attach(HWND hwnd) {
        if (!SetWindowSubclass(hwnd, &WinDropRegistration::window_proc, SUBCLASS_ID,
                               reinterpret_cast<DWORD_PTR>(this))) {
            throw Error("无法把文件列表注册为拖放目标：" + last_error_message(GetLastError()));
        }
        hwnd_ = hwnd;
        DragAcceptFiles(hwnd, TRUE);
    }

  private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                        UINT_PTR id, DWORD_PTR data) {
        // The pointer stays valid because the destructor removes the subclass before the object
        // goes.
        auto* self = reinterpret_cast<WinDropRegistration*>(data);
        switch (message) {
            case WM_DROPFILES:
                self->deliver(reinterpret_cast<HDROP>(wparam));
                return 0;
            case WM_NCDESTROY:
                // The widget is going away before the registration.
                RemoveWindowSubclass(hwnd, &WinDropRegistration::window_proc, id);
                // The handle is no longer usable after WM_NCDESTROY; clearing it keeps the
                // destructor from touching it.
                self->hwnd_ = nullptr;
                break;
            default:
                break;
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
    }

    void deliver(HDROP drop) {
        // Nothing may unwind through the system's window procedure: a drop that fails here is
        // lost as a whole, like one the handler finds no media file in.
        std::vector<std::string> paths;
        try {
            // Index 0xFFFFFFFF asks for the number of files rather than a name.
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // Lengths in characters, without the terminator: long paths arrive whole.
                const UINT length = DragQueryFileW(drop, i, nullptr, 0);
                if (length == 0) {
                    continue;
                }
                // The extra character is for the terminator; resizing to the count returned drops
                // it again.
                std::wstring path(length + 1, L'\0');
                path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
                paths.push_back(from_wide(path));
            }
        } catch (...) {
            paths.clear();
        }
        // The drop handle is released in every case, before the handler runs.
        DragFinish(drop);
        if (paths.empty()) {
            return;
        }
        try {
            // Exceptions from the handler are swallowed for the same reason as above.
            on_drop_(paths);
        } catch (...) {
        }
    }

    std::function<void(const std::vector<std::string>&)> on_drop_;
    HWND hwnd_ = nullptr;
};

}  // namespace

bool native_drop_available() {
    return true;
}

std::unique_ptr<NativeDropRegistration> register_native_drop_target(
    TclInterp& tcl, const std::string& widget,
    std::function<void(const std::vector<std::string>&)> on_drop) {
    // Tk gives a widget's own window handle; asking for it creates the window if need be.
    const std::string id = tcl.call("winfo", "id", widget);
    std::uintptr_t handle = 0;
    try {
        // winfo id gives hexadecimal text such as "0x1a2b"; base 16 accepts the 0x prefix. A parse
        // failure leaves handle 0, which the check below rejects.
        handle = static_cast<std::uintptr_t>(std::stoull(id, nullptr, 16));
    } catch (const std::exception&) {
        handle = 0;
    }
    HWND hwnd = reinterpret_cast<HWND>(handle);
    if (hwnd == nullptr || !IsWindow(hwnd)) {
        throw Error("无法把文件列表注册为拖放目标：没有窗口句柄 " + id);
    }
    auto registration = std::make_unique<WinDropRegistration>(std::move(on_drop));
    registration->attach(hwnd);
    return registration;
}

}  // namespace sonorive
