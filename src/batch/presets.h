#pragma once

// The named presets of the split parameters, shared by the window's preset box and the command
// line's --preset.

#include <vector>

namespace sonorive {

struct SilencePreset {
    const char* name;   // as the window's preset box shows it
    const char* alias;  // for typing in a terminal
    int min_silence_len;
    int silence_thresh;
    int keep_silence;
};

// The seven named presets, in the preset box's order.
const std::vector<SilencePreset>& silence_presets();

}  // namespace sonorive
