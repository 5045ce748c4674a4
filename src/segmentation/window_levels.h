#pragma once

// The level points that the cutting of long segments looks at, measured on the source: only the
// cut windows are decoded, each to 16 kHz mono 16-bit PCM, many windows in one FFmpeg run (one
// input with its own start and length per window, one WAV per input in a temporary folder).

#include <string>
#include <vector>

#include "segmentation/clip_length.h"
#include "segmentation/fallback_splitter.h"

namespace sonorive {

// The level points of each window of `path`, in the order of `windows`. Throws Error when FFmpeg
// is missing or cannot read the audio.
std::vector<std::vector<double>> measure_window_levels(const std::string& path,
                                                       const std::vector<CutWindow>& windows);

// Milliseconds of the source that are decoded for a window: the window widened by half a level
// span on both sides and by a quarter of a second before it (decoders start from silence after
// a seek), on whole milliseconds, not before 0.
struct DecodeSpan {
    long long start_ms = 0;
    long long end_ms = 0;
};
DecodeSpan _decode_span(const CutWindow& window);

// The level points of `window` from audio that begins at `span`'s start; the list ends before
// the first point that the audio no longer reaches.
std::vector<double> _levels_in(const MsEnergyMeter& audio, const DecodeSpan& span,
                               const CutWindow& window);

}  // namespace sonorive
