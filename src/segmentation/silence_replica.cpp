#include "segmentation/silence_replica.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/ff_version.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "segmentation/silence_detect.h"

namespace sonorive {

namespace {

// libavutil's M_LOG2_10, through which FFmpeg turns "-40dB" into an amplitude.
constexpr double kLog2Of10 = 3.32192809488736234787;

// The FFmpeg whose silencedetect this follows (libavfilter 8: FFmpeg 5).
constexpr int kLibavfilterMajor = 8;

struct RawFormat {
    const char* codec;
    const char* muxer;
    int bytes;
};

// The raw stream that carries the mix in the detector's own type: no conversion, so every sample
// arrives exactly as the detector would compare it.
RawFormat raw_format(DetectorSampleType type) {
    switch (type) {
        case DetectorSampleType::f32:
            return {"pcm_f32le", "f32le", 4};
        case DetectorSampleType::f64:
            return {"pcm_f64le", "f64le", 8};
        case DetectorSampleType::s16:
            return {"pcm_s16le", "s16le", 2};
        case DetectorSampleType::s32:
            return {"pcm_s32le", "s32le", 4};
    }
    return {"pcm_f64le", "f64le", 8};
}

std::optional<int64_t> whole(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return parse_int64_exact(text);
}

// "Stream #0:1" at the start of `text` (after blanks): the stream's "0:1".
std::optional<std::string_view> stream_label(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    if (!text.starts_with("Stream #")) {
        return std::nullopt;
    }
    text.remove_prefix(8);
    std::string_view label = text.substr(0, text.find_first_not_of("0123456789:"));
    if (label.ends_with(':')) {
        label.remove_suffix(1);  // "Stream #0:0: Audio"
    }
    if (label.empty() || label.find(':') == std::string_view::npos) {
        return std::nullopt;
    }
    return label;
}

}  // namespace

std::optional<DetectorSampleType> _detector_sample_type(std::string_view name) {
    if (name == "flt" || name == "fltp") {
        return DetectorSampleType::f32;
    }
    if (name == "dbl" || name == "dblp") {
        return DetectorSampleType::f64;
    }
    if (name == "s16" || name == "s16p") {
        return DetectorSampleType::s16;
    }
    if (name == "s32" || name == "s32p") {
        return DetectorSampleType::s32;
    }
    return std::nullopt;
}

std::optional<MappedAudio> _mapped_audio_stream(std::string_view stderr_text) {
    const auto lines = split_lines_any(stderr_text);
    // One mapping, of one stream: a file name that FFmpeg prints can hold line breaks, so a
    // second "Stream mapping:" or a second description of the stream leaves it unclear.
    const auto heading = std::find(lines.begin(), lines.end(), "Stream mapping:");
    if (heading == lines.end() || heading + 1 == lines.end() ||
        std::find(heading + 1, lines.end(), "Stream mapping:") != lines.end()) {
        return std::nullopt;
    }
    // "  Stream #0:1 -> #0:0 (aac (native) -> pcm_s16le (native))"
    const auto mapped = stream_label(heading[1]);
    if (!mapped || heading[1].find(" -> #0:0 ") == std::string_view::npos ||
        (heading + 2 != lines.end() && stream_label(heading[2]))) {
        return std::nullopt;
    }
    // The input's description comes before the mapping.
    std::optional<std::string_view> described;
    for (auto it = lines.begin(); it != heading; ++it) {
        if (stream_label(*it) == mapped) {
            if (described) {
                return std::nullopt;
            }
            described = *it;
        }
    }
    if (!described) {
        return std::nullopt;
    }
    // "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 96 kb/s (default)":
    // the rate, the layout, then the sample format.
    const std::string_view line = *described;
    const size_t audio = line.find(": Audio: ");
    const size_t hz = audio == std::string_view::npos ? audio : line.find(" Hz, ", audio);
    if (hz == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t rate_at = line.rfind(", ", hz);
    // A plain value, not an optional: GCC 12 warns falsely about one here.
    const int64_t rate = rate_at == std::string_view::npos || rate_at < audio
                             ? 0
                             : whole(line.substr(rate_at + 2, hz - rate_at - 2)).value_or(0);
    const size_t layout_end = line.find(", ", hz + 5);
    if (rate <= 0 || rate > std::numeric_limits<int>::max() ||
        layout_end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view format = line.substr(layout_end + 2);
    format = format.substr(0, format.find_first_of(", "));
    if (format.empty()) {
        return std::nullopt;
    }
    return MappedAudio{std::string(format), static_cast<int>(rate)};
}

std::string _detector_time_text(int64_t ts, int sample_rate) {
    // av_ts2timestr: av_q2d(time base) * ts with "%.6g", in the C locale.
    const double seconds = (1.0 / static_cast<double>(sample_rate)) * static_cast<double>(ts);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), seconds, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

namespace {

// The threshold in the sample type, as silencedetect holds it (`const type noise = s->noise`).
template <typename T>
T threshold_in(double noise) {
    return static_cast<T>(noise);
}

}  // namespace

ReplicaDetectors::ReplicaDetectors(const std::vector<SilenceParams>& params,
                                   DetectorSampleType type, int sample_rate)
    : type_(type), sample_rate_(sample_rate), bytes_per_sample_(raw_format(type).bytes) {
    for (const SilenceParams& p : params) {
        Detector d;
        // "d=0.280" is a duration in microseconds, av_rescale'd to samples (nearest, halves up).
        const int64_t us = std::max<long long>(p.min_silence_ms, 1) * 1000;
        d.notify = (us * sample_rate + 500000) / 1000000;
        // "noise=-40dB": av_strtod gives exp10(-40 / 20), computed as FFmpeg computes it.
        double noise = std::exp2(kLog2Of10 * (static_cast<double>(p.thresh_db) / 20.0));
        if (type == DetectorSampleType::s16) {
            noise *= std::numeric_limits<int16_t>::max();
        } else if (type == DetectorSampleType::s32) {
            noise *= std::numeric_limits<int32_t>::max();
        }
        auto it = std::find_if(thresholds_.begin(), thresholds_.end(),
                               [&](const Threshold& t) { return t.noise == noise; });
        if (it == thresholds_.end()) {
            thresholds_.push_back(Threshold{noise, {}, -1});
            it = thresholds_.end() - 1;
        }
        it->detectors.push_back(detectors_.size());
        detectors_.push_back(std::move(d));
    }
}

void ReplicaDetectors::end_run(Threshold& t, int64_t end) {
    const int64_t length = end - t.run_start;
    for (size_t k : t.detectors) {
        Detector& d = detectors_[k];
        // The count reaches `notify` at the run's notify-th sample; a shorter run reports nothing.
        if (d.notify >= 1 && length >= d.notify) {
            d.events.emplace_back(t.run_start + d.notify - 1, end);
        }
    }
    t.run_start = -1;
}

template <typename T>
void ReplicaDetectors::scan(const T* samples, size_t count) {
    quiet_.resize(count);
    for (Threshold& t : thresholds_) {
        const T noise = threshold_in<T>(t.noise);
        // `*p > -noise`: for integers the negation is in int, as in C's promotion; the threshold
        // never reaches the type's limits, so the negation fits the type.
        const T negated = static_cast<T>(-noise);
        unsigned char* quiet = quiet_.data();
        for (size_t i = 0; i < count; ++i) {
            quiet[i] = static_cast<unsigned char>((samples[i] < noise) & (samples[i] > negated));
        }
        // The runs of quiet samples, found a byte value at a time.
        const unsigned char* q = quiet_.data();
        size_t i = 0;
        while (i < count) {
            const bool in_run = t.run_start >= 0;
            const void* next = std::memchr(q + i, in_run ? 0 : 1, count - i);
            if (next == nullptr) {
                break;
            }
            const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(next) - q);
            if (in_run) {
                end_run(t, fed_ + static_cast<int64_t>(at));  // at is loud: no run starts there
            } else {
                t.run_start = fed_ + static_cast<int64_t>(at);
            }
            i = in_run ? at : at + 1;
        }
    }
    fed_ += static_cast<int64_t>(count);
}

void ReplicaDetectors::feed(std::string_view bytes) {
    const auto per = static_cast<size_t>(bytes_per_sample_);
    std::string joined;
    if (!carry_.empty()) {
        joined = carry_;
        joined.append(bytes);
        carry_.clear();
        bytes = joined;
    }
    const size_t whole_bytes = bytes.size() - bytes.size() % per;
    carry_.assign(bytes.substr(whole_bytes));
    const size_t count = whole_bytes / per;
    if (count == 0) {
        return;
    }
    // Copied to aligned storage: the pipe's pieces begin anywhere.
    aligned_.resize(whole_bytes + 16);
    char* base = aligned_.data();
    const auto misalign = reinterpret_cast<uintptr_t>(base) % 16;
    char* at = base + (misalign ? 16 - misalign : 0);
    std::memcpy(at, bytes.data(), whole_bytes);  // every platform this runs on is little-endian
    switch (type_) {
        case DetectorSampleType::f32:
            scan(reinterpret_cast<const float*>(at), count);
            break;
        case DetectorSampleType::f64:
            scan(reinterpret_cast<const double*>(at), count);
            break;
        case DetectorSampleType::s16:
            scan(reinterpret_cast<const int16_t*>(at), count);
            break;
        case DetectorSampleType::s32:
            scan(reinterpret_cast<const int32_t*>(at), count);
            break;
    }
}

std::vector<SilenceInterval> ReplicaDetectors::silences(size_t k,
                                                        const FrameTimeline& frames) const {
    const Detector& d = detectors_[k];
    // A run still open at the end: its detector's silence closes at the end of the last frame.
    std::vector<std::pair<int64_t, int64_t>> events = d.events;
    for (const Threshold& t : thresholds_) {
        const bool mine = std::find(t.detectors.begin(), t.detectors.end(), k) != t.detectors.end();
        if (mine && t.run_start >= 0 && d.notify >= 1 && fed_ - t.run_start >= d.notify) {
            events.emplace_back(t.run_start + d.notify - 1, -1);
        }
    }
    SilencePairer pairer;
    for (const auto& [reported, end] : events) {
        // Counted back from the sample that completed the silence, in its frame's time.
        const int64_t start_ts = frames.pts_at(reported) + 1 - d.notify;
        const int64_t end_ts = frames.pts_at(end >= 0 ? end : fed_);
        pairer.feed("silence_start: " + _detector_time_text(start_ts, sample_rate_));
        pairer.feed("silence_end: " + _detector_time_text(end_ts, sample_rate_) +
                    " | silence_duration: " + _detector_time_text(end_ts - start_ts, sample_rate_));
    }
    return pairer.intervals();
}

void FrameTimeline::feed_line(std::string_view line) {
    if (!plain_) {
        return;
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);  // a standard error in text mode on Windows
    }
    if (line.starts_with('#')) {
        const size_t colon = line.find(": ");
        const std::string_view key = line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
        if (key == "#tb 0") {
            const size_t slash = value.find('/');
            const auto num = whole(value.substr(0, slash));
            const auto den =
                slash == std::string_view::npos ? std::nullopt : whole(value.substr(slash + 1));
            time_base_unit_ = num == 1;
            if (den && *den > 0 && *den <= std::numeric_limits<int>::max()) {
                time_base_den_ = static_cast<int>(*den);
            }
        } else if (key == "#sample_rate 0") {
            const auto r = whole(value);
            if (r && *r > 0 && *r <= std::numeric_limits<int>::max()) {
                rate_ = static_cast<int>(*r);
            }
        } else if (key.find(" 0") == std::string_view::npos && key != "#software") {
            plain_ = false;  // a second stream
        }
        return;
    }
    // "0,         47,         47,     1152,     1152, 0x07a0ec6e"
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos <= line.size()) {
        const size_t comma = std::min(line.find(',', pos), line.size());
        fields.push_back(line.substr(pos, comma - pos));
        pos = comma + 1;
    }
    const auto stream = fields.size() >= 6 ? whole(fields[0]) : std::nullopt;
    const auto pts = fields.size() >= 6 ? whole(fields[2]) : std::nullopt;
    const auto size = fields.size() >= 6 ? whole(fields[4]) : std::nullopt;
    // Bounds far beyond any real stream keep the sums below from overflowing.
    constexpr int64_t kLimit = int64_t{1} << 60;
    if (stream != 0 || !pts || !size || *size <= 0 || *size > kLimit || *pts > kLimit ||
        *pts < -kLimit || samples_ > kLimit) {
        plain_ = false;
        return;
    }
    if (breaks_.empty() || *pts != next_pts_) {
        breaks_.emplace_back(samples_, *pts);
    }
    next_pts_ = *pts + *size;
    samples_ += *size;
}

