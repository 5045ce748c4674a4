#pragma once

// Terminal output of a run that handles several files at once. On a terminal one live line shows
// the files ended out of all, the clips cut so far and the names of the files being handled;
// results ("完成", "处理失败", "跳过", the run's end) stay above it. Elsewhere each message is
// one line, and a line that does not name its file by itself begins with "[name] ".

#include <string>
#include <vector>

#include "batch/messages.h"

namespace sonorive {

class ParallelView {
  public:
    // `names` are the file names of the whole list, by position; `total` is the number of files
    // the run handles; `columns` is the terminal's width (0 when unknown).
    ParallelView(std::vector<std::string> names, size_t total, bool live, int columns);

    // The text to write for this message (possibly empty).
    std::string apply(const ProgressMessage& message);

    // What to write when the run is over (ends a live line).
    std::string finish();

  private:
    std::string live_line() const;
    std::string clear_line();

    std::vector<std::string> names_;
    size_t total_;
    bool live_;
    int columns_;
    size_t ended_ = 0;
    size_t clips_ = 0;
    std::vector<size_t> current_;  // positions being handled, in the order they began
    bool line_open_ = false;
};

}  // namespace sonorive
