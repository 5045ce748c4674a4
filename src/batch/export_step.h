#pragma once

// The exports of one finished file (clips.list, clips.csv, its .srt, the .lab files), as the
// file's snapshot asks for them. Written only after the clips and segments_meta.json, so a file
// that fails adds nothing to the run-wide lists.

#include <optional>
#include <string>
#include <vector>

#include "batch/file_outputs.h"
#include "batch/messages.h"
#include "export/export_files.h"
#include "segmentation/types.h"

namespace sonorive {

struct FinishedFile {
    std::string src;
    std::string folder;                   // the file's folder, inside the output folder
    std::vector<VoiceSegment> segments;   // the description's times
    std::vector<std::string> clip_names;  // relative to the folder, platform separators
    std::optional<std::vector<std::string>> texts;
    std::optional<std::vector<int>> speakers;
};

// What the exports of `file` hold.
FileExports file_exports(const ExportSet& set, const FinishedFile& file);

// Checks every path against the run's sources, then writes. Throws Error.
void write_exports(const ExportSet& set, const FileOutputs& outputs, const FinishedFile& file);

}  // namespace sonorive
