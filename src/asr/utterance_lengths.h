#pragma once

// The longest and the shortest clip in recognition mode, on the clips built from the utterances
// and on the words the service timed: a clip longer than the longest is cut at the widest gap
// between two consecutive words inside the cut window, and its text divided at that word; a clip
// shorter than the shortest joins its nearer neighbour as in silence mode, the texts joined by
// one blank.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asr/text_segment.h"
#include "segmentation/clip_length.h"

namespace sonorive {

// `clips` as build_voice_segments_from_doubao gives them, `words` the answer's words (seconds, in
// order; each belongs to the clip that holds its middle). Starts and ends come out rounded to 3
// decimals. Pure; never throws.
std::vector<TextSegment> apply_clip_lengths_to_clips(const std::vector<TextSegment>& clips,
                                                     const std::vector<TextSegment>& words,
                                                     const ClipLengthLimits& limits);

// The cut at the widest gap between consecutive `words` inside `window` (the part of a gap inside
// the window counts; a tie goes to the earlier gap): the cut time, the middle of that part on a
// whole millisecond, and the index of the word after the gap. Nothing when no gap lies in the
// window.
struct WordCut {
    double time = 0.0;
    size_t next_word = 0;
};
std::optional<WordCut> _widest_word_gap(const std::vector<TextSegment>& words,
                                        const CutWindow& window);

// `text` divided before word `next_word` of `words`: the words are found in the text in order,
// so the punctuation after a word stays with it. When that word cannot be found (or there are no
// words) the text is divided after `fraction` of its characters. Both parts trimmed.
std::pair<std::string, std::string> _divide_text(const std::string& text,
                                                 const std::vector<TextSegment>& words,
                                                 size_t next_word, double fraction);

}  // namespace sonorive
