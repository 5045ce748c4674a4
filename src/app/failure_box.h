#pragma once

// The box that ends a run in which files failed: its title and its text.

#include <optional>
#include <string>
#include <vector>

#include "batch/messages.h"

namespace sonorive {

// At most this many failed files are listed, each with its reason on one line and a hint below
// it where the cause is recognised.
constexpr size_t FAILURE_BOX_LINES = 20;

// "全部文件处理失败" when every file of the run failed, "部分文件处理失败" otherwise.
std::string _failure_box_title(const std::vector<FailedFile>& failed,
                               const std::optional<RunTally>& tally);

// The run's count (when known), then one line per failed file.
std::string _failure_summary(const std::vector<FailedFile>& failed,
                             const std::optional<RunTally>& tally = std::nullopt);

}  // namespace sonorive
