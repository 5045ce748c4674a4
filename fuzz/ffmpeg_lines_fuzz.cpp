// FFmpeg's and ffprobe's texts: the silencedetect pairing, the volumedetect and progress readers
// and the ffprobe duration reader give finite values or nothing, never a crash; the replay's
// readers of the stream description and the frame lines give a plain stream or nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

#include "common/error.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "media/media_ops.h"
#include "segmentation/silence_detect.h"
#include "segmentation/silence_passes.h"
#include "segmentation/silence_replica.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 3);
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
    if (which == 3) {
        // The replay's readers: a stream description gives a plain format and rate or nothing;
        // frame lines give timestamps without overflow, for one sample count at most.
        if (const auto a = _mapped_audio_stream(text)) {
            FUZZ_CHECK(a->sample_rate > 0 && !a->sample_format.empty());
            FUZZ_CHECK(a->sample_format.find_first_of(", \n") == std::string::npos);
        }
        FrameTimeline frames;
        for (std::string_view line : split_lines_any(text)) {
            frames.feed_line(line);
        }
        int usable = 0;
        for (int64_t n = 0; n < 4096; ++n) {
            if (frames.usable(44100, n)) {
                ++usable;
                FUZZ_CHECK(frames.pts_at(n) >= frames.pts_at(0) - (int64_t{1} << 62));
            }
        }
        FUZZ_CHECK(usable <= 1);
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
