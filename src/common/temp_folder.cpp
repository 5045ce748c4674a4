/*
 * Builds a fresh folder name from the prefix and eight random characters and lets
 * RegisteredTemporary create it; up to 100 names are tried, and only a name clash leads to another
 * try.
 */
#include "common/temp_folder.h"

#include <filesystem>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"
#include "common/random.h"

namespace sonorive {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        throw Error("无法创建临时文件夹：" + ec.message());
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        fill_random_bytes(random, sizeof random);
        std::string name = prefix;
        for (const unsigned char r : random) {
            // Each byte is reduced modulo the 37 characters of the table, leaving out its
            // terminating null.
            name += letters[r % (sizeof letters - 1)];
        }
        const fs::path p = base / to_path(name);
        // Only a folder this call made counts; a name that exists is never shared.
        registered_ = RegisteredTemporary::create_folder(from_path(p), ec);
        if (registered_) {
            return;
        }
        // Any failure other than an existing name ends the search at once.
        if (ec != std::errc::file_exists) {
            throw Error("无法创建临时文件夹：" + from_path(p) + "（" + ec.message() + "）");
        }
    }
    throw Error("无法创建临时文件夹：" + from_path(base));
}

}  // namespace sonorive
