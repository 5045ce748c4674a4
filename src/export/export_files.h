#pragma once

// Writing the exports of one finished file. The run-wide files (clips.list, clips.csv in the
// output folder) are continued, never overwritten: a file's lines are appended in one write once
// the file is finished, so a stopped or failed run keeps the lines of the files it finished and a
// second run goes on where the first ended. The per-file ones (the .srt, the .lab files) replace
// what lies at their paths, a link itself and never its target.

#include <functional>
#include <string>
#include <vector>

#include "export/export_formats.h"

namespace sonorive {

struct FileExports {
    ExportSet set;
    std::string output_dir;  // where clips.list and clips.csv go ("" = the working directory)
    std::string source;      // the source's path
    std::string srt_path;    // {folder}/{base}.srt
    std::vector<ExportClip> clips;
};

// Every path `write_file_exports` would write, for checking them before anything is written.
std::vector<std::string> export_paths(const FileExports& e);

// Writes what `e.set` asks for: the .lab files (for clips with a recognised text) and the .srt
// first, then the lines of both run-wide files. Throws Error("无法写入 {path}：{reason}").
void write_file_exports(const FileExports& e);

// Appends `content` to `path`; a file that does not exist or is empty first gets `header`. A
// last line without its line break gets one first, so a line is never glued to an old one.
void append_run_file(const std::string& path, const std::string& header, const std::string& content,
                     const std::string& line_break);

// Replaces what lies at `path` (a link is removed, not followed) with `content`.
void replace_text_file(const std::string& path, const std::string& content);

}  // namespace sonorive
