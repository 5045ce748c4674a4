// The utterance-to-segment builder on arbitrary utterance lists (times of any value, texts of any
// bytes): clips come out ordered, apart, within the file and long enough.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

#include "asr/utterance_segments.h"
#include "fuzz_check.h"

using namespace sonorive;

namespace {

// Mostly ordinary times, sometimes any 64 bits (infinities and not-a-number included).
double a_time(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        return in.ConsumeFloatingPoint<double>();
    }
    return in.ConsumeIntegralInRange<int>(-2000, 200000) / 1000.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const double duration = in.ConsumeIntegralInRange<int>(1, 300000) / 1000.0;
    const long long keep = in.ConsumeIntegralInRange<long long>(-1000, 5000);
    std::vector<TextSegment> items;
    while (in.remaining_bytes() > 0 && items.size() < 200) {
        TextSegment t;
        t.start = a_time(in);
        t.end = a_time(in);
        t.text = in.ConsumeRandomLengthString(16);
        items.push_back(std::move(t));
    }
    const auto clips = build_voice_segments_from_doubao(items, duration, keep);
    FUZZ_CHECK(clips.size() <= items.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        const TextSegment& c = clips[i];
        FUZZ_CHECK(std::isfinite(c.start) && std::isfinite(c.end));
        FUZZ_CHECK(c.start >= 0.0 && c.end <= _round3(duration));
        // At least 0.12 s before rounding: at least 0.119 after it.
        FUZZ_CHECK(c.end - c.start >= 0.119 - 1e-9);
        FUZZ_CHECK(c.start == _round3(c.start) && c.end == _round3(c.end));
        if (i > 0) {
            // More than 0.05 s apart before rounding.
            FUZZ_CHECK(c.start - clips[i - 1].end >= 0.049 - 1e-9);
        }
    }
    return 0;
}
