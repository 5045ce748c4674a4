/*
 * Decides from segments_meta.json whether a file's folder holds a finished split, and removes what
 * an unfinished split left. finished_clip_count accepts the description only when every entry's
 * "chunk" is a relative inner path to a non-empty regular file. clear_unfinished_split removes the
 * description, its temporary, and clip-named files at the top level and in speaker folders. It
 * leaves any path for which the run's sources check throws.
 */
#include "batch/done_check.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "common/paths.h"

namespace sonorive {

namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// chunk_00001, chunk_00001.mp3, chunk_123456.mp4
bool is_clip_name(std::string_view name) {
    if (!name.starts_with("chunk_")) {
        return false;
    }
    // The digits run up to the first dot, or to the end when there is none: "chunk_00001.mp3"
    // gives "00001", while "chunk_0001.mp3" fails with four digits.
    std::string_view rest = name.substr(6);
    const size_t dot = rest.find('.');
    const std::string_view digits = rest.substr(0, dot);
    return digits.size() >= 5 && all_digits(digits);
}

bool is_speaker_folder_name(std::string_view name) {
    // Requires "speaker_" followed by at least two digits and nothing else, so speaker_03 passes
    // and speaker_1 does not.
    return name.starts_with("speaker_") && name.size() >= 10 && all_digits(name.substr(8));
}

// A "chunk" entry that stays inside the folder: relative, no "..", no empty parts.
bool is_inner_path(const std::string& chunk) {
    // Rooted and drive-qualified paths are rejected before the parts are checked.
    if (chunk.empty() || is_path_separator(chunk.front()) || path_drive_length(chunk) != 0) {
        return false;
    }
    size_t start = 0;
    // Using <= lets a trailing separator produce an empty last part, so "a/" and "a//b" are both
    // rejected.
    while (start <= chunk.size()) {
        size_t end = start;
        while (end < chunk.size() && !is_path_separator(chunk[end])) {
            ++end;
        }
        const std::string_view part(chunk.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool non_empty_file(const std::string& path) {
    std::error_code ec;
    const fs::path p = to_path(path);
    // symlink_status means a link is not counted even when it points at a file. !ec is checked
    // last because file_size reports an error as the largest value, which would pass the > 0 test.
    return fs::is_regular_file(fs::symlink_status(p, ec)) && fs::file_size(p, ec) > 0 && !ec;
}

// Names of the folder's entries; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Iteration stops at the first error and returns the names gathered so far.
    for (fs::directory_iterator it(to_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(from_path(it->path().filename()));
    }
    return names;
}

void remove_unless_source(const std::string& path, const RunSources& sources) {
    try {
        // check throws Error for a path that is one of the run's sources, and that path is then
        // left in place.
        sources.check(path);
    } catch (const Error&) {
        return;  // the user's own file, whatever its name
    }
    if (const auto why = remove_entry_unfollowed(path)) {
        throw Error("无法删除未完成的片段 " + path + "：" + *why);
    }
}

void remove_clips_in(const std::string& dir, const RunSources& sources) {
    for (const std::string& name : entry_names(dir)) {
        const std::string path = join_path(dir, name);
        // Directories named like clips are left alone.
        if (is_clip_name(name) && !is_directory(path)) {
            remove_unless_source(path, sources);
        }
    }
}

}  // namespace

std::optional<size_t> finished_clip_count(const std::string& folder) {
    const auto text = read_file(join_path(folder, META_FILE_NAME));
    if (!text) {
        return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value, not an array, so unreadable JSON also
    // counts as unfinished.
    const auto meta = nlohmann::json::parse(*text, nullptr, false);
    // An empty list counts as unfinished.
    if (!meta.is_array() || meta.empty()) {
        return std::nullopt;
    }
    for (const auto& entry : meta) {
        if (!entry.is_object() || !entry.contains("chunk") || !entry["chunk"].is_string()) {
            return std::nullopt;
        }
        const std::string chunk = entry["chunk"].get<std::string>();
        if (!is_inner_path(chunk) || !non_empty_file(join_path(folder, chunk))) {
            return std::nullopt;
        }
    }
    return meta.size();
}

void clear_unfinished_split(const std::string& folder, const RunSources& sources) {
    // The description and its temporary go first, so the folder no longer reads as finished even
    // if a clip removal then throws.
    for (const char* name : {META_FILE_NAME, META_TEMP_NAME}) {
        const std::string path = join_path(folder, name);
        if (entry_exists(path) && !is_directory(path)) {
            remove_unless_source(path, sources);
        }
    }
    remove_clips_in(folder, sources);
    for (const std::string& name : entry_names(folder)) {
        const std::string path = join_path(folder, name);
        std::error_code ec;
        // symlink_status keeps a linked speaker folder from being entered.
        if (is_speaker_folder_name(name) &&
            fs::is_directory(fs::symlink_status(to_path(path), ec))) {
            remove_clips_in(path, sources);
            // A speaker folder that still holds other entries stays.
            remove_folder_if_empty(path);
        }
    }
}

}  // namespace sonorive
