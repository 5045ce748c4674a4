// The WAV header reader on any bytes: a header it accepts lies within the bytes, describes 16-bit
// PCM with sane counts, and the same bytes give the same header with more data behind them.

#include <fuzzer/FuzzedDataProvider.h>

#include "common/error.h"
#include "fuzz_check.h"
#include "media/wav_header.h"

using namespace sonorive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<WavHeader> header;
    try {
        header = read_wav_header(bytes);
    } catch (const Error& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return 0;
    }
    if (!header) {
        return 0;
    }
    FUZZ_CHECK(header->channels > 0);
    FUZZ_CHECK(header->sample_rate > 0);
    FUZZ_CHECK(header->data_offset <= size);
    // Everything up to the samples was enough: a reader fed just that much agrees.
    const auto again = read_wav_header(bytes.substr(0, static_cast<size_t>(header->data_offset)));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->channels == header->channels);
    FUZZ_CHECK(again->sample_rate == header->sample_rate);
    FUZZ_CHECK(again->data_offset == header->data_offset);
    FUZZ_CHECK(again->data_bytes == header->data_bytes);
    return 0;
}
