/*
 * Builds the text of each export format from a list of clips, without touching the disk. kNames
 * maps the four export names to ExportSet members through pointers to members, so parsing and
 * printing a set share one table and one order. clips.list lines go through list_field, which
 * flattens line breaks with one_line and replaces the separator. clips.csv rows quote their text
 * fields with csv_field. The .srt numbers its cues and formats times with srt_time and cue_text,
 * and a .lab holds the flattened, trimmed recognised text.
 */
#include "export/export_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "common/text.h"

namespace sonorive {

namespace {

// One row of the name table: an export's name and the ExportSet flag it turns on.
struct ExportName {
    const char* name;
    bool ExportSet::*member;
};

// This order fixes the order in which export_set_text prints names; a name given twice just sets
// the same flag again.
constexpr ExportName kNames[] = {{"list", &ExportSet::list},
                                 {"csv", &ExportSet::csv},
                                 {"srt", &ExportSet::srt},
                                 {"lab", &ExportSet::lab}};

// Every line break (CR LF, CR, LF) as one blank.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += ' ';
            // For example "a\r\nb" becomes "a b" but "a\n\nb" becomes "a  b": only a CR directly
            // followed by LF is merged into one blank.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string cue_text(const ExportClip& clip, size_t number, std::string_view line_break) {
    std::string out;
    if (clip.text) {
        for (std::string_view line : split_lines_any(*clip.text)) {
            const std::string trimmed = trim_unicode(line);
            // Lines are trimmed before the emptiness check, so a line of only whitespace is
            // dropped too.
            if (trimmed.empty()) {
                continue;
            }
            out += trimmed;
            out += line_break;
        }
    }
    // Reached when the clip has no text or every line was blank; it uses the 1-based cue number
    // passed in.
    if (out.empty()) {
        out = "片段 " + std::to_string(number) + std::string(line_break);
    }
    return out;
}

}  // namespace

std::optional<ExportSet> parse_export_set(std::string_view text) {
    ExportSet set;
    size_t from = 0;
    // The <= also visits the piece after a trailing comma. For "csv, ,srt" the pieces are "csv",
    // "" and "srt", and the empty one is skipped; an empty text yields one empty piece and so an
    // empty set.
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string name = to_lower_ascii(trim_ascii(text.substr(from, comma - from)));
        from = comma + 1;
        if (name.empty()) {
            continue;
        }
        bool known = false;
        for (const auto& n : kNames) {
            if (name == n.name) {
                // Names are lowercased first, so "CSV" matches as well.
                set.*n.member = true;
                known = true;
            }
        }
        // One unknown name rejects the whole text, even when the other names were valid.
        if (!known) {
            return std::nullopt;
        }
    }
    return set;
}

std::string export_set_text(const ExportSet& set) {
    std::string out;
    for (const auto& n : kNames) {
        if (set.*n.member) {
            out += (out.empty() ? "" : ",") + std::string(n.name);
        }
    }
    return out;
}

std::string list_field(std::string_view text) {
    const std::string line = one_line(text);
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '|') {
            // The full-width character takes several bytes in UTF-8, so the result can grow past
            // the reserved size.
            out += "｜";
        } else {
            out += c;
        }
    }
    return out;
}

std::string list_lines(const std::vector<ExportClip>& clips, std::string_view line_break) {
    std::string out;
    for (const ExportClip& c : clips) {
        // The fields are path, speaker, the fixed language and text; a clip without text leaves
        // the last field empty but keeps its separator.
        out += list_field(c.path) + "|" + list_field(c.speaker) + "|" + LIST_LANGUAGE + "|" +
               list_field(c.text.value_or("")) + std::string(line_break);
    }
    return out;
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    // For example a"b becomes "a""b": the field is wrapped in quotes, and each inner quote is
    // doubled.
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string csv_header() {
    return "\xEF\xBB\xBFsource,clip,start,end,duration,speaker,text\r\n";
}

std::string csv_duration(double start, double end) {
    // The difference of two sidecar numbers carries float noise in its last digits.
    const double micro = std::round((end - start) * 1e6) / 1e6;
    return format_shortest_double(micro);
}

std::string csv_rows(const std::string& source, const std::vector<ExportClip>& clips) {
    std::string out;
    for (const ExportClip& c : clips) {
        const std::string fields[] = {csv_field(source),
                                      csv_field(c.relative_path),
                                      format_shortest_double(c.start),
                                      format_shortest_double(c.end),
                                      csv_duration(c.start, c.end),
                                      csv_field(c.speaker),
                                      csv_field(c.text.value_or(""))};
        // The fields are joined with commas; start, end and duration are written as formatted,
        // without csv_field quoting.
        for (size_t k = 0; k < std::size(fields); ++k) {
            out += (k == 0 ? "" : ",") + fields[k];
        }
        out += "\r\n";
    }
    return out;
}

std::string srt_time(double seconds) {
    // Negative times clamp to 0 and rounding happens once, on whole milliseconds: 3661.25 s gives
    // 3661250 ms, which prints as 01:01:01,250.
    const auto ms = static_cast<int64_t>(std::llround(std::max(0.0, seconds) * 1000.0));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

std::string srt_document(const std::vector<ExportClip>& clips, std::string_view line_break) {
    std::string out;
    for (size_t k = 0; k < clips.size(); ++k) {
        // Cues after the first are preceded by a blank line; the document ends right after the
        // last cue's text, with no trailing blank line.
        if (k > 0) {
            out += line_break;
        }
        out += std::to_string(k + 1) + std::string(line_break);
        out +=
            srt_time(clips[k].start) + " --> " + srt_time(clips[k].end) + std::string(line_break);
        out += cue_text(clips[k], k + 1, line_break);
    }
    return out;
}

std::string lab_text(std::string_view text) {
    return trim_unicode(one_line(text));
}

std::string lab_path_for(const std::string& clip_path) {
    const size_t dot = clip_path.rfind('.');
    const size_t sep = clip_path.find_last_of("/\\");
    // A dot that occurs only in a folder name does not count: for "out.v2/chunk" the last dot
    // comes before the last separator, so the result is "out.v2/chunk.lab". Both kinds of
    // separator are checked.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) {
        return clip_path + ".lab";
    }
    return clip_path.substr(0, dot) + ".lab";
}

}  // namespace sonorive
