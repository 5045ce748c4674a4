/*
 * Checks the batch message helpers: read_whole_number's acceptance and truncation rules, the
 * MessageQueue's order and completeness between a producer thread and a reader, its behaviour when
 * empty, and a StopEvent set and cleared across threads.
 */
#include "batch/messages.h"

#include <gtest/gtest.h>

#include <thread>

namespace sonorive {
namespace {

struct NumberCase {
    std::string text;
    // nullopt means the text must be refused.
    std::optional<long long> expected;
};

TEST(ReadWholeNumber, AcceptsWholeAndDecimalNumbersAndRejectsTheRest) {
    // Decimals and exponents are read and then cut toward zero, so -3.9 gives -3 and -0.5 gives 0;
    // a value past the long long range, such as 9223372036854775808, is refused, while
    // 9223372036854775807.9 truncates back to the maximum.
    const std::vector<NumberCase> cases{
        {"400", 400},
        {"-40", -40},
        {"+7", 7},
        {"007", 7},
        {"  120\t", 120},
        {"\xE3\x80\x80"
         "55"
         "\xE3\x80\x80",
         55},  // ideographic spaces around it
        {"12.7", 12},
        {"-3.9", -3},
        {"-0.5", 0},
        {".5", 0},
        {"5.", 5},
        {"-.9", 0},
        {"1e3", 1000},
        {"2.5E1", 25},
        {"-1.5e2", -150},
        {"1e-3", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775807.9", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},
        {"1e19", std::nullopt},
        {"1e999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1,5", std::nullopt},
        {"１２", std::nullopt},  // full-width digits are not read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_whole_number(c.text), c.expected) << "text: [" << c.text << "]";
    }
}

TEST(MessageQueue, KeepsOrderAcrossThreadsAndNeverLosesARecord) {
    MessageQueue q;
    constexpr int kCount = 5000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            q.put(ProgressMessage{std::to_string(i), i * 1.0, std::nullopt, std::nullopt});
        }
    });
    int next = 0;
    while (next < kCount) {
        // The one-second bound makes a lost record fail the test instead of hanging it.
        auto m = q.get_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(m.has_value());
        ASSERT_EQ(m->status, std::to_string(next));
        ASSERT_EQ(m->progress, next * 1.0);
        ++next;
    }
    // Joining after all kCount reads, then finding the queue empty, shows that nothing extra was
    // put.
    producer.join();
    EXPECT_FALSE(q.try_get().has_value());
}

TEST(MessageQueue, EmptyQueueGivesNothingWithoutBlocking) {
    MessageQueue q;
    EXPECT_FALSE(q.try_get().has_value());
    EXPECT_FALSE(q.get_for(std::chrono::milliseconds(1)).has_value());
    // A default ProgressMessage passes through with its optional status and progress still unset.
    q.put(ProgressMessage{});
    auto m = q.try_get();
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->status.has_value());
    EXPECT_FALSE(m->progress.has_value());
}

TEST(StopEvent, SetClearAndTestFromAnotherThread) {
    StopEvent e;
    EXPECT_FALSE(e.is_set());
    std::thread([&] { e.set(); }).join();
    EXPECT_TRUE(e.is_set());
    // A second set leaves the event set, and clear returns it to unset.
    e.set();
    EXPECT_TRUE(e.is_set());
    e.clear();
    EXPECT_FALSE(e.is_set());
}

}  // namespace
}  // namespace sonorive
