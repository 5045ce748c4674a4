#pragma once

// What one file of a run writes into its folder, kept safe for the user: no path it writes or
// removes is one of the run's sources (compared by file identity, not by name), the source does
// not change while it is split, the description is either true or absent, and a file that fails
// leaves no folder behind that this run made and left empty.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_identity.h"

namespace sonorive {

// The description's file name in a file's folder, and the temporary name it is written under.
inline constexpr const char* META_FILE_NAME = "segments_meta.json";
inline constexpr const char* META_TEMP_NAME = "segments_meta.json.tmp";

// The run's sources by identity.
class RunSources {
  public:
    explicit RunSources(const std::vector<std::string>& sources);
    // Throws Error("输出路径与源文件相同：{path}") when writing or removing `path` would touch a
    // source: the path leads to one (through a link or a hard link), or is the very name a source
    // was given by.
    void check(const std::string& path) const;

  private:
    std::set<FileIdentity> files_;
    std::set<FileIdentity> entries_;
};

// Whether anything (a dangling link included) has this name.
bool entry_exists(const std::string& path);

// Removes `dir` when it is a folder (not a link to one) and empty; anything else stays.
void remove_folder_if_empty(const std::string& dir) noexcept;

class FileOutputs {
  public:
    // `folder_is_new`: the run made the file's folder (it did not exist before).
    FileOutputs(const RunSources& sources, std::string src, std::string folder, bool folder_is_new);

    // Before the file's first write: the description's paths and `more` (the recognition's
    // temporary audio) are checked, an old description is removed, and the source's size and
    // time are taken. Throws Error.
    void begin(const std::vector<std::string>& more);
    // Before the first clip: every clip path is checked; the clip folders that do not exist yet
    // are noted as this run's.
    void before_cuts(const std::vector<std::string>& clip_paths);
    // After the last clip: throws Error("源文件在处理过程中被修改") when the source's size or
    // modification time changed since begin().
    void after_cuts() const;
    // Throws Error("输出路径与源文件相同：{path}") when writing `path` would touch a source.
    void check_path(const std::string& path) const { sources_.check(path); }
    // Writes the description under its temporary name and renames it into place. Throws
    // Error("无法写入 segments_meta.json：{reason}").
    void write_meta(std::string_view content) const;
    // After a failure or a stop: the clip folders and the file's folder that this run made and
    // that are empty are removed.
    void remove_empty_folders() const noexcept;

  private:
    const RunSources& sources_;
    std::string src_;
    std::string folder_;
    bool folder_is_new_ = false;
    std::optional<FileStamp> stamp_;
    std::vector<std::string> new_subfolders_;
};

}  // namespace sonorive
