#pragma once

// The clip format and exports as the configuration file remembers them for the window:
// "clip_format" ("copy" or "wav"), "wav_sample_rate" (0 for the source's own), "wav_mono" and
// "exports" ("list,csv,srt,lab"). A member that is missing, of another type or not one of the
// choices reads as the default (off).

#include "asr/config.h"
#include "batch/messages.h"

namespace sonorive {

inline constexpr const char* CFG_CLIP_FORMAT = "clip_format";
inline constexpr const char* CFG_WAV_SAMPLE_RATE = "wav_sample_rate";
inline constexpr const char* CFG_WAV_MONO = "wav_mono";
inline constexpr const char* CFG_EXPORTS = "exports";

// Copies the remembered choices into the snapshot's clip format and export fields.
void read_output_choices(const ConfigObject& cfg, SettingsSnapshot& snapshot);

// Stores the snapshot's choices in `cfg`. A choice still at its default is written only when
// the file already holds its member, so a file that never had one stays as it was.
void store_output_choices(const SettingsSnapshot& snapshot, ConfigObject& cfg);

}  // namespace sonorive
