// The options and the output of runs over many files, without running one.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cli/many_files.h"
#include "cli/parallel_view.h"
#include "cli/progress_view.h"
#include "common/error.h"
#include "media/process.h"

namespace sonorive {
namespace {

// parse_jobs takes only plain decimals from 1 to 256 or the exact lowercase "auto", which means
// processor_count(). Signs, fractions, exponents, spaces and capitals all throw Error.
TEST(ManyFileOptions, JobsTakeAWholeNumberOrAuto) {
    EXPECT_EQ(parse_jobs("1"), 1u);
    EXPECT_EQ(parse_jobs("8"), 8u);
    EXPECT_EQ(parse_jobs("256"), 256u);
    EXPECT_EQ(parse_jobs("auto"), processor_count());
    for (const char* bad : {"0", "-1", "257", "", "2.5", " 2", "two", "AUTO", "1e3"}) {
        EXPECT_THROW(parse_jobs(bad), Error) << bad;
    }
}

// The index must be below the count, so "0/1" is the smallest valid shard. Missing numbers, extra
// parts, signs and leading spaces throw.
TEST(ManyFileOptions, ShardIsKOfNWithKBelowN) {
    const Shard s = parse_shard("2/3");
    EXPECT_EQ(s.index, 2u);
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(parse_shard("0/1").count, 1u);
    for (const char* bad : {"3/3", "4/3", "0/0", "1", "/3", "1/", "-1/3", "a/b", "0/3/4", " 0/3"}) {
        EXPECT_THROW(parse_shard(bad), Error) << bad;
    }
}

// Every position belongs to exactly one shard, whatever the list's length and the count.
TEST(ManyFileOptions, ShardsCoverTheListOnce) {
    // Covers an empty list and counts larger than the list. For example, 2 files in 10 shards
    // leaves eight shards empty.
    for (size_t total : {0u, 1u, 2u, 7u, 30u}) {
        for (size_t count : {1u, 2u, 3u, 10u}) {
            std::multiset<size_t> seen;
            for (size_t k = 0; k < count; ++k) {
                for (size_t p : shard_positions(total, Shard{k, count})) {
                    // Positions are dealt round-robin: position p belongs to shard p mod count.
                    // With 3 shards, position 7 lands in shard 1.
                    EXPECT_EQ(p % count, k);
                    seen.insert(p);
                }
            }
            // A multiset catches both a dropped and a doubled position. The size checks the total,
            // and each count must be exactly one.
            ASSERT_EQ(seen.size(), total) << total << " in " << count;
            for (size_t p = 0; p < total; ++p) {
                EXPECT_EQ(seen.count(p), 1u);
            }
        }
    }
}

TEST(ManyFileOptions, ListLinesDropBlanksLineBreaksAndTheByteOrderMark) {
    // The text starts with a UTF-8 byte order mark and mixes CRLF, whitespace-only lines and a
    // last line with no newline.
    const std::string text =
        "\xEF\xBB\xBF/data/第1集.mp3\r\n\r\n   \n/data/a b.wav\n\t\n -lead.ogg \n/data/last.mp4";
    // Whitespace-only lines are dropped, but kept lines keep their own spaces, so " -lead.ogg "
    // stays as written.
    EXPECT_EQ(_path_list_lines(text), (std::vector<std::string>{"/data/第1集.mp3", "/data/a b.wav",
                                                                " -lead.ogg ", "/data/last.mp4"}));
    EXPECT_TRUE(_path_list_lines("").empty());
    EXPECT_TRUE(_path_list_lines("\n\r\n").empty());
    // A list file that cannot be read throws rather than giving an empty list.
    EXPECT_THROW(read_path_list("/nonexistent/list.txt"), Error);
}

TEST(ManyFileOptions, ReportLineIsOneJsonObjectWithItsMembersInOrder) {
    FileEnd end;
    end.source = "录音/会议 \"1\".mp3";
    end.folder = "out/会议 \"1\"";
    end.status = FileStatus::Failed;
    end.clips = 0;
    end.seconds = 1.23456;
    end.message = "ffprobe 返回非零\n第二行";
    // The message contains a newline, which must come out escaped so one report stays one line.
    const std::string line = _report_line(end);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // ordered_json keeps members in the order written, so the key order can be compared.
    const auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "folder", "status", "clips", "seconds",
                                              "message"}));
    EXPECT_EQ(j["source"], end.source);
    EXPECT_EQ(j["folder"], end.folder);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_EQ(j["clips"], 0);
    // Seconds are rounded to three decimals: 1.23456 becomes 1.235.
    EXPECT_DOUBLE_EQ(j["seconds"].get<double>(), 1.235);
    EXPECT_EQ(j["message"], end.message);
    for (auto [status, text] :
         {std::pair{FileStatus::Done, "done"}, std::pair{FileStatus::Skipped, "skipped"},
          std::pair{FileStatus::Stopped, "stopped"}}) {
        end.status = status;
        EXPECT_EQ(nlohmann::json::parse(_report_line(end))["status"], text);
    }
    // A name that is no valid UTF-8 still gives a line that parses.
    end.source = "bad\xFF.mp3";
    // Only parsing is checked here, not what source turns into.
    EXPECT_TRUE(nlohmann::json::accept(_report_line(end)));
}

