#pragma once

// Cutting many clips from one read of an audio file, each clip still the single cut's.
//
// The single cut seeks on the input ("-ss START -i SRC") and lands on a packet at or before
// START plus the file's start time; which one depends on the format (see SeekRule). The output
// then ends at the first packet whose time, counted from that point, reaches the length. A batch
// with one input and the seek on each output ("-ss F -t T") copies exactly the same packets when
// F is the landing packet's time and F + T the ending packet's, both as FFmpeg computes times for
// that output. The shared input may seek too, to the batch's earliest start: its own landing
// packet then comes before every clip's, and the batch skips the work of handing every earlier
// packet to each output. So the landing and ending packets are found here from the file's packet
// times, with FFmpeg's own rounding.
//
// This follows FFmpeg 5.1 (libavformat 59); other versions keep one input per clip.
//
// Thread safety: all functions may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

struct MovTimeline;

// How FFmpeg's input-side seek finds its packet in a format where the rule is proven.
enum class SeekRule {
    // MP3: the generic seek reads from the start, indexing every packet, and lands on the last
    // indexed one at or before the target; the full index is thinned, which drops the newest.
    GenericIndex,
    // FLAC: a search over byte positions lands on the last frame at or before the target, but
    // never on the final frame.
    FrameSearch,
    // Opus in Ogg: a search over pages lands on the first packet that starts on the last page
    // whose first packet is at or before the target, never on the final page.
    PageSearch,
    // Vorbis in Ogg: as Opus, but where a page may open with a short block after a long one
    // (see `unsettled`), the seek times that packet otherwise than a read from the start.
    VorbisPageSearch,
};

// The one audio stream of a file whose clips may be cut with output-side seeks.
struct PacketTimeline {
    int64_t time_base_num = 0;
    int64_t time_base_den = 0;
    int64_t start_us = 0;  // the file's start time, in microseconds
    SeekRule rule = SeekRule::GenericIndex;
    std::vector<int64_t> dts;       // each packet's decoding time, in the time base, increasing
    std::vector<int64_t> pos;       // each packet's byte position (in Ogg, that of its first page)
    std::vector<int64_t> duration;  // each packet's duration, in the time base
    // The seek lands only on packets before this one (all rules but GenericIndex).
    size_t landable_end = 0;
    // Packets (increasing) where a clip whose seek lands there cannot come from the shared read:
    // such a clip is cut from an input of its own.
    std::vector<size_t> unsettled;
    // Set instead for an MP4 or M4A, whose seeks follow the mov demuxer (output_seek_mov.h).
    std::shared_ptr<const MovTimeline> mov;
};

// Reads the timeline of `src` with ffprobe. Nothing when the file is not a proven case (a single
// stream: MP3 in an MP3 file, FLAC in a FLAC file, Opus or Vorbis in Ogg; no chapters, every packet
// timed, FFmpeg 5.1; or an MP4 or M4A as read_mov_timeline accepts) or ffprobe cannot read it: its
// clips are then cut one input each.
std::optional<PacketTimeline> read_packet_timeline(const std::string& src);

// From ffprobe's compact listing (streams, chapters, format and, with `packets`, the stream's
// packets; without, the timeline's packets stay empty). What only the file itself tells (see
// output_seek_rules.h) is not checked here.
std::optional<PacketTimeline> _parse_packet_listing(std::string_view listing, bool packets = true);

// The packet the single cut's input-side seek to `target` (in the time base, the start time
// included) lands on.
size_t _landing_packet(const PacketTimeline& timeline, int64_t target);

// Whether the clip starting at `start_us` can come from the shared read (otherwise it is cut from
// an input of its own, in the same batch).
bool _shared_read_settles(const PacketTimeline& timeline, int64_t start_us);

// Whether `ffmpeg -version` names the library version the rule was proven on.
bool _seek_rule_proven_for(std::string_view version_text);

// A time text as FFmpeg reads "-ss"/"-t" ("12.345"), in whole microseconds; nothing when it is
// not plain seconds with at most six decimals.
std::optional<int64_t> _microseconds_of(std::string_view seconds_text);
// Microseconds as a seconds text with six decimals, exact.
std::string _seconds_text(int64_t microseconds);

// a * b / c rounded to the nearest, halves away from zero, as FFmpeg's av_rescale.
int64_t _rescale(int64_t a, int64_t b, int64_t c);

// The value of `key` in one line of ffprobe's compact listing ("section|key=value|...").
std::optional<std::string_view> _listing_field(std::string_view line, std::string_view key);

struct OutputSeek {
    int64_t start_us = 0;   // for "-ss" on the output
    int64_t length_us = 0;  // for "-t" on the output
};

// The output-side seek that copies the packets the single cut with start `start_us` and length
// `length_us` copies, from a shared input that itself seeks to `read_from_us` ("-ss" before
// "-i"; at most the earliest start of the batch, so that no packet a clip needs is skipped).
OutputSeek _output_seek_for(const PacketTimeline& timeline, int64_t start_us, int64_t length_us,
                            int64_t read_from_us = 0);

}  // namespace sonorive
