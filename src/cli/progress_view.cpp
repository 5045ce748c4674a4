/*
 * Measures and cleans UTF-8 text for the terminal, and formats the progress of a run that handles
 * one file at a time. display_width, cut_to_width and printable all walk the text with
 * for_each_char, which decodes code points through next_code_point and takes any byte it cannot
 * decode as a character one column wide. ProgressView::apply keeps the latest percentage, the file
 * counter and the status. On a terminal it redraws one live line for transient messages and writes
 * each result on a line of its own. finish closes a live line that is still open.
 */
#include "cli/progress_view.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace sonorive {

namespace {

// Stands for a byte that starts no well-formed character: one column, shown as "?".
constexpr char32_t BAD_BYTE = 0xFFFFFFFF;

// A code point in these ranges takes two terminal columns; every other one, controls and combining
// marks included, counts as one.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

template <typename F>
void for_each_char(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        size_t next = i;
        char32_t c = 0;
        // A byte that does not start a well-formed sequence is passed on alone as BAD_BYTE, so
        // that a bad byte never stalls the walk.
        if (!next_code_point(s, next, c)) {
            next = i + 1;
            c = BAD_BYTE;
        }
        // The callback gets the byte offset and byte length of each character; when it returns
        // false the walk stops early.
        if (!f(i, next - i, c)) {
            return;
        }
        i = next;
    }
}

// Messages that only show where the current file stands; they share the live line.
bool is_transient(std::string_view status) {
    for (std::string_view prefix :
         {"正在处理: ", "分析进度：", "检测到人声片段数：", "保存片段 ", "正在按音色分组"}) {
        // substr clips to the length of the status, so a short status compares unequal and does
        // not throw.
        if (status.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

}  // namespace

int display_width(std::string_view utf8) {
    int width = 0;
    for_each_char(utf8, [&](size_t, size_t, char32_t c) {
        width += is_wide(c) ? 2 : 1;
        return true;
    });
    return width;
}

std::string cut_to_width(std::string_view utf8, int columns) {
    int width = 0;
    size_t end = 0;
    for_each_char(utf8, [&](size_t i, size_t len, char32_t c) {
        const int w = is_wide(c) ? 2 : 1;
        // Stops before the first character that would pass the limit, so a wide character is never
        // split: cutting "ab中" to 3 columns gives "ab".
        if (width + w > columns) {
            return false;
        }
        width += w;
        end = i + len;
        return true;
    });
    return std::string(utf8.substr(0, end));
}

std::string printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for_each_char(utf8, [&](size_t i, size_t len, char32_t c) {
        // C0 and C1 control characters and bad bytes each become one "?", so that a name cannot
        // move the cursor or break the live line.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == BAD_BYTE) {
            out += '?';
        } else {
            out.append(utf8.substr(i, len));
        }
        return true;
    });
    return out;
}

ProgressView::ProgressView(size_t file_count, bool live, int columns)
    : file_count_(file_count), live_(live), columns_(columns) {}

std::string ProgressView::live_line() const {
    constexpr int kBar = 24;
    // The progress is clamped to 0..100 before drawing, so a value out of range still gives a
    // well-formed bar.
    const double p = std::clamp(progress_, 0.0, 100.0);
    const int filled = static_cast<int>(std::lround(p / 100.0 * kBar));
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBar - filled), '-') + "] ";
    std::string pct = format_fixed(p, 1) + "%";
    // The percentage is padded on the left to six characters: a four-character one gets two
    // spaces, so the text after it keeps its place.
    line += std::string(pct.size() < 6 ? 6 - pct.size() : 0, ' ') + pct;
    line += "  文件 " + std::to_string(file_index_) + "/" + std::to_string(file_count_) + "  ";
    line += status_;
    // The last column stays free: writing into it wraps on some terminals.
    const int room = (columns_ > 0 ? columns_ : 80) - 1;
    line = cut_to_width(line, room);
    return line + std::string(static_cast<size_t>(room - display_width(line)), ' ');
}

std::string ProgressView::apply(const ProgressMessage& message) {
    if (message.progress) {
        progress_ = *message.progress;
    }
    if (!message.status) {
        // A message with progress but no status redraws the live line when one is open, and
        // otherwise writes nothing.
        return live_ && line_open_ ? "\r" + live_line() : std::string();
    }
    const std::string status = printable(*message.status);
    // The counter moves on both prefixes, so a file reported only as skipped still counts toward
    // file_index_.
    if (status.starts_with("正在处理: ") || status.starts_with("跳过（已完成）: ")) {
        ++file_index_;
    }
    if (!live_) {
        return status + "\n";
    }
    status_ = status;
    if (is_transient(status)) {
        line_open_ = true;
        return "\r" + live_line();
    }
    // A result stays on screen: it replaces the live line, which the next message redraws.
    const int room = (columns_ > 0 ? columns_ : 80) - 1;
    std::string out;
    if (line_open_) {
        // Blanks the live line before the result is written, so that no tail of it remains beside
        // a shorter result.
        out = "\r" + std::string(static_cast<size_t>(room), ' ') + "\r";
        line_open_ = false;
    }
    return out + status + "\n";
}

std::string ProgressView::finish() {
    if (live_ && line_open_) {
        line_open_ = false;
        // Ends the open live line with a line break, so that later output begins on a fresh line.
        return "\n";
    }
    return {};
}

}  // namespace sonorive
