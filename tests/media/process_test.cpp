/*
 * Checks the process layer end to end by running a helper child program in modes chosen by its
 * first argument (args, noise, stdin, lines, bytes, sleep, hold) and comparing what comes back.
 * Most tests go through _run_checked and read the returned ProcessResult. Others go through
 * run_process or run_with_stderr_lines, which hand output to callbacks. The retry and quoting
 * tests call their functions directly without a child. The limit and termination tests share
 * process-wide state, so each restores or ends what it sets.
 */
#include "media/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/paths.h"

namespace sonorive {
namespace {

// The helper is looked for beside the test binary, with the platform's executable suffix added
// when there is one.
std::string child_path() {
    return join_path(executable_dir(),
                     executables_have_exe_suffix() ? "test_child.exe" : "test_child");
}

// Encodes each byte as two lowercase hex digits, high nibble first, so "A" (0x41) gives "41". An
// empty string gives an empty result, so an empty argument still shows up as a bare line feed.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "plain",     "with blank",     "quote\"inside",   "back\\slash",
        "trail\\",   "trail two\\\\",  "\\\"mixed\\\\\"", "",
        "中文 参数", "-leading",       "[a] $b {c}",      "tab\there",
        "'single'",  "C:\\dir\\x y\\", "%PATH%",          "a\"\"b",
    };
    // Each argument is compared by its hex form, so quotes, blanks, tabs, trailing backslashes and
    // non-ASCII bytes must all arrive byte for byte.
    std::vector<std::string> cmd{child_path(), "args"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    const ProcessResult r = _run_checked(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    std::string expected;
    for (const auto& a : args) {
        expected += hex(a) + "\n";
    }
    EXPECT_EQ(r.stdout_text, expected);
}

TEST(ProcessTest, LongStandardErrorAndExitCodeOneAreReturnedWithoutError) {
    // The child writes 1048576 bytes of 'e' to stderr and half as many 'o' to stdout, then exits
    // with 1. Both streams must come back whole, and exit code 1 is returned rather than raised.
    const ProcessResult r = _run_checked({child_path(), "noise", "1048576", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stderr_text, std::string(1048576, 'e'));
    EXPECT_EQ(r.stdout_text, std::string(1048576 / 2, 'o'));
}

TEST(ProcessTest, StandardInputIsTheNullDevice) {
    const ProcessResult r = _run_checked({child_path(), "stdin"});
    // The child reports how many bytes it could read from stdin, and "0" means it got an empty
    // stream.
    EXPECT_EQ(r.stdout_text, "0");
}

TEST(ProcessTest, AProgramThatCannotStartRaisesWithTheSystemMessage) {
    const std::string missing = join_path(executable_dir(), "no such program");
    try {
        _run_checked({missing, "x"});
        FAIL() << "no error raised";
    } catch (const Error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(missing), std::string::npos) << msg;
        // The message must hold the path plus more than four further characters, which is taken as
        // proof the system's reason was appended.
        EXPECT_GT(msg.size(), missing.size() + 4) << "the system's reason is missing: " << msg;
    }
}

// A start that fails for a passing reason is tried again after each pause; one that fails for a
// lasting reason, or keeps failing, gives its error to the caller.
TEST(ProcessTest, StartsThatFailForAPassingReasonAreTriedAgain) {
    constexpr int kBusy = 11;
    constexpr int kMissing = 2;
    struct Case {
        // The start callback reads these by index and throws on overrun, so an unexpected extra
        // start fails the case.
        std::vector<int> results;  // what each start gives, in order
        int expected;
        size_t starts;
    };
    const std::vector<Case> cases{
        {{0}, 0, 1},
        {{kBusy, kBusy, 0}, 0, 3},
        {{kMissing}, kMissing, 1},
        {{kBusy, kMissing}, kMissing, 2},
        {{kBusy, kBusy, kBusy, kBusy, kBusy, 0}, kBusy, 5},
    };
    for (const Case& c : cases) {
        size_t starts = 0;
        std::vector<std::chrono::milliseconds> pauses;
        const int got = start_with_retries(
            [&] { return c.results.at(starts++); }, [](int code) { return code == kBusy; },
            [&](std::chrono::milliseconds wait) { pauses.push_back(wait); });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(starts, c.starts);
        // A run of n starts must have paused n-1 times, using the first n-1 entries of
        // START_RETRY_PAUSES in order.
        const std::vector<std::chrono::milliseconds> expected_pauses(
            START_RETRY_PAUSES.begin(), START_RETRY_PAUSES.begin() + (c.starts - 1));
        EXPECT_EQ(pauses, expected_pauses);
    }
}

TEST(ProcessTest, StandardErrorLinesEndAtLineFeedsOnly) {
    std::vector<std::string> lines;
    const int code = run_with_stderr_lines({child_path(), "lines"},
                                           [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(code, 0);
    // The first line keeps its carriage return, showing that only a line feed splits lines.
    EXPECT_EQ(lines, (std::vector<std::string>{"a\rb", "second-line", "last"}));
}

TEST(ProcessTest, OutputIsDecodedAsUtf8ThenGbkThenLatin1) {
    struct Case {
        std::string bytes_hex;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"e4b8ade69687", "中文"},  // UTF-8
        {"d6d0cec4", "中文"},      // GBK
        {"ff0a", "\xc3\xbf\n"},    // neither: Latin-1
        {"", ""},
    };
    for (const auto& c : cases) {
        // The child writes the bytes given in hex, and the decoded stdout must match the expected
        // text.
        const ProcessResult r = _run_checked({child_path(), "bytes", c.bytes_hex});
        EXPECT_EQ(r.stdout_text, c.text) << c.bytes_hex;
    }
}

TEST(ProcessTest, AnErrorInACallbackEndsTheChildAndReachesTheCaller) {
    // The throwing callback's exception must propagate out of run_process rather than being
    // swallowed, while the child is producing a large amount of output.
    EXPECT_THROW(run_process({child_path(), "noise", "4194304", "0"}, nullptr,
                             [](std::string_view) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(ProcessTest, TerminateEndsRunningChildren) {
    // 12345 is a sentinel meaning the worker thread has not yet stored an exit code.
    std::atomic<int> code{12345};
    std::thread t([&] { code = _run_checked({child_path(), "sleep", "60000"}).exit_code; });
    // Wait until the child is registered, then end it.
    while (code == 12345) {
        // Termination is repeated because the child may not be registered yet on the first calls;
        // the loop stops once the sixty-second sleeper has been ended and its code stored.
        terminate_running_children();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.join();
    EXPECT_NE(code, 0);
}

// Runs in a child process of its own (a death test): afterwards this process starts nothing.
TEST(ProcessDeathTest, AfterTheExitKillNoChildStarts) {
    EXPECT_EXIT(
        {
            terminate_children_for_exit();
            try {
                _run_checked({child_path(), "stdin"});
            } catch (const Error&) {
                // Exit code 7 can only be reached if starting the child raised Error after the
                // exit kill.
                std::exit(7);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(7), "");
}

// Children started from many threads at once under a limit: each one counts, halfway through
// its life, the marks that running children leave in a folder. No count exceeds the limit, and
// the limit is reached, so the children did run side by side.
TEST(ProcessTest, ChildrenFromManyThreadsStayWithinTheLimit) {
    const std::string dir = join_path(from_path(std::filesystem::temp_directory_path()),
                                      "sonorive-child-limit-" + std::to_string(std::rand()));
    ASSERT_EQ(make_directories(dir), std::nullopt);
    constexpr size_t kLimit = 3;
    set_child_process_limit(kLimit);
    // Entries start at -1, so a thread that never stored a count fails the minimum check.
    std::vector<long> seen(12, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            const ProcessResult r = _run_checked({child_path(), "hold", dir, "300"});
            seen[i] = std::atol(r.stdout_text.c_str());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The limit is reset to 0 before the assertions, so a failing check does not leave it set for
    // later tests.
    set_child_process_limit(0);
    std::filesystem::remove_all(to_path(dir));
    const long most = *std::max_element(seen.begin(), seen.end());
    EXPECT_GE(*std::min_element(seen.begin(), seen.end()), 1);
    EXPECT_LE(most, static_cast<long>(kLimit)) << testing::PrintToString(seen);
    EXPECT_EQ(most, static_cast<long>(kLimit)) << testing::PrintToString(seen);
    EXPECT_EQ(child_process_limit(), 0u);
}

TEST(ProcessTest, WindowsQuotingTable) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},           {"", "\"\""},     {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},       {"a\\b", "a\\b"}, {"a b\\", "\"a b\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
    }
}

}  // namespace
}  // namespace sonorive
