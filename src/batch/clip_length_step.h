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
#include "segmentation/fallback_splitter.h"
#include "segmentation/types.h"

namespace sonorive {

// The silence branch's segments, as detect_voice_segments_adaptive gives them. With a longest
// clip set, the first detection pass also hands its mono mix to `audio`, whose levels then serve
// the cutting without another decode.
std::vector<VoiceSegment> detect_segments_for_lengths(const ClipLengthLimits& limits,
                                                      MsEnergyMeter& audio, const std::string& path,
                                                      double duration, long long min_sil_ms,
                                                      long long sil_db, long long keep_ms,
                                                      const ProgressCallback& progress_cb);

// Changes `segments` (and `texts`, when the file has them) in place; with both limits off it
// touches nothing and sends nothing. Otherwise it sends "按片段时长调整：{before} 段 → {after} 段".
// In silence mode the levels come from `audio` when it holds the decoded file, otherwise from
// the cut windows decoded alone. Throws Error when the source cannot be read in silence mode.
void apply_clip_length_rules(const std::string& src, const ClipLengthLimits& limits,
                             const MsEnergyMeter& audio, std::vector<VoiceSegment>& segments,
                             std::optional<std::vector<std::string>>& texts,
                             const std::vector<TextSegment>& words, MessageQueue& queue);

}  // namespace sonorive
