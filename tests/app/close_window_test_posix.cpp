// Closing the window during a run ends the program at once and ends the FFmpeg child it was
// waiting for. Drives the real `sonorive` program through Tk's send from a second Tk
// application on the same display.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/error.h"
#include "common/paths.h"
#include "media/process.h"
#include "support/fixtures.h"
#include "ui/tk_harness.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// Processes (not yet reaped zombies excluded) whose command line mentions `needle`.
std::vector<int> live_processes_mentioning(const std::string& needle, const std::string& exe) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::optional<std::string> cmdline = read_file(entry.path().string() + "/cmdline");
        std::optional<std::string> stat = read_file(entry.path().string() + "/stat");
        if (!cmdline || !stat || cmdline->find(needle) == std::string::npos ||
            cmdline->rfind(exe, 0) != 0) {
            continue;
        }
        size_t close = stat->rfind(')');
        if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') {
            continue;
        }
        pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST(CloseWindow, EndsTheProgramAndItsFfmpegChildDuringARun) {
    test::IsolatedConfig config("close_window");
    const std::string input = join_path(config.dir(), "long input [1].wav");
    test::make_audio(input, {test::tone(900.0)}, 1);
    const std::string ffmpeg = test::system_ffmpeg();

    int exit_code = -1;
    std::thread program([&exit_code] { exit_code = run_process({SONORIVE_EXE}, {}, {}); });

    TclInterp tcl;
    tcl.set_var("argv0", "close_window_test");
    tcl.init_tk();
    tcl.call("wm", "withdraw", ".");
    // Other tests on the same display run windows named "sonorive" too: ours is the one whose
    // working folder is this test's.
    const std::string own_dir = from_path(fs::canonical(to_path(config.dir())));
    std::string app;
    auto find_app = [&] {
        for (const std::string& name : tcl.call_list("winfo", "interps")) {
            if (name.rfind("sonorive", 0) != 0) {
                continue;
            }
            try {
                if (tcl.call("send", name, "pwd") == own_dir) {
                    app = name;
                    return true;
                }
            } catch (const Error&) {
                // An application that has just gone away.
            }
        }
        return false;
    };
    ASSERT_TRUE(test::pump_until(tcl, find_app, std::chrono::seconds(60)));

    // Each send carries one command built as a list, so the path stays one word.
    tcl.call("send", app, tcl.join_list({"::sonorive::on_drop_files", "{" + input + "}"}));
    tcl.call("send", app, "::sonorive::start_processing");
    // "正在处理..." or already the worker's first message.
    EXPECT_EQ(tcl.call("send", app, "set ::status_var").rfind("正在处理", 0), 0u);
    ASSERT_TRUE(test::pump_until(
        tcl, [&] { return !live_processes_mentioning(input, ffmpeg).empty(); },
        std::chrono::seconds(60)));

    // A plain send waits for the answer, so the request surely left this process (an -async one
    // could sit in Xlib's buffer while this thread waits below); the window goes once the answer
    // is on its way.
    tcl.call("send", app, "after idle {destroy .}");
    program.join();
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(test::pump_until(
        tcl, [&] { return live_processes_mentioning(input, ffmpeg).empty(); },
        std::chrono::seconds(10)));
}

}  // namespace
}  // namespace sonorive
