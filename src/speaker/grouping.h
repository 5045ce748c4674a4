#pragma once

// One speaker number per voice segment of a media file, by clustering timbre features.
//
// Thread safety: every call owns its temporary folder and its state; calls on different threads
// do not meet. The call blocks while FFmpeg extracts the audio.

#include <string>
#include <vector>

#include "segmentation/types.h"

namespace sonorive {

// Speaker numbers counted from 0 in order of first occurrence, one per segment. Extracts the
// file's audio as 16 kHz mono WAV into a temporary folder ("spk_…", removed on every way out),
// then reads one segment at a time from it. Throws Error (the extraction's own message, for
// example).
std::vector<int> assign_speakers_by_timbre(const std::string& src_media,
                                           const std::vector<VoiceSegment>& voice_segments,
                                           int max_speakers = 4);

}  // namespace sonorive
