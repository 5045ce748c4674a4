// Drives the packaged sonorive.exe from outside, as a person would, for the script that runs it
// under wine (scripts/test-windows-gui.sh):
//   window_driver find          exit 0 when a top-level window titled "Sonorive" exists
//   window_driver drop PATH...  drops the files on the window's drop target
//   window_driver click-start   clicks "开始分割"
//   window_driver close         closes the window as its close box does
// Exit status 0 on success, 1 on a usage error, 2 when the window or its part is not found.

#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<HWND> descendants(HWND top) {
    std::vector<HWND> found;
    EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The shell hands a drop to another process in that process's memory: the DROPFILES block is
// written into the program's address space, and the program frees it with DragFinish.
int drop(HWND top, int count, wchar_t** paths) {
    std::vector<HWND> targets;
    for (HWND hwnd : descendants(top)) {
        if ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0) {
            targets.push_back(hwnd);
        }
    }
    if (targets.size() != 1) {
        std::printf("window_driver: %zu windows accept dropped files, expected 1\n",
                    targets.size());
        return 2;
    }
    std::wstring names;
    for (int i = 0; i < count; ++i) {
        names += paths[i];
        names.push_back(L'\0');
    }
    names.push_back(L'\0');
    std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(block.data(), &header, sizeof(header));
    std::memcpy(block.data() + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));

    DWORD pid = 0;
    GetWindowThreadProcessId(targets[0], &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) {
        std::printf("window_driver: OpenProcess failed (%lu)\n", GetLastError());
        return 2;
    }
    void* remote =
        VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const bool ok = remote != nullptr &&
                    WriteProcessMemory(process, remote, block.data(), block.size(), nullptr) &&
                    PostMessageW(targets[0], WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
    CloseHandle(process);
    if (!ok) {
        std::printf("window_driver: the drop could not be delivered (%lu)\n", GetLastError());
        return 2;
    }
    return 0;
}

// Tk draws its widgets in child windows of their own and gives them no text, so the button is
// found by the layout: "开始分割" is the left one of the two buttons in the window's bottom row,
// the left-most of the lowest windows that hold no other.
int click_start(HWND top) {
    RECT best{};
    bool found = false;
    for (HWND hwnd : descendants(top)) {
        if (GetWindow(hwnd, GW_CHILD) != nullptr || !IsWindowVisible(hwnd)) {
            continue;
        }
        RECT r;
        GetWindowRect(hwnd, &r);
        if (!found || r.bottom > best.bottom || (r.bottom == best.bottom && r.left < best.left)) {
            best = r;
            found = true;
        }
    }
    if (!found) {
        std::printf("window_driver: no button found\n");
        return 2;
    }
    SetCursorPos((best.left + best.right) / 2, (best.top + best.bottom) / 2);
    Sleep(200);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &input, sizeof(input));
    Sleep(100);
    input.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof(input));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::printf("usage: window_driver find|drop PATH...|click-start|close\n");
        return 1;
    }
    const std::wstring command = argv[1];
    HWND top = FindWindowW(nullptr, L"Sonorive");
    if (top == nullptr) {
        return 2;
    }
    if (command == L"find") {
        return 0;
    }
    if (command == L"drop" && argc > 2) {
        return drop(top, argc - 2, argv + 2);
    }
    if (command == L"click-start") {
        return click_start(top);
    }
    if (command == L"close") {
        return PostMessageW(top, WM_CLOSE, 0, 0) ? 0 : 2;
    }
    std::printf("window_driver: unknown command\n");
    return 1;
}
