/*
 * Decides which dropped or named paths become work and where output goes by default. Extensions
 * are matched case-insensitively against SUPPORTED_ALL, which is built once from the audio and
 * video lists. _parse_tkdnd_file_list splits a drop payload into paths. _gather_media_from_paths
 * expands folders one level, filters by extension and file kind, and drops repeats.
 * _default_output_dir_for picks a free or reusable folder name beside the inputs. Filesystem
 * probes pass error codes, so an entry that cannot be examined reads as absent, while a folder
 * that cannot be listed raises Error.
 */
#include "intake/intake.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

namespace fs = std::filesystem;

const std::vector<std::string> SUPPORTED_AUDIO{".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
const std::vector<std::string> SUPPORTED_VIDEO{".ts",  ".avi", ".m4v", ".mkv",
                                               ".mov", ".mp4", ".webm"};
// This relies on the two lists above being defined earlier in this same file, because
// initialisation order is guaranteed only within one translation unit.
const std::vector<std::string> SUPPORTED_ALL = [] {
    std::vector<std::string> all = SUPPORTED_AUDIO;
    all.insert(all.end(), SUPPORTED_VIDEO.begin(), SUPPORTED_VIDEO.end());
    return all;
}();

namespace {

bool is_supported(std::string_view path) {
    // Case is folded, so "CLIP.MP3" matches ".mp3"; a bare ".wav" has no extension and is
    // rejected.
    const std::string ext = to_lower_ascii(_path_extension(path));
    return std::find(SUPPORTED_ALL.begin(), SUPPORTED_ALL.end(), ext) != SUPPORTED_ALL.end();
}

// A dangling link or anything else of that name also takes the name.
bool name_taken(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link pointing nowhere still counts as taken; an
    // error makes the name read as free.
    return fs::exists(fs::symlink_status(to_path(path), ec));
}

// A named pipe, socket or device (links followed); folders and regular files are not.
bool is_special_file(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(to_path(path), ec);
    // status follows links, so a link to a pipe counts as special, but a link to a regular file
    // does not.
    return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string join_default(const std::string& parent, const std::string& name) {
    if (parent.empty()) {
        return name;
    }
    // A bare drive ("C:") means that drive's working folder: no separator after it.
    if (parent.size() == path_drive_length(parent) && parent.back() == ':') {
        return parent + name;
    }
    return join_path(parent, name);
}

}  // namespace

std::string _path_extension(std::string_view path) {
    size_t begin = path.size();
    // Walks back to the last slash or backslash, so dots in folder names are ignored.
    while (begin > 0 && path[begin - 1] != '/' && path[begin - 1] != '\\') {
        --begin;
    }
    const std::string_view name = path.substr(begin);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    // A name that has only dots before its last dot has no extension: ".bashrc" and "..wav" give
    // "", while "a.tar.gz" gives ".gz".
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] != '.') {
            return std::string(name.substr(dot));
        }
    }
    return {};
}

std::vector<std::string> _parse_tkdnd_file_list(std::string_view payload) {
    std::vector<std::string> raw;
    std::string buf;
    int depth = 0;
    auto flush = [&] {
        // Empty pieces, such as those from consecutive spaces or "{}", are not kept.
        if (!buf.empty()) {
            raw.push_back(buf);
            buf.clear();
        }
    };
    for (const char c : payload) {
        if (c == '{') {
            ++depth;
            // Only the outermost braces delimit an item; nested braces stay as literal characters,
            // so "{a {b} c}" yields "a {b} c".
            if (depth == 1) {
                buf.clear();
            } else {
                buf += c;
            }
        } else if (c == '}') {
            --depth;
            if (depth == 0) {
                flush();
            } else {
                buf += c;
            }
        } else if (c == ' ' && depth == 0) {
            flush();
        } else {
            buf += c;
        }
    }
    // Picks up a trailing item without braces; the text after an unmatched '{' also ends up here.
    flush();

    std::vector<std::string> items;
    for (const auto& item : raw) {
        // Trimming happens after splitting, so whitespace just inside the braces is dropped as
        // well.
        std::string t = trim_unicode(item);
        if (!t.empty()) {
            items.push_back(std::move(t));
        }
    }
    return items;
}

std::vector<std::string> _gather_media_from_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const auto& given : paths) {
        if (given.empty()) {
            continue;
        }
        // Surrounding quotation marks are stripped after trimming, so "C:/a.wav" in quotes becomes
        // C:/a.wav; a text of only quotation marks becomes empty and is skipped.
        std::string p = trim_unicode(given);
        const size_t first = p.find_first_not_of('"');
        p = first == std::string::npos ? std::string()
                                       : p.substr(first, p.find_last_not_of('"') - first + 1);
        if (p.empty()) {
            continue;
        }
        // A folder contributes only its direct entries, in the directory iterator's order;
        // subfolders are not searched.
        if (is_directory(p)) {
            std::error_code ec;
            fs::directory_iterator it(to_path(p), ec);
            const fs::directory_iterator end;
            // increment(ec) ends the loop at the first listing error instead of throwing; the
            // error is reported after the loop.
            for (; !ec && it != end; it.increment(ec)) {
                const std::string entry = from_path(it->path().filename());
                // A named pipe, socket or device would block or feed the probe: it is passed
                // over as a path given alone is, by its kind only, never opened.
                const std::string full = join_path(p, entry);
                if (is_supported(entry) && !is_special_file(full)) {
                    found.push_back(full);
                }
            }
            if (ec) {
                throw Error("无法读取文件夹：" + p + "（" + ec.message() + "）");
            }
        } else if (is_regular_file(p) && is_supported(p)) {
            found.push_back(p);
        }
    }
    std::vector<std::string> unique;
    // Only exact string matches count as repeats, and each path keeps the position where it first
    // appeared.
    std::set<std::string> seen;
    for (auto& f : found) {
        if (seen.insert(f).second) {
            unique.push_back(std::move(f));
        }
    }
    return unique;
}

std::string _default_output_dir_for(const std::vector<std::string>& media_files,
                                    bool reuse_existing_folder) {
    if (media_files.empty()) {
        return {};
    }
    // The first file's folder is the parent even when the files come from several folders.
    const std::string first_dir = path_dirname(media_files.front());
    bool same = true;
    for (const auto& f : media_files) {
        if (path_dirname(f) != first_dir) {
            same = false;
            break;
        }
    }
    const std::string base = same ? "分割输出" : "分割输出_批处理";
    std::string candidate = join_default(first_dir, base);
    auto reusable = [reuse_existing_folder](const std::string& path) {
        std::error_code ec;
        // symlink_status keeps a link to a folder from counting as reusable.
        return reuse_existing_folder && fs::is_directory(fs::symlink_status(to_path(path), ec));
    };
    // Numbering starts at 2, so the names tried are base, base_2, base_3 and so on; a reusable
    // folder ends the search at once.
    for (int n = 2; name_taken(candidate) && !reusable(candidate); ++n) {
        candidate = join_default(first_dir, base + "_" + std::to_string(n));
    }
    return candidate;
}

}  // namespace sonorive
