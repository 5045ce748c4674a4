// The number and time texts of the command line and the window's fields: a whole number read is
// the text's value cut toward zero; clip lengths accepted are positive, finite and consistent.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>

#include "batch/messages.h"
#include "batch/parameter_check.h"
#include "common/error.h"
#include "common/text.h"
#include "fuzz_check.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SettingsSnapshot snap;
    snap.min_silence_len = in.ConsumeRandomLengthString(24);
    snap.silence_thresh = in.ConsumeRandomLengthString(24);
    snap.keep_silence = in.ConsumeRandomLengthString(24);
    snap.min_clip_length = in.ConsumeRandomLengthString(24);
    snap.max_clip_length = in.ConsumeRemainingBytesAsString();

    if (const auto v = read_whole_number(snap.min_silence_len)) {
        // The same value as the C library reads, cut toward zero.
        const std::string t = trim_unicode(snap.min_silence_len);
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        // Few enough digits for the double to hold the value within its fraction.
        if (t.size() <= 15 && std::fabs(d) < 1e9) {
            FUZZ_CHECK(static_cast<double>(*v) == std::trunc(d));
        }
    }
    try {
        const ClipLengthLimits limits = read_clip_length_limits(snap);
        if (limits.shortest) {
            FUZZ_CHECK(std::isfinite(*limits.shortest) && *limits.shortest > 0.0);
        }
        if (limits.longest) {
            FUZZ_CHECK(std::isfinite(*limits.longest) && *limits.longest >= 1.0);
            if (limits.shortest) {
                FUZZ_CHECK(*limits.longest >= 2.0 * *limits.shortest);
            }
        }
    } catch (const Error& e) {
        FUZZ_CHECK(*e.what() != '\0');
    }
    try {
        check_run_settings(snap);
        const SilenceParameters p = read_silence_parameters(snap);
        FUZZ_CHECK(p.silence_thresh < 0 && p.min_silence_len >= 0 && p.keep_silence >= 0);
    } catch (const Error& e) {
        FUZZ_CHECK(*e.what() != '\0');
    }
    return 0;
}
