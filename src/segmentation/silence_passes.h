#pragma once

// The adaptive ladder's measurements with fewer decodes of the file. Attempt 1 and the mean
// volume come from one FFmpeg run; the retries' silences from at most two more, whose filter
// graph feeds the mono mix to one silencedetect per attempt. Every result is exactly what the
// single measurement (measure_mean_volume_db, the two detectors of silence_detect.h) gives: the
// filters pass the audio on unchanged, and a report that cannot be told apart with certainty is
// left to the single measurement.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_replica.h"
#include "segmentation/types.h"

namespace sonorive {

struct FirstPassResult {
    std::vector<SilenceInterval> silences;
    std::optional<double> mean_volume_db;
    // How far the pass decoded (FFmpeg's last reported time); nothing when it did not say.
    std::optional<double> decoded_seconds;
    // The audio stream it decoded, as FFmpeg described it.
    std::optional<MappedAudio> audio_stream;
};

// The time of the last "time=" report in FFmpeg's standard error.
std::optional<double> _last_reported_time(std::string_view stderr_text);

// The streaming detector with volumedetect after silencedetect in the same chain: the same
// silences and percentages as stream_detect_silences_with_progress, and the mean volume that
// measure_mean_volume_db would report. Throws Error("找不到 ffmpeg") as the detector does.
FirstPassResult stream_detect_silences_and_mean_volume(const std::string& path,
                                                       long long min_silence_len_ms,
                                                       long long silence_thresh_db, double duration,
                                                       const ProgressCallback& progress_cb);

// The same run, the mono mix that its detectors measured (16-bit, at the source's rate) fed
// into `audio` instead of thrown away: the whole file's levels for the cutting of long segments
// without decoding it again. `audio` stays without format when the decode gave nothing.
FirstPassResult stream_detect_silences_mean_volume_and_audio(
    const std::string& path, long long min_silence_len_ms, long long silence_thresh_db,
    double duration, const ProgressCallback& progress_cb, MsEnergyMeter& audio);

// The silences of each pair as ffmpeg_detect_silences gives them for that pair alone, from at
// most `max_runs` FFmpeg runs at once (each decodes the file once). An entry without a value
// could not be attributed with certainty; the caller measures that pair alone. With
// `fallback_audio`, one of the runs also decodes the file for the fallback splitter (as
// fallback_split_file's own command would) and leaves it there; nothing when that failed.
// Throws Error("找不到 ffmpeg").
//
// With `check` (what the first pass found), the silences are first replayed in the program from
// one decode (see silence_replica.h), the fallback's decode running beside it; only when that
// cannot be trusted do FFmpeg's detectors run.
std::vector<std::optional<std::vector<SilenceInterval>>> ffmpeg_detect_silences_shared(
    const std::string& path, const std::vector<SilenceParams>& params, size_t max_runs,
    std::optional<MsEnergyMeter>* fallback_audio = nullptr, const ReplicaCheck* check = nullptr);

// The filter graph of one shared run: the first pair's detector on the trunk, the others on
// branches of an asplit, each followed by a metadata printer named after its position.
std::string _shared_silence_graph(const std::vector<SilenceParams>& params);

// Sorts the standard error of a shared run of these pairs into one report per pair. The
// detectors log under their own addresses, not their names; a detector's lines are matched to
// a position by the frame metadata its named printer logged (a frame keeps only the last value
// of each key, and its time bounds the events it can hold), and a position gets a value only
// when every detector that fits it logged the same lines. Lines with silence keys that belong
// to no detector (a file name, a tag), or a detector that fits nowhere, leave every position
// without a value.
std::vector<std::optional<std::vector<SilenceInterval>>> _split_silence_reports(
    std::string_view stderr_text, const std::vector<SilenceParams>& params);

}  // namespace sonorive
