#pragma once

// Pieces of the configuration file's format, open to the tests.

#include <optional>
#include <string>
#include <string_view>

#include "asr/config.h"

namespace sonorive::detail {

// The file's text for `data` as it stands (the caller leaves out the token), with `line_break`
// between lines. Throws nlohmann's exception for text that is not valid UTF-8.
std::string format_cfg_text(const ConfigObject& data, std::string_view line_break);

// The object that `bytes` hold; nothing when they are not valid UTF-8, not valid JSON or not an
// object at the top level.
std::optional<ConfigObject> parse_cfg_text(std::string_view bytes);

}  // namespace sonorive::detail
