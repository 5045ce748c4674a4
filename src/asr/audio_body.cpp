/*
 * Streams a JSON request body whose one placeholder string is replaced by the Base64 of a media
 * file. The constructor measures the file and splits the dumped JSON around the placeholder into
 * head_ and tail_. read then hands out head_, the Base64 encoded chunk by chunk from the file, and
 * tail_, tracking the offset in position_. rewind returns to the start for another pass.
 */
#include "asr/audio_body.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

namespace {

// Raw bytes per chunk: a multiple of 3, so that the chunks' Base64 joins without padding inside.
constexpr size_t RAW_CHUNK = 3 * 16384;

}  // namespace

AudioJsonBody::AudioJsonBody(const ConfigObject& request, const std::string& placeholder,
                             const std::string& media_path)
    : media_path_(media_path) {
    // A folder would fail late and a named pipe could block: only a regular file is read.
    if (is_regular_file(media_path)) {
        file_.open(to_path(media_path), std::ios::binary);
    }
    if (!file_) {
        throw Error("无法读取音频文件：" + media_path);
    }
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    file_.seekg(0, std::ios::beg);
    // A failed seek or a negative tellg leaves the size unknown, so the file is refused like one
    // that could not be opened.
    if (end < 0 || !file_) {
        throw Error("无法读取音频文件：" + media_path);
    }
    file_size_ = static_cast<uint64_t>(end);
    // Base64 length with padding: 10 bytes give (10 + 2) / 3 * 4 = 16 characters; an empty file
    // gives 0, so read never encodes a chunk.
    encoded_size_ = (file_size_ + 2) / 3 * 4;

    const std::string text = request.dump();
    const std::string quoted = "\"" + placeholder + "\"";
    const size_t at = text.find(quoted);
    // The quoted placeholder must occur exactly once in the text; otherwise there is no single
    // place to splice the audio in.
    if (at == std::string::npos || text.find(quoted, at + 1) != std::string::npos) {
        throw Error("内部错误：请求体中找不到音频数据的位置。");
    }
    head_ = text.substr(0, at + 1);
    tail_ = text.substr(at + quoted.size() - 1);
}

void AudioJsonBody::rewind() {
    // clear resets the end-of-file state left by a full pass, so the seek can succeed.
    file_.clear();
    file_.seekg(0, std::ios::beg);
    position_ = 0;
    chunk_.clear();
    chunk_used_ = 0;
    file_read_ = 0;
}

void AudioJsonBody::encode_next_chunk() {
    const uint64_t left = file_size_ - file_read_;
    std::string raw(static_cast<size_t>(std::min<uint64_t>(left, RAW_CHUNK)), '\0');
    file_.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    // A short read means the file shrank after its size was taken, and size() would no longer
    // match the bytes produced.
    if (static_cast<size_t>(file_.gcount()) != raw.size()) {
        throw Error("读取音频文件失败（文件在上传时被改动或截短）：" + media_path_);
    }
    file_read_ += raw.size();
    chunk_ = base64_encode(raw);
    chunk_used_ = 0;
}

size_t AudioJsonBody::read(char* out, size_t n) {
    size_t written = 0;
    while (written < n && position_ < size()) {
        const uint64_t encoded_end = head_.size() + encoded_size_;
        size_t take = 0;
        if (position_ < head_.size()) {
            take = std::min<size_t>(n - written, head_.size() - position_);
            std::memcpy(out + written, head_.data() + position_, take);
        } else if (position_ < encoded_end) {
            // An exhausted or still-empty chunk_ is refilled; this also starts the first chunk on
            // the first read past head_.
            if (chunk_used_ == chunk_.size()) {
                encode_next_chunk();
            }
            take = std::min(n - written, chunk_.size() - chunk_used_);
            std::memcpy(out + written, chunk_.data() + chunk_used_, take);
            chunk_used_ += take;
        } else {
            // Offset into tail_, past the head and the whole encoded part.
            const size_t from = static_cast<size_t>(position_ - encoded_end);
            take = std::min(n - written, tail_.size() - from);
            std::memcpy(out + written, tail_.data() + from, take);
        }
        written += take;
        position_ += take;
    }
    return written;
}

}  // namespace sonorive
