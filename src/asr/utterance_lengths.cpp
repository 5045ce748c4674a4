/*
 * Applies the longest and shortest clip limits to recognised clips, using the words the service
 * timed. apply_clip_lengths_to_clips gives each clip the words whose middle lies inside it and
 * passes them to cut_piece. cut_piece repeatedly splits off the front of an over-long clip, at a
 * cut from _widest_word_gap or else at the window's end, and divides the text with _divide_text.
 * The resulting clips then go through merge_groups, their texts are joined with one blank, and
 * their times are rounded last.
 */
#include "asr/utterance_lengths.h"

#include <algorithm>
#include <cmath>

#include "asr/utterance_segments.h"
#include "common/text.h"

namespace sonorive {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); for example "aé" is 3 bytes
// but 2 code points.
size_t code_point_count(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

double middle(const TextSegment& word) {
    return (word.start + word.end) / 2.0;
}

// A clip with the words that lie in it, while it is being cut.
struct Piece {
    TextSegment clip;
    std::vector<TextSegment> words;
};

std::vector<Piece> cut_piece(Piece piece, const ClipLengthLimits& limits) {
    std::vector<Piece> out;
    // Each round removes the front part up to cut.time, so the remainder starts later and its next
    // window is measured from the new start; the loop ends once the remainder is no longer than
    // the longest clip.
    while (limits.longest && piece.clip.end - piece.clip.start > *limits.longest) {
        const CutWindow window = cut_window(piece.clip.start, piece.clip.end, limits);
        WordCut cut{cut_time_in(window, window.to), piece.words.size()};
        if (const auto gap = _widest_word_gap(piece.words, window)) {
            cut = *gap;
        } else {
            // No gap in the window: the words whose middle lies before the cut stay before it.
            cut.next_word = static_cast<size_t>(
                std::count_if(piece.words.begin(), piece.words.end(),
                              [&](const TextSegment& w) { return middle(w) < cut.time; }));
        }
        // The share of the clip's duration before the cut, which _divide_text uses only when it
        // cannot find the word; a clip from 10 to 20 s cut at 14 s gives 0.4.
        const double fraction = (cut.time - piece.clip.start) / (piece.clip.end - piece.clip.start);
        auto [before, after] = _divide_text(piece.clip.text, piece.words, cut.next_word, fraction);
        // The front piece keeps words [0, next_word) and the remainder keeps the rest, so each
        // word stays with the part that holds it.
        Piece first{{piece.clip.start, cut.time, std::move(before)}, {}};
        first.words.assign(piece.words.begin(),
                           piece.words.begin() + static_cast<std::ptrdiff_t>(cut.next_word));
        out.push_back(std::move(first));
        piece.clip = {cut.time, piece.clip.end, std::move(after)};
        piece.words.erase(piece.words.begin(),
                          piece.words.begin() + static_cast<std::ptrdiff_t>(cut.next_word));
    }
    // The final remainder, or the whole clip when no longest clip is set.
    out.push_back(std::move(piece));
    return out;
}

}  // namespace

std::optional<WordCut> _widest_word_gap(const std::vector<TextSegment>& words,
                                        const CutWindow& window) {
    std::optional<WordCut> best;
    double best_width = -1.0;
    // gap_to takes the larger value so overlapping words give an empty gap at words[i].end instead
    // of a negative one. For example, window 8–12 s and words ending at 9.5 and starting at 10.1
    // give the part 9.5–10.1, a cut near 9.8 and next_word i+1.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const double gap_from = words[i].end;
        const double gap_to = std::max(words[i].end, words[i + 1].start);
        const double from = std::max(gap_from, window.from);
        const double to = std::min(gap_to, window.to);
        // A gap entirely outside the window is skipped; a zero-width part still counts, because
        // best_width starts at -1.
        if (from > to) {
            continue;
        }
        // The strict comparison keeps the earlier gap when two are equally wide.
        if (to - from > best_width) {
            best_width = to - from;
            best = WordCut{cut_time_in(window, (from + to) / 2.0), i + 1};
        }
    }
    return best;
}

std::pair<std::string, std::string> _divide_text(const std::string& text,
                                                 const std::vector<TextSegment>& words,
                                                 size_t next_word, double fraction) {
    std::optional<size_t> at;
    // When the cut falls after the last word, the whole text goes to the first part.
    if (next_word >= words.size() && !words.empty()) {
        at = text.size();
    }
    size_t cursor = 0;
    // The cursor moves past each earlier word, so a repeated word matches its later occurrence.
    // The second part starts at word next_word, which keeps the punctuation after the previous
    // word in the first part.
    for (size_t i = 0; i < words.size() && i <= next_word && !at; ++i) {
        const std::string word = trim_unicode(words[i].text);
        const size_t found = text.find(word, cursor);
        if (found == std::string::npos) {
            continue;  // a word the text spells otherwise: the next one may still be found
        }
        if (i == next_word) {
            at = found;
        } else {
            cursor = found + word.size();
        }
    }
    // This is the proportional fallback: with 10 code points and fraction 0.4, 4 code points are
    // kept, and first_code_points turns that count into a byte offset.
    if (!at) {
        const double f = std::clamp(fraction, 0.0, 1.0);
        const auto keep =
            static_cast<size_t>(std::llround(static_cast<double>(code_point_count(text)) * f));
        at = first_code_points(text, keep).size();
    }
    return {trim_unicode(std::string_view(text).substr(0, *at)),
            trim_unicode(std::string_view(text).substr(*at))};
}

std::vector<TextSegment> apply_clip_lengths_to_clips(const std::vector<TextSegment>& clips,
                                                     const std::vector<TextSegment>& words,
                                                     const ClipLengthLimits& limits) {
    std::vector<TextSegment> cut;
    for (const TextSegment& clip : clips) {
        Piece piece{clip, {}};
        for (const TextSegment& w : words) {
            // Both bounds are inclusive, so a word whose middle sits exactly on the boundary
            // between two touching clips is given to both.
            if (middle(w) >= clip.start && middle(w) <= clip.end) {
                piece.words.push_back(w);
            }
        }
        for (Piece& p : cut_piece(std::move(piece), limits)) {
            cut.push_back(std::move(p.clip));
        }
    }

    // merge_groups works on the bare spans and returns index ranges [first, last] of consecutive
    // clips to join; the texts follow those ranges.
    std::vector<VoiceSegment> spans;
    for (const TextSegment& c : cut) {
        spans.push_back({c.start, c.end});
    }
    std::vector<TextSegment> out;
    for (const auto& [first, last] : merge_groups(spans, limits)) {
        TextSegment merged{cut[first].start, cut[last].end, cut[first].text};
        for (size_t k = first + 1; k <= last; ++k) {
            // Empty texts are skipped so that no extra blanks appear between the joined texts.
            if (!cut[k].text.empty()) {
                merged.text = trim_unicode(merged.text + " " + cut[k].text);
            }
        }
        // Times are rounded only after cutting and merging, so those decisions use the unrounded
        // times.
        merged.start = _round3(merged.start);
        merged.end = _round3(merged.end);
        out.push_back(std::move(merged));
    }
    return out;
}

}  // namespace sonorive
