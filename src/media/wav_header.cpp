/*
 * Parses a 16-bit PCM WAV header from a growing prefix of a stream: `read_wav_header` is called
 * again as more bytes arrive and returns nothing until the data chunk's own 8-byte header is
 * present. It walks the chunks by their little-endian sizes, takes channels and rate from "fmt ",
 * and records where the samples begin.
 */
#include "media/wav_header.h"

#include "common/error.h"

namespace sonorive {

namespace {

uint32_t le32(std::string_view s, size_t at) {
    // Each byte goes through unsigned char first so that values above 0x7F are not sign-extended
    // into the high bits; the caller keeps at + 3 inside `s`.
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

uint16_t le16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

std::optional<WavHeader> read_wav_header(std::string_view bytes) {
    if (bytes.size() < 12) {
        return std::nullopt;
    }
    // A wrong magic throws at once rather than waiting for more bytes, since no later input can
    // repair it.
    if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        throw Error("解码输出不是 WAV");
    }
    WavHeader h;
    uint64_t at = 12;
    // Every chunk begins with 8 bytes: a 4-byte id, then a little-endian 32-bit size.
    while (bytes.size() >= at + 8) {
        const std::string_view id = bytes.substr(static_cast<size_t>(at), 4);
        const uint32_t size = le32(bytes, static_cast<size_t>(at) + 4);
        if (id == "data") {
            // A data chunk that arrives before any "fmt " chunk throws.
            if (h.channels == 0) {
                throw Error("WAV 缺少格式块");
            }
            h.data_offset = at + 8;
            // 0xFFFFFFFF is the unfilled size of a pipe, so `data_bytes` stays empty and the
            // reader must run to the end of the stream.
            if (size != 0xFFFFFFFFu) {
                h.data_bytes = size;
            }
            // Only the data chunk's header is needed here; its sample bytes may still be missing.
            return h;
        }
        // Chunks are padded to an even length, so a 17-byte chunk takes 8 + 17 + 1 = 26 bytes. The
        // sum is 64-bit, so a size near 2^32 cannot wrap.
        const uint64_t next = at + 8 + size + (size & 1u);
        // A non-data chunk must be present in full before it is parsed or skipped.
        if (bytes.size() < next) {
            return std::nullopt;
        }
        if (id == "fmt ") {
            if (size < 16) {
                throw Error("WAV 格式块无效");
            }
            const auto fmt = static_cast<size_t>(at) + 8;
            // Field offsets inside "fmt ": +2 channels, +4 sample rate, +14 bits per sample.
            h.channels = le16(bytes, fmt + 2);
            h.sample_rate = static_cast<int>(le32(bytes, fmt + 4));
            if (le16(bytes, fmt + 14) != 16) {
                throw Error("WAV 不是 16 位 PCM");
            }
            if (h.channels <= 0 || h.sample_rate <= 0) {
                throw Error("音频格式无效");
            }
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace sonorive
