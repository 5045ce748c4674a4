#pragma once

// The per-format parts of the output-side seek (see output_seek.h): which packet FFmpeg 5.1's
// input-side seek lands on, and what a format's timeline must show, from the listing and from
// the file itself, before that rule holds. One file per format.
//
// Thread safety: all functions may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/output_seek.h"

namespace sonorive {

// MP3 (output_seek.cpp).
size_t _generic_index_landing(const PacketTimeline& t, int64_t target);

// The searches over byte positions: the last packet before landable_end whose time is at or
// before `target`, or the first packet when none is (output_seek.cpp). FLAC's frame search
// lands there.
size_t _last_landable_at_or_before(const PacketTimeline& t, int64_t target);

// FLAC (output_seek_flac.cpp).
// Whether the listed FLAC timeline qualifies: frames of one size, counted from frame 0 in a
// fixed-block-size stream (the first frame's header in `src` says so). Sets landable_end.
bool _frame_search_qualifies(const std::string& src, PacketTimeline& t);

// Opus in Ogg (output_seek_ogg.cpp).
size_t _page_search_landing(const PacketTimeline& t, int64_t target);
// Whether the listed Ogg timeline qualifies: packets in page order, without jumps that FFmpeg
// would correct as a discontinuity. Sets landable_end from the flags of the page in `src` where
// the last packets start.
bool _page_search_qualifies(const std::string& src, PacketTimeline& t);

// Vorbis in Ogg (output_seek_vorbis.cpp): whether the timeline qualifies (an identification
// header that gives the two block sizes, times consistent with the durations). Sets `unsettled`.
bool _vorbis_pages_qualify(const std::string& src, PacketTimeline& t);

// The first `n` bytes of `src` from byte `pos`; empty when they cannot be read.
std::string _read_bytes_at(const std::string& src, int64_t pos, size_t n);

}  // namespace sonorive
