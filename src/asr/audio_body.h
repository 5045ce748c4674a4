#pragma once

// The body of a recognition request as it goes out: the compact JSON text of the request with
// the audio's Base64 made a chunk at a time from the file while libcurl reads, so that neither
// the audio nor its Base64 is ever held whole.

#include <fstream>
#include <string>

#include "asr/config.h"
#include "asr/http_client.h"

namespace sonorive {

class AudioJsonBody final : public BodySource {
  public:
    // The text of `request` (compact JSON, as dump() writes it) with the Base64 of the file at
    // `media_path` in place of the one text value equal to `placeholder`. Throws Error
    // ("无法读取音频文件：…") when the file cannot be opened.
    AudioJsonBody(const ConfigObject& request, const std::string& placeholder,
                  const std::string& media_path);

    uint64_t size() const override { return head_.size() + encoded_size_ + tail_.size(); }
    size_t read(char* out, size_t n) override;
    void rewind() override;

  private:
    // Refills `chunk_` with the Base64 of the file's next bytes.
    void encode_next_chunk();

    std::string media_path_;
    std::ifstream file_;
    uint64_t file_size_ = 0;
    uint64_t encoded_size_ = 0;
    std::string head_;  // up to and with the value's opening quote
    std::string tail_;  // from the value's closing quote
    uint64_t position_ = 0;
    std::string chunk_;
    size_t chunk_used_ = 0;
    uint64_t file_read_ = 0;
};

}  // namespace sonorive
