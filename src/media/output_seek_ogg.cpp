// Opus in Ogg: FFmpeg 5.1's Ogg demuxer seeks by a search over byte positions
// (ogg_read_seek, ff_seek_frame_binary): from a position it reads the next page and takes the
// time of the first packet that starts there, computed back from the page's granule position
// and the packets' durations. A packet continued from the page before is dropped, as it is
// after the seek. The search settles on the last such page at or before the target, and the
// clip starts with that page's first packet. On the stream's final page no time is computed
// back, so the search never lands there. Opus packets carry their own durations, so the times
// after the seek are those of a read from the start.

#include "media/output_seek_rules.h"

namespace sonorive {

namespace {

constexpr unsigned char kEndOfStream = 0x04;
// FFmpeg corrects a jump of more than 10 s between packets in such formats as a discontinuity.
constexpr int64_t kLargestStepSeconds = 10;

}  // namespace

size_t _page_search_landing(const PacketTimeline& t, int64_t target) {
    size_t k = _last_landable_at_or_before(t, target);
    while (k > 0 && t.pos[k - 1] == t.pos[k]) {
        --k;
    }
    return k;
}

bool _page_search_qualifies(const std::string& src, PacketTimeline& t) {
    if (t.dts.size() < 2 || t.pos.size() != t.dts.size()) {
        return false;
    }
    const int64_t largest_step = kLargestStepSeconds * t.time_base_den / t.time_base_num;
    for (size_t k = 1; k < t.dts.size(); ++k) {
        if (t.pos[k] < t.pos[k - 1] || t.dts[k] - t.dts[k - 1] >= largest_step) {
            return false;
        }
    }
    // After a seek the first packet's time is counted back from its page's granule position
    // through the durations; read from the start it may be the page before's. Opus durations are
    // exact, so where the next packet does not start where it ends, the file's granule positions
    // do not match its durations.
    if (t.rule == SeekRule::PageSearch) {
        if (t.duration.size() != t.dts.size()) {
            return false;
        }
        for (size_t k = 0; k + 1 < t.dts.size(); ++k) {
            const bool first_on_page = k == 0 || t.pos[k] != t.pos[k - 1];
            if (first_on_page && t.dts[k] + t.duration[k] != t.dts[k + 1]) {
                return false;
            }
        }
    }
    // The page where the last packets start: "OggS", version, then its flags.
    const std::string head = _read_bytes_at(src, t.pos.back(), 6);
    if (head.size() != 6 || head.compare(0, 4, "OggS") != 0) {
        return false;
    }
    size_t end = t.dts.size();
    if ((static_cast<unsigned char>(head[5]) & kEndOfStream) != 0) {
        while (end > 0 && t.pos[end - 1] == t.pos.back()) {
            --end;
        }
    }
    if (end == 0) {
        return false;  // a single page: nothing to land on
    }
    t.landable_end = end;
    return true;
}

}  // namespace sonorive
