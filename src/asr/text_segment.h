#pragma once

#include <string>

namespace sonorive {

// One recognised utterance, or one clip with its text: seconds of the source and the text.
struct TextSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool operator==(const TextSegment&) const = default;
};

}  // namespace sonorive
