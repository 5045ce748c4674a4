#pragma once

#include <string>
#include <string_view>

namespace sonorive {

// On X11, tkdnd turns each percent-escape of a dropped file URI into one Latin-1 character, so
// a name in Chinese arrives as a run of characters up to U+00FF whose byte values are really
// UTF-8. When every character of `text` is at most U+00FF and their byte values form valid
// UTF-8, returns those bytes decoded as UTF-8; otherwise returns `text` unchanged.
std::string _repair_dropped_text(std::string_view text);

}  // namespace sonorive
