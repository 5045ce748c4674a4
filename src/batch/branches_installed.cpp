// What this build offers for the optional steps: recognition through the Doubao service with the
// stored settings, and grouping when the build has its components.

#include "batch/branches.h"
#include "batch/recognition_branch.h"

namespace sonorive {

WorkerBranches WorkerBranches::installed() {
    WorkerBranches b;
    b.recognize = make_recognition_branch(load_cfg);
    b.speakers_available = _SPK_AVAILABLE;
    b.assign_speakers = _installed_speaker_grouping();
    return b;
}

}  // namespace sonorive
