#pragma once

#include "batch/messages.h"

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

// What the front ends check before a run starts, so that a bad value is refused before any file
// or folder is touched. Throws Error with one user-facing message for the first bad value.
void check_run_settings(const SettingsSnapshot& snap);

}  // namespace sonorive
