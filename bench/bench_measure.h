#pragma once

// What every benchmark program prints: wall time and the process's peak memory.

#include <sys/resource.h>

#include <chrono>

namespace sonorive::bench {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace sonorive::bench
