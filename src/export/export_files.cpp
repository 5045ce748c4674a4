/*
 * Writes one finished file's exports to disk. export_paths lists the targets under the same
 * conditions and in the same order as write_file_exports, so a caller can check them first. The
 * .lab and .srt files go through replace_text_file, which removes whatever entry sits at the path
 * before creating a new file. clips.list and clips.csv go through append_run_file, which does one
 * append at a time under a process-wide mutex and adds a header or a missing line break before the
 * new lines. Each failure surfaces as an Error built by fail, naming the path and a reason.
 */
#include "export/export_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"

namespace sonorive {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw Error("无法写入 " + path + "：" + reason);
}

std::string errno_text() {
    // errno is set to 0 before each open, so a nonzero value comes from the failed open or write;
    // a zero means nothing reported a cause, and a general reason is used.
    return errno != 0 ? std::strerror(errno) : "写入失败";
}

void write_to(std::ofstream& out, const std::string& path, const std::string& content) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    out.close();  // a full disk may show only here
    // The stream's fail state also stays set after an earlier write or flush error, so this one
    // check covers all three steps.
    if (out.fail()) {
        fail(path, errno_text());
    }
}

// The last byte of a file, or nothing when it is empty or cannot be read.
std::optional<char> last_byte(const std::string& path, std::uintmax_t size) {
    std::ifstream in(to_path(path), std::ios::binary);
    // An empty file returns here, before size - 1 could wrap around.
    if (!in || size == 0) {
        return std::nullopt;
    }
    in.seekg(static_cast<std::streamoff>(size - 1));
    char c = 0;
    if (!in.get(c)) {
        return std::nullopt;
    }
    return c;
}

}  // namespace

std::vector<std::string> export_paths(const FileExports& e) {
    std::vector<std::string> paths;
    // Uses the same conditions as write_file_exports: a clip without recognised text gets no .lab
    // path here either.
    if (e.set.lab) {
        for (const ExportClip& c : e.clips) {
            if (c.text) {
                paths.push_back(lab_path_for(c.path));
            }
        }
    }
    if (e.set.srt) {
        paths.push_back(e.srt_path);
    }
    if (e.set.list) {
        paths.push_back(join_path(e.output_dir, LIST_FILE_NAME));
    }
    if (e.set.csv) {
        paths.push_back(join_path(e.output_dir, CSV_FILE_NAME));
    }
    return paths;
}

void replace_text_file(const std::string& path, const std::string& content) {
    // The old entry is removed first, so a link at the path is deleted rather than written
    // through.
    if (const auto why = remove_entry_unfollowed(path)) {
        fail(path, *why);
    }
    errno = 0;
    std::ofstream out(to_path(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        fail(path, errno_text());
    }
    write_to(out, path, content);
}

void append_run_file(const std::string& path, const std::string& header, const std::string& content,
                     const std::string& line_break) {
    // Files handled at once finish at once: one append at a time, so that lines never interleave
    // and only the first writes the header.
    static std::mutex appending;
    const std::lock_guard<std::mutex> lock(appending);
    std::error_code ec;
    const fs::path p = to_path(path);
    const auto status = fs::symlink_status(p, ec);
    if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_regular_file(status))) {
        // A list is continued only when it is a plain file of its own.
        fail(path, "不是普通文件");
    }
    std::string text;
    std::error_code size_ec;
    // A missing file counts as size 0, so it gets the header just like an existing empty one.
    const std::uintmax_t size = fs::exists(status) ? fs::file_size(p, size_ec) : 0;
    if (size_ec) {
        fail(path, size_ec.message());
    }
    if (size == 0) {
        text = header;
    } else if (const auto last = last_byte(path, size); last && *last != '\n' && *last != '\r') {
        text = line_break;
    }
    text += content;
    errno = 0;
    std::ofstream out(p, std::ios::binary | std::ios::app);
    if (!out) {
        fail(path, errno_text());
    }
    write_to(out, path, text);
}

void write_file_exports(const FileExports& e) {
    // Computed once, so the .srt and clips.list use the same line ending.
    const std::string line_break = text_line_break();
    if (e.set.lab) {
        for (const ExportClip& c : e.clips) {
            if (c.text) {
                replace_text_file(lab_path_for(c.path), lab_text(*c.text));
            }
        }
    }
    if (e.set.srt) {
        replace_text_file(e.srt_path, srt_document(e.clips, line_break));
    }
    if (e.set.list) {
        append_run_file(join_path(e.output_dir, LIST_FILE_NAME), "",
                        list_lines(e.clips, line_break), line_break);
    }
    if (e.set.csv) {
        // clips.csv always uses CR LF, both for its rows and for a repaired last line, whatever
        // the platform's line break is.
        append_run_file(join_path(e.output_dir, CSV_FILE_NAME), csv_header(),
                        csv_rows(e.source, e.clips), "\r\n");
    }
}

}  // namespace sonorive
