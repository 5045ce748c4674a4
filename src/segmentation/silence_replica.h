#pragma once

// The ladder's retries measured in the program instead of by one silencedetect each in FFmpeg,
// where every detector costs about a third of the file's decode. FFmpeg decodes the file once and
// hands over the mono mix exactly as its silencedetect would receive it, with the frames' times;
// each retry's detector then runs here as FFmpeg 5.1's silencedetect runs: the same comparison in
// the sample type FFmpeg gives the detector, the same counting, the same time texts. What cannot
// be replayed with certainty (another FFmpeg, a sample type the detector would get converted,
// times that do not follow one another, a file whose first detection the replay does not
// reproduce) is left to FFmpeg's own detectors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "segmentation/types.h"

namespace sonorive {

// The type silencedetect compares a sample in.
enum class DetectorSampleType { f32, f64, s16, s32 };

// The type for an FFmpeg sample format name ("fltp", "s16"); nothing for a format silencedetect
// does not take as it is (FFmpeg would convert it first).
std::optional<DetectorSampleType> _detector_sample_type(std::string_view format_name);

struct MappedAudio {
    std::string sample_format;  // as FFmpeg names it: "fltp"
    int sample_rate = 0;
};

// The audio stream FFmpeg decoded, from its standard error: the input stream named under
// "Stream mapping:" and that stream's line in the input's description. Nothing when that is not
// there or not plain.
std::optional<MappedAudio> _mapped_audio_stream(std::string_view stderr_text);

// A time as silencedetect writes it: the timestamp times the time base 1/rate, "%.6g".
std::string _detector_time_text(int64_t ts, int sample_rate);

// The frame lines of FFmpeg's framecrc output for the mix (unsigned 8-bit mono: a byte a sample):
// each frame's timestamp, kept where it does not follow on from the frame before (FFmpeg's
// detector takes every frame's own timestamp, and some decoders' frames overlap or leave gaps).
class FrameTimeline {
  public:
    void feed_line(std::string_view line);
    // Whether the lines were one stream of frames with time base 1/rate, `total_samples` in all.
    bool usable(int sample_rate, int64_t total_samples) const;
    // The timestamp of sample `index` as its frame gives it (the end of the last frame for the
    // index after it).
    int64_t pts_at(int64_t index) const;

  private:
    bool plain_ = true;
    std::optional<int> rate_;
    std::optional<int> time_base_den_;
    bool time_base_unit_ = false;
    std::vector<std::pair<int64_t, int64_t>> breaks_;  // (first sample, its timestamp)
    int64_t next_pts_ = 0;
    int64_t samples_ = 0;
};

// Silencedetects over the mix (mono), fed with its raw little-endian samples in pieces of any
// size. A detector reports a start once `notify` samples in a row lie strictly between the
// threshold and its negation (compared in the sample type), and an end at the next sample outside
// them; so every detector with the same threshold follows the same runs of quiet samples, and the
// runs are found once per threshold.
class ReplicaDetectors {
  public:
    ReplicaDetectors(const std::vector<SilenceParams>& params, DetectorSampleType type,
                     int sample_rate);
    void feed(std::string_view bytes);
    int64_t samples() const { return fed_; }
    bool ended_inside_a_sample() const { return !carry_.empty(); }
    // Detector k's silences as FFmpeg reports them with the frames' timestamps, paired as the
    // single detector's lines are paired.
    std::vector<SilenceInterval> silences(size_t k, const FrameTimeline& frames) const;

  private:
    struct Detector {
        int64_t notify = 0;  // samples of silence before a start is reported
        // (sample at which the start was reported, first sample after the silence or -1: open)
        std::vector<std::pair<int64_t, int64_t>> events;
    };
    struct Threshold {
        double noise = 0.0;  // as silencedetect holds it (scaled for integer samples)
        std::vector<size_t> detectors;
        int64_t run_start = -1;  // the current run of quiet samples, -1 when none
    };
    template <typename T>
    void scan(const T* samples, size_t count);
    void end_run(Threshold& t, int64_t end);

    DetectorSampleType type_;
    int sample_rate_;
    int bytes_per_sample_;
    std::vector<Detector> detectors_;
    std::vector<Threshold> thresholds_;
    std::string carry_;
    std::vector<unsigned char> quiet_;  // per sample of a piece: inside one threshold
    std::vector<char> aligned_;
    int64_t fed_ = 0;
};

// What the first pass found, to check the replay against.
struct ReplicaCheck {
    SilenceParams params;
    std::vector<SilenceInterval> silences;
    MappedAudio audio;  // the stream it decoded
};

// The silences of each pair, replayed from one decode of `path`; nothing when the replay cannot
// be trusted for this file (the caller then measures with FFmpeg's detectors).
std::optional<std::vector<std::vector<SilenceInterval>>> replica_detect_silences(
    const std::string& path, const std::vector<SilenceParams>& params, const ReplicaCheck& check);

// The FFmpeg command of the replay (after the program's path): the mix as raw samples of
// `codec` on standard output, and its frames' times as framecrc lines on standard error.
std::vector<std::string> _replica_arguments(const std::string& path, DetectorSampleType type);

}  // namespace sonorive
