#pragma once

#include <functional>
#include <vector>

namespace sonorive {

// One silence as FFmpeg reported it, in seconds; neither clamped nor sorted.
struct SilenceInterval {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const SilenceInterval&) const = default;
};

// One clip of the source, in seconds; start before end.
struct VoiceSegment {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const VoiceSegment&) const = default;
};

// One detector's parameters: minimum silence in milliseconds and threshold in dBFS.
struct SilenceParams {
    long long min_silence_ms = 0;
    long long thresh_db = 0;
    bool operator==(const SilenceParams&) const = default;
};

// Receives an analysis percentage; called on the thread that runs the detector.
using ProgressCallback = std::function<void(double percent)>;

}  // namespace sonorive
