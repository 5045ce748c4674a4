#pragma once

// The longest and the shortest clip applied to a file's final segments, before speakers are
// grouped and clips cut: in silence mode at the quietest moments of the source, in recognition
// mode at the gaps between the words the service timed.

#include <optional>
#include <string>
#include <vector>

#include "asr/text_segment.h"
#include "batch/messages.h"
#include "segmentation/clip_length.h"

namespace sonorive {

// Changes `segments` (and `texts`, when the file has them) in place; with both limits off it
// touches nothing and sends nothing. Otherwise it sends "按片段时长调整：{before} 段 → {after} 段".
// Throws Error when the source cannot be read in silence mode.
void apply_clip_length_rules(const std::string& src, const ClipLengthLimits& limits,
                             std::vector<VoiceSegment>& segments,
                             std::optional<std::vector<std::string>>& texts,
                             const std::vector<TextSegment>& words, MessageQueue& queue);

}  // namespace sonorive
