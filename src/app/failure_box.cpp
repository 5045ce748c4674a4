#include "app/failure_box.h"

#include <algorithm>

#include "batch/failure_report.h"
#include "common/text.h"

namespace sonorive {

namespace {

constexpr size_t kMaxReasonCodePoints = 200;

// The service's failures start with its name; their body follows the status.
bool from_the_service(std::string_view line) {
    return line.rfind("豆包语音", 0) == 0;
}

// One line per reason: FFmpeg's output by its last line, which says what went wrong; a service
// failure with its body run together into one line; a long one cut.
std::string one_line_reason(const std::string& message) {
    std::vector<std::string> lines;
    for (std::string_view line : split_lines_any(message)) {
        std::string trimmed = trim_unicode(line);
        if (!trimmed.empty()) {
            lines.push_back(std::move(trimmed));
        }
    }
    if (lines.empty()) {
        return "";
    }
    std::string reason = lines.back();
    if (from_the_service(lines.front())) {
        reason = lines.front();
        for (size_t i = 1; i < lines.size(); ++i) {
            reason += " " + lines[i];
        }
    }
    const std::string shown = first_code_points(reason, kMaxReasonCodePoints);
    return shown.size() < reason.size() ? shown + "…" : shown;
}

}  // namespace

std::string _failure_box_title(const std::vector<FailedFile>& failed,
                               const std::optional<RunTally>& tally) {
    const bool all = tally && tally->finished == 0 && failed.size() == tally->total;
    return all ? "全部文件处理失败" : "部分文件处理失败";
}

std::string _failure_summary(const std::vector<FailedFile>& failed,
                             const std::optional<RunTally>& tally) {
    std::string text =
        tally ? run_count_text(tally->total, tally->finished, failed.size()) + "\n" : std::string();
    text += "处理失败的文件：";
    const size_t shown = std::min(failed.size(), FAILURE_BOX_LINES);
    for (size_t i = 0; i < shown; ++i) {
        text += "\n" + failed[i].name + " - " + one_line_reason(failed[i].message);
        if (const auto hint = failure_hint(failed[i].message)) {
            text += "\n    提示：" + *hint;
        }
    }
    if (failed.size() > shown) {
        text += "\n…以及另外 " + std::to_string(failed.size() - shown) + " 个文件";
    }
    return text;
}

}  // namespace sonorive
