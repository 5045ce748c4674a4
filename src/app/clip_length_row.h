#pragma once

// The parameter box's row for the shortest and the longest clip, "片段时长（秒）：最短 [ ] 最长 [
// ]", with its hint. It applies to both split modes and, like the silence parameters, is not
// stored. Both fields start empty: no limit.

#include <array>
#include <string>

#include "batch/messages.h"
#include "ui/tcl_call.h"

namespace sonorive {

struct ClipLengthRow {
    // The fields' toolkit variables and entries, for handlers and tests.
    static constexpr const char* min_var = "min_clip_length";
    static constexpr const char* max_var = "max_clip_length";
    static constexpr const char* min_entry = ".main.params.lengths.min";
    static constexpr const char* max_entry = ".main.params.lengths.max";
    static constexpr std::array<const char*, 2> vars{min_var, max_var};

    // Sets both variables to the empty text.
    static void init_vars(TclInterp& tcl);
    // Builds the row in the last column of grid `row` of the parameter box `params`, its hints in
    // the same column of the two rows below.
    static void create(TclInterp& tcl, const std::string& params, int row);
    // Copies the two fields' texts into the snapshot.
    static void read_into(const TclInterp& tcl, SettingsSnapshot& snapshot);
};

}  // namespace sonorive
