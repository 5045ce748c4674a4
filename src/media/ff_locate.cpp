/*
 * Finds ffmpeg and ffprobe by building, on each call, an ordered list of candidate folders without
 * repeats, then taking the first folder that holds the program and falling back to a PATH search.
 * The folders come in this order: ffbin beside the executable, the fixed folder, ffbin under the
 * current directory, the folders of PATH hits, then the folders of the paths the current provider
 * returns. The provider is the one piece of shared state. set_ffmpeg_provider swaps it under a
 * mutex, and current_provider hands out a shared_ptr copy, so a provider replaced during a search
 * stays alive until that search ends.
 */
#include "media/ff_locate.h"

#include <mutex>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

const char* const FF_FIXED_DIR = "C:\\\\FFmpeg\\\\bin";
const char* const FFMPEG_PROVIDER_NAME = "SONORIVE_FFMPEG";

std::string missing_ffmpeg_message() {
    return std::string("未检测到 ffmpeg/ffprobe。\n已尝试：打包内 ffbin、") + FF_FIXED_DIR +
           "、PATH、" + FFMPEG_PROVIDER_NAME + " 缓存";
}

namespace {

// Guards g_provider; the provider starts as the environment one.
std::mutex g_provider_mutex;
std::shared_ptr<FfmpegProvider> g_provider = std::make_shared<EnvFfmpegProvider>();

// The copy is taken under the lock, and the caller then uses it without holding the lock.
std::shared_ptr<FfmpegProvider> current_provider() {
    std::lock_guard<std::mutex> lock(g_provider_mutex);
    return g_provider;
}

// An empty variable counts as unset, so SONORIVE_FFMPEG set to nothing gives no path rather than
// an empty one.
std::optional<std::string> non_empty_env(const char* name) {
    auto v = get_env(name);
    if (v && v->empty()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<std::string> EnvFfmpegProvider::ffmpeg_path() {
    return non_empty_env("SONORIVE_FFMPEG");
}

std::optional<std::string> EnvFfmpegProvider::ffprobe_path() {
    return non_empty_env("SONORIVE_FFPROBE");
}

// After the swap, `provider` holds the old one, which is returned. With nullptr, current_provider
// yields null and _candidate_dirs skips the provider step.
std::shared_ptr<FfmpegProvider> set_ffmpeg_provider(std::shared_ptr<FfmpegProvider> provider) {
    std::lock_guard<std::mutex> lock(g_provider_mutex);
    std::swap(g_provider, provider);
    return provider;
}

// Order matters: _find_bin stops at the first folder that has the program.
std::vector<std::string> _candidate_dirs() {
    std::vector<std::string> dirs;
    // A compiled program always counts as its packaged build; it unpacks no resources, so only
    // the ffbin folder beside the executable applies.
    try {
        dirs.push_back(join_path(executable_dir(), "ffbin"));
    } catch (...) {
    }
    dirs.push_back(FF_FIXED_DIR);
    try {
        dirs.push_back(join_path(from_path(std::filesystem::current_path()), "ffbin"));
    } catch (...) {
    }
    // Each PATH hit adds its folder, so a folder found for ffmpeg is also searched for ffprobe.
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        auto hit = find_on_path(std::string(name) + ".exe");
        if (!hit) {
            hit = find_on_path(name);
        }
        if (hit) {
            dirs.push_back(path_dirname(*hit));
        }
    }
    // A provider that throws is ignored, and its paths count only when they exist.
    try {
        if (auto provider = current_provider()) {
            if (auto p = provider->ffmpeg_path(); p && path_exists(*p)) {
                dirs.push_back(path_dirname(*p));
            }
            if (provider->offers_ffprobe()) {
                if (auto p = provider->ffprobe_path(); p && path_exists(*p)) {
                    dirs.push_back(path_dirname(*p));
                }
            }
        }
    } catch (...) {
    }

    // Repeats are dropped by exact text comparison, keeping each folder's first position.
    std::vector<std::string> cleaned;
    for (auto& d : dirs) {
        if (d.empty()) {
            continue;
        }
        bool seen = false;
        for (const auto& c : cleaned) {
            if (c == d) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            cleaned.push_back(std::move(d));
        }
    }
    return cleaned;
}

std::optional<std::string> _find_bin(const std::string& name_win) {
    const std::string lower = to_lower_ascii(name_win);
    // The check ignores case: "FFMPEG.EXE" gives has_exe and the bare name "FFMPEG".
    const bool has_exe = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0;
    const std::string bare = has_exe ? name_win.substr(0, name_win.size() - 4) : name_win;
    // Where executables carry no ".exe", each folder is also searched for the bare name;
    // otherwise ffbin and the fixed folder could never hold a program there.
    const bool try_bare = has_exe && !executables_have_exe_suffix();
    for (const auto& dir : _candidate_dirs()) {
        const std::string p = join_path(dir, name_win);
        if (path_exists(p)) {
            return p;
        }
        if (try_bare) {
            const std::string b = join_path(dir, bare);
            // The bare name must be a regular file, so a folder with that name is not taken.
            if (is_regular_file(b)) {
                return b;
            }
        }
    }
    // When no candidate folder has it, PATH is searched directly, with ".exe" first and then the
    // bare name.
    if (auto hit = find_on_path(name_win)) {
        return hit;
    }
    if (has_exe) {
        if (auto hit = find_on_path(bare)) {
            return hit;
        }
    }
    return std::nullopt;
}

FfPaths get_ff_paths() {
    return FfPaths{_find_bin("ffmpeg.exe"), _find_bin("ffprobe.exe")};
}

bool has_ffmpeg() {
    const auto p = get_ff_paths();
    // Both programs are needed; one alone counts as missing.
    return p.ffmpeg.has_value() && p.ffprobe.has_value();
}

std::string require_ffmpeg(const char* missing_message) {
    auto p = get_ff_paths().ffmpeg;
    if (!p) {
        throw Error(missing_message);
    }
    return *p;
}

}  // namespace sonorive
