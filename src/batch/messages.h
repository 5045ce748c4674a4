#pragma once

// What the batch worker and its front ends (the window, the command line) share: progress
// messages, the message queue, the stop flag and the settings snapshot.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_formats.h"

namespace sonorive {

enum class ButtonState { Normal, Disabled };

// A file of a run that failed, and the reason its "处理失败" message gave.
struct FailedFile {
    std::string path;
    std::string name;  // the file name, as the messages show it
    std::string message;

    bool operator==(const FailedFile&) const = default;
};

// How many files a run had and how many of them reached "完成".
struct RunTally {
    size_t total = 0;
    size_t finished = 0;

    bool operator==(const RunTally&) const = default;
};

// One update of the window; an absent field leaves the window's value as it was.
struct ProgressMessage {
    std::optional<std::string> status;
    std::optional<double> progress;  // 0 to 100
    std::optional<ButtonState> start_state;
    std::optional<ButtonState> stop_state;
    // Only on the message that ends a run: the files that failed in it, in run order, so that a
    // front end can list them once the run is over.
    std::vector<FailedFile> failed_files = {};
    // Only on the message that ends a run.
    std::optional<RunTally> tally = {};
    // When several files of a run are handled at once: the position in the run's list of the
    // file that the message is about (absent on the run's own messages).
    std::optional<size_t> file = {};
};

// A status line with its progress and both buttons' states: the worker's usual update.
ProgressMessage progress_message(std::string status, std::optional<double> progress,
                                 ButtonState start, ButtonState stop);

// First-in first-out, without a size limit; put never blocks. Safe for one thread to put while
// another takes.
class MessageQueue {
  public:
    MessageQueue() = default;
    // A queue that holds nothing itself: every record put into it goes on into `target`, marked
    // as being about the file at `file` (so that one file's steps need not know of the others).
    MessageQueue(MessageQueue& target, size_t file) : target_(&target), file_(file) {}
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void put(ProgressMessage message);
    // The next record if one is waiting; never waits.
    std::optional<ProgressMessage> try_get();
    // Waits up to `timeout` for the next record.
    std::optional<ProgressMessage> get_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ProgressMessage> items_;
    MessageQueue* target_ = nullptr;
    size_t file_ = 0;
};

// Thread-safe flag: the stop button sets it, the start sequence clears it, the worker tests it.
class StopEvent {
  public:
    void set();
    void clear();
    bool is_set() const;

  private:
    mutable std::mutex mutex_;
    bool set_ = false;
};

// The two split modes, as the settings file and the mode box name them. Any other text counts as
// silence mode.
inline constexpr const char* SILENCE_MODE = "静音检测";
inline constexpr const char* RECOGNITION_MODE = "豆包语音识别";

// The values the worker reads from the window, as one record. The three parameters are the texts
// of their fields; read them with read_whole_number.
struct SettingsSnapshot {
    std::string min_silence_len = "400";
    std::string silence_thresh = "-40";
    std::string keep_silence = "120";
    std::string split_mode = SILENCE_MODE;
    bool split_by_speaker = false;
    std::string output_dir;
    // The shortest and the longest clip in seconds, as decimal texts; empty means no limit.
    std::string min_clip_length;
    std::string max_clip_length;
    // The clips' format: CLIP_FORMAT_COPY (stream copy in the source's format) or CLIP_FORMAT_WAV
    // (16-bit PCM at wav_sample_rate, 0 meaning the source's own, down-mixed when wav_mono).
    std::string clip_format = "copy";
    int wav_sample_rate = 0;
    bool wav_mono = false;
    // The lists and subtitles written beside the clips.
    ExportSet exports;
};

inline constexpr const char* CLIP_FORMAT_COPY = "copy";
inline constexpr const char* CLIP_FORMAT_WAV = "wav";

// Returns a fresh copy of the settings; must be safe to call from the worker's thread.
using SettingsSource = std::function<SettingsSnapshot()>;

// A whole number gives itself, a decimal number its whole part cut toward zero (12.7 gives 12,
// -3.9 gives -3); any other text, the empty text included, gives nothing.
std::optional<long long> read_whole_number(std::string_view text);

}  // namespace sonorive
