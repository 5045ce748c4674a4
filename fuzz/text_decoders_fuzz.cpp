// The text decoders: whatever the bytes, the result is valid UTF-8, and the code-point cut never
// splits a character nor gives more than asked for.

#include <fuzzer/FuzzedDataProvider.h>

#include "common/text.h"
#include "fuzz_check.h"

using namespace sonorive;

namespace {

size_t code_points(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    char32_t cp = 0;
    while (i < s.size()) {
        FUZZ_CHECK(next_code_point(s, i, cp));
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 64);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const std::string lossy = decode_utf8_lossy(bytes);
    FUZZ_CHECK(is_valid_utf8(lossy));
    if (is_valid_utf8(bytes)) {
        FUZZ_CHECK(lossy == bytes);
        FUZZ_CHECK(safe_decode(bytes) == bytes);
        FUZZ_CHECK(utf16_to_utf8(utf8_to_utf16(bytes)) == bytes);
    }
    FUZZ_CHECK(is_valid_utf8(safe_decode(bytes)));
    if (const auto gbk = gbk_to_utf8(bytes)) {
        FUZZ_CHECK(is_valid_utf8(*gbk));
    }
    const std::string latin = latin1_to_utf8(bytes);
    FUZZ_CHECK(is_valid_utf8(latin));
    FUZZ_CHECK(code_points(latin) == bytes.size());
    FUZZ_CHECK(is_valid_utf8(utf16_to_utf8(utf8_to_utf16(bytes))));

    // The cut of a decoded text: a prefix, valid, at most `limit` code points, the whole text
    // when it is shorter.
    const std::string cut = first_code_points(lossy, limit);
    FUZZ_CHECK(is_valid_utf8(cut));
    FUZZ_CHECK(lossy.compare(0, cut.size(), cut) == 0);
    const size_t total = code_points(lossy);
    FUZZ_CHECK(code_points(cut) == std::min(limit, total));

    const std::string trimmed = trim_unicode(lossy);
    FUZZ_CHECK(is_valid_utf8(trimmed));
    FUZZ_CHECK(trim_unicode(trimmed) == trimmed);
    FUZZ_CHECK(lossy.find(trimmed) != std::string::npos);
    for (std::string_view line : split_lines_any(bytes)) {
        FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        FUZZ_CHECK(line.find('\r') == std::string_view::npos);
    }
    return 0;
}
