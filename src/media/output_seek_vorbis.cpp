// Vorbis in Ogg: the seek lands as in Opus (see output_seek_ogg.cpp), but a Vorbis packet's
// duration depends on the block before it. After a seek the demuxer works that out for the
// first packet without the block before (vorbis_packet resets its parser), and so does a read
// from the start for every packet that is not the first to end on its page. Only a page that
// opens with a whole packet (not the rest of one from the page before) is read otherwise from
// the start: its first packet's time is the page before's granule position. If that packet is
// a short block after a long one, the seek gives it a later time and a shorter duration, and the
// clip cannot come from the shared read. From the listing such a packet shows a duration of a
// quarter of both block sizes, as a long block after a short one does; the next packet on the
// page tells them apart (see opens_with_short_block). Where it cannot, or the page is that of a
// short block after a long one, the page is unsettled: a clip that lands there is cut from its
// own input.
#include <optional>

#include "media/output_seek_rules.h"

namespace sonorive {

namespace {

constexpr unsigned char kContinued = 0x01;
constexpr size_t kPageHead = 27;  // up to the segment count

struct Blocks {
    int64_t short_half;       // a short block after a short one
    int64_t where_they_meet;  // a quarter of both
    int64_t long_half;        // a long block after a long one
    int64_t shift;            // how much later a short block after a long one is timed alone
};

// Whether packet k, first on its page, is a short block, told by the next packet on its page,
// which a read from the start and the seek alike time without the block before it: a long
// block states the size of the one before it and so shows k's; a short one is timed `shift`
// late when k is long. Nothing when the next packet does not tell.
std::optional<bool> opens_with_short_block(const PacketTimeline& t, size_t k, const Blocks& b) {
    if (k + 1 >= t.dts.size() || t.pos[k + 1] != t.pos[k]) {
        return std::nullopt;
    }
    const int64_t next = t.duration[k + 1];
    const int64_t gap = t.dts[k + 1] - t.dts[k] - t.duration[k];
    if (next == b.where_they_meet && gap == 0) {
        return true;
    }
    if (next == b.long_half && gap == 0) {
        return false;
    }
    if (next == b.short_half) {
        return gap == 0         ? std::optional(true)
               : gap == b.shift ? std::optional(false)
                                : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool _vorbis_pages_qualify(const std::string& src, PacketTimeline& t) {
    if (t.duration.size() != t.dts.size() || t.dts.empty()) {
        return false;
    }
    // The identification header, alone on the first page, holds both block sizes at byte 28.
    const std::string first = _read_bytes_at(src, 0, kPageHead);
    if (first.size() != kPageHead || first.compare(0, 4, "OggS") != 0) {
        return false;
    }
    const size_t at = kPageHead + static_cast<unsigned char>(first[26]);
    const std::string id = _read_bytes_at(src, static_cast<int64_t>(at), 30);
    if (id.size() != 30 || id.compare(0, 7, "\x01vorbis") != 0) {
        return false;
    }
    const auto sizes = static_cast<unsigned char>(id[28]);
    const int64_t short_block = int64_t{1} << (sizes & 0x0F);
    const int64_t long_block = int64_t{1} << (sizes >> 4);
    if (short_block < 64 || long_block > 8192 || short_block > long_block) {
        return false;
    }
    const Blocks blocks{short_block / 2, (short_block + long_block) / 4, long_block / 2,
                        (long_block - short_block) / 4};
    t.unsettled.clear();
    for (size_t k = 1; k < t.landable_end; ++k) {
        if (t.pos[k] == t.pos[k - 1]) {
            continue;
        }
        // The next packet starts where this one ends, or later by the shift when it is a short
        // block after a long one timed without the block before: granule positions that do
        // not match the durations show otherwise.
        if (k + 1 < t.dts.size()) {
            const int64_t gap = t.dts[k + 1] - t.dts[k] - t.duration[k];
            if (gap != 0 && gap != blocks.shift) {
                return false;
            }
        }
        if (t.duration[k] != blocks.where_they_meet ||
            opens_with_short_block(t, k, blocks) == std::optional(false)) {
            continue;
        }
        const std::string page = _read_bytes_at(src, t.pos[k], 6);
        if (page.size() != 6 || page.compare(0, 4, "OggS") != 0) {
            return false;
        }
        if ((static_cast<unsigned char>(page[5]) & kContinued) == 0) {
            t.unsettled.push_back(k);
        }
    }
    return true;
}

}  // namespace sonorive
