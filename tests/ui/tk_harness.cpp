/*
 * Implements the shared test harness. It provides an event pump with a time limit, and Tcl
 * procedures that stand in for Tk's message box and file dialogs and record their arguments in the
 * ::test_recorded array. Readers turn those records into option maps. IsolatedConfig moves the
 * working folder and the token store to per-test ones and restores both when it is destroyed.
 */
#include "ui/tk_harness.h"

#include <filesystem>
#include <random>
#include <thread>

#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive::test {

namespace {

const char* const RECORDER_SCRIPT = R"tcl(
proc ::tk_messageBox {args} {
    lappend ::test_recorded(tk_messageBox) $args
    return ok
}
proc ::tk_getOpenFile {args} {
    lappend ::test_recorded(tk_getOpenFile) $args
    return $::test_open_answer
}
proc ::tk_chooseDirectory {args} {
    lappend ::test_recorded(tk_chooseDirectory) $args
    return $::test_directory_answer
}
set ::test_open_answer {}
set ::test_directory_answer {}
array set ::test_recorded {tk_messageBox {} tk_getOpenFile {} tk_chooseDirectory {}}
)tcl";

// Splits each recorded call into option/value pairs, dropping an odd trailing word; a repeated
// option keeps its last value. Example: a call recorded as {-title T -message M} gives {-message:
// M, -title: T}.
std::vector<std::map<std::string, std::string>> option_maps(TclInterp& tcl,
                                                            const std::string& command) {
    std::vector<std::map<std::string, std::string>> result;
    for (const std::string& call : tcl.split_list(tcl.get_element("test_recorded", command))) {
        std::vector<std::string> words = tcl.split_list(call);
        std::map<std::string, std::string> options;
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
            options[words[i]] = words[i + 1];
        }
        result.push_back(std::move(options));
    }
    return result;
}

}  // namespace

// At the deadline done is checked once more, so a condition met during the last pump still counts.
// The 5 ms sleep keeps the wait from spinning.
bool pump_until(TclInterp& tcl, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        tcl.pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void install_dialog_recorders(TclInterp& tcl) {
    tcl.call("eval", RECORDER_SCRIPT);
}

std::vector<std::map<std::string, std::string>> recorded_boxes(TclInterp& tcl) {
    return option_maps(tcl, "tk_messageBox");
}

std::vector<std::map<std::string, std::string>> recorded_calls(TclInterp& tcl,
                                                               const std::string& command) {
    return option_maps(tcl, command);
}

void set_open_answer(TclInterp& tcl, const std::string& answer) {
    tcl.set_var("test_open_answer", answer);
}

void set_directory_answer(TclInterp& tcl, const std::string& answer) {
    tcl.set_var("test_directory_answer", answer);
}

// Order: a fresh folder, then a change into it, then a keyring entry with a random suffix so
// concurrent runs of one test name get different entries. remove clears anything left in that
// entry before it becomes the token store.
IsolatedConfig::IsolatedConfig(const std::string& name) {
    dir_ = fresh_dir(name);
    previous_cwd_ = from_path(std::filesystem::current_path());
    std::filesystem::current_path(to_path(dir_));
    store_ = make_system_credential_store("Sonorive-test/" + name + "-" +
                                          std::to_string(std::random_device{}()));
    store_->remove();
    previous_store_ = set_token_credential_store(store_);
}

// Puts the previous store back before removing the entry. A failure to remove is swallowed so the
// destructor can't throw, and the working folder is restored last.
IsolatedConfig::~IsolatedConfig() {
    set_token_credential_store(previous_store_);
    try {
        store_->remove();
    } catch (...) {
    }
    std::filesystem::current_path(to_path(previous_cwd_));
}

}  // namespace sonorive::test
