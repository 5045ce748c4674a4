#pragma once

#include "batch/messages.h"
#include "segmentation/clip_length.h"

namespace sonorive {

// The three silence parameters of a snapshot, read by the snapshot's rule.
struct SilenceParameters {
    long long min_silence_len = 0;
    long long silence_thresh = 0;
    long long keep_silence = 0;
};

// Throws Error with the worker's message ("参数“…”不是有效的整数：…") for a text that fails the
// rule.
SilenceParameters read_silence_parameters(const SettingsSnapshot& snap);

// The shortest and the longest clip of a snapshot. Throws Error with a message naming the field
// for a text that is no decimal number, a value of 0 or less, a longest below 1 s or below twice
// the shortest.
ClipLengthLimits read_clip_length_limits(const SettingsSnapshot& snap);

// What the front ends check before a run starts, so that a bad value is refused before any file
// or folder is touched. Throws Error with one user-facing message for the first bad value.
void check_run_settings(const SettingsSnapshot& snap);

}  // namespace sonorive
