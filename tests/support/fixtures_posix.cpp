#include "support/fixtures.h"

namespace sonorive::test {

// The host's FFmpeg and espeak-ng are required: a missing one fails the test loudly.
std::optional<std::string> media_generation_unavailable() {
    return std::nullopt;
}

}  // namespace sonorive::test
