// Vorbis in Ogg: the seek lands as in Opus (see output_seek_ogg.cpp), but a Vorbis packet's
// duration depends on the block before it. After a seek the demuxer works that out for the
// first packet without the block before (vorbis_packet resets its parser), and so does a read
// from the start for every packet that is not the first to end on its page. Only a page that
// opens with a whole packet (not the rest of one from the page before) is read otherwise from
// the start: its first packet's time is the page before's granule position. If that packet is
// a short block after a long one, the seek gives it a later time and a shorter duration, and the
// clip cannot come from the shared read. From the listing such a packet shows a duration of a
// quarter of both block sizes (a long block after a short one shows it too): those pages are
// unsettled, and a clip that lands there is cut from its own input.
#include "media/output_seek_rules.h"

namespace sonorive {

namespace {

constexpr unsigned char kContinued = 0x01;
constexpr size_t kPageHead = 27;  // up to the segment count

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
    const int64_t where_they_meet = (short_block + long_block) / 4;
    const int64_t shift = (long_block - short_block) / 4;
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
            if (gap != 0 && gap != shift) {
                return false;
            }
        }
        if (t.duration[k] != where_they_meet) {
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
