// The length rules in recognition mode: from the service's answer (utterances with timed words)
// to the clips and their texts.
#include "asr/utterance_lengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "asr/doubao_client.h"
#include "asr/utterance_segments.h"
#include "common/text.h"

namespace sonorive {
namespace {

using Json = ConfigObject;

ClipLengthLimits limits(std::optional<double> shortest, std::optional<double> longest) {
    ClipLengthLimits l;
    l.shortest = shortest;
    l.longest = longest;
    return l;
}

// One character a word, in this order.
const std::vector<std::string> kWords = [] {
    const std::string text =
        "今天我们一起去公园散步看见很多人在湖边钓鱼还有孩子放风筝天气非常好大家都很开心后来下起"
        "小雨我们就回家了晚上吃饺子然后看电视直到很晚才睡觉第二天早上又出门了";
    std::vector<std::string> out;
    size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        const size_t from = i;
        next_code_point(text, i, cp);
        out.push_back(text.substr(from, i - from));
    }
    return out;
}();

// A 25-second utterance from 1.0 s: words of 300 ms with gaps of 100 ms, except the wide gaps
// given (after word index: gap in ms), each followed by a comma in the text; then a short
// utterance "好。" at 27.0 to 27.3 s.
struct Answer {
    Json json;
    std::vector<std::pair<double, double>> gaps;  // seconds, after the word with the comma
    std::vector<std::string> parts;               // the text between the commas
};
Answer answer_with_gaps(const std::map<size_t, int>& wide) {
    Answer a;
    Json words = Json::array();
    std::string text;
    std::string part;
    int t = 1000;
    for (size_t k = 0; k < kWords.size() && t < 26000; ++k) {
        const int end = t + 300;
        words.push_back({{"start_time", t}, {"end_time", end}, {"text", kWords[k]}});
        text += kWords[k];
        part += kWords[k];
        int gap = 100;
        if (auto it = wide.find(k); it != wide.end()) {
            gap = it->second;
            text += "，";
            a.parts.push_back(part + "，");
            part.clear();
            a.gaps.emplace_back(end / 1000.0, (end + gap) / 1000.0);
        }
        t = end + gap;
    }
    text += "。";
    a.parts.push_back(part + "。");
    const int last_end = words.back()["end_time"].get<int>();
    a.json = {{"result",
               {{"utterances",
                 {{{"start_time", 1000}, {"end_time", last_end}, {"text", text}, {"words", words}},
                  {{"start_time", 27000},
                   {"end_time", 27300},
                   {"text", "好。"},
                   {"words", {{{"start_time", 27000}, {"end_time", 27300}, {"text", "好"}}}}}}}}}};
    return a;
}

TEST(UtteranceLengths, ALongUtteranceIsCutAtTheWidestWordGapsWithItsTextDividedThere) {
    // Gaps after words 3 (800 ms, before the first window), 18 (400 ms) and 40 (350 ms); a
    // narrower wide gap after word 12 (250 ms) loses to the one after word 18.
    const Answer a = answer_with_gaps({{3, 800}, {12, 250}, {18, 400}, {40, 350}});
    const DoubaoResult r = _parse_doubao_result(a.json);
    ASSERT_TRUE(r.words);
    const auto clips = build_voice_segments_from_doubao(r.segments, 30.0, 120);
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_GT(clips[0].end - clips[0].start, 25.0);

    auto middle = [](std::pair<double, double> g) {
        return std::round((g.first + g.second) / 2.0 * 1000.0) / 1000.0;
    };
    // Without a shortest the short utterance stays alone.
    const auto cut = apply_clip_lengths_to_clips(clips, *r.words, limits(std::nullopt, 10.0));
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0].start, clips[0].start);
    EXPECT_EQ(cut[0].end, middle(a.gaps[2]));
    EXPECT_EQ(cut[1].start, cut[0].end);
    EXPECT_EQ(cut[1].end, middle(a.gaps[3]));
    EXPECT_EQ(cut[2].start, cut[1].end);
    EXPECT_EQ(cut[2].end, clips[0].end);
    EXPECT_EQ(cut[0].text, a.parts[0] + a.parts[1] + a.parts[2]);
    EXPECT_EQ(cut[1].text, a.parts[3]);
    EXPECT_EQ(cut[2].text, a.parts[4]);
    EXPECT_EQ(cut[3].text, "好。");
    for (const TextSegment& c : cut) {
        EXPECT_LE(c.end - c.start, 10.0);
        EXPECT_EQ(c.start, _round3(c.start));
        EXPECT_EQ(c.end, _round3(c.end));
    }

    // With a shortest of 1 s the short utterance joins the last piece, the texts joined by a
    // blank, as the merged span stays within the longest.
    const auto merged = apply_clip_lengths_to_clips(clips, *r.words, limits(1.0, 10.0));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2].start, cut[2].start);
    EXPECT_EQ(merged[2].end, clips[1].end);
    EXPECT_EQ(merged[2].text, a.parts[4] + " 好。");
}

TEST(UtteranceLengths, WithoutWordsTheCutIsAtTheWindowEndAndTheTextDividedByItsShare) {
    const std::vector<TextSegment> clips{{0.0, 20.0, "一二三四五六七八九十一二三四五六七八九十"}};
    const auto cut = apply_clip_lengths_to_clips(clips, {}, limits(std::nullopt, 10.0));
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].end, 10.0);
    EXPECT_EQ(cut[0].text, "一二三四五六七八九十");
    EXPECT_EQ(cut[1].text, "一二三四五六七八九十");
}

TEST(UtteranceLengths, TextIsDividedBeforeTheWordAfterTheGap) {
    const std::vector<TextSegment> words{
        {0.0, 0.3, "hello"}, {0.4, 0.7, " world"}, {1.2, 1.5, "again"}, {1.6, 1.9, "x"}};
    struct Case {
        std::string text;
        size_t next_word;
        std::string first, second;
    };
    const std::vector<Case> cases{
        {"hello world, again x", 2, "hello world,", "again x"},
        {"hello world, again x", 1, "hello", "world, again x"},
        {"hello world, again x", 4, "hello world, again x", ""},
        // a word the text spells otherwise is passed over
        {"Hello world, again x", 2, "Hello world,", "again x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_divide_text(c.text, words, c.next_word, 0.5), std::make_pair(c.first, c.second))
            << c.text << " / " << c.next_word;
    }
    // The word after the gap is not in the text: divided by the share of time.
    EXPECT_EQ(_divide_text("abcdef", {{0, 1, "a"}, {2, 3, "q"}}, 1, 0.5),
              std::make_pair(std::string("abc"), std::string("def")));
}

TEST(UtteranceLengths, WidestGapCountsOnlyThePartInsideTheWindow) {
    const std::vector<TextSegment> words{
        {0.0, 1.0, "a"}, {3.0, 4.0, "b"}, {4.5, 5.0, "c"}, {5.5, 6.0, "d"}};
    // The 2 s gap lies mostly before the window: 0.2 s of it counts, less than the 0.5 s gaps;
    // of the two equal gaps the earlier wins.
    const auto cut = _widest_word_gap(words, CutWindow{2.8, 6.0});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->next_word, 2u);
    EXPECT_DOUBLE_EQ(cut->time, 4.25);
    EXPECT_FALSE(_widest_word_gap(words, CutWindow{0.2, 0.8}));
}

}  // namespace
}  // namespace sonorive