bool FrameTimeline::usable(int sample_rate, int64_t total_samples) const {
    return plain_ && !breaks_.empty() && time_base_unit_ && time_base_den_ == sample_rate &&
           rate_ == sample_rate && samples_ == total_samples;
}

int64_t FrameTimeline::pts_at(int64_t index) const {
    auto it = std::upper_bound(
        breaks_.begin(), breaks_.end(), index,
        [](int64_t i, const std::pair<int64_t, int64_t>& b) { return i < b.first; });
    if (it == breaks_.begin()) {
        return breaks_.empty() ? index : breaks_.front().second + (index - breaks_.front().first);
    }
    --it;
    return it->second + (index - it->first);
}

std::vector<std::string> _replica_arguments(const std::string& path, DetectorSampleType type) {
    const RawFormat raw = raw_format(type);
    // Each output filters the same decoded frames through its own copy of the mix; the second
    // gives only the frames' times (unsigned 8-bit keeps its checksums cheap). Whole buffers, not
    // a write per packet: a wake-up of the reader every frame costs more than the reading.
    return {"-hide_banner",
            "-nostats",
            "-v",
            "quiet",
            "-i",
            ff_file_arg(path),
            "-vn",
            "-sn",
            "-dn",
            "-af",
            MONO_MIX_FILTER,
            "-c:a",
            raw.codec,
            "-flush_packets",
            "0",
            "-f",
            raw.muxer,
            "-",
            "-vn",
            "-sn",
            "-dn",
            "-af",
            MONO_MIX_FILTER,
            "-c:a",
            "pcm_u8",
            "-flush_packets",
            "0",
            "-f",
            "framecrc",
            "pipe:2"};
}

