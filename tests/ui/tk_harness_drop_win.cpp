#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/win_text.h"
#include "ui/tk_harness.h"

namespace sonorive::test {

bool raw_payload_drops() {
    return false;
}

// Posts WM_DROPFILES to the widget's window as the shell does after a drag from Explorer: a
// movable DROPFILES block with the wide names one after the other and an empty name last; the
// receiver frees it with DragFinish.
void drop_files(TclInterp& tcl, const std::string& target, const std::vector<std::string>& paths) {
    const std::string id = tcl.call("winfo", "id", target);
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(id, nullptr, 16)));

    std::wstring names;
    for (const std::string& path : paths) {
        names += to_wide(path);
        names.push_back(L'\0');
    }
    names.push_back(L'\0');
    const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (block == nullptr) {
        throw std::runtime_error("GlobalAlloc failed");
    }
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->pt = POINT{10, 10};
    header->fNC = FALSE;
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    if (!PostMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0)) {
        GlobalFree(block);
        throw std::runtime_error("PostMessageW failed: " + last_error_message(GetLastError()));
    }
    // The message waits in this thread's queue until the toolkit's event loop takes it.
    tcl.pump_events();
    tcl.pump_events();
}

void drop_payload(TclInterp&, const std::string&, const std::string&) {
    throw std::logic_error("the Windows drop target builds its payload from the paths");
}

}  // namespace sonorive::test