// Builds a message tied to one file index, with the given status and no progress value.
ProgressMessage about(size_t file, std::string status) {
    ProgressMessage m{std::move(status), std::nullopt, ButtonState::Disabled, ButtonState::Normal};
    m.file = file;
    return m;
}

TEST(ParallelView, PlainLinesNameTheirFile) {
    ParallelView v({"a.mp3", "b.mp4"}, 2, false, 0);
    // Lines that already name the file (start, failure, completion) pass through as they are.
    // Other lines get the file's name in brackets in front.
    EXPECT_EQ(v.apply(about(0, "正在处理: a.mp3")), "正在处理: a.mp3\n");
    EXPECT_EQ(v.apply(about(1, "正在处理: b.mp4")), "正在处理: b.mp4\n");
    EXPECT_EQ(v.apply(about(1, "分析进度：12.5%")), "[b.mp4] 分析进度：12.5%\n");
    EXPECT_EQ(v.apply(about(0, "保存片段 1/3")), "[a.mp3] 保存片段 1/3\n");
    EXPECT_EQ(v.apply(about(0, "处理失败: a.mp3 - x")), "处理失败: a.mp3 - x\n");
    EXPECT_EQ(v.apply(about(1, "完成: b.mp4")), "完成: b.mp4\n");
    // A message with no file index is printed unchanged.
    EXPECT_EQ(
        v.apply(ProgressMessage{"处理完成", 100.0, ButtonState::Normal, ButtonState::Disabled}),
        "处理完成\n");
    // Plain mode has nothing to finish, since every line already ended in a newline.
    EXPECT_EQ(v.finish(), "");
}

// On a terminal: one line that is rewritten in place, with the count of files ended, the clips
// cut and the names of the files in hand (cut to share the width); results stay above it.
TEST(ParallelView, LiveLineShowsCountsAndTheCurrentFiles) {
    // This name is wider than its share of the 60-column line, so it must be cut and end in an
    // ellipsis.
    const std::string long_name = "一个非常非常非常非常非常非常非常长的文件名字.mp3";
    ParallelView v({long_name, "b.mp4", "c.wav"}, 3, true, 60);
    v.apply(about(0, "正在处理: " + long_name));
    const std::string line = v.apply(about(1, "正在处理: b.mp4"));
    EXPECT_EQ(line.front(), '\r');
    EXPECT_NE(line.find("文件 0/3"), std::string::npos) << line;
    EXPECT_NE(line.find("b.mp4"), std::string::npos) << line;
    EXPECT_NE(line.find("一个非…"), std::string::npos) << line;
    EXPECT_NE(line.find("…"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The live line fills one column less than the width given: 59 of 60.
    EXPECT_EQ(display_width(line.substr(1)), 59);
    v.apply(about(1, "保存片段 1/2"));
    const std::string after = v.apply(about(1, "保存片段 2/2"));
    EXPECT_NE(after.find("片段 2"), std::string::npos) << after;
    // A result is printed on a line of its own. The live line is then redrawn with the ended count
    // raised and the finished file no longer listed.
    const std::string done = v.apply(about(1, "完成: b.mp4"));
    EXPECT_NE(done.find("完成: b.mp4\n"), std::string::npos) << done;
    const std::string rest = done.substr(done.find('\n') + 1);
    EXPECT_NE(rest.find("文件 1/3"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("b.mp4"), std::string::npos) << rest;
    // finish ends the live line so later output starts on a fresh line.
    EXPECT_EQ(v.finish(), "\n");
}

}  // namespace
}  // namespace sonorive
