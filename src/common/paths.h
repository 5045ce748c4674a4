#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonorive {

// Paths travel as UTF-8 text; std::filesystem only sees them through these two conversions, so
// Chinese names survive on Windows, where a narrow path would go through the ANSI code page.
std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& path);

// The platform's preferred separator ('\\' on Windows, '/' elsewhere).
char path_separator();
bool is_path_separator(char c);

// Joins like Python's os.path.join for two parts: no separator is added after one that ends the
// folder, and an absolute name replaces the folder.
std::string join_path(std::string_view dir, std::string_view name);

// Last component (after the last separator).
std::string path_basename(std::string_view path);

// The folder part, like Python's os.path.dirname: trailing separators removed, except that a
// root keeps its separator ("/" or "C:\\"); the empty text for a bare name.
std::string path_dirname(std::string_view path);

// Length of a leading drive ("C:" or a UNC share) on Windows; always 0 elsewhere.
size_t path_drive_length(std::string_view path);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
// Creates the folder `dir` with its parents. Returns nothing when it is a folder afterwards,
// otherwise the reason, as the system words it.
std::optional<std::string> make_directories(const std::string& dir);
bool is_regular_file(const std::string& path);
// Removes a file or link at `path`, the link itself and never what it points to; a folder or
// nothing there is left alone. Returns the reason, as the system words it, when it stays.
std::optional<std::string> remove_entry_unfollowed(const std::string& path);
std::string absolute_path(const std::string& path);

// The platform's text line break: "\r\n" on Windows, "\n" elsewhere.
const char* text_line_break();

// Whether the platform's executables carry the ".exe" extension.
bool executables_have_exe_suffix();

// The folder that holds the running executable; throws Error when it cannot be worked out.
std::string executable_dir();

// The platform's usual program lookup on PATH; nothing when not found.
std::optional<std::string> find_on_path(std::string_view name);

// Environment variable as UTF-8; nothing when unset.
std::optional<std::string> get_env(const char* name);

// Forces a written file's content to the disk, so a crash after the replace below cannot leave
// an empty file. Best effort: failures are ignored.
void sync_file_to_disk(const std::string& path) noexcept;

// Replaces `target` by `source` in one step (both in the same folder). Throws Error.
void replace_file(const std::string& source, const std::string& target);

// Writes the whole content to a temporary file beside `path` and then replaces `path` with it,
// so that a crash or a full disk never leaves a half-written file. Throws Error.
void write_file_atomic(const std::string& path, std::string_view content);

// Reads a whole regular file as bytes; nothing when it is no regular file or cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace sonorive
