// Builds configured without the grouping components (SONORIVE_SPEAKER off): the speaker option
// sends the hint that they are absent and the clips are written without speaker folders.

#include "batch/branches.h"

namespace sonorive {

const bool _SPK_AVAILABLE = false;

decltype(WorkerBranches::assign_speakers) _installed_speaker_grouping() {
    return {};
}

}  // namespace sonorive
