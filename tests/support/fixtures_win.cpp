#include "support/fixtures.h"

namespace sonorive::test {

// The Windows tests run where neither a full FFmpeg (lavfi sources, encoders) nor espeak-ng is
// at hand; real files are cut by scripts/test-windows-cli.sh against the Linux build instead.
std::optional<std::string> media_generation_unavailable() {
    return std::string(
        "test media are generated with the host's FFmpeg and espeak-ng, which "
        "Windows does not have; scripts/test-windows-cli.sh checks real media");
}

}  // namespace sonorive::test
