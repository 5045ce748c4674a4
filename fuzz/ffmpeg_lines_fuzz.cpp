// FFmpeg's and ffprobe's texts: the silencedetect pairing, the volumedetect and progress readers
// and the ffprobe duration reader give finite values or nothing, never a crash.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

#include "common/error.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "media/media_ops.h"
#include "segmentation/silence_detect.h"
#include "segmentation/silence_passes.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 2);
    const std::string text = in.ConsumeRemainingBytesAsString();

    if (which == 0) {
        // Standard error as the detector reads it, line by line.
        SilencePairer pairer;
        for (std::string_view raw : split_lines_any(text)) {
            const std::string line = _safe_decode_line(raw);
            FUZZ_CHECK(is_valid_utf8(line));
            pairer.feed(line);
            if (const auto t = _parse_ff_time_to_seconds(line)) {
                FUZZ_CHECK(std::isfinite(*t) && *t >= 0.0);
            }
        }
        for (const SilenceInterval& s : pairer.intervals()) {
            FUZZ_CHECK(!std::isnan(s.start) && !std::isnan(s.end));
        }
        if (const auto t = _last_reported_time(text)) {
            FUZZ_CHECK(std::isfinite(*t) && *t >= 0.0);
        }
        return 0;
    }
    if (which == 1) {
        if (const auto v = _parse_mean_volume(text)) {
            FUZZ_CHECK(std::isfinite(*v));
        }
        const std::vector<SilenceParams> params{{500, -40}, {300, -35}};
        const auto reports = _split_silence_reports(text, params);
        FUZZ_CHECK(reports.size() == params.size());
        return 0;
    }
    ProcessResult probe;
    probe.stdout_text = safe_decode(text);
    try {
        const double d = _parse_probe_result(probe);
        FUZZ_CHECK(std::isfinite(d) && d > 0.0);
    } catch (const Error& e) {
        FUZZ_CHECK(is_valid_utf8(e.what()));
    }
    return 0;
}
