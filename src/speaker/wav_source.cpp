/*
 * Reads stretches of a 16-bit PCM mono WAV file. The constructor finds the header by reading a
 * growing prefix of the file, requires one channel, and derives the sample count from the data
 * size. read seeks to a stretch and converts little-endian 16-bit samples to floats through two
 * buffers owned by the object. The span it returns points into samples_ and is valid only until
 * the next read.
 */
#include "speaker/wav_source.h"

#include <algorithm>
#include <optional>

#include "common/error.h"
#include "common/paths.h"
#include "media/wav_header.h"

namespace sonorive {

namespace {

// Enough for FFmpeg's header with its metadata chunk many times over.
constexpr size_t MAX_HEADER_BYTES = 1 << 20;

}  // namespace

WavFileSource::WavFileSource(const std::string& path)
    : path_(path), in_(to_path(path), std::ios::binary) {
    if (!in_) {
        throw Error("无法打开抽取的音频：" + path);
    }
    // The file size comes from seeking to the end; tellg gives -1 on failure, which the check
    // below rejects.
    in_.seekg(0, std::ios::end);
    const std::streamoff file_size = in_.tellg();
    in_.seekg(0);
    if (file_size < 0) {
        throw Error("无法读取抽取的音频：" + path);
    }

    std::string head;
    std::optional<WavHeader> header;
    // The prefix doubles: 4096, 8192 and so on up to 1 MiB; read_wav_header gives nothing while
    // the prefix is too short or invalid.
    size_t want = 4096;
    while (!header) {
        const size_t have = head.size();
        const size_t target = std::min(want, static_cast<size_t>(file_size));
        // The prefix is already the whole file and still has no header.
        if (target <= have) {
            throw Error("抽取的音频不完整：" + path);
        }
        head.resize(target);
        in_.read(head.data() + have, static_cast<std::streamsize>(target - have));
        if (!in_) {
            throw Error("无法读取抽取的音频：" + path);
        }
        header = read_wav_header(head);
        // After the 1 MiB prefix fails, the file is not taken as WAV.
        if (!header && want >= MAX_HEADER_BYTES) {
            throw Error("抽取的音频不是有效的 WAV：" + path);
        }
        want *= 2;
    }
    if (header->channels != 1) {
        throw Error("抽取的音频不是单声道：" + path);
    }
    sample_rate_ = header->sample_rate;
    data_offset_ = header->data_offset;
    // The header's data size is capped to the bytes actually after the data offset; without a
    // size, everything after the offset counts.
    const uint64_t available = static_cast<uint64_t>(file_size) > data_offset_
                                   ? static_cast<uint64_t>(file_size) - data_offset_
                                   : 0;
    const uint64_t data = header->data_bytes ? std::min(*header->data_bytes, available) : available;
    // Two bytes per sample; an odd trailing byte is dropped. Example: 32001 data bytes give 16000
    // samples.
    sample_count_ = static_cast<int64_t>(data / 2);
}

std::span<const float> WavFileSource::read(int64_t first, int64_t end) {
    // first == end is allowed and yields an empty span.
    if (first < 0 || end > sample_count_ || end < first) {
        throw Error("读取音频的范围无效");
    }
    const auto count = static_cast<size_t>(end - first);
    samples_.resize(count);
    // Clears an earlier end-of-file or failure state, which would otherwise make the seek and
    // reads fail.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(data_offset_ + 2 * static_cast<uint64_t>(first)));
    // In pieces, so that the bytes never stand beside the whole stretch of samples.
    bytes_.resize(2 * std::min<size_t>(count, 1 << 15));
    // At most 32768 samples (64 KiB of bytes) per piece.
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, bytes_.size() / 2);
        in_.read(bytes_.data(), static_cast<std::streamsize>(2 * n));
        if (!in_) {
            throw Error("无法读取抽取的音频：" + path_);
        }
        for (size_t i = 0; i < n; ++i) {
            const auto lo = static_cast<unsigned char>(bytes_[2 * i]);
            const auto hi = static_cast<unsigned char>(bytes_[2 * i + 1]);
            // Little-endian two's complement. Example: bytes 00 80 give -32768, or -1.0; bytes FF
            // 7F give 32767, just under 1.0.
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
            samples_[done + i] = static_cast<float>(v) / 32768.0f;
        }
        done += n;
    }
    return samples_;
}

}  // namespace sonorive
