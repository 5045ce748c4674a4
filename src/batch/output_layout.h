#pragma once

// Where a file's clips go and how segments_meta.json is written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

// The file name without its last extension; leading dots do not start one (".mp3" stays).
std::string _base_name(std::string_view name);

// The last extension of the path's last component with its dot, lower-cased; "" when none.
std::string _lower_extension(std::string_view path);

// "chunk_" + the number with at least five digits + the extension.
std::string _clip_file_name(size_t idx, std::string_view ext);

// "speaker_" + (speaker + 1) with at least two digits.
std::string _speaker_folder_name(int speaker);

// One object of segments_meta.json.
struct ClipMeta {
    std::string chunk;  // relative to the file's folder
    double start = 0.0;
    double end = 0.0;
    std::string split_mode;
    std::optional<std::string> text;
    std::optional<long long> speaker;  // already counted from 1
};

// A JSON string literal: quotation mark, backslash and control characters escaped, everything
// else (non-ASCII included) as it stands.
std::string _json_string(std::string_view text);

// The whole file: an array of objects, 2 blanks before each brace, 4 before each member, the
// given line break between lines and none after the closing bracket.
std::string format_segments_meta(const std::vector<ClipMeta>& clips, std::string_view line_break);

}  // namespace sonorive
