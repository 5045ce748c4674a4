/*
 * Tests the TclInterp wrapper and the dropped-text repair. Words passed to call, set_var and the
 * list helpers must reach Tcl as single values and never be evaluated as script. Failures must
 * come back as Error carrying Tcl's message. C++ commands, write traces and timers must behave as
 * registered. _repair_dropped_text must decode only dropped text that is wholly UTF-8 bytes shown
 * as Latin-1 characters.
 */
#include "ui/tcl_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "ui/drop_text.h"

namespace sonorive {
namespace {

// Texts that would run code or break the command if they were pasted into a script.
const std::vector<std::string> HOSTILE_TEXTS{
    "a [exec rm x] $y {b}.mp3",
    "}{ unbalanced \\",
    "\"quoted\" ;set ::hit 1",
    "中文 录音 😀.wav",
    "-leading-dash",
    std::string("nul\0inside", 10),
    "",
};

TEST(TclCall, WordsReachTheCommandUnchangedAndRunNothing) {
    TclInterp tcl;
    tcl.call("proc", "echo", "value", "return $value");
    for (const std::string& text : HOSTILE_TEXTS) {
        // echo returns its one argument unchanged. Comparing string length shows the value stored
        // in a variable has as many characters as the text passed.
        EXPECT_EQ(tcl.call("echo", text), text);
        tcl.set_var("v", text);
        EXPECT_EQ(tcl.get_var("v"), text);
        EXPECT_EQ(tcl.call("string", "length", text),
                  tcl.call("string", "length", tcl.get_var("v")));
    }
    // Neither variable named inside the texts exists afterwards, so none of them ran as script.
    EXPECT_EQ(tcl.call("info", "exists", "::hit"), "0");
    EXPECT_EQ(tcl.call("info", "exists", "::y"), "0");
}

TEST(TclCall, ListsRoundTrip) {
    TclInterp tcl;
    // Joining then splitting gives back all seven elements, including the empty last one. Passing
    // the vector to call sends it as one list argument, so llength gives "7".
    std::string joined = tcl.join_list(HOSTILE_TEXTS);
    EXPECT_EQ(tcl.split_list(joined), HOSTILE_TEXTS);
    EXPECT_EQ(tcl.call("llength", HOSTILE_TEXTS), std::to_string(HOSTILE_TEXTS.size()));
    EXPECT_EQ(tcl.call("lindex", HOSTILE_TEXTS, 3), HOSTILE_TEXTS[3]);
}

TEST(TclCall, CharacterCountsAreThoseOfTheText) {
    TclInterp tcl;
    // Length and index count characters, not UTF-8 bytes: "中文" has length 2.
    EXPECT_EQ(tcl.call("string", "length", "中文"), "2");
    EXPECT_EQ(tcl.call("string", "index", "a中b", 1), "中");
}

TEST(TclCall, FailuresRaiseErrorWithTclsMessage) {
    TclInterp tcl;
    try {
        tcl.call("error", "broken [on purpose]");
        FAIL() << "no error raised";
    } catch (const Error& e) {
        EXPECT_STREQ(e.message(), "broken [on purpose]");
    }
    // try_call reports failure by returning false instead of throwing.
    EXPECT_FALSE(tcl.try_call("no_such_command"));
    EXPECT_TRUE(tcl.try_call("set", "x", 1));
}

TEST(TclCall, RegisteredCommandsGetTheirArgumentsAsTexts) {
    TclInterp tcl;
    std::vector<std::string> seen;
    // The lambda gets the Tcl arguments as texts, without the command name, and its returned
    // string becomes the command's result.
    tcl.create_command("::sonorive::record", TclCommandFn([&seen](const TclArgs& args) {
                           seen = args;
                           return std::string("result ") + std::to_string(args.size());
                       }));
    EXPECT_EQ(tcl.call("::sonorive::record", HOSTILE_TEXTS[0], HOSTILE_TEXTS[3]), "result 2");
    EXPECT_EQ(seen, (std::vector<std::string>{HOSTILE_TEXTS[0], HOSTILE_TEXTS[3]}));

    // An Error thrown inside a C++ command travels through Tcl and comes out of call as an Error
    // with the same message.
    tcl.create_command("fails", [](const TclArgs&) { throw Error("失败了"); });
    try {
        tcl.call("fails");
        FAIL() << "no error raised";
    } catch (const Error& e) {
        EXPECT_STREQ(e.message(), "失败了");
    }
    tcl.delete_command("fails");
    // Once deleted, the command no longer appears in the interpreter's command list.
    EXPECT_EQ(tcl.call("info", "commands", "fails"), "");
}

TEST(TclCall, WriteTracesFireOnEveryWriteUntilRemoved) {
    TclInterp tcl;
    tcl.set_var("watched", "start");
    std::vector<std::string> writes;
    // The trace fires on every write of "watched", whether made by a Tcl set or by set_var, and
    // even when the same value is written again. Writes to other variables don't count, so writes
    // ends as {"one", "one"}.
    auto id = tcl.trace_writes("watched", "", [&] { writes.push_back(tcl.get_var("watched")); });
    tcl.call("set", "watched", "one");
    tcl.set_var("watched", "one");
    tcl.call("set", "other", "x");
    EXPECT_EQ(writes, (std::vector<std::string>{"one", "one"}));
    tcl.remove_trace(id);
    tcl.set_var("watched", "two");
    EXPECT_EQ(writes.size(), 2u);

    int element_writes = 0;
    // An element trace watches only that key of the array, so the write to "other" is not counted.
    tcl.trace_writes("arr", "key", [&] { ++element_writes; });
    tcl.set_element("arr", "key", "v");
    tcl.set_element("arr", "other", "v");
    EXPECT_EQ(element_writes, 1);
}

TEST(TclCall, TimersRunOnceAndCanBeCancelled) {
    TclInterp tcl;
    int fired = 0;
    int cancelled = 0;
    // Both timers are due after 1 ms, and only the one that was not cancelled may run.
    tcl.schedule(1, [&] { ++fired; });
    auto id = tcl.schedule(1, [&] { ++cancelled; });
    tcl.cancel(id);
    while (fired == 0) {
        // after 5 blocks for 5 ms, and pump_events then runs any due timers. The loop repeats
        // until the first timer has fired.
        tcl.call("after", 5);
        tcl.pump_events();
    }
    // Waiting 20 ms more and pumping again shows the first timer does not repeat and the cancelled
    // one never runs.
    tcl.call("after", 20);
    tcl.pump_events();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
}

struct RepairCase {
    std::string dropped;
    std::string expected;
};

TEST(DropText, LatinOneRunsOfUtf8BytesAreDecoded) {
    const std::vector<RepairCase> cases{
        // "中" (E4 B8 AD) arriving as three Latin-1 characters.
        {"/tmp/\xC3\xA4\xC2\xB8\xC2\xAD.mp3", "/tmp/中.mp3"},
        {"{/a b/\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA6\xC2\x96\xC2\x87.wav} /c.mp3",
         "{/a b/中文.wav} /c.mp3"},
        // Plain ASCII stays.
        {"{/a b/c.mp3} /d.wav", "{/a b/c.mp3} /d.wav"},
        // Genuine Latin-1 text whose bytes are not UTF-8 stays ("é" alone).
        {"/tmp/caf\xC3\xA9.mp3", "/tmp/caf\xC3\xA9.mp3"},
        // A character above U+00FF means the text is genuine.
        {"/tmp/中\xC3\xA4\xC2\xB8\xC2\xAD.mp3", "/tmp/中\xC3\xA4\xC2\xB8\xC2\xAD.mp3"},
        {"", ""},
    };
    // The input is printed on each mismatch, so the failing case is named.
    for (const RepairCase& c : cases) {
        EXPECT_EQ(_repair_dropped_text(c.dropped), c.expected) << c.dropped;
    }
}

}  // namespace
}  // namespace sonorive
