#pragma once

#include <vector>

#include "asr/text_segment.h"

namespace sonorive {

// The clips to cut for the recognised utterances `items` (seconds, in the service's order): each
// widened by the keep margin (a negative one counts as 0), limited to 0 and `duration`, sorted by
// start (stably), merged with a neighbour that starts at most 0.05 s after the clip's end (texts
// joined by one blank), and kept when at least 0.12 s long. Starts and ends come out rounded to
// 3 decimals (half to even on the exact value). Items with times that are not finite numbers are
// dropped. Pure; never throws.
std::vector<TextSegment> build_voice_segments_from_doubao(const std::vector<TextSegment>& items,
                                                          double duration,
                                                          long long keep_silence_ms = 120);

// `value` rounded to the nearest multiple of 0.001 of its exact binary value; an exact half goes
// to the even last digit.
double _round3(double value);

}  // namespace sonorive
