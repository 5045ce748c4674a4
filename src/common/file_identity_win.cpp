/*
 * Gets identities and stamps on Windows from GetFileInformationByHandle, called on a handle opened
 * with no access rights. The two-part volume, index, size and time fields are joined into 64-bit
 * values.
 */
#include <windows.h>

#include "common/file_identity.h"
#include "common/win_text.h"

namespace sonorive {

namespace {

// No access asked for: only the attributes are read, so a file another program holds open (or
// a pipe) is never read from or waited on.
std::optional<BY_HANDLE_FILE_INFORMATION> information(const std::string& path, bool follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
    if (!follow) {
        // With this flag a symbolic link or other reparse point is opened itself rather than its
        // target, which is what entry_identity needs.
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE h = CreateFileW(to_wide(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    // The handle is closed before ok is checked, so it is released on both the success and failure
    // paths.
    CloseHandle(h);
    if (!ok) {
        return std::nullopt;
    }
    return info;
}

std::optional<FileIdentity> identity(const std::string& path, bool follow) {
    const auto info = information(path, follow);
    if (!info) {
        return std::nullopt;
    }
    return FileIdentity{
        info->dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    return identity(path, true);
}

std::optional<FileIdentity> entry_identity(const std::string& path) {
    return identity(path, false);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    const auto info = information(path, true);
    if (!info) {
        return std::nullopt;
    }
    const std::uint64_t written =
        (static_cast<std::uint64_t>(info->ftLastWriteTime.dwHighDateTime) << 32) |
        info->ftLastWriteTime.dwLowDateTime;
    // The write time counts 100-nanosecond steps from 1601 (the FILETIME epoch), so ×100 gives
    // nanoseconds. Stamps are therefore comparable only with other stamps from this code.
    return FileStamp{(static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow,
                     static_cast<std::int64_t>(written) * 100};
}

}  // namespace sonorive
