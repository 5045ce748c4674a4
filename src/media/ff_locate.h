#pragma once

// Finding FFmpeg's programs. Nothing is cached: every call searches afresh, so a program added
// or removed while the window is open is noticed at the next operation.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonorive {

// One fixed folder that is always searched. The doubled backslashes are part of the text;
// Windows reads a run of separators as one.
extern const char* const FF_FIXED_DIR;

// Something that can hand over the full paths of an ffmpeg (and perhaps an ffprobe) executable.
class FfmpegProvider {
  public:
    virtual ~FfmpegProvider() = default;
    virtual std::optional<std::string> ffmpeg_path() = 0;
    // Whether ffprobe_path() is offered at all.
    virtual bool offers_ffprobe() const { return false; }
    virtual std::optional<std::string> ffprobe_path() { return std::nullopt; }
};

// The provider offered by this build: full paths from the environment variables
// SONORIVE_FFMPEG and SONORIVE_FFPROBE.
class EnvFfmpegProvider : public FfmpegProvider {
  public:
    std::optional<std::string> ffmpeg_path() override;
    bool offers_ffprobe() const override { return true; }
    std::optional<std::string> ffprobe_path() override;
};

// The provider's name as the "missing dependency" box shows it.
extern const char* const FFMPEG_PROVIDER_NAME;
// The text of the "missing dependency" box: what was searched, in order.
std::string missing_ffmpeg_message();

// Replaces the provider (nullptr: none). Returns the previous one. For tests.
std::shared_ptr<FfmpegProvider> set_ffmpeg_provider(std::shared_ptr<FfmpegProvider> provider);

std::vector<std::string> _candidate_dirs();
std::optional<std::string> _find_bin(const std::string& name_win);

struct FfPaths {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
};
FfPaths get_ff_paths();

// The ffmpeg get_ff_paths finds; throws Error(missing_message) when there is none.
std::string require_ffmpeg(const char* missing_message = "找不到 ffmpeg");
bool has_ffmpeg();

}  // namespace sonorive
