#pragma once

// The options of sonorive-cli split for runs over many files: how many at once, the list read
// from a file, the share of the list one machine takes, and the report of each file's end.

#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "batch/run_plan.h"

namespace sonorive {

// "auto" gives the number of processors; otherwise a whole number from 1 to MAX_JOBS. Throws
// Error with a usage message.
inline constexpr size_t MAX_JOBS = 256;
size_t parse_jobs(std::string_view text);

// K/N with 0 <= K < N.
struct Shard {
    size_t index = 0;
    size_t count = 1;
};
// Throws Error with a usage message.
Shard parse_shard(std::string_view text);

// The positions of a list of `total` files that the shard takes: those equal to its index
// modulo the count.
std::vector<size_t> shard_positions(size_t total, const Shard& shard);

// The paths of a list file ("-" is standard input): one a line, UTF-8, a line break of LF or
// CR LF, a byte-order mark at the start ignored, blank lines skipped. Throws Error when the file
// cannot be read.
std::vector<std::string> read_path_list(const std::string& file);
// The same for a list already read.
std::vector<std::string> _path_list_lines(std::string_view text);

// One JSON line per file as it ends, appended to a file and flushed line by line, so that a
// coordinator can read the results of many machines while they run:
// {"source", "folder", "status": "done|failed|skipped|stopped", "clips", "seconds", "message"}.
class RunReport {
  public:
    // Opens the file for appending (it is created when missing). Throws Error.
    explicit RunReport(const std::string& path);
    // Safe to call from several threads at once.
    void add(const FileEnd& end);

  private:
    std::mutex mutex_;
    std::string path_;
    std::ofstream out_;
    bool warned_ = false;
};

// One line of the report, without its line break.
std::string _report_line(const FileEnd& end);

}  // namespace sonorive
