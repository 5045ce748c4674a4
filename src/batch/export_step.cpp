/*
 * Gathers what one finished file's exports hold, and writes them after checking every target path
 * against the run's sources. file_exports pairs each segment with its clip name, text and speaker
 * label. write_exports does nothing when no export is chosen.
 */
#include "batch/export_step.h"

#include <algorithm>

#include "batch/output_layout.h"
#include "common/paths.h"

namespace sonorive {

namespace {

std::string with_slashes(std::string path) {
    // Export paths use forward slashes on every platform; where the separator is a backslash,
    // "a\chunk_00001.wav" becomes "a/chunk_00001.wav".
    std::replace(path.begin(), path.end(), path_separator(), '/');
    return path;
}

}  // namespace

FileExports file_exports(const ExportSet& set, const FinishedFile& file) {
    FileExports e;
    e.set = set;
    // The output folder is the parent of the file's own folder.
    e.output_dir = path_dirname(file.folder);
    e.source = absolute_path(file.src);
    const std::string base = _base_name(path_basename(file.src));
    e.srt_path = join_path(file.folder, base + ".srt");
    const std::string folder_name = path_basename(file.folder);
    // Only as many clips as the shorter of segments and clip names are exported.
    for (size_t k = 0; k < file.segments.size() && k < file.clip_names.size(); ++k) {
        ExportClip c;
        c.path = absolute_path(join_path(file.folder, file.clip_names[k]));
        c.relative_path = with_slashes(folder_name + path_separator() + file.clip_names[k]);
        c.start = file.segments[k].start;
        c.end = file.segments[k].end;
        // The speaker label is the speaker folder name when a speaker exists for this clip, and
        // the file's base name otherwise.
        c.speaker = file.speakers && k < file.speakers->size()
                        ? _speaker_folder_name((*file.speakers)[k])
                        : base;
        if (file.texts && k < file.texts->size()) {
            c.text = (*file.texts)[k];
        }
        e.clips.push_back(std::move(c));
    }
    return e;
}

void write_exports(const ExportSet& set, const FileOutputs& outputs, const FinishedFile& file) {
    if (!set.any()) {
        return;
    }
    const FileExports e = file_exports(set, file);
    // All paths are checked before anything is written, so a path that fails the check stops this
    // file's exports before any of them is written.
    for (const std::string& p : export_paths(e)) {
        outputs.check_path(p);
    }
    write_file_exports(e);
}

}  // namespace sonorive
