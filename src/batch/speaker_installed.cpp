// Builds with the grouping components: the speaker branch groups by timbre.

#include "batch/branches.h"
#include "speaker/grouping.h"

namespace sonorive {

const bool _SPK_AVAILABLE = true;

decltype(WorkerBranches::assign_speakers) _installed_speaker_grouping() {
    return assign_speakers_by_timbre;
}

}  // namespace sonorive
