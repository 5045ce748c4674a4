#include <filesystem>
#include <random>

#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive::test {

namespace fs = std::filesystem;

// The host's FFmpeg and espeak-ng are required: a missing one fails the test loudly.
std::optional<std::string> media_generation_unavailable() {
    return std::nullopt;
}

bool windows_file_names() {
    return false;
}

std::string system_ffmpeg() {
    return program_on_path("ffmpeg");
}
std::string system_ffprobe() {
    return program_on_path("ffprobe");
}

bool take_shared_media(const std::string&, const std::string&) {
    return false;
}

void share_media(const std::string& name, const std::string& path) {
    const auto folder = get_env("SONORIVE_TEST_MEDIA");
    if (!folder || folder->empty()) {
        return;
    }
    // Test programs run in parallel and may make the same recipe: each copy lands whole under
    // a name of its own and is then renamed into place.
    fs::create_directories(to_path(*folder));
    const fs::path target = to_path(join_path(*folder, name));
    const fs::path part = target.string() + ".part" + std::to_string(std::random_device()());
    fs::copy_file(to_path(path), part, fs::copy_options::overwrite_existing);
    fs::rename(part, target);
}

}  // namespace sonorive::test
