/*
 * A function-local static builds the preset list once, on the first call, and every caller gets a
 * reference to that same list; the first entry's numbers match the snapshot's default silence
 * texts.
 */
#include "batch/presets.h"

namespace sonorive {

const std::vector<SilencePreset>& silence_presets() {
    static const std::vector<SilencePreset> presets{
        {"通用（动态推荐）", "general", 400, -40, 120},
        {"室内采访/播客（安静）", "podcast", 450, -42, 120},
        {"街采/嘈杂环境", "street", 250, -33, 160},
        {"讲座/课程（停顿长）", "lecture", 800, -40, 100},
        {"激烈对话/说话快", "fast", 200, -34, 100},
        {"会议录音（多人）", "meeting", 320, -36, 150},
        {"手机随拍（风噪高）", "phone", 300, -31, 180},
    };
    return presets;
}

}  // namespace sonorive
