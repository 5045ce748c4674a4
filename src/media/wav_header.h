#pragma once

// The header of a 16-bit PCM WAV as FFmpeg writes it, to a pipe (sizes unknown) or to a file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonorive {

struct WavHeader {
    int channels = 0;
    int sample_rate = 0;
    uint64_t data_offset = 0;  // first byte of the samples
    // Byte count the data chunk declares; nothing when the writer could not go back and fill it
    // in (FFmpeg on a pipe leaves 0xFFFFFFFF there).
    std::optional<uint64_t> data_bytes;
};

// Reads the chunks at the start of a WAV stream up to the start of its samples. Nothing while
// `bytes` ends before that point. Throws Error when the stream is no WAV or its samples are not
// 16-bit PCM.
std::optional<WavHeader> read_wav_header(std::string_view bytes);

}  // namespace sonorive
