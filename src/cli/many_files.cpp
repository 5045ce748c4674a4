/*
 * Parses the split command's options for many-file runs and writes the per-file report. parse_jobs
 * and parse_shard turn option text into numbers through plain_count, which accepts only digit
 * strings, and throw Error with a usage message otherwise. shard_positions then picks the list
 * positions one shard takes. read_path_list reads the list from a file or from standard input and
 * hands the text to _path_list_lines. RunReport appends one line built by _report_line for each
 * file as it ends, under a mutex, so that workers may call add at the same time.
 */
#include "cli/many_files.h"

#include <cmath>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/progress_view.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/process.h"

namespace sonorive {

namespace {

// Digits only: no sign, no blanks, no fraction.
std::optional<size_t> plain_count(std::string_view text) {
    // At most nine digits keeps the value below 10^9, so n * 10 cannot overflow size_t; an empty
    // text is no count.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

// Every enumerator has its own case; the return after the switch only covers a value outside them,
// which is reported as failed.
const char* status_text(FileStatus status) {
    switch (status) {
        case FileStatus::Done:
            return "done";
        case FileStatus::Failed:
            return "failed";
        case FileStatus::Skipped:
            return "skipped";
        case FileStatus::Stopped:
            return "stopped";
    }
    return "failed";
}

}  // namespace

size_t parse_jobs(std::string_view text) {
    if (text == "auto") {
        return processor_count();
    }
    const auto n = plain_count(text);
    // plain_count already refuses a sign, so 0 is the only value below 1 that reaches this test;
    // "300" passes plain_count but is above MAX_JOBS.
    if (!n || *n < 1 || *n > MAX_JOBS) {
        throw Error("选项 --jobs 需要 1 到 " + std::to_string(MAX_JOBS) +
                    " 之间的整数或 auto，收到：" + std::string(text));
    }
    return *n;
}

Shard parse_shard(std::string_view text) {
    // Only the first slash splits: "1/2/3" leaves "2/3" as the count, which plain_count refuses.
    // "1/4" gives Shard{1, 4}, while "4/4" and "0/0" fail because K must be below N.
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const auto k = plain_count(text.substr(0, slash));
        const auto n = plain_count(text.substr(slash + 1));
        if (k && n && *k < *n) {
            return Shard{*k, *n};
        }
    }
    throw Error("选项 --shard 需要 K/N（0 ≤ K < N，例如 0/4），收到：" + std::string(text));
}

std::vector<size_t> shard_positions(size_t total, const Shard& shard) {
    std::vector<size_t> out;
    // Steps by the count from the index: with total 10 and shard 1/4 this gives 1, 5, 9. After
    // parse_shard the count is at least 1, so the loop ends.
    for (size_t p = shard.index; p < total; p += shard.count) {
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> _path_list_lines(std::string_view text) {
    // The byte-order mark is dropped before splitting, so that the first path does not begin with
    // it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<std::string> out;
    size_t start = 0;
    // A last line without a line break is still taken, and a text that ends in a line break gives
    // no extra empty line, because start then equals the size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Only the trimmed line is tested for blankness; a kept line is stored as it stands,
        // surrounding spaces included, with just its trailing CR removed.
        if (!trim_unicode(line).empty()) {
            out.emplace_back(line);
        }
        start = end + 1;
    }
    return out;
}

std::vector<std::string> read_path_list(const std::string& file) {
    if (file == "-") {
        // Standard input is read to its end in one go; bad() catches a read error, while reaching
        // the end of input is not one.
        std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            throw Error("无法读取标准输入中的文件列表");
        }
        return _path_list_lines(text);
    }
    const auto text = read_file(file);
    if (!text) {
        throw Error("无法读取文件列表：" + printable(file) + "（不存在或不是可读的文件）");
    }
    return _path_list_lines(*text);
}

std::string _report_line(const FileEnd& end) {
    nlohmann::ordered_json line;
    line["source"] = end.source;
    line["folder"] = end.folder;
    line["status"] = status_text(end.status);
    line["clips"] = end.clips;
    // Seconds are rounded to milliseconds: 12.34567 is written as 12.346.
    line["seconds"] = std::round(end.seconds * 1000.0) / 1000.0;
    line["message"] = end.message;
    // Names that are no valid UTF-8 (possible on Linux) are written with U+FFFD, not refused.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RunReport::RunReport(const std::string& path) : path_(path) {
    // Append mode keeps the lines of earlier runs, and binary mode keeps each line break a bare LF
    // on Windows.
    out_.open(to_path(path), std::ios::out | std::ios::app | std::ios::binary);
    if (!out_) {
        throw Error("无法打开报告文件：" + printable(path));
    }
}

void RunReport::add(const FileEnd& end) {
    // The line is built before the lock is taken, so only the write and the flush are serialized.
    const std::string line = _report_line(end) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    // A failed write is reported on standard error once per report; later failures stay silent and
    // the run goes on.
    if (!out_ && !warned_) {
        warned_ = true;
        write_stderr("无法写入报告文件：" + printable(path_) + "\n");
    }
}

}  // namespace sonorive
