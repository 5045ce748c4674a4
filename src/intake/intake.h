#pragma once

// File intake rules that touch no widget: the supported extensions, the drop payload parser,
// gathering media files from dropped or named paths, and the default output folder.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

extern const std::vector<std::string> SUPPORTED_AUDIO;
extern const std::vector<std::string> SUPPORTED_VIDEO;
extern const std::vector<std::string> SUPPORTED_ALL;

// The extension of a path's last component ("" when it has none), letter case kept.
std::string _path_extension(std::string_view path);

// Paths in the toolkit's list form as tkdnd delivers them.
std::vector<std::string> _parse_tkdnd_file_list(std::string_view payload);

// Media files named by the paths (a folder gives its direct entries, named pipes, sockets and
// devices excepted), in order, without repeats.
// A folder that exists but cannot be listed throws Error (the caller abandons the whole drop).
std::vector<std::string> _gather_media_from_paths(const std::vector<std::string>& paths);

// "分割输出" beside the files (or "分割输出_批处理" beside the first one when they come from
// several folders), with _2, _3, ... until the name is free; "" for an empty list. With
// `reuse_existing_folder`, the first of these names that is free or already a folder (not a link
// to one), so that runs sharing the work over one list all write into the same folder.
std::string _default_output_dir_for(const std::vector<std::string>& media_files,
                                    bool reuse_existing_folder = false);

}  // namespace sonorive
