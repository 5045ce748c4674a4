/*
 * Cuts a file's clips in the format the snapshot asks for: stream copy through ffmpeg runs, or WAV
 * clips written by write_wav_clips. For WAV clips, the sample-exact spans returned replace the
 * segment bounds.
 */
#include "batch/clip_output.h"

#include "batch/output_layout.h"
#include "media/media_ops.h"
#include "media/wav_clips.h"

namespace sonorive {

bool wants_wav_clips(const SettingsSnapshot& snap) {
    return snap.clip_format == CLIP_FORMAT_WAV;
}

std::string clip_extension(const SettingsSnapshot& snap, const std::string& src) {
    return wants_wav_clips(snap) ? ".wav" : _lower_extension(src);
}

CutRunResult cut_file_clips(const SettingsSnapshot& snap, const std::string& src,
                            const std::vector<ClipCut>& cuts, std::vector<VoiceSegment>& segments,
                            const std::function<bool()>& may_start,
                            const std::function<void(size_t)>& clip_done) {
    if (!wants_wav_clips(snap)) {
        return run_ffmpeg_cuts(src, cuts, may_start, clip_done, separate_runs_requested());
    }
    const WavClipsResult r = write_wav_clips(
        src, cuts, WavClipFormat{snap.wav_sample_rate, snap.wav_mono}, may_start, clip_done);
    if (!r.run.stopped && !r.run.failure) {
        // Bounds are replaced only after a run that neither stopped nor failed, and only up to the
        // shorter list; any further segments keep their times.
        for (size_t k = 0; k < segments.size() && k < r.spans.size(); ++k) {
            segments[k] = VoiceSegment{r.spans[k].start, r.spans[k].end};
        }
    }
    return r.run;
}

}  // namespace sonorive
