// What this build offers for the optional steps: recognition through the Doubao service with the
// stored settings; grouping is not part of it yet and sends the hint that its components are
// absent.

#include "batch/branches.h"
#include "batch/recognition_branch.h"

namespace sonorive {

const bool _SPK_AVAILABLE = false;

WorkerBranches WorkerBranches::installed() {
    WorkerBranches b;
    b.recognize = make_recognition_branch(load_cfg);
    b.speakers_available = _SPK_AVAILABLE;
    return b;
}

}  // namespace sonorive
