/*
 * Keeps a process-wide list of timeline readings, each running on a thread of its own and tagged
 * with an id, so that a prefetch removes exactly its own entry even when several prefetches share
 * a source. Lookups by source take the first matching entry and wait on its shared future outside
 * the lock. When no entry matches, the caller reads the timeline itself.
 */
#include "media/timeline_prefetch.h"

#include <future>
#include <mutex>
#include <system_error>
#include <vector>

namespace sonorive {

namespace {

struct Prefetched {
    uint64_t id = 0;
    std::string src;
    std::shared_future<std::optional<PacketTimeline>> timeline;
};

std::mutex g_mutex;
std::vector<Prefetched> g_prefetched;
uint64_t g_last_id = 0;

}  // namespace

TimelinePrefetch::TimelinePrefetch(const std::string& src) {
    std::shared_future<std::optional<PacketTimeline>> timeline;
    try {
        // With std::launch::async, std::async throws std::system_error when no thread can be
        // started; id_ then stays 0 and no entry is added.
        timeline = std::async(std::launch::async, [src] { return read_packet_timeline(src); });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the cutting reads the timeline itself
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Ids start at 1, so an id_ of 0 never matches a registered entry.
    id_ = ++g_last_id;
    g_prefetched.push_back({id_, src, std::move(timeline)});
}

TimelinePrefetch::~TimelinePrefetch() {
    std::shared_future<std::optional<PacketTimeline>> timeline;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_prefetched.begin(); it != g_prefetched.end(); ++it) {
            if (it->id == id_) {
                timeline = std::move(it->timeline);
                g_prefetched.erase(it);
                break;
            }
        }
    }
    if (timeline.valid()) {
        // The wait runs after the lock is released, so other threads can still register or look up
        // prefetches while this reading finishes.
        timeline.wait();
    }
}

bool packet_timeline_prefetched(const std::string& src) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Prefetched& p : g_prefetched) {
        if (p.src == src) {
            return true;
        }
    }
    return false;
}

std::optional<PacketTimeline> packet_timeline_for(const std::string& src) {
    std::shared_future<std::optional<PacketTimeline>> timeline;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Prefetched& p : g_prefetched) {
            if (p.src == src) {
                timeline = p.timeline;
                break;
            }
        }
    }
    // get() is called outside the lock, so waiting for an unfinished reading does not block other
    // threads; copies of the future share one result.
    return timeline.valid() ? timeline.get() : read_packet_timeline(src);
}

}  // namespace sonorive
