#include "segmentation/silence_passes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"

namespace sonorive {

namespace {

constexpr std::string_view kPrinter = "ametadata@sonorive_";
constexpr std::string_view kStartKey = "silence_start:";
constexpr std::string_view kEndKey = "silence_end:";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A log line "[name @ address] rest".
struct Logged {
    std::string_view name;
    std::string_view address;
    std::string_view rest;
};

std::optional<Logged> logged(std::string_view line) {
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const size_t at = line.find(" @ ");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t close = line.find("] ", at + 3);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Logged{line.substr(1, at - 1), line.substr(at + 3, close - at - 3),
                  line.substr(close + 2)};
}

// The value after a key, up to a blank or '|'.
std::string token_after(std::string_view text, size_t from) {
    while (from < text.size() && is_blank(text[from])) {
        ++from;
    }
    size_t end = from;
    while (end < text.size() && !is_blank(text[end]) && text[end] != '|') {
        ++end;
    }
    return std::string(text.substr(from, end - from));
}

struct Event {
    bool start = false;
    std::string value;
    bool operator==(const Event&) const = default;
};

// What one detector logged, in order.
struct Detector {
    std::vector<std::string_view> lines;
    std::vector<Event> events;
};

// The silence keys a printed frame carried: the last value of each (a later one replaces an
// earlier one within a frame), and where the frame begins.
struct Frame {
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<double> time;
};

// Whether an event can have been logged while the frame that begins at `time` was filtered by
// a detector of minimum silence `d`: an end lies in the frame, a start at most d before it.
// Every time went through the same six-digit rounding, which keeps order; the start's bound
// gets room for rounding.
bool could_be_in(const Event& e, const std::optional<double>& time, double d) {
    const auto v = parse_double_exact(e.value);
    if (!time || !v) {
        return true;
    }
    if (!e.start) {
        return *v >= *time;
    }
    const double room = 1e-5 * (std::abs(*time) + 1.0) + 0.002;
    return *v >= *time - d - room;
}

// Whether the detector's events can be cut, in order, into one group per frame whose last start
// and last end are the frame's and whose events lie where the frame lets them, with at most a
// final end left over (logged when the detector was closed during a silence, which no frame
// carries). A detector of minimum silence `d` that printed these frames always fits them.
bool fits(const std::vector<Event>& e, const std::vector<Frame>& frames, double d) {
    const size_t n = e.size();
    std::map<std::pair<bool, std::string>, std::vector<size_t>> where;
    for (size_t p = 0; p < n; ++p) {
        where[{e[p].start, e[p].value}].push_back(p);
    }
    auto positions = [&](bool start, const std::string& v) -> const std::vector<size_t>& {
        static const std::vector<size_t> none;
        const auto it = where.find({start, v});
        return it == where.end() ? none : it->second;
    };
    std::vector<size_t> reach{0};
    for (const Frame& f : frames) {
        if (!f.start && !f.end) {
            continue;
        }
        auto group_fits = [&](size_t from, size_t to) {
            for (size_t q = from; q <= to; ++q) {
                if (!could_be_in(e[q], f.time, d)) {
                    return false;
                }
            }
            return true;
        };
        std::vector<size_t> next;
        for (size_t i : reach) {
            if (f.start.has_value() != f.end.has_value()) {
                // One key: a group of one event (starts and ends alternate).
                const Event want{f.start.has_value(), f.start ? *f.start : *f.end};
                if (i < n && e[i] == want && group_fits(i, i)) {
                    next.push_back(i + 1);
                }
                continue;
            }
            // Both keys: the group's last two events are that start and that end.
            for (bool last_is_start : {true, false}) {
                const Event other{!last_is_start, last_is_start ? *f.end : *f.start};
                for (size_t p : positions(last_is_start, last_is_start ? *f.start : *f.end)) {
                    if (p >= i + 1 && e[p - 1] == other && group_fits(i, p)) {
                        next.push_back(p + 1);
                    }
                }
            }
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (next.empty()) {
            return false;
        }
        reach = std::move(next);
    }
    for (size_t r : reach) {
        if (r == n || (r + 1 == n && !e[n - 1].start && n >= 2 && e[n - 2].start)) {
            return true;
        }
    }
    return false;
}

std::vector<SilenceInterval> pair_lines(const std::vector<std::string_view>& lines) {
    SilencePairer pairer;
    for (std::string_view line : lines) {
        pairer.feed(line);
    }
    return pairer.intervals();
}

}  // namespace

namespace {

FirstPassResult first_pass(const std::string& path, long long min_silence_len_ms,
                           long long silence_thresh_db, double duration,
                           const ProgressCallback& progress_cb, MsEnergyMeter* audio) {
    const std::string ffmpeg = require_ffmpeg();
    std::string all;  // the whole standard error, read for the mean volume at the end
    const std::string chain =
        _silence_filter(min_silence_len_ms, silence_thresh_db) + ",volumedetect";
    std::vector<std::string> output{"-f", "null", "-"};
    ChunkCallback on_stdout = nullptr;
    if (audio != nullptr) {
        // The mono mix the detectors measured is written out instead of thrown away. The null
        // output's encoder is this one too, so the filter graph, and every report, stays the
        // same. Without flush_packets the muxer writes one packet at a time: a system call and
        // a wake-up of the reader every 26 ms of an MP3.
        output = {"-c:a", "pcm_s16le", "-flush_packets", "0", "-f", "wav", "-"};
        on_stdout = [audio](std::string_view b) { audio->feed_wav(b); };
    }
    const std::vector<std::string> cmd = _detector_command(ffmpeg, path, chain, true, output);
    FirstPassResult r;
    r.silences = _stream_silences(
        cmd, duration, progress_cb,
        [&all](std::string_view raw) {
            all.append(raw);
            all += '\n';
        },
        on_stdout);
    const std::string text = safe_decode(all);
    r.mean_volume_db = _parse_mean_volume(text);
    r.decoded_seconds = _last_reported_time(all);
    r.audio_stream = _mapped_audio_stream(text);
    return r;
}

}  // namespace

FirstPassResult stream_detect_silences_and_mean_volume(const std::string& path,
                                                       long long min_silence_len_ms,
                                                       long long silence_thresh_db, double duration,
                                                       const ProgressCallback& progress_cb) {
    return first_pass(path, min_silence_len_ms, silence_thresh_db, duration, progress_cb, nullptr);
}

FirstPassResult stream_detect_silences_mean_volume_and_audio(
    const std::string& path, long long min_silence_len_ms, long long silence_thresh_db,
    double duration, const ProgressCallback& progress_cb, MsEnergyMeter& audio) {
    return first_pass(path, min_silence_len_ms, silence_thresh_db, duration, progress_cb, &audio);
}

std::optional<double> _last_reported_time(std::string_view stderr_text) {
    // The last report that carries a time ("time=N/A" carries none).
    size_t end = stderr_text.size();
    while (end > 0) {
        const size_t at = stderr_text.rfind("time=", end - 1);
        if (at == std::string_view::npos) {
            break;
        }
        const size_t line_end = stderr_text.find_first_of("\r\n", at);
        if (auto t = _parse_ff_time_to_seconds(stderr_text.substr(at, line_end - at))) {
            return t;
        }
        end = at;
    }
    return std::nullopt;
}

std::string _shared_silence_graph(const std::vector<SilenceParams>& params) {
    auto detector = [&](size_t i) {
        return _silencedetect(params[i].min_silence_ms, params[i].thresh_db) + "," +
               std::string(kPrinter) + std::to_string(i) + "=mode=print";
    };
    // The first detector sits on the trunk, right after the mix, as in the single detector's
    // chain, so FFmpeg gives every detector the sample format it gives the single one. Its
    // frame metadata is dropped before the split, so each branch prints only its own.
    std::string graph = std::string(MONO_MIX_FILTER) + "," + detector(0);
    if (params.size() < 2) {
        return graph;
    }
    graph += ",ametadata=mode=delete,asplit=" + std::to_string(params.size()) + "[t]";
    for (size_t i = 1; i < params.size(); ++i) {
        graph += "[s" + std::to_string(i) + "]";
    }
    for (size_t i = 1; i < params.size(); ++i) {
        graph += ";[s" + std::to_string(i) + "]" + detector(i) + ",anullsink";
    }
    graph += ";[t]anull";
    return graph;
}

std::vector<std::optional<std::vector<SilenceInterval>>> _split_silence_reports(
    std::string_view stderr_text, const std::vector<SilenceParams>& params) {
    const size_t count = params.size();
    std::vector<std::optional<std::vector<SilenceInterval>>> none(count);
    std::vector<std::vector<Frame>> printed(count);
    std::map<std::string, Detector> detectors;
    for (std::string_view line : split_lines_any(stderr_text)) {
        const auto l = logged(line);
        if (l && l->name.starts_with(kPrinter)) {
            const std::string_view digits = l->name.substr(kPrinter.size());
            size_t k = 0;
            const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), k);
            if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || k >= count) {
                return none;
            }
            if (l->rest.starts_with("frame:")) {
                printed[k].emplace_back();
                const size_t at = l->rest.find("pts_time:");
                if (at != std::string_view::npos) {
                    printed[k].back().time = parse_double_exact(token_after(l->rest, at + 9));
                }
            } else if (l->rest.starts_with("lavfi.silence_start=")) {
                if (printed[k].empty()) {
                    return none;
                }
                printed[k].back().start = std::string(l->rest.substr(20));
            } else if (l->rest.starts_with("lavfi.silence_end=")) {
                if (printed[k].empty()) {
                    return none;
                }
                printed[k].back().end = std::string(l->rest.substr(18));
            }
            continue;
        }
        if (line.find(kStartKey) == std::string_view::npos &&
            line.find(kEndKey) == std::string_view::npos) {
            continue;
        }
        if (!l || !(l->rest.starts_with(kStartKey) || l->rest.starts_with(kEndKey))) {
            return none;  // a silence key outside the detectors' own lines
        }
        Detector& d = detectors[std::string(l->name) + " @ " + std::string(l->address)];
        d.lines.push_back(line);
        const bool start = l->rest.starts_with(kStartKey);
        d.events.push_back(
            Event{start, token_after(l->rest, start ? kStartKey.size() : kEndKey.size())});
    }

    std::vector<std::optional<std::vector<SilenceInterval>>> out(count);
    std::set<std::string> placed;
    for (size_t k = 0; k < count; ++k) {
        const bool silent = std::all_of(printed[k].begin(), printed[k].end(),
                                        [](const Frame& f) { return !f.start && !f.end; });
        if (silent) {
            out[k] = std::vector<SilenceInterval>{};
            continue;
        }
        const Detector* chosen = nullptr;
        bool agree = true;
        const double d = std::max(0.001, static_cast<double>(params[k].min_silence_ms) / 1000.0);
        for (const auto& [key, detector] : detectors) {
            if (!fits(detector.events, printed[k], d)) {
                continue;
            }
            placed.insert(key);
            if (chosen && chosen->events != detector.events) {
                agree = false;
            }
            chosen = chosen ? chosen : &detector;
        }
        if (chosen && agree) {
            out[k] = pair_lines(chosen->lines);
        }
    }
    for (const auto& [key, d] : detectors) {
        if (!placed.count(key)) {
            return none;  // lines of a detector that fits nowhere: nothing is certain
        }
    }
    return out;
}

