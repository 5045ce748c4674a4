/*
 * Guards what one file of a run writes and removes. RunSources takes each source's file and entry
 * identity once, and every path FileOutputs writes or removes is checked against both sets first.
 * The calls run in order: begin checks the description's names, removes an old description and
 * stamps the source; before_cuts checks clip paths and notes missing clip folders; after_cuts
 * compares the stamp again; then write_meta. remove_empty_folders undoes this run's empty folders
 * after a failure or stop. FileOutputs keeps a reference to its RunSources, so that object must
 * outlive it.
 */
#include "batch/file_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"

namespace sonorive {

namespace fs = std::filesystem;

namespace {

// Every failure of the description's write carries this same prefix naming the file, with the
// reason after it.
std::string meta_error(const std::string& reason) {
    return std::string("无法写入 ") + META_FILE_NAME + "：" + reason;
}

// Removes whatever non-folder entry has this name, a link itself and never its target.
void remove_entry(const std::string& path) {
    // A reason returned by remove_entry_unfollowed means the removal failed, and it becomes a
    // thrown Error under the description's prefix.
    if (const auto why = remove_entry_unfollowed(path)) {
        throw Error(meta_error(*why));
    }
}

}  // namespace

RunSources::RunSources(const std::vector<std::string>& sources) {
    for (const auto& s : sources) {
        // Each identity is kept only when it can be taken, so a source whose lookup fails one way
        // adds nothing to that set but may still be caught by the other.
        if (auto id = file_identity(s)) {
            files_.insert(*id);
        }
        if (auto id = entry_identity(s)) {
            entries_.insert(*id);
        }
    }
}

void RunSources::check(const std::string& path) const {
    const auto file = file_identity(path);
    const auto entry = entry_identity(path);
    // Either match refuses the path; a path with neither identity matches nothing and passes.
    if ((file && files_.count(*file) != 0) || (entry && entries_.count(*entry) != 0)) {
        throw Error("输出路径与源文件相同：" + path);
    }
}

bool entry_exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; on an error the
    // status reads as not existing.
    return fs::exists(fs::symlink_status(to_path(path), ec));
}

void remove_folder_if_empty(const std::string& dir) noexcept {
    if (dir.empty()) {
        return;
    }
    std::error_code ec;
    const fs::path p = to_path(dir);
    // An error from is_empty, such as an unreadable folder, leaves the folder in place.
    if (!fs::is_directory(fs::symlink_status(p, ec)) || !fs::is_empty(p, ec) || ec) {
        return;
    }
    fs::remove(p, ec);
}

FileOutputs::FileOutputs(const RunSources& sources, std::string src, std::string folder,
                         bool folder_is_new)
    : sources_(sources),
      src_(std::move(src)),
      folder_(std::move(folder)),
      folder_is_new_(folder_is_new) {}

void FileOutputs::begin(const std::vector<std::string>& more) {
    const std::string meta = join_path(folder_, META_FILE_NAME);
    const std::string temp = join_path(folder_, META_TEMP_NAME);
    // Both the final and the temporary name are checked, since write_meta removes and writes each
    // of them.
    for (const std::string& p : {meta, temp}) {
        sources_.check(p);
    }
    for (const std::string& p : more) {
        sources_.check(p);
    }
    // A description left from an earlier run would contradict this run's clips.
    remove_entry(meta);
    // The stamp is taken only after the checks and the removal succeed, and after_cuts compares
    // against it.
    stamp_ = file_stamp(src_);
}

void FileOutputs::before_cuts(const std::vector<std::string>& clip_paths) {
    for (const std::string& p : clip_paths) {
        sources_.check(p);
        const std::string parent = path_dirname(p);
        // Only missing folders other than the file's own are noted, each once, in the order first
        // met, which remove_empty_folders walks backwards.
        if (parent != folder_ && !entry_exists(parent) &&
            std::find(new_subfolders_.begin(), new_subfolders_.end(), parent) ==
                new_subfolders_.end()) {
            new_subfolders_.push_back(parent);
        }
    }
}

void FileOutputs::after_cuts() const {
    // A stamp never taken counts as a change, as does any difference from the one taken in begin.
    if (!stamp_ || file_stamp(src_) != stamp_) {
        throw Error("源文件在处理过程中被修改");
    }
}

void FileOutputs::write_meta(std::string_view content) const {
    const std::string meta = join_path(folder_, META_FILE_NAME);
    const std::string temp = join_path(folder_, META_TEMP_NAME);
    remove_entry(temp);  // never written through a link left at that name
    bool written = false;
    std::string reason = "写入失败";
    {
        // errno is cleared first so that a reason is taken only when the failed open or write set
        // it; otherwise the generic reason stays.
        errno = 0;
        std::ofstream out(to_path(temp), std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.flush();
            out.close();  // a full disk may show only here
            written = !out.fail();
        }
        if (!written && errno != 0) {
            reason = std::strerror(errno);
        }
    }
    if (!written) {
        std::error_code ignored;
        // A failed write removes the partial temporary file, ignoring any error, before reporting.
        fs::remove(to_path(temp), ignored);
        throw Error(meta_error(reason));
    }
    sync_file_to_disk(temp);
    try {
        // The description reaches its final name only by replacing it with the fully written,
        // synced temporary file; a failed replace also removes the temporary file.
        replace_file(temp, meta);
    } catch (const Error& e) {
        std::error_code ignored;
        fs::remove(to_path(temp), ignored);
        throw Error(meta_error(e.message()));
    }
}

void FileOutputs::remove_empty_folders() const noexcept {
    // Deepest first, so that a clip folder made empty does not keep its parent.
    for (auto it = new_subfolders_.rbegin(); it != new_subfolders_.rend(); ++it) {
        remove_folder_if_empty(*it);
    }
    // The file's folder goes last, and only when this run made it; a folder that existed before
    // stays even when empty.
    if (folder_is_new_) {
        remove_folder_if_empty(folder_);
    }
}

}  // namespace sonorive
