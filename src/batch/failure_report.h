#pragma once

// What the front ends (the window's failure box, the command line's summary) say about the end of
// a run: the count of files and a short hint after a failure's reason when its cause is one a
// user can act on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sonorive {

// "共 T 个文件：完成 F 个，失败 K 个。", with "，未完成 R 个" before the full stop when the run
// ended before every file was handled.
// With skipped files (passed over as finished by an earlier run), "，跳过 S 个" follows the
// finished ones.
std::string run_count_text(size_t total, size_t finished, size_t failed, size_t skipped = 0);

// The hint for a failure's message, or nothing when the cause is not recognised.
std::optional<std::string> failure_hint(std::string_view message);

}  // namespace sonorive
