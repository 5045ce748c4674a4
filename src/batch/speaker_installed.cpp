// Builds with the grouping components: the speaker branch groups by timbre.

#include "batch/branches.h"
#include "speaker/grouping.h"

namespace sonorive {

const bool _SPK_AVAILABLE = true;

std::function<std::vector<int>(const std::string&, const std::vector<VoiceSegment>&, int)>
_installed_speaker_grouping() {
    return [](const std::string& path, const std::vector<VoiceSegment>& segments,
              int max_speakers) { return assign_speakers_by_timbre(path, segments, max_speakers); };
}

}  // namespace sonorive
