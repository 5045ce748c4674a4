#pragma once

// Cutting many clips from one read of an MP4 or M4A (H.264 and AAC), each clip still byte for
// byte the single cut's.
//
// The single cut's input seek lands, in the mov demuxer, on the last key packet of the seek
// stream (the video, else the audio) whose index time is at or before START less the stream's
// search shift; every other stream then lands on its last packet at or before that packet's
// time. Packets the edit list discards are skipped, and a target before the first packet lands
// on it. The output then ends each stream at its first packet whose decoding time, counted from
// the input's offset, reaches the length.
//
// A batch reads the file once ("-ss R -i SRC") and gives each clip an output-side seek
// ("-ss F -t T"): FFmpeg starts each output stream at its first key packet whose decoding time
// reaches F and ends it at the first reaching F + T. Its times then differ from the single cut's;
// "-output_ts_offset D" adds D back in the muxer. The muxer interleaves the streams by their
// times before it adds D, so F is chosen such that every stream's times differ from the single
// cut's by the same D exactly, in whole ticks of every stream: the muxer then orders the packets
// alike and writes the single cut's times. R is a whole number of ticks in every stream too, so
// that the shared input's own offset adds no rounding of its own.
//
// This follows FFmpeg 5.1 (libavformat 59); other versions keep one input per clip.
//
// Thread safety: all functions may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

struct MovStream {
    bool video = false;
    int64_t time_base_den = 0;  // the time base is 1/time_base_den
    // Subtracted from a seek's target before the stream's index is searched (the demuxer's
    // shift of the first presentation time to zero).
    int64_t search_shift = 0;
    std::vector<int64_t> dts;  // each packet's decoding time, increasing
    std::vector<bool> key;
    std::vector<bool> discarded;  // left out by the edit list (the AAC encoder's priming)
};

struct MovTimeline {
    std::vector<MovStream> streams;  // in the file's order
    size_t seek_stream = 0;          // the stream the input seek searches
    // Microseconds that are whole ticks in every stream: the shared input's seek is a multiple.
    int64_t read_grain_us = 1;
    // Times that are whole ticks in every stream are multiples of 1 / tick_gcd seconds.
    int64_t tick_gcd = 1;
};

// Whether the file's name asks for a muxer the rule was proven with (.mp4, .m4a).
bool _mov_family_name(const std::string& path);

// Whether the file's top-level boxes hold one index ("moov") and no fragments ("moof", "mfra"),
// whose seeks are not proven.
bool _plain_mov_boxes(const std::string& path);

// From ffprobe's compact listing of the streams, chapters and format (`header`) and its bare
// listing of the packets (`packets`: stream_index, pts, dts and flags, comma-separated). Nothing
// unless the file is a proven case: one AAC stream, or one H.264 and one AAC stream; no chapters;
// every stream starting at zero, in a time base of whole microseconds the muxer keeps; packets
// timed and increasing, the edit list leaving out nothing but the audio's first packets. With empty
// `packets`, only the header is judged.
std::optional<MovTimeline> _parse_mov_listing(std::string_view header, std::string_view packets);

// Reads the timeline of `src` with ffprobe; nothing when the file is not a proven case (the
// clips are then cut one input each).
std::optional<MovTimeline> read_mov_timeline(const std::string& src, const std::string& ffprobe);

// Where the shared input of a batch whose earliest start is `earliest_start_us` seeks: at or
// before it, on a whole tick of every stream.
int64_t _mov_read_from(const MovTimeline& timeline, int64_t earliest_start_us);

struct MovOutputSeek {
    int64_t start_us = 0;      // "-ss" on the output
    int64_t length_us = 0;     // "-t" on the output
    int64_t ts_offset_us = 0;  // "-output_ts_offset"
};

// The output-side seek that writes the single cut with start `start_us` and length `length_us`
// from a shared input seeking to `read_from_us` (from _mov_read_from, at most the start).
// Nothing when no such seek exists (the clip must then be cut one input each).
std::optional<MovOutputSeek> _mov_output_seek_for(const MovTimeline& timeline, int64_t start_us,
                                                  int64_t length_us, int64_t read_from_us);

}  // namespace sonorive