namespace {

// The retries replayed from one decode, with the fallback splitter's decode beside it; nothing
// when the replay cannot be used (the fallback's decode is then left to the detectors' runs).
std::optional<std::vector<std::optional<std::vector<SilenceInterval>>>> replayed_silences(
    const std::string& path, const std::vector<SilenceParams>& params, const ReplicaCheck& check,
    std::optional<MsEnergyMeter>* fallback_audio) {
    std::optional<MsEnergyMeter> audio;
    std::thread decoding;
    if (fallback_audio) {
        decoding = std::thread([&] { audio = fallback_decode_file(path); });
    }
    std::optional<std::vector<std::vector<SilenceInterval>>> replayed;
    try {
        replayed = replica_detect_silences(path, params, check);
    } catch (...) {
        replayed.reset();  // FFmpeg's own detectors report any real trouble
    }
    if (decoding.joinable()) {
        decoding.join();
    }
    if (!replayed) {
        return std::nullopt;
    }
    if (fallback_audio) {
        *fallback_audio = std::move(audio);
    }
    std::vector<std::optional<std::vector<SilenceInterval>>> out;
    for (auto& silences : *replayed) {
        out.emplace_back(std::move(silences));
    }
    return out;
}

}  // namespace

std::vector<std::optional<std::vector<SilenceInterval>>> ffmpeg_detect_silences_shared(
    const std::string& path, const std::vector<SilenceParams>& params, size_t max_runs,
    std::optional<MsEnergyMeter>* fallback_audio, const ReplicaCheck* check) {
    const std::string ffmpeg = require_ffmpeg();
    if (fallback_audio) {
        fallback_audio->reset();
    }
    if (params.empty()) {
        return {};
    }
    if (check != nullptr) {
        if (auto replayed = replayed_silences(path, params, *check, fallback_audio)) {
            return std::move(*replayed);
        }
    }
    // Equal pairs give equal reports: each distinct pair is measured once.
    std::vector<SilenceParams> distinct;
    std::vector<size_t> slot_of(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const auto it = std::find(distinct.begin(), distinct.end(), params[i]);
        slot_of[i] = static_cast<size_t>(it - distinct.begin());
        if (it == distinct.end()) {
            distinct.push_back(params[i]);
        }
    }

    // Consecutive groups, the earlier attempts first.
    const size_t runs = std::clamp<size_t>(max_runs, 1, distinct.size());
    std::vector<std::vector<size_t>> groups(runs);
    for (size_t i = 0, g = 0; g < runs; ++g) {
        const size_t size = distinct.size() / runs + (g < distinct.size() % runs ? 1 : 0);
        for (size_t j = 0; j < size; ++j) {
            groups[g].push_back(i++);
        }
    }

    std::vector<std::optional<std::vector<SilenceInterval>>> found(distinct.size());
    std::vector<std::exception_ptr> errors(runs);
    auto run_group = [&](size_t g) {
        try {
            std::vector<SilenceParams> these;
            for (size_t i : groups[g]) {
                these.push_back(distinct[i]);
            }
            std::vector<std::string> cmd =
                _detector_command(ffmpeg, path, _shared_silence_graph(these), false);
            // The last run also decodes the file for the fallback splitter, as its own
            // command would: a second output, 16-bit WAV on standard output.
            const bool audio = fallback_audio && g + 1 == runs;
            std::string out;
            std::string err;
            MsEnergyMeter meter;
            ChunkCallback on_stdout = nullptr;
            if (audio) {
                const auto output = _fallback_decode_output_arguments();
                cmd.insert(cmd.end(), output.begin(), output.end());
                on_stdout = [&meter](std::string_view b) { meter.feed_wav(b); };
            }
            const int code =
                run_process(cmd, on_stdout, [&err](std::string_view b) { err.append(b); });
            auto reports = _split_silence_reports(safe_decode(err), these);
            for (size_t j = 0; j < groups[g].size(); ++j) {
                found[groups[g][j]] = std::move(reports[j]);
            }
            if (audio && code == 0 && meter.has_format()) {
                *fallback_audio = std::move(meter);
            }
        } catch (...) {
            errors[g] = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    for (size_t g = 1; g < runs; ++g) {
        others.emplace_back(run_group, g);
    }
    run_group(0);
    for (auto& t : others) {
        t.join();
    }
    for (const auto& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }

    std::vector<std::optional<std::vector<SilenceInterval>>> out;
    out.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        out.push_back(found[slot_of[i]]);
    }
    return out;
}

}  // namespace sonorive
