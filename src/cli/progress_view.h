#pragma once

// Turns the worker's messages into terminal output: on a terminal one live line (progress bar,
// file count, status) with lasting lines for results; elsewhere one plain line per status.

#include <string>
#include <string_view>

#include "batch/messages.h"

namespace sonorive {

// Columns the text takes on a terminal: East Asian wide and full-width characters count two.
int display_width(std::string_view utf8);

// The longest start of the text that fits in `columns`, cut at a character boundary.
std::string cut_to_width(std::string_view utf8, int columns);

// Control characters (C0, DEL, C1) replaced by '?', so a file name cannot move the cursor.
std::string printable(std::string_view utf8);

class ProgressView {
  public:
    // `columns` is the terminal's width (0 when unknown); it matters only for the live line.
    ProgressView(size_t file_count, bool live, int columns);

    // The text to write for this message (possibly empty).
    std::string apply(const ProgressMessage& message);

    // What to write when the run is over (ends a live line).
    std::string finish();

  private:
    std::string live_line() const;

    size_t file_count_;
    bool live_;
    int columns_;
    size_t file_index_ = 0;
    double progress_ = 0.0;
    std::string status_;
    bool line_open_ = false;
};

}  // namespace sonorive
