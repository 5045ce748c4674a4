#pragma once

// Which file a path names, whatever the name: two paths name the same file when their
// identities are equal (a hard link, a symbolic link, a folder reached two ways, another
// spelling of the same path on Windows).

#include <cstdint>
#include <optional>
#include <string>

namespace sonorive {

struct FileIdentity {
    std::uint64_t volume = 0;  // device (POSIX) or volume serial number (Windows)
    std::uint64_t index = 0;   // inode (POSIX) or file index (Windows)
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file the path leads to (links followed); nothing when there is none.
// Opens nothing that could block (a named pipe is only looked at).
std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of the entry itself: a symbolic link's own, not its target's.
std::optional<FileIdentity> entry_identity(const std::string& path);

// Size and modification time of the file the path leads to, to notice a change.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace sonorive
