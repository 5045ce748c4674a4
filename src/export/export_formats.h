#pragma once

// The lists and subtitles made from a file's clips, for trainers and subtitle editors:
// `clips.list` (path|speaker|language|text), `clips.csv`, one `.srt` per source and one `.lab`
// beside each clip. These functions only build texts; export_files.h writes them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

// Which of the four exports a run writes; all off by default.
struct ExportSet {
    bool list = false;
    bool csv = false;
    bool srt = false;
    bool lab = false;

    bool any() const { return list || csv || srt || lab; }
    bool operator==(const ExportSet&) const = default;
};

// "list,csv,srt,lab" in any order and combination (blanks around names allowed, the empty text
// gives none); nothing when a name is unknown.
std::optional<ExportSet> parse_export_set(std::string_view text);
// The names of the chosen exports joined by ",", in the order list, csv, srt, lab.
std::string export_set_text(const ExportSet& set);

inline constexpr const char* LIST_FILE_NAME = "clips.list";
inline constexpr const char* CSV_FILE_NAME = "clips.csv";
// The language column of clips.list.
inline constexpr const char* LIST_LANGUAGE = "ZH";

// One clip as the exports describe it.
struct ExportClip {
    std::string path;           // absolute, with the platform's separators
    std::string relative_path;  // relative to the output folder, with "/"
    double start = 0.0;         // seconds of the source, as in segments_meta.json
    double end = 0.0;
    std::string speaker;              // speaker folder's name, or the source's base name
    std::optional<std::string> text;  // recognised text; nothing in silence mode
};

// A text as one field of clips.list: each line break (CR LF, CR or LF) becomes one blank and
// "|" becomes the full-width "｜", so the line splits back into exactly four fields.
std::string list_field(std::string_view text);
// One line per clip, each ending in `line_break`.
std::string list_lines(const std::vector<ExportClip>& clips, std::string_view line_break);

// A CSV field: quoted (inner quotation marks doubled) when it holds a comma, a quotation mark,
// CR or LF; as it stands otherwise.
std::string csv_field(std::string_view text);
// The start of a new clips.csv: UTF-8 byte-order mark and the header line.
std::string csv_header();
// One row per clip, each ending in CR LF. `source` is the source's path.
std::string csv_rows(const std::string& source, const std::vector<ExportClip>& clips);
// The duration column: end - start to the microsecond, in the sidecar's number form.
std::string csv_duration(double start, double end);

// "HH:MM:SS,mmm", rounded to the millisecond (hours grow past 99 when needed).
std::string srt_time(double seconds);
// The subtitle file of one source: cues numbered from 1 in clip order, each with its clip's
// times and text ("片段 N" when there is no text or it is blank); blank lines of a text are
// dropped, so that no cue ends early. Lines end in `line_break`.
std::string srt_document(const std::vector<ExportClip>& clips, std::string_view line_break);

// A clip's .lab: its text with each line break made one blank, trimmed, no line break at the end.
std::string lab_text(std::string_view text);
// "chunk_00001.wav" -> "chunk_00001.lab".
std::string lab_path_for(const std::string& clip_path);

}  // namespace sonorive
