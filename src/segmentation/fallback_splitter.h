#pragma once

// The last resort of adaptive segmentation: decode the file with FFmpeg to 16-bit PCM on a pipe
// and split it in-process with a windowed-RMS silence splitter. Only one number per millisecond
// of audio is kept (the sum of squares of its samples), never the decoded audio itself.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "segmentation/types.h"

namespace sonorive {

// Decided once at start-up: the splitter is built into the program.
extern const bool _FALLBACK_SPLITTER_AVAILABLE;

// Per-millisecond energy of 16-bit PCM (all channels), fed with a WAV stream in arbitrary pieces.
class MsEnergyMeter {
  public:
    // Feeds the next bytes of a WAV stream (header first). Throws Error on a malformed header.
    void feed_wav(std::string_view bytes);
    // Feeds interleaved 16-bit little-endian samples directly (format given up front).
    void set_format(int channels, int sample_rate);
    void feed_pcm(std::string_view bytes);

    // Length in milliseconds, rounded like the frame count / rate * 1000.
    long long length_ms() const;
    // RMS level of all samples in dBFS; minus infinity for digital silence.
    double overall_dbfs() const;
    bool has_format() const { return channels_ > 0; }
    // Mean square of the samples (all channels) in the milliseconds [start_ms, start_ms + ms)
    // that the audio holds; nothing when that is not a single sample.
    std::optional<double> mean_square(long long start_ms, long long ms) const;

    // Non-silent chunks [start_ms, end_ms): a window of min_silence_ms moved in 1 ms steps, RMS
    // over all channels compared with the threshold, silent windows joined, the ranges between
    // them widened by keep_ms, and where two widened neighbours overlap both edges meet in the
    // middle.
    std::vector<std::pair<long long, long long>> split_on_silence(long long min_silence_ms,
                                                                  double silence_thresh_dbfs,
                                                                  long long keep_ms) const;

  private:
    void add_samples(std::string_view bytes);
    uint64_t frames_before_bin(long long bin) const;  // first frame of a millisecond bin
    double window_rms(long long start_bin, long long bins, uint64_t sum) const;

    std::string header_;
    bool in_data_ = false;
    int channels_ = 0;
    int sample_rate_ = 0;
    std::string carry_;
    uint64_t frames_ = 0;
    long long bin_ = 0;
    uint64_t next_boundary_ = 0;
    std::deque<uint64_t> bins_;  // sum of squares per millisecond; grows without copying
    double total_sq_ = 0.0;
};

// The FFmpeg arguments (after the program's path) that decode the file for the splitter: 16-bit
// WAV of the default audio stream on standard output.
std::vector<std::string> _fallback_decode_arguments(const std::string& path);
// Its output part alone, for a run that decodes the file for other work too.
std::vector<std::string> _fallback_decode_output_arguments();

// The chunks of decoded audio as VoiceSegment values (margins included): the reference level,
// the threshold 12 dB below it and the minimum silence as the adaptive ladder's fallback wants.
std::vector<VoiceSegment> fallback_chunks(const MsEnergyMeter& meter, long long min_sil_ms,
                                          long long keep_ms);

// The file decoded as the splitter reads it; nothing when it cannot be decoded. Never throws.
std::optional<MsEnergyMeter> fallback_decode_file(const std::string& path);

// Decodes the file and returns its chunks as VoiceSegment values (margins included). Nothing
// when the file cannot be decoded. Never throws.
std::optional<std::vector<VoiceSegment>> fallback_split_file(const std::string& path,
                                                             long long min_sil_ms,
                                                             long long keep_ms);

}  // namespace sonorive
