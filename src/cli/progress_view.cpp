#include "cli/progress_view.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace sonorive {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    return 1;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (len) {
        case 2:
            return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
        case 3:
            return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) |
                                         (b(2) & 0x3F));
        case 4:
            return static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                         ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
        default:
            return b(0);
    }
}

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
        size_t len = sequence_length(static_cast<unsigned char>(s[i]));
        if (i + len > s.size()) {
            len = 1;
        }
        if (!f(i, len, decode_at(s, i, len))) {
            return;
        }
        i += len;
    }
}

// Messages that only show where the current file stands; they share the live line.
bool is_transient(std::string_view status) {
    for (std::string_view prefix :
         {"正在处理: ", "分析进度：", "检测到人声片段数：", "保存片段 ", "正在按音色分组"}) {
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
        if (c < 0x20 || c == 0x7F || (len == 2 && c >= 0x80 && c <= 0x9F)) {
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
    const double p = std::clamp(progress_, 0.0, 100.0);
    const int filled = static_cast<int>(std::lround(p / 100.0 * kBar));
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBar - filled), '-') + "] ";
    std::string pct = format_fixed(p, 1) + "%";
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
        return live_ && line_open_ ? "\r" + live_line() : std::string();
    }
    const std::string status = printable(*message.status);
    if (status.rfind("正在处理: ", 0) == 0) {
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
        out = "\r" + std::string(static_cast<size_t>(room), ' ') + "\r";
        line_open_ = false;
    }
    return out + status + "\n";
}

std::string ProgressView::finish() {
    if (live_ && line_open_) {
        line_open_ = false;
        return "\n";
    }
    return {};
}

}  // namespace sonorive
