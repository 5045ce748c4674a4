/*
 * Keeps a process-wide registry of temporary paths owned by live RegisteredTemporary objects,
 * guarded by one mutex. Each object enters the registry under a fresh id when built, and its
 * destructor removes it from the registry before deleting its path. remove_registered_temporaries
 * deletes every path still listed and empties the registry. create_folder makes a folder and
 * registers it under the same lock.
 */
#include "common/exit_cleanup.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "common/paths.h"

namespace sonorive {

namespace {

std::mutex g_mutex;
std::map<unsigned long long, std::pair<std::string, RegisteredTemporary::Kind>> g_registered;
unsigned long long g_next_id = 1;

// Errors are ignored and the removal is best effort. For a File entry, symlink_status does not
// follow links, so a link, even to a folder, is removed itself, while a real folder stays.
void remove_path(const std::string& path, RegisteredTemporary::Kind kind) noexcept {
    std::error_code ec;
    if (kind == RegisteredTemporary::Folder) {
        std::filesystem::remove_all(to_path(path), ec);
    } else if (!std::filesystem::is_directory(std::filesystem::symlink_status(to_path(path), ec))) {
        std::filesystem::remove(to_path(path), ec);
    }
}

}  // namespace

RegisteredTemporary::RegisteredTemporary(std::string path, Kind kind)
    : path_(std::move(path)), kind_(kind) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Ids come from one counter under the lock, so two objects with the same path still get
    // separate entries.
    id_ = g_next_id++;
    g_registered.emplace(id_, std::pair{path_, kind_});
}

RegisteredTemporary::RegisteredTemporary(std::string path, Kind kind, Registered)
    : path_(std::move(path)), kind_(kind) {}

std::unique_ptr<RegisteredTemporary> RegisteredTemporary::create_folder(const std::string& path,
                                                                        std::error_code& ec) {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lock is held across creation and registration, so remove_registered_temporaries cannot
    // run between them. create_directory returns false without an error when the path already
    // exists, which is why file_exists is set by hand.
    if (!fs::create_directory(to_path(path), ec)) {
        if (!ec) {
            ec = std::make_error_code(std::errc::file_exists);
        }
        return nullptr;
    }
    std::error_code ignored;
    // A failure to restrict the permissions is ignored; the folder is still kept and registered.
    fs::permissions(to_path(path), fs::perms::owner_all, fs::perm_options::replace, ignored);
    std::unique_ptr<RegisteredTemporary> made(new RegisteredTemporary(path, Folder, Registered{}));
    made->id_ = g_next_id++;
    g_registered.emplace(made->id_, std::pair{made->path_, made->kind_});
    return made;
}

// The entry is erased under the lock, but the path is removed after the lock is released. After
// the erase, an emergency exit no longer lists this path.
RegisteredTemporary::~RegisteredTemporary() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_registered.erase(id_);
    }
    remove_path(path_, kind_);
}

void remove_registered_temporaries() noexcept {
    // Held to the end: an exit in progress must not see a temporary half removed by its owner.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [id, entry] : g_registered) {
        remove_path(entry.first, entry.second);
    }
    g_registered.clear();
}

}  // namespace sonorive
