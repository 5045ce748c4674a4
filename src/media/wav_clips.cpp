/*
 * Decodes the first audio stream of a source with FFmpeg into 16-bit PCM WAV on standard output
 * and cuts that stream into clip files as the bytes arrive. ClipSlicer collects bytes until a WAV
 * header parses, turns each clip's seconds into sample bounds, then feeds whole frames through it.
 * It opens clips in order as their first sample is reached and rewrites each header once the
 * clip's last sample is in. EndDecode, thrown from the output callback, ends the run early for a
 * stop or a write failure; after a stop, a failure or a nonzero exit, any clip still open is
 * deleted.
 */
#include "media/wav_clips.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "media/wav_header.h"

namespace sonorive {

namespace {

// FFmpeg's standard error is kept up to this size: its last line is the one that matters.
constexpr size_t kStderrLimit = 64 * 1024;

// Writes the low `bytes` bytes of value, least significant first, as RIFF fields need; 1000 with
// bytes=4 gives E8 03 00 00.
void put_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Ends the decode from inside the output callback.
struct EndDecode {};

// A clip file being written; written counts frames, not bytes.
struct OpenClip {
    size_t index = 0;
    std::ofstream out;
    int64_t written = 0;
};

// Cuts the decoded stream into the clips as it arrives.
class ClipSlicer {
  public:
    ClipSlicer(const std::vector<ClipCut>& clips, const std::function<bool()>& may_start,
               const std::function<void(size_t)>& clip_done, WavClipsResult& result)
        : clips_(clips), may_start_(may_start), clip_done_(clip_done), result_(result) {
        done_.assign(clips.size(), false);
        // Every clip gets a span slot up front; a clip that is never closed keeps a default span.
        result_.spans.resize(clips.size());
    }

    // Until the header is known, bytes pile up in pending_ and read_wav_header is retried on the
    // whole buffer; once it parses, only the bytes past data_offset are samples.
    void feed(std::string_view bytes) {
        if (!header_) {
            pending_.append(bytes);
            header_ = read_wav_header(pending_);
            if (!header_) {
                return;
            }
            start_samples();
            const std::string rest = pending_.substr(static_cast<size_t>(header_->data_offset));
            pending_.clear();
            take(rest);
            return;
        }
        take(bytes);
    }

    // The decode has ended: clips that reach past the audio end with it.
    void finish() {
        if (!header_) {
            throw Error("FFmpeg 没有输出音频");
        }
        // INT64_MAX opens every clip not yet started, including clips beyond the audio's end,
        // which are then closed with no data.
        open_until(INT64_MAX);
        while (!open_.empty()) {
            close(open_.front());
            open_.erase(open_.begin());
        }
    }

    // After a stop or a failure: what is only partly written is no clip.
    void remove_open_clips() noexcept {
        for (auto& c : open_) {
            c.out.close();
            std::error_code ec;
            std::filesystem::remove(to_path(clips_[c.index].dst), ec);
        }
        open_.clear();
    }

  private:
    void start_samples() {
        result_.sample_rate = header_->sample_rate;
        result_.channels = header_->channels;
        // Samples are 16-bit, so a frame holds two bytes per channel: 4 for stereo.
        frame_bytes_ = static_cast<size_t>(header_->channels) * 2;
        const double rate = header_->sample_rate;
        bounds_.reserve(clips_.size());
        for (const ClipCut& c : clips_) {
            const int64_t first = std::max<int64_t>(0, std::llround(c.start * rate));
            // At 44100 Hz, start 1.5 and end 2.0 give samples [66150, 88200). A negative start
            // clamps to 0, and an end before the start gives an empty clip.
            const int64_t last = std::max<int64_t>(first, std::llround(c.end * rate));
            bounds_.emplace_back(first, last);
        }
    }

    void take(std::string_view bytes) {
        if (!partial_.empty()) {
            // A frame split across reads is completed first: with a 4-byte frame and 3 bytes left
            // over, 1 byte is taken from the new chunk.
            const size_t need = std::min(frame_bytes_ - partial_.size(), bytes.size());
            partial_.append(bytes.substr(0, need));
            bytes.remove_prefix(need);
            if (partial_.size() == frame_bytes_) {
                const std::string frame = std::move(partial_);
                partial_.clear();
                samples(frame);
            }
        }
        const size_t whole = bytes.size() / frame_bytes_ * frame_bytes_;
        if (whole > 0) {
            samples(bytes.substr(0, whole));
        }
        // Fewer bytes than one frame are kept for the next call.
        partial_.append(bytes.substr(whole));
    }

