#pragma once

// The batch worker: carries every file of a run from probing to written clips. It touches no
// toolkit; it reports only through the message queue and what it writes to disk, and it tests
// the stop flag before each file and before each batch of clips.
//
// Thread safety: runs entirely on the calling thread (a background thread of its own per run).
// `queue` and `stop_event` are shared with the front end; `settings` is called on this thread.

#include <string>
#include <vector>

#include "batch/branches.h"
#include "batch/messages.h"

namespace sonorive {

void process_media_files(std::vector<std::string> files, const StopEvent& stop_event,
                         MessageQueue& queue, const SettingsSource& settings);

// How a run ended, for front ends that need more than the messages (the command line's exit
// status).
struct RunOutcome {
    int finished = 0;                  // files that reached "完成"
    int skipped = 0;                   // files passed over as finished by an earlier run
    std::vector<FailedFile> failures;  // files that reached "处理失败", in run order
    bool stopped = false;              // ended by the stop flag
    bool aborted = false;              // ended because a folder could not be created
};

// process_media_files with the given optional steps.
RunOutcome process_media_files_with(const WorkerBranches& branches, std::vector<std::string> files,
                                    const StopEvent& stop_event, MessageQueue& queue,
                                    const SettingsSource& settings);

}  // namespace sonorive
