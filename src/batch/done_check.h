#pragma once

// Whether an earlier run finished a file, from what it left in the file's folder, and the
// clearing of what an unfinished one left there.

#include <cstddef>
#include <optional>
#include <string>

#include "batch/file_outputs.h"

namespace sonorive {

// The number of clips when the folder's segments_meta.json is readable and lists at least one
// clip, every one of them inside the folder, present and not empty; nothing otherwise.
std::optional<size_t> finished_clip_count(const std::string& folder);

// Removes the clips an unfinished split left in the folder (chunk_ + five or more digits + an
// extension, directly in it or in its speaker_NN folders, which go when they end up empty), the
// description and its temporary. Anything else stays, and so does any path that is one of the
// run's sources. Throws Error when an entry cannot be removed.
void clear_unfinished_split(const std::string& folder, const RunSources& sources);

}  // namespace sonorive