    // Whole frames starting at sample pos_. The clips already open take their part first, so
    // that a stop asked for at the next clip still lets them end.
    void samples(std::string_view frames) {
        const int64_t end = pos_ + static_cast<int64_t>(frames.size() / frame_bytes_);
        write_open(frames, end);
        // Clips opened here start inside this chunk; the second write_open gives them their part
        // from their own first sample.
        open_until(end);
        write_open(frames, end);
        pos_ = end;
    }

    // Writes to each open clip what it lacks of the frames [pos_, end); closes the complete ones.
    void write_open(std::string_view frames, int64_t end) {
        for (auto it = open_.begin(); it != open_.end();) {
            const auto [first, last] = bounds_[it->index];
            // Take the first sample the clip still lacks, but never one before this chunk. With
            // first=100, written=0, pos_=80, end=200 and last=150, frames 100 to 150 are written
            // from 20 frames into the chunk.
            const int64_t from = std::max(first + it->written, pos_);
            const int64_t to = std::min(last, end);
            if (to > from) {
                const auto offset = static_cast<size_t>(from - pos_) * frame_bytes_;
                const auto count = static_cast<size_t>(to - from) * frame_bytes_;
                it->out.write(frames.data() + offset, static_cast<std::streamsize>(count));
                it->written += to - from;
                if (!it->out) {
                    fail(it->index, std::strerror(errno));
                }
            }
            if (last <= end) {
                close(*it);
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Opens every clip that starts before sample `end`.
    void open_until(int64_t end) {
        while (next_ < clips_.size() && bounds_[next_].first < end) {
            // may_start_ is asked once before each clip opens; false marks the run stopped and
            // ends the decode.
            if (!may_start_()) {
                result_.run.stopped = true;
                throw EndDecode{};
            }
            const std::string& dst = clips_[next_].dst;
            _make_parent_folder(dst);
            // A returned reason aborts the whole run with an Error, not with EndDecode.
            if (const auto why = remove_entry_unfollowed(dst)) {
                throw Error("无法替换已有的文件：" + dst + "（" + *why + "）");
            }
            OpenClip c;
            c.index = next_;
            ++next_;
            // errno is cleared so that a stale value from an earlier call is not reported for this
            // open.
            errno = 0;
            c.out.open(to_path(dst), std::ios::binary | std::ios::trunc);
            if (c.out) {
                // The data size is written as 0 here; close rewrites the header once the length is
                // known.
                c.out << _wav_file_header(result_.channels, result_.sample_rate, 0);
            }
            // The clip is pushed before fail can throw, so remove_open_clips deletes its file.
            open_.push_back(std::move(c));
            if (!open_.back().out) {
                fail(open_.back().index, std::strerror(errno));
            }
            // Equal bounds mean no samples: the clip is closed at once as a header-only file.
            if (bounds_[open_.back().index].second <= bounds_[open_.back().index].first) {
                close(open_.back());
                open_.pop_back();
            }
        }
    }

    void close(OpenClip& c) {
        // For example, 44100 stereo frames give 176400 data bytes.
        const uint64_t data = static_cast<uint64_t>(c.written) * frame_bytes_;
        c.out.seekp(0);
        c.out << _wav_file_header(result_.channels, result_.sample_rate, data);
        c.out.flush();
        c.out.close();
        if (c.out.fail()) {
            fail(c.index, std::strerror(errno));
        }
        const double rate = result_.sample_rate;
        const int64_t first = bounds_[c.index].first;
        result_.spans[c.index] = WavClipSpan{first, c.written, static_cast<double>(first) / rate,
                                             static_cast<double>(first + c.written) / rate};
        done_[c.index] = true;
        // clip_done_ is called in index order: if clip 1 closes before clip 0, nothing is reported
        // until clip 0 closes, and then both are reported.
        while (reported_ < done_.size() && done_[reported_]) {
            clip_done_(reported_++);
        }
    }

    [[noreturn]] void fail(size_t index, const std::string& why) {
        result_.run.failure = CutFailure{index, why.empty() ? "写入失败" : why};
        throw EndDecode{};
    }

    const std::vector<ClipCut>& clips_;
    // These are references, so the caller's vectors, callbacks and result must outlive the slicer.
    const std::function<bool()>& may_start_;
    const std::function<void(size_t)>& clip_done_;
    WavClipsResult& result_;
    std::optional<WavHeader> header_;
    std::string pending_;
    std::string partial_;
    size_t frame_bytes_ = 0;
    int64_t pos_ = 0;
    std::vector<std::pair<int64_t, int64_t>> bounds_;
    size_t next_ = 0;
    std::vector<OpenClip> open_;
    std::vector<bool> done_;
    size_t reported_ = 0;
};

}  // namespace

bool is_wav_sample_rate(int rate) {
    return std::find(std::begin(WAV_SAMPLE_RATES), std::end(WAV_SAMPLE_RATES), rate) !=
           std::end(WAV_SAMPLE_RATES);
}

std::vector<std::string> _wav_decode_command(const std::string& ffmpeg, const std::string& src,
                                             const WavClipFormat& format) {
    // pcm_s16le matches the two bytes per channel that ClipSlicer assumes, and "-" sends the WAV
    // to standard output, where feed reads it.
    std::vector<std::string> cmd{ffmpeg,  "-hide_banner", "-nostats",       "-loglevel",
                                 "error", "-i",           ff_file_arg(src), "-map",
                                 "0:a:0", "-c:a",         "pcm_s16le"};
    // A rate of 0 or below keeps the source's own rate.
    if (format.sample_rate > 0) {
        cmd.insert(cmd.end(), {"-ar", std::to_string(format.sample_rate)});
    }
    if (format.mono) {
        cmd.insert(cmd.end(), {"-ac", "1"});
    }
    cmd.insert(cmd.end(), {"-bitexact", "-f", "wav", "-"});
    return cmd;
}

std::string _wav_file_header(int channels, int sample_rate, uint64_t data_bytes) {
    const auto block = static_cast<uint64_t>(channels) * 2;
    // The size fields are 32 bits wide, so they are capped at 0xFFFFFFFF. The value 36 is the rest
    // of this 44-byte header after the RIFF size field.
    const uint64_t riff = std::min<uint64_t>(36 + data_bytes, 0xFFFFFFFFu);
    std::string h = "RIFF";
    put_le(h, riff, 4);
    h += "WAVEfmt ";
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, static_cast<uint64_t>(channels), 2);
    put_le(h, static_cast<uint64_t>(sample_rate), 4);
    // The byte rate is the rate times the block size: 48000 Hz stereo gives 192000.
    put_le(h, static_cast<uint64_t>(sample_rate) * block, 4);
    put_le(h, block, 2);
    put_le(h, 16, 2);
    h += "data";
    put_le(h, std::min<uint64_t>(data_bytes, 0xFFFFFFFFu), 4);
    return h;
}

WavClipsResult write_wav_clips(const std::string& src, const std::vector<ClipCut>& clips,
                               const WavClipFormat& format, const std::function<bool()>& may_start,
                               const std::function<void(size_t)>& clip_done) {
    const std::string ffmpeg = require_ffmpeg();
    WavClipsResult result;
    ClipSlicer slicer(clips, may_start, clip_done, result);
    std::string err;
    int code = 0;
    try {
        code = run_process(
            _wav_decode_command(ffmpeg, src, format),
            [&](std::string_view bytes) { slicer.feed(bytes); },
            [&](std::string_view bytes) {
                err.append(bytes);
                // Once the text passes 64 KiB, only its last 32 KiB are kept. Trimming is then
                // rare, and the final line survives.
                if (err.size() > kStderrLimit) {
                    err.erase(0, err.size() - kStderrLimit / 2);
                }
            });
    } catch (const EndDecode&) {
        // On a stop or a write failure, result carries run.stopped or run.failure, and the clips
        // already closed stay on disk.
        slicer.remove_open_clips();
        return result;
    } catch (...) {
        slicer.remove_open_clips();
        throw;
    }
    if (code != 0) {
        slicer.remove_open_clips();
        // The last error line FFmpeg printed is preferred; only when there is none is the exit
        // code reported.
        const std::string line = _last_error_line(safe_decode(err));
        throw Error(line.empty() ? "FFmpeg 解码失败（退出码 " + std::to_string(code) + "）" : line);
    }
    try {
        // finish can still end with EndDecode, from a stop or a failure while opening the trailing
        // clips; its Error for a missing header propagates.
        slicer.finish();
    } catch (const EndDecode&) {
        slicer.remove_open_clips();
    }
    return result;
}

}  // namespace sonorive
