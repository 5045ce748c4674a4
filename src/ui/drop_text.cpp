#include "ui/drop_text.h"

#include "common/text.h"

namespace sonorive {

std::string _repair_dropped_text(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string bytes;
    bytes.reserve(text.size());
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Two-byte sequences C2 xx and C3 xx are exactly the characters U+0080..U+00FF.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            auto trail = static_cast<unsigned char>(text[i + 1]);
            bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
            i += 2;
            changed = true;
            continue;
        }
        return std::string(text);  // a character above U+00FF: genuine text
    }
    if (!changed || !is_valid_utf8(bytes)) {
        return std::string(text);
    }
    return bytes;
}

}  // namespace sonorive
