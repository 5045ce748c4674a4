#pragma once

// The batch worker: carries every file of a run from probing to written clips. It touches no
// toolkit; it reports only through the message queue and what it writes to disk, and it tests
// the stop flag before each file and before each clip.
//
// Thread safety: runs entirely on the calling thread (a background thread of its own per run).
// `queue` and `stop_event` are shared with the front end; `settings` is called on this thread.

#include <string>
#include <vector>

#include "batch/messages.h"

namespace sonorive {

void process_media_files(std::vector<std::string> files, const StopEvent& stop_event,
                         MessageQueue& queue, const SettingsSource& settings);

}  // namespace sonorive
