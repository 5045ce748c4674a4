/*
 * Supplies the Windows side of the platform hooks through the wide-character API: UTF-8 goes to
 * UTF-16 on the way in and back on the way out, and failures become Error text from the system's
 * message table. GBK uses code page 936, program lookup follows the current folder, PATH and
 * PATHEXT, and replacement uses MoveFileExW.
 */
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/win_text.h"

namespace sonorive {

std::wstring to_wide(std::string_view utf8) {
    const std::u16string u16 = utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string from_wide(std::wstring_view wide) {
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string last_error_message(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string msg;
    if (n > 0 && buf != nullptr) {
        // System messages end with a line break, which the trim removes; an unknown code falls
        // back to its number below.
        msg = trim_unicode(from_wide(std::wstring_view(buf, n)));
    }
    if (buf != nullptr) {
        LocalFree(buf);
    }
    if (msg.empty()) {
        msg = "Windows 错误 " + std::to_string(code);
    }
    return msg;
}

std::optional<std::string> gbk_to_utf8(std::string_view bytes) {
    // A zero length would make MultiByteToWideChar fail, which would read as invalid GBK, so empty
    // input is answered here.
    if (bytes.empty()) {
        return std::string();
    }
    // The first call only measures; MB_ERR_INVALID_CHARS makes any invalid sequence fail instead
    // of becoming a replacement character.
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        wide.data(), n);
    return from_wide(wide);
}

char path_separator() {
    return '\\';
}

bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}

size_t path_drive_length(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return 2;
    }
    // UNC: \\server\share
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]) &&
        (path.size() == 2 || !is_path_separator(path[2]))) {
        // For \\srv\sh\a the separator after the server is at index 5 and the one after the share
        // at 8, so the drive is the first 8 characters; no separator after the server, or an empty
        // share, means no drive.
        size_t i = path.find_first_of("\\/", 2);
        if (i == std::string_view::npos) {
            return 0;
        }
        size_t j = path.find_first_of("\\/", i + 1);
        if (j == i + 1) {
            return 0;
        }
        return j == std::string_view::npos ? path.size() : j;
    }
    return 0;
}

bool executables_have_exe_suffix() {
    return true;
}

const char* text_line_break() {
    return "\r\n";
}

std::string executable_dir() {
    std::vector<wchar_t> buf(1024);
    while (true) {
        // A full buffer comes back with its own size and a truncated name, so the buffer doubles
        // (1024, 2048, ...) until the name fits with room to spare.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            throw Error("无法确定程序所在目录：" + last_error_message(GetLastError()));
        }
        if (n < buf.size()) {
            return from_path(std::filesystem::path(std::wstring(buf.data(), n)).parent_path());
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> get_env(const char* name) {
    const std::wstring wname = to_wide(name);
    // Without a buffer the call returns the size needed including the terminating null; the second
    // call returns the length without it, which the resize keeps.
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        return std::nullopt;
    }
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(got);
    return from_wide(value);
}

std::optional<std::string> find_on_path(std::string_view name) {
    // The usual Windows lookup: the current folder first, then PATH; a name without one of
    // PATHEXT's extensions is tried with each of them.
    std::vector<std::string> exts;
    const std::string lower = to_lower_ascii(name);
    const std::string pathext = to_lower_ascii(get_env("PATHEXT").value_or(".com;.exe;.bat;.cmd"));
    bool has_ext = false;
    for (size_t b = 0; b <= pathext.size();) {
        size_t e = pathext.find(';', b);
        if (e == std::string::npos) {
            e = pathext.size();
        }
        const std::string ext = pathext.substr(b, e - b);
        if (!ext.empty()) {
            exts.push_back(ext);
            // A name longer than one of the extensions and ending in it is tried only as given:
            // "run.EXE" lowers to match ".exe", while "tool" is tried as tool.com, tool.exe,
            // tool.bat and tool.cmd under the default list.
            if (lower.size() > ext.size() &&
                lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
                has_ext = true;
            }
        }
        b = e + 1;
    }
    if (has_ext) {
        exts.assign(1, "");
    }
    std::vector<std::string> dirs{"."};
    const std::string path_env = get_env("PATH").value_or("");
    for (size_t b = 0; b <= path_env.size();) {
        size_t e = path_env.find(';', b);
        if (e == std::string::npos) {
            e = path_env.size();
        }
        std::string d = path_env.substr(b, e - b);
        if (!d.empty()) {
            dirs.push_back(d);
        }
        b = e + 1;
    }
    const bool has_dir = std::string_view(name).find_first_of("/\\:") != std::string_view::npos;
    // A name with a separator or a drive colon is looked up only as given, never under the PATH
    // folders.
    if (has_dir) {
        dirs.assign(1, "");
    }
    for (const auto& d : dirs) {
        for (const auto& ext : exts) {
            const std::string candidate =
                (d.empty() ? std::string(name) : join_path(d, name)) + ext;
            // Folders are tried in order and, within each, the extensions in order; only being a
            // regular file is checked.
            if (is_regular_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

void sync_file_to_disk(const std::string& path) noexcept {
    // FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE on an existing file.
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
}

void replace_file(const std::string& source, const std::string& target) {
    // REPLACE_EXISTING overwrites the target, and WRITE_THROUGH makes the call return only once
    // the move has reached the disk.
    if (!MoveFileExW(to_wide(source).c_str(), to_wide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw Error("无法替换文件：" + target + "（" + last_error_message(GetLastError()) + "）");
    }
}

}  // namespace sonorive
