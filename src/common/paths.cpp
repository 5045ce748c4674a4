/*
 * UTF-8 path helpers over std::filesystem. to_path and from_path convert between UTF-8 text and
 * fs::path through char8_t, and the other helpers take and return that text. Failures come back as
 * an optional message or nothing instead of exceptions, except in write_file_atomic, which throws
 * Error. write_file_atomic writes to a uniquely named temporary, syncs it, then replaces the
 * target.
 */
#include "common/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "common/error.h"

namespace sonorive {

namespace fs = std::filesystem;

fs::path to_path(std::string_view utf8) {
    // Going through char8_t makes the bytes read as UTF-8 on every platform rather than in the
    // system's narrow encoding.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string from_path(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// An empty dir gives name as it stands, and a name with a root directory replaces dir. Otherwise
// one separator is added only when dir lacks one, so "out" and "a.mp3" join to "out" + separator +
// "a.mp3".
std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) {
        return std::string(name);
    }
    if (!name.empty() && to_path(name).has_root_directory()) {
        return std::string(name);
    }
    std::string out(dir);
    if (!is_path_separator(out.back())) {
        out += path_separator();
    }
    out += name;
    return out;
}

// This returns everything after the last separator, so "a/b/" gives "".
std::string path_basename(std::string_view path) {
    size_t i = path.size();
    while (i > 0 && !is_path_separator(path[i - 1])) {
        --i;
    }
    return std::string(path.substr(i));
}

// Any drive prefix is kept, and trailing separators of the head are trimmed unless the head is
// only separators. Traced: "/a" gives "/", "a//b" gives "a" and "b" gives "".
std::string path_dirname(std::string_view path) {
    const size_t drive = path_drive_length(path);
    std::string_view rest = path.substr(drive);
    size_t i = rest.size();
    while (i > 0 && !is_path_separator(rest[i - 1])) {
        --i;
    }
    std::string_view head = rest.substr(0, i);
    size_t end = head.size();
    while (end > 0 && is_path_separator(head[end - 1])) {
        --end;
    }
    if (end > 0) {
        head = head.substr(0, end);
    }
    return std::string(path.substr(0, drive)) + std::string(head);
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(to_path(path), ec);
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(to_path(path), ec);
}

// Errors from create_directories are not trusted alone: success means a folder exists afterwards,
// so an existing folder counts as success. A failure without an error code means something other
// than a folder is there.
std::optional<std::string> make_directories(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(to_path(dir), ec);
    if (is_directory(dir)) {
        return std::nullopt;
    }
    return ec ? ec.message() : std::string("同名文件已存在");
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(to_path(path), ec);
}

// Only a non-folder entry is removed, and links are not followed. A missing path or a status error
// gives nothing.
std::optional<std::string> remove_entry_unfollowed(const std::string& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(to_path(path), ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) {
        return std::nullopt;
    }
    if (!fs::remove(to_path(path), ec) && ec) {
        return ec.message();
    }
    return std::nullopt;
}

// When the path cannot be made absolute, the input comes back unchanged.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(to_path(path), ec);
    if (ec) {
        return path;
    }
    return from_path(abs);
}

void write_file_atomic(const std::string& path, std::string_view content) {
    // The random value plus a per-process counter keeps temporary names apart between processes
    // and between threads of this one.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::string tmp =
        path + ".tmp-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(to_path(tmp), std::ios::binary | std::ios::trunc);
        if (!out) {
            throw Error("无法写入文件：" + tmp + "（" + std::strerror(errno) + "）");
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            const std::string why = std::strerror(errno);
            out.close();
            std::error_code ec;
            fs::remove(to_path(tmp), ec);
            throw Error("无法写入文件：" + tmp + "（" + why + "）");
        }
    }
    // The content is synced before the replace, so the target is swapped for a complete file. If
    // the replace throws, the temporary is removed and the error passes on.
    sync_file_to_disk(tmp);
    try {
        replace_file(tmp, path);
    } catch (...) {
        std::error_code ec;
        fs::remove(to_path(tmp), ec);
        throw;
    }
}

std::optional<std::string> read_file(const std::string& path) {
    // A folder would throw and a named pipe could block forever.
    if (!is_regular_file(path)) {
        return std::nullopt;
    }
    std::ifstream in(to_path(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    try {
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A read error gives nothing rather than the part read so far.
        if (in.bad()) {
            return std::nullopt;
        }
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace sonorive
