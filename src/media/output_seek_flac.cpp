// FLAC: FFmpeg 5.1's FLAC demuxer does not seek by its seek table unless asked to be fast, so
// the seek is its search over byte positions (ff_seek_frame_binary, ff_gen_search): from a
// position, a fresh parser finds the next frame and takes its time from the frame header. The
// search settles on the last frame whose time is at or before the target. The final frame of a
// fixed-block-size stream has no following header to confirm it, so the parser gives it no
// time there and the search never lands on it. After the seek the demuxer counts times on from
// the frame found, just as a read from the start counts them, so the packets are the same.

#include "media/output_seek_rules.h"

namespace sonorive {

bool _frame_search_qualifies(const std::string& src, PacketTimeline& t) {
    if (t.dts.size() < 2 || t.pos.size() != t.dts.size() || t.dts.front() != 0) {
        return false;
    }
    // Frame k starts at k times the block size: the header's frame number times the block size
    // is then the time that reading from the start counts.
    const int64_t block = t.dts[1] - t.dts[0];
    for (size_t k = 1; k < t.dts.size(); ++k) {
        if (t.dts[k] - t.dts[k - 1] != block) {
            return false;
        }
    }
    // The first frame's header: the sync code of a fixed-block-size stream, then frame number 0.
    const std::string head = _read_bytes_at(src, t.pos.front(), 5);
    if (head.size() != 5 || static_cast<unsigned char>(head[0]) != 0xFF ||
        static_cast<unsigned char>(head[1]) != 0xF8 || head[4] != '\0') {
        return false;
    }
    t.landable_end = t.dts.size() - 1;
    return true;
}

}  // namespace sonorive
