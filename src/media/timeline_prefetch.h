#pragma once

// Reading a source's packet times (see output_seek.h) while other work runs, such as the
// analysis pass, so that cutting its clips does not wait for the listing: on an hour of MP4 it
// takes about as long as half a decode.
//
// Thread safety: all functions may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "media/output_seek.h"

namespace sonorive {

// Starts reading the timeline of `src` on a thread of its own; its result serves
// packet_timeline_for(src) while the prefetch lives. Ending it waits for the reading.
class TimelinePrefetch {
  public:
    explicit TimelinePrefetch(const std::string& src);
    ~TimelinePrefetch();
    TimelinePrefetch(const TimelinePrefetch&) = delete;
    TimelinePrefetch& operator=(const TimelinePrefetch&) = delete;

  private:
    uint64_t id_ = 0;  // 0: the reading could not be started
};

// read_packet_timeline(src), from a living prefetch of `src` when there is one.
std::optional<PacketTimeline> packet_timeline_for(const std::string& src);

// Whether a prefetch of `src` lives.
bool packet_timeline_prefetched(const std::string& src);

}  // namespace sonorive
