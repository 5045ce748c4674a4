/*
 * Supplies the POSIX side of the platform hooks declared in the paths and text headers. Separator,
 * drive and line-break rules are constants. GBK decoding goes through iconv, program lookup walks
 * PATH, and replacement uses rename. Failures the caller must see are thrown as Error with the
 * system's own message, while the disk sync stays silent.
 */
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

std::optional<std::string> gbk_to_utf8(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in(bytes);
    // A GBK character is one or two bytes and becomes at most three UTF-8 bytes, so three bytes
    // per input byte are always enough; any input left over therefore means invalid or truncated
    // GBK, not a full buffer.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* inp = in.data();
    size_t inleft = in.size();
    char* outp = out.data();
    size_t outleft = out.size();
    const size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inleft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outleft);
    return out;
}

char path_separator() {
    return '/';
}

bool is_path_separator(char c) {
    return c == '/';
}

size_t path_drive_length(std::string_view) {
    return 0;
}

bool executables_have_exe_suffix() {
    return false;
}

const char* text_line_break() {
    return "\n";
}

std::string executable_dir() {
    std::error_code ec;
    // On Linux this link points at the running program, so the folder of its target is the answer.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw Error("无法确定程序所在目录：" + ec.message());
    }
    return from_path(exe.parent_path());
}

std::optional<std::string> find_on_path(std::string_view name) {
    auto usable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a '/' is already a path and is checked as it stands, without PATH.
    if (name.find('/') != std::string_view::npos) {
        std::string p(name);
        return usable(p) ? std::optional<std::string>(p) : std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    if (path_env == nullptr) {
        return std::nullopt;
    }
    std::string_view rest(path_env);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty PATH entry means the current folder: PATH "/usr/bin::/bin" yields
        // /usr/bin/name, ./name and /bin/name, in that order.
        const std::string candidate =
            join_path(entry.empty() ? std::string_view(".") : entry, name);
        if (usable(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

void sync_file_to_disk(const std::string& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void replace_file(const std::string& source, const std::string& target) {
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        throw Error("无法替换文件：" + target + "（" + std::strerror(errno) + "）");
    }
}

}  // namespace sonorive
