/*
 * Supplies the Windows side of the fixtures. FFmpeg and ffprobe come from SONORIVE_FFMPEG and
 * SONORIVE_FFPROBE, and media are never generated but copied from the folder named by
 * SONORIVE_TEST_MEDIA.
 */
#include <filesystem>
#include <stdexcept>

#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive::test {

namespace fs = std::filesystem;

namespace {

// An unset or empty variable throws a runtime_error that names it, instead of yielding an empty
// path.
std::string from_env(const char* name) {
    const auto value = get_env(name);
    if (!value || value->empty()) {
        throw std::runtime_error(std::string(name) + " is not set");
    }
    return *value;
}

}  // namespace

// Windows has neither a full FFmpeg (lavfi sources, encoders) nor espeak-ng: its tests take the
// files the Linux tests made, when scripts/test.sh hands their folder over.
std::optional<std::string> media_generation_unavailable() {
    const auto folder = get_env("SONORIVE_TEST_MEDIA");
    if (!folder || folder->empty()) {
        return std::string(
            "test media are made by the Linux tests and shared through SONORIVE_TEST_MEDIA, "
            "which is not set (scripts/test.sh sets it)");
    }
    return std::nullopt;
}

bool windows_file_names() {
    return true;
}

std::string system_ffmpeg() {
    return from_env("SONORIVE_FFMPEG");
}
std::string system_ffprobe() {
    return from_env("SONORIVE_FFPROBE");
}

// Never returns false: a missing shared file throws, so make_audio and make_video never reach
// their generating code here.
bool take_shared_media(const std::string& name, const std::string& path) {
    const fs::path source = to_path(join_path(from_env("SONORIVE_TEST_MEDIA"), name));
    if (!fs::is_regular_file(source)) {
        throw std::runtime_error("no shared test media " + name +
                                 " (the Linux tests make it with SONORIVE_TEST_MEDIA set)");
    }
    // An existing file at path is overwritten.
    fs::copy_file(source, to_path(path), fs::copy_options::overwrite_existing);
    return true;
}

void share_media(const std::string&, const std::string&) {}

}  // namespace sonorive::test
