#pragma once

// The split command's options for what the clips are and what is written beside them:
// --format copy|wav, --sample-rate N, --mono and --export list,csv,srt,lab.

#include "batch/messages.h"

namespace CLI {
class App;
}  // namespace CLI

namespace sonorive {

struct SplitOptions;

void add_output_options(CLI::App& split, SplitOptions& options);

// Copies the options into the settings; throws Error with a usage message for a value that is
// not one of the choices, or a WAV setting without --format wav.
void apply_output_options(const SplitOptions& options, SettingsSnapshot& settings);

}  // namespace sonorive
