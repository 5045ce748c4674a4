/*
 * Turns the progress messages of a run that handles several files at once into the text to write.
 * apply chooses by the status prefix, and from it keeps the count of ended files, the count of
 * clips cut and the list of files under way. On a terminal it redraws one live line built by
 * live_line and clears that line with clear_line before it writes a result above it. Elsewhere it
 * returns one line per message. finish is called at the end to close a live line that is still
 * open.
 */
#include "cli/parallel_view.h"

#include <algorithm>
#include <cmath>

#include "cli/progress_view.h"
#include "common/text.h"

namespace sonorive {

namespace {

// Messages that name their file themselves.
constexpr std::string_view BEGIN = "正在处理: ";
// Prefixes of the result messages; is_result matches them against the start of the printable
// status, so they must equal those texts exactly.
constexpr std::string_view RESULTS[] = {"完成: ", "处理失败: ", "跳过（已完成）: "};

bool is_result(std::string_view status) {
    return std::any_of(std::begin(RESULTS), std::end(RESULTS),
                       [&](std::string_view p) { return status.starts_with(p); });
}

// A width of 0 (unknown) is taken as 80 columns, which leaves 79 to use.
int room_of(int columns) {
    // The last column stays free: writing into it wraps on some terminals.
    return (columns > 0 ? columns : 80) - 1;
}

}  // namespace

ParallelView::ParallelView(std::vector<std::string> names, size_t total, bool live, int columns)
    : names_(std::move(names)), total_(total), live_(live), columns_(columns) {}

std::string ParallelView::live_line() const {
    constexpr int kBar = 20;
    // With no files to handle the bar shows full. Example: 3 of 8 ended is 37.5%, and 0.375 * 20 =
    // 7.5 rounds to 8 filled cells.
    const double p =
        total_ == 0 ? 100.0 : 100.0 * static_cast<double>(ended_) / static_cast<double>(total_);
    const int filled = static_cast<int>(std::lround(p / 100.0 * kBar));
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBar - filled), '-') + "] ";
    line += "文件 " + std::to_string(ended_) + "/" + std::to_string(total_) + "  片段 " +
            std::to_string(clips_) + "  ";
    const int room = room_of(columns_);
    if (!current_.empty()) {
        // Each name gets an equal share of what is left, at least 8 columns.
        const int left = std::max(0, room - display_width(line));
        const int count = static_cast<int>(current_.size());
        // Each " | " separator takes 3 columns. Example: 60 columns left and 3 names give (60 - 6)
        // / 3 = 18 each. A name wider than its share is cut to share - 1 columns plus an ellipsis,
        // and the final cut to room trims whatever the minimum of 8 pushes past the edge.
        const int share = std::max(8, (left - 3 * (count - 1)) / count);
        for (size_t i = 0; i < current_.size(); ++i) {
            const std::string name = printable(names_[current_[i]]);
            line += i == 0 ? "" : " | ";
            line += display_width(name) <= share ? name : cut_to_width(name, share - 1) + "…";
        }
    }
    line = cut_to_width(line, room);
    // Spaces fill the line to the full room, so that they overwrite the tail of a longer line
    // drawn before after the bare carriage return.
    return line + std::string(static_cast<size_t>(room - display_width(line)), ' ');
}

std::string ParallelView::clear_line() {
    if (!line_open_) {
        return {};
    }
    line_open_ = false;
    // Blanks the whole usable width and returns to column 0. It gives nothing when no live line is
    // on screen, so that no empty rewrite is written.
    return "\r" + std::string(static_cast<size_t>(room_of(columns_)), ' ') + "\r";
}

std::string ParallelView::apply(const ProgressMessage& message) {
    if (!message.status) {
        return {};
    }
    const std::string status = printable(*message.status);
    // A message without a file is written as it stands; a live line is cleared first and is drawn
    // again only on the next message that names a file.
    if (!message.file) {
        // The run's own messages: its end, or a folder that could not be made.
        return live_ ? clear_line() + status + "\n" : status + "\n";
    }
    const size_t file = *message.file;
    const bool result = is_result(status);
    // A begin message adds its file to current_ and a clip message adds to the clip count; a
    // result below removes the file, and a file that never began is simply not found there.
    if (status.starts_with(BEGIN)) {
        current_.push_back(file);
    } else if (status.starts_with("保存片段 ")) {
        ++clips_;
    }
    if (result) {
        ++ended_;
        current_.erase(std::remove(current_.begin(), current_.end(), file), current_.end());
    }
    if (!live_) {
        if (result || status.starts_with(BEGIN)) {
            return status + "\n";
        }
        // The bracketed name is left empty when the position lies outside the name list.
        return "[" + printable(file < names_.size() ? names_[file] : "") + "] " + status + "\n";
    }
    if (!result) {
        // A message that is not a result only redraws the live line in place after a carriage
        // return.
        line_open_ = true;
        return "\r" + live_line();
    }
    // A result clears the live line and stays on a line of its own, and the live line is drawn
    // again beneath it.
    std::string out = clear_line() + status + "\n";
    line_open_ = true;
    return out + live_line();
}

std::string ParallelView::finish() {
    if (live_ && line_open_) {
        line_open_ = false;
        return "\n";
    }
    return {};
}

}  // namespace sonorive
