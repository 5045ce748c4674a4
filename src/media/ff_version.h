#pragma once

// Which FFmpeg libraries a program was built with, for behaviour that was read from one version's
// code and is trusted only there.
//
// Thread safety: both functions may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace sonorive {

// The major version of `library` ("libavfilter") in the text of `ffmpeg -version`.
std::optional<int> _library_major_in(std::string_view version_text, std::string_view library);

// The same for the program at `path`, asked once per program and library; nothing when it cannot
// be started or does not say.
std::optional<int> program_library_major(const std::string& path, std::string_view library);

}  // namespace sonorive
