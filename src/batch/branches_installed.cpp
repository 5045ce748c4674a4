// What this build offers for the optional steps. Recognition and grouping are not part of it
// yet: a file in recognition mode fails with a message, and grouping sends the hint that its
// components are absent.

#include "batch/branches.h"
#include "common/error.h"

namespace sonorive {

const bool _SPK_AVAILABLE = false;

WorkerBranches WorkerBranches::installed() {
    WorkerBranches b;
    b.recognize = [](const std::string&, double, long long, MessageQueue&) -> RecognitionResult {
        throw Error("此版本尚未包含豆包语音识别功能，请改用“静音检测”模式。");
    };
    b.speakers_available = _SPK_AVAILABLE;
    return b;
}

}  // namespace sonorive
