// The desktop drop payload: any text parses without harm into valid UTF-8 paths, and a list
// written in the toolkit's list form (each path in braces) reads back as the same paths, trimmed.

#include <fuzzer/FuzzedDataProvider.h>

#include "common/text.h"
#include "fuzz_check.h"
#include "intake/intake.h"
#include "ui/drop_text.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool as_list = in.ConsumeBool();
    if (!as_list) {
        const std::string payload = in.ConsumeRemainingBytesAsString();
        const auto paths = _parse_tkdnd_file_list(payload);
        size_t total = 0;
        for (const std::string& p : paths) {
            total += p.size();
            if (is_valid_utf8(payload)) {
                FUZZ_CHECK(is_valid_utf8(p));
            }
        }
        FUZZ_CHECK(total <= payload.size());
        const std::string repaired = _repair_dropped_text(payload);
        if (is_valid_utf8(payload)) {
            FUZZ_CHECK(is_valid_utf8(repaired));
            FUZZ_CHECK(repaired.size() <= payload.size());
        } else {
            FUZZ_CHECK(repaired == payload);
        }
        return 0;
    }

    // Items come back trimmed, and those left empty are dropped.
    std::vector<std::string> paths;
    std::string payload;
    for (int i = 0; in.remaining_bytes() > 0 && i < 32; ++i) {
        const std::string p = decode_utf8_lossy(in.ConsumeRandomLengthString(64));
        if (p.find_first_of("{}\\") != std::string::npos) {
            continue;
        }
        payload += (payload.empty() ? "{" : " {") + p + "}";
        if (std::string t = trim_unicode(p); !t.empty()) {
            paths.push_back(std::move(t));
        }
    }
    FUZZ_CHECK(_parse_tkdnd_file_list(payload) == paths);
    return 0;
}
