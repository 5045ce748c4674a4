// What this build offers for the optional steps. Recognition is not part of it yet: a file in
// recognition mode fails with a message. Grouping is there when the build has its components.

#include "batch/branches.h"
#include "common/error.h"

namespace sonorive {

WorkerBranches WorkerBranches::installed() {
    WorkerBranches b;
    b.recognize = [](const std::string&, double, long long, MessageQueue&) -> RecognitionResult {
        throw Error("此版本尚未包含豆包语音识别功能，请改用“静音检测”模式。");
    };
    b.speakers_available = _SPK_AVAILABLE;
    b.assign_speakers = _installed_speaker_grouping();
    return b;
}

}  // namespace sonorive
