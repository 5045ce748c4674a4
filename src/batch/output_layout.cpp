/*
 * Builds the names a file's outputs take and the text of segments_meta.json. Small helpers split
 * off an extension, pad numbers with zeros and turn a speaker index into a folder name;
 * format_segments_meta lays out each ClipMeta as one indented object and escapes its strings
 * through _json_string once invalid UTF-8 has been replaced.
 */
#include "batch/output_layout.h"

#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

namespace {

// Position of the dot that starts the extension of `name`, or npos.
size_t extension_dot(std::string_view name) {
    // Example: "a.b.mp3" gives 3; in "..hidden" only dots come before the last dot, so there is no
    // extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return dot;
    }
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] != '.') {
            return dot;
        }
    }
    return std::string_view::npos;
}

std::string zero_filled(unsigned long long n, size_t width) {
    std::string digits = std::to_string(n);
    // The width is a minimum: a longer number keeps all its digits, so 123456 stays "123456".
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

// Invalid bytes would make the whole file unreadable as JSON; they become U+FFFD.
std::string valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    return utf16_to_utf8(utf8_to_utf16(text));
}

}  // namespace

std::string _base_name(std::string_view name) {
    const size_t dot = extension_dot(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string _lower_extension(std::string_view path) {
    const std::string name = path_basename(path);
    const size_t dot = extension_dot(name);
    // The extension is cut from the last component only, so a dot in a folder name never counts:
    // "dir.v2/track" gives "".
    return dot == std::string::npos ? std::string() : to_lower_ascii(name.substr(dot));
}

std::string _clip_file_name(size_t idx, std::string_view ext) {
    // Example: index 7 with ".wav" gives "chunk_00007.wav".
    return "chunk_" + zero_filled(idx, 5) + std::string(ext);
}

std::string _speaker_folder_name(int speaker) {
    // The index counts from 0 and the folder number from 1: speaker 0 gives "speaker_01", speaker
    // 11 "speaker_12".
    return "speaker_" + zero_filled(static_cast<unsigned long long>(speaker) + 1, 2);
}

std::string _json_string(std::string_view raw) {
    const std::string text = valid_utf8(raw);
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The text is escaped byte by byte; bytes of 0x80 and above, the parts of multi-byte
        // characters, fall to the default and are copied unchanged.
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string format_segments_meta(const std::vector<ClipMeta>& clips, std::string_view line_break) {
    if (clips.empty()) {
        // An empty list is written on one line, with no line break inside it.
        return "[]";
    }
    const std::string nl(line_break);
    std::string out = "[" + nl;
    for (size_t k = 0; k < clips.size(); ++k) {
        const ClipMeta& c = clips[k];
        // The four members every object has come first in a fixed order; text and speaker follow
        // only when set.
        std::vector<std::string> members{
            "\"chunk\": " + _json_string(c.chunk),
            "\"start\": " + format_shortest_double(c.start),
            "\"end\": " + format_shortest_double(c.end),
            "\"split_mode\": " + _json_string(c.split_mode),
        };
        if (c.text) {
            members.push_back("\"text\": " + _json_string(*c.text));
        }
        if (c.speaker) {
            members.push_back("\"speaker\": " + std::to_string(*c.speaker));
        }
        out += "  {" + nl;
        for (size_t m = 0; m < members.size(); ++m) {
            // A comma follows every member and object except the last one, as JSON requires.
            out += "    " + members[m] + (m + 1 < members.size() ? "," : "") + nl;
        }
        out += std::string("  }") + (k + 1 < clips.size() ? "," : "") + nl;
    }
    out += "]";
    return out;
}

}  // namespace sonorive
