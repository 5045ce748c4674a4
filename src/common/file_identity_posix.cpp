/*
 * Fills file identities and stamps from stat (links followed) or lstat (the link itself), using
 * device and inode. A failed call gives nothing.
 */
#include <sys/stat.h>

#include "common/file_identity.h"

namespace sonorive {

namespace {

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::optional<FileIdentity> entry_identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // The time is in nanoseconds: seconds × 1000000000 plus the nanosecond part, so 2 s and 5 ns
    // give 2000000005.
    return FileStamp{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace sonorive
