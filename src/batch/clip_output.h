#pragma once

// The clips' format chosen in the settings: stream copy in the source's format (the default), or
// WAV cut at exact samples from one decode of the source.

#include <functional>
#include <string>
#include <vector>

#include "batch/messages.h"
#include "media/clip_cuts.h"
#include "segmentation/types.h"

namespace sonorive {

bool wants_wav_clips(const SettingsSnapshot& snap);

// ".wav" for WAV clips, otherwise the source's own extension in lower case.
std::string clip_extension(const SettingsSnapshot& snap, const std::string& src);

// Cuts the clips in the snapshot's format. WAV clips move each segment's bounds to the exact
// times of its first and past its last sample, which the description then holds.
CutRunResult cut_file_clips(const SettingsSnapshot& snap, const std::string& src,
                            const std::vector<ClipCut>& cuts, std::vector<VoiceSegment>& segments,
                            const std::function<bool()>& may_start,
                            const std::function<void(size_t)>& clip_done);

}  // namespace sonorive
