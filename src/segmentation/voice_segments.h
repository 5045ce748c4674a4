#pragma once

#include <vector>

#include "segmentation/types.h"

namespace sonorive {

// The stretches between the silences, each widened by the keep margin on both sides and limited
// to the file, merged where they touch (within 0.001 s), and those shorter than 0.2 s dropped.
// Pure; never throws.
std::vector<VoiceSegment> build_voice_segments(double duration,
                                               const std::vector<SilenceInterval>& silences,
                                               long long keep_silence_ms);

}  // namespace sonorive
