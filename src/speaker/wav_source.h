#pragma once

// Reads stretches of a 16-bit PCM mono WAV file (the extraction's output) without loading the
// whole file: only the stretch asked for is in memory.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "speaker/grouping_rules.h"

namespace sonorive {

class WavFileSource : public SampleSource {
  public:
    // Opens the file and reads its header. Throws Error.
    explicit WavFileSource(const std::string& path);

    int sample_rate() const override { return sample_rate_; }
    int64_t sample_count() const override { return sample_count_; }
    std::span<const float> read(int64_t first, int64_t end) override;

  private:
    std::string path_;
    std::ifstream in_;
    int sample_rate_ = 0;
    int64_t sample_count_ = 0;
    uint64_t data_offset_ = 0;
    std::vector<char> bytes_;
    std::vector<float> samples_;
};

}  // namespace sonorive
