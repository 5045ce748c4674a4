/*
 * Runs the optional grouping of a file's segments by timbre and reports the outcome as notes. When
 * grouping is unavailable or throws, it sends a hint and gives nothing, so the file's clips are
 * written without speaker folders.
 */
#include <exception>
#include <set>

#include "batch/branches.h"

namespace sonorive {

const char* const SPEAKER_COMPONENTS = "Eigen / k-means / MFCC";

namespace {

ProgressMessage note(std::string status) {
    return ProgressMessage{std::move(status), std::nullopt, ButtonState::Disabled,
                           ButtonState::Normal};
}

}  // namespace

std::optional<std::vector<int>> run_speaker_branch(const WorkerBranches& branches,
                                                   const std::string& path,
                                                   const std::vector<VoiceSegment>& segments,
                                                   MessageQueue& queue) {
    // Needs both the availability flag and an installed grouping function.
    if (!branches.speakers_available || !branches.assign_speakers) {
        queue.put(note(std::string("提示：未检测到说话人分离依赖（") + SPEAKER_COMPONENTS +
                       "）。将按普通方式输出。"));
        return std::nullopt;
    }
    try {
        queue.put(note("正在按音色分组（说话人分离）..."));
        std::vector<int> labels = branches.assign_speakers(path, segments, 4);
        const std::set<int> distinct(labels.begin(), labels.end());
        // Speakers are counted as distinct labels, so {0, 1, 0} reports 2, and an empty label list
        // still reports 1.
        const size_t n = distinct.empty() ? 1 : distinct.size();
        queue.put(note("说话人分组：检测到 " + std::to_string(n) + " 人"));
        return labels;
    } catch (const std::exception& e) {
        queue.put(note(std::string("说话人分组失败（将按普通方式输出）：") + e.what()));
    } catch (...) {
        queue.put(note("说话人分组失败（将按普通方式输出）："));
    }
    return std::nullopt;
}

}  // namespace sonorive
