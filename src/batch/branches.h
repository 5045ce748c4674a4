#pragma once

// The two optional steps of one file: speech recognition (in place of silence detection) and
// speaker grouping. The worker reaches them only through WorkerBranches, so each can arrive in
// a module of its own without touching the worker.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "asr/text_segment.h"
#include "batch/messages.h"
#include "segmentation/types.h"

namespace sonorive {

// Whether speaker grouping can run in this build: decided when the build is configured (one of
// speaker_installed.cpp and speaker_absent.cpp is compiled in), fixed from start-up on.
extern const bool _SPK_AVAILABLE;

// The three components grouping needs, as the "components absent" hint names them.
extern const char* const SPEAKER_COMPONENTS;

struct RecognitionResult {
    std::vector<VoiceSegment> segments;
    std::vector<std::string> texts;       // one per segment, same order
    std::vector<TextSegment> words = {};  // the words the service timed, in order (may be empty)
};

struct WorkerBranches {
    // Segments and texts of a file in recognition mode; `folder` is the file's output folder (for
    // its temporary files). Sends its own messages. Throws Error.
    std::function<RecognitionResult(const std::string& path, const std::string& folder,
                                    double duration, long long keep_ms, MessageQueue& queue)>
        recognize;
    bool speakers_available = false;
    // One speaker number from 0 per segment. Throws on failure.
    std::function<std::vector<int>(const std::string& path,
                                   const std::vector<VoiceSegment>& segments, int max_speakers)>
        assign_speakers;

    // What this build offers.
    static WorkerBranches installed();
};

// The grouping this build offers; empty where _SPK_AVAILABLE is false.
decltype(WorkerBranches::assign_speakers) _installed_speaker_grouping();

// The speaker step of a file: messages, then the speaker list, or nothing when grouping is
// unavailable or fails. Never throws.
std::optional<std::vector<int>> run_speaker_branch(const WorkerBranches& branches,
                                                   const std::string& path,
                                                   const std::vector<VoiceSegment>& segments,
                                                   MessageQueue& queue);

}  // namespace sonorive
