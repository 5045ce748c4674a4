#pragma once

// The recognition step of a file: a 16 kHz mono WAV extract beside the clips, sent to the Doubao
// service; the utterances become the segments and their texts.

#include <functional>

#include "asr/config.h"
#include "batch/branches.h"

namespace sonorive {

// Reads the recognition settings; called afresh for every file, on the worker's thread.
using RecognitionSettingsSource = std::function<ConfigObject()>;

// The worker's recognition branch with settings from `settings` (load_cfg for the window; the
// command line may put a token of its own in).
decltype(WorkerBranches::recognize) make_recognition_branch(RecognitionSettingsSource settings);

// The temporary WAV of `path` in `folder`: "__doubao_" + base name + "_16k.wav".
std::string _doubao_temp_wav(const std::string& path, const std::string& folder);

}  // namespace sonorive
