/*
 * Decodes a file with FFmpeg into a WAV stream on a pipe and folds its 16-bit samples into
 * per-millisecond sums of squares in `MsEnergyMeter`. `feed_wav` buffers bytes until the header
 * reveals where the data starts, then sets the format and passes samples on. A frame split across
 * two chunks is carried over to the next call. `split_on_silence` slides a window over the bins,
 * collects silent ranges, inverts them into voiced ranges, pads those by `keep_ms`, and splits any
 * overlap at its midpoint. `fallback_chunks` sets the threshold from the overall level; the
 * file-level functions turn any failure into nothing.
 */
#include "segmentation/fallback_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/error.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "media/wav_header.h"

namespace sonorive {

const bool _FALLBACK_SPLITTER_AVAILABLE = true;

namespace {

long long floor_div2(long long v) {
    // Floors instead of truncating: -3 gives -2 and 3 gives 1.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

}  // namespace

void MsEnergyMeter::set_format(int channels, int sample_rate) {
    if (channels <= 0 || sample_rate <= 0) {
        throw Error("音频格式无效");
    }
    channels_ = channels;
    sample_rate_ = sample_rate;
    in_data_ = true;
    bin_ = 0;
    // Bin k covers frames [k × rate / 1000, (k + 1) × rate / 1000). At 44100 Hz bin 0 ends at
    // frame 44 and bin 1 at frame 88, so bin widths vary by one frame.
    next_boundary_ = static_cast<uint64_t>(sample_rate_) / 1000;
    // A single open bin; `total_sq_` only ever holds bins that are already closed.
    bins_.assign(1, 0);
}

void MsEnergyMeter::feed_wav(std::string_view bytes) {
    // Once the format is known, every later byte is a sample. Calling `set_format` directly
    // therefore also prepares the meter for `feed_pcm`.
    if (in_data_) {
        add_samples(bytes);
        return;
    }
    // The buffer is parsed again on each call until the header is complete; input that is not WAV
    // throws from `read_wav_header`.
    header_.append(bytes);
    const auto h = read_wav_header(header_);
    if (!h) {
        return;
    }
    set_format(h->channels, h->sample_rate);
    // Bytes already buffered past the data offset are samples and go straight to the meter.
    std::string rest = header_.substr(static_cast<size_t>(h->data_offset));
    header_.clear();
    add_samples(rest);
}

void MsEnergyMeter::feed_pcm(std::string_view bytes) {
    add_samples(bytes);
}

void MsEnergyMeter::add_samples(std::string_view bytes) {
    // One frame holds one 16-bit sample for each channel.
    const size_t frame_bytes = static_cast<size_t>(channels_) * 2;
    std::string_view data = bytes;
    // First completes a frame left partial by the previous call. The swap empties `carry_` before
    // the recursive call, so that call goes straight to its frame loop.
    if (!carry_.empty()) {
        const size_t need = frame_bytes - carry_.size();
        if (data.size() < need) {
            carry_.append(data);
            return;
        }
        carry_.append(data.substr(0, need));
        data.remove_prefix(need);
        std::string frame;
        frame.swap(carry_);
        add_samples(frame);
    }
    const uint64_t frames_avail = data.size() / frame_bytes;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    uint64_t done = 0;
    while (done < frames_avail) {
        // Whole runs up to the next millisecond boundary keep the inner loop tight.
        const uint64_t n = std::min(next_boundary_ - frames_, frames_avail - done);
        const uint64_t samples = n * static_cast<uint64_t>(channels_);
        uint64_t sum = 0;
        for (uint64_t k = 0; k < samples; ++k) {
            // A signed little-endian sample. Its square is at most 32768², or 2^30, which fits in
            // 32 bits.
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            sum += static_cast<uint64_t>(static_cast<int32_t>(v) * static_cast<int32_t>(v));
            p += 2;
        }
        bins_[static_cast<size_t>(bin_)] += sum;
        frames_ += n;
        done += n;
        // A completed bin is added to the total. The loop then advances to the first bin ending
        // after the current frame count, leaving any zero-width bin empty.
        if (frames_ == next_boundary_) {
            total_sq_ += static_cast<double>(bins_[static_cast<size_t>(bin_)]);
            while (frames_ >= next_boundary_) {
                ++bin_;
                bins_.push_back(0);
                next_boundary_ =
                    static_cast<uint64_t>(bin_ + 1) * static_cast<uint64_t>(sample_rate_) / 1000;
            }
        }
    }
    // A trailing partial frame is kept for the next call.
    const size_t whole = static_cast<size_t>(frames_avail) * frame_bytes;
    if (whole < data.size()) {
        carry_.assign(data.substr(whole));
    }
}

long long MsEnergyMeter::length_ms() const {
    if (sample_rate_ <= 0) {
        return 0;
    }
    // Rounds to the nearest millisecond: 22050 frames at 44100 Hz gives 500.
    return std::llround(static_cast<double>(frames_) * 1000.0 / sample_rate_);
}

double MsEnergyMeter::overall_dbfs() const {
    if (frames_ == 0 || channels_ <= 0) {
        return -INFINITY;
    }
    // The open bin is added here because `total_sq_` covers only closed bins.
    const double all = total_sq_ + static_cast<double>(bins_[static_cast<size_t>(bin_)]);
    // RMS over every sample of every channel, in dBFS against 32768, so a full-scale square wave
    // gives 0.
    const double rms = std::sqrt(all / (static_cast<double>(frames_) * channels_));
    if (rms <= 0.0) {
        return -INFINITY;
    }
    return 20.0 * std::log10(rms / 32768.0);
}

uint64_t MsEnergyMeter::frames_before_bin(long long bin) const {
    const uint64_t f = static_cast<uint64_t>(bin) * static_cast<uint64_t>(sample_rate_) / 1000;
    // Clamped to the frames decoded, so a last partial bin counts only its real width.
    return std::min(f, frames_);
}

double MsEnergyMeter::window_rms(long long start_bin, long long bins, uint64_t sum) const {
    // Divides by the frames the bins actually cover, not by bins × rate / 1000.
    const uint64_t frames = frames_before_bin(start_bin + bins) - frames_before_bin(start_bin);
    if (frames == 0) {
        return 0.0;
    }
    return std::sqrt(static_cast<double>(sum) / (static_cast<double>(frames) * channels_));
}

std::optional<double> MsEnergyMeter::mean_square(long long start_ms, long long ms) const {
    const long long first = std::max<long long>(0, start_ms);
    // The range is clipped to the bins that exist; an empty result gives nothing.
    const long long last = std::min(start_ms + ms, static_cast<long long>(bins_.size()));
    const uint64_t frames = frames_before_bin(last) - frames_before_bin(first);
    if (last <= first || frames == 0 || channels_ <= 0) {
        return std::nullopt;
    }
    uint64_t sum = 0;
    for (long long k = first; k < last; ++k) {
        sum += bins_[static_cast<size_t>(k)];
    }
    return static_cast<double>(sum) / (static_cast<double>(frames) * channels_);
}

std::vector<std::pair<long long, long long>> MsEnergyMeter::split_on_silence(
    long long min_silence_ms, double silence_thresh_dbfs, long long keep_ms) const {
    const long long seg_len = length_ms();
    const long long w = std::max<long long>(1, min_silence_ms);
    // Converts dBFS to an RMS amplitude: -40 dBFS gives 0.01 × 32768 ≈ 327.7.
    const double thresh = std::pow(10.0, silence_thresh_dbfs / 20.0) * 32768.0;
    auto bin_at = [this](long long k) -> uint64_t {
        return k >= 0 && static_cast<size_t>(k) < bins_.size() ? bins_[static_cast<size_t>(k)] : 0;
    };

    std::vector<std::pair<long long, long long>> silent;
    // Audio shorter than one window has no silent range, so the whole length is voiced.
    if (seg_len >= w) {
        uint64_t sum = 0;
        for (long long k = 0; k < w; ++k) {
            sum += bin_at(k);
        }
        bool have = false;
        long long range_start = 0;
        long long prev = 0;
        const long long last = seg_len - w;
        // Window i covers bins i to i + w - 1. After each test the sum slides by adding bin i + w
        // and dropping bin i.
        for (long long i = 0; i <= last; ++i) {
            if (window_rms(i, w, sum) <= thresh) {
                if (!have) {
                    have = true;
                    range_start = i;
                } else if (i != prev + 1 && i > prev + w) {
                    silent.emplace_back(range_start, prev + w);
                    range_start = i;
                }
                prev = i;
            }
            sum += bin_at(i + w);
            sum -= bin_at(i);
        }
        if (have) {
            silent.emplace_back(range_start, prev + w);
        }
    }

    std::vector<std::pair<long long, long long>> voiced;
    if (silent.empty()) {
        voiced.emplace_back(0, seg_len);
    } else if (!(silent.front().first == 0 && silent.front().second == seg_len)) {
        long long prev_end = 0;
        for (const auto& [s, e] : silent) {
            voiced.emplace_back(prev_end, s);
            prev_end = e;
        }
        if (silent.back().second != seg_len) {
            voiced.emplace_back(prev_end, seg_len);
        }
        // When silence starts at 0, the first voiced range is (0, 0) and is dropped.
        if (voiced.front() == std::pair<long long, long long>(0, 0)) {
            voiced.erase(voiced.begin());
        }
    }

    for (auto& r : voiced) {
        // Padding can make neighbours overlap; an overlap is split at the floored midpoint. For
        // example, (1000, 2000) and (2300, 3000) padded by 200 become (800, 2200) and (2100,
        // 3200), and both are cut at 2150.
        r.first -= keep_ms;
        r.second += keep_ms;
    }
    for (size_t i = 0; i + 1 < voiced.size(); ++i) {
        if (voiced[i + 1].first < voiced[i].second) {
            const long long mid = floor_div2(voiced[i].second + voiced[i + 1].first);
            voiced[i].second = mid;
            voiced[i + 1].first = mid;
        }
    }
    for (auto& r : voiced) {
        // Padding is clipped to the length of the audio.
        r.first = std::max<long long>(r.first, 0);
        r.second = std::min(r.second, seg_len);
    }
    return voiced;
}

std::vector<std::string> _fallback_decode_output_arguments() {
    // Whole buffers rather than a write per packet, which would wake the reader every frame.
    return {"-vn", "-f", "wav", "-acodec", "pcm_s16le", "-flush_packets", "0", "-"};
}

std::vector<std::string> _fallback_decode_arguments(const std::string& path) {
    std::vector<std::string> args{"-hide_banner", "-nostats", "-v",
                                  "error",        "-i",       ff_file_arg(path)};
    const auto output = _fallback_decode_output_arguments();
    args.insert(args.end(), output.begin(), output.end());
    return args;
}

std::vector<VoiceSegment> fallback_chunks(const MsEnergyMeter& meter, long long min_sil_ms,
                                          long long keep_ms) {
    const double dbfs = meter.overall_dbfs();
    // The overall level is used when it is below 0, otherwise -20; the threshold sits 12 dB under
    // it, so -26 gives -38 dBFS. The minimum silence is half the caller's value, floored and at
    // least 100 ms: 700 gives 350, and 150 gives 100.
    const double reference = (dbfs != 0.0 && dbfs < 0.0) ? dbfs : -20.0;
    const long long min_ms =
        std::max<long long>(100, min_sil_ms >= 0 ? min_sil_ms / 2 : -((-min_sil_ms + 1) / 2));
    std::vector<VoiceSegment> out;
    for (const auto& [s, e] : meter.split_on_silence(min_ms, reference - 12.0, keep_ms)) {
        out.push_back({static_cast<double>(s) / 1000.0, static_cast<double>(e) / 1000.0});
    }
    return out;
}

std::optional<MsEnergyMeter> fallback_decode_file(const std::string& path) {
    try {
        const auto ffmpeg = get_ff_paths().ffmpeg;
        // Without an FFmpeg program the result is nothing rather than an error.
        if (!ffmpeg) {
            return std::nullopt;
        }
        MsEnergyMeter meter;
        std::vector<std::string> cmd{*ffmpeg};
        const auto args = _fallback_decode_arguments(path);
        cmd.insert(cmd.end(), args.begin(), args.end());
        // The WAV stream is fed to the meter chunk by chunk as it arrives.
        const int code = run_process(
            cmd, [&](std::string_view b) { meter.feed_wav(b); }, nullptr);
        // A non-zero exit or a stream that never completed its header gives nothing; a thrown
        // error also ends in nothing below.
        if (code != 0 || !meter.has_format()) {
            return std::nullopt;
        }
        return meter;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<VoiceSegment>> fallback_split_file(const std::string& path,
                                                             long long min_sil_ms,
                                                             long long keep_ms) {
    const auto meter = fallback_decode_file(path);
    if (!meter) {
        return std::nullopt;
    }
    try {
        // Errors from the split are turned into nothing, like decode failures.
        return fallback_chunks(*meter, min_sil_ms, keep_ms);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace sonorive
