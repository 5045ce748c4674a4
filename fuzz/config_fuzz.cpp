// The configuration reader and writer: a file that reads as an object is written back so that it
// reads as the same object, members and their order included, and writing is stable.

#include <string_view>

#include "asr/config.h"
#include "asr/config_internal.h"
#include "common/text.h"
#include "fuzz_check.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto cfg = detail::parse_cfg_text(bytes);
    if (!cfg) {
        return 0;
    }
    FUZZ_CHECK(cfg->is_object());
    FUZZ_CHECK(is_valid_utf8(bytes));
    for (const std::string_view line_break : {std::string_view("\n"), std::string_view("\r\n")}) {
        const std::string text = detail::format_cfg_text(*cfg, line_break);
        FUZZ_CHECK(is_valid_utf8(text));
        FUZZ_CHECK(text.empty() || text.back() == '}');
        const auto again = detail::parse_cfg_text(text);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *cfg);
        FUZZ_CHECK(detail::format_cfg_text(*again, line_break) == text);
    }
    // The readers of the settings never fail on what the file holds.
    const auto mode = norm_doubao_service_mode(cfg_text(*cfg, "doubao_service_mode"));
    FUZZ_CHECK(mode == DOUBAO_SERVICE_MODE_PRESETS[0] || mode == DOUBAO_SERVICE_MODE_PRESETS[1]);
    const std::string resource =
        norm_doubao_resource_id(cfg_text(*cfg, "doubao_resource_id"), mode);
    FUZZ_CHECK(!resource.empty());
    FUZZ_CHECK(trim_unicode(resource) == resource);
    return 0;
}
