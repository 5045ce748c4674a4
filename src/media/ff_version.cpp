/*
 * Reads the major version of an FFmpeg library from the text of `-version`. For example, the line
 * "libavfilter     9. 12.100" gives 9. program_library_major runs each program once and keeps its
 * text in a map shared by the process, so later calls for other libraries only parse the kept
 * text.
 */
#include "media/ff_version.h"

#include <charconv>
#include <map>
#include <mutex>

#include "common/error.h"
#include "common/text.h"
#include "media/process.h"

namespace sonorive {

// Only the first line that starts with the library name and a space is used; if its number is not
// followed by '.', the result is nothing and later lines are not tried.
std::optional<int> _library_major_in(std::string_view version_text, std::string_view library) {
    for (std::string_view rest : split_lines_any(version_text)) {
        if (rest.substr(0, library.size()) != library) {
            continue;
        }
        rest.remove_prefix(library.size());
        if (rest.empty() || rest.front() != ' ') {
            continue;  // "libavfilterx"
        }
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        int major = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
        if (ec != std::errc() || end == rest.data() + rest.size() || *end != '.') {
            return std::nullopt;
        }
        return major;
    }
    return std::nullopt;
}

std::optional<int> program_library_major(const std::string& path, std::string_view library) {
    // The lock is held during the run, so concurrent first calls for one path start the program
    // once. A failed run is stored as empty text and never retried.
    static std::mutex mutex;
    static std::map<std::string, std::string> versions;  // program -> its -version text
    std::lock_guard<std::mutex> lock(mutex);
    auto it = versions.find(path);
    if (it == versions.end()) {
        std::string text;
        try {
            const ProcessResult r = _run_checked({path, "-hide_banner", "-version"});
            if (r.exit_code == 0) {
                text = r.stdout_text;
            }
        } catch (const Error&) {
            // Not startable: no version, and nothing that depends on one is used.
        }
        it = versions.emplace(path, std::move(text)).first;
    }
    return _library_major_in(it->second, library);
}

}  // namespace sonorive