std::optional<std::vector<std::vector<SilenceInterval>>> replica_detect_silences(
    const std::string& path, const std::vector<SilenceParams>& params, const ReplicaCheck& check) {
    const auto type = _detector_sample_type(check.audio.sample_format);
    const auto ffmpeg = get_ff_paths().ffmpeg;
    const int rate = check.audio.sample_rate;
    if (!type || !ffmpeg || rate <= 0 ||
        program_library_major(*ffmpeg, "libavfilter") != kLibavfilterMajor) {
        return std::nullopt;
    }
    // The first pass's detector first, to check the replay against.
    std::vector<SilenceParams> all{check.params};
    all.insert(all.end(), params.begin(), params.end());
    ReplicaDetectors detectors(all, *type, rate);
    FrameTimeline timeline;
    std::vector<std::string> cmd{*ffmpeg};
    const auto args = _replica_arguments(path, *type);
    cmd.insert(cmd.end(), args.begin(), args.end());
    int code = 0;
    try {
        code = run_with_stderr_lines(
            cmd, [&](std::string_view line) { timeline.feed_line(line); },
            [&](std::string_view bytes) { detectors.feed(bytes); });
    } catch (const Error&) {
        return std::nullopt;  // FFmpeg's own detectors then report any real trouble
    }
    if (code != 0 || !timeline.usable(rate, detectors.samples()) ||
        detectors.ended_inside_a_sample()) {
        return std::nullopt;
    }
    if (detectors.silences(0, timeline) != check.silences) {
        return std::nullopt;
    }
    std::vector<std::vector<SilenceInterval>> out;
    for (size_t k = 1; k < all.size(); ++k) {
        out.push_back(detectors.silences(k, timeline));
    }
    return out;
}

}  // namespace sonorive
