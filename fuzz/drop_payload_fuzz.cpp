// The desktop drop payload: any text parses without harm into valid UTF-8 paths, and a list
// written in the toolkit's list form (each path in braces) reads back as the same paths.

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

    std::vector<std::string> paths;
    std::string payload;
    while (in.remaining_bytes() > 0 && paths.size() < 32) {
        std::string p = decode_utf8_lossy(in.ConsumeRandomLengthString(64));
        if (p.empty() || p.find_first_of("{}\\") != std::string::npos) {
            continue;
        }
        payload += (payload.empty() ? "{" : " {") + p + "}";
        paths.push_back(std::move(p));
    }
    FUZZ_CHECK(_parse_tkdnd_file_list(payload) == paths);
    return 0;
}
