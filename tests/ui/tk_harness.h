#pragma once

// Helpers for tests that drive a real Tk window: event pumping, dialog and message-box
// recorders, drops delivered as the platform delivers them, and a working folder and
// keyring entry of the test's own.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asr/credential_store.h"
#include "ui/tcl_call.h"

namespace sonorive::test {

// Processes events until `done` holds or `limit` has passed; returns done().
bool pump_until(TclInterp& tcl, const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120));

// Replaces tk_messageBox, tk_getOpenFile and tk_chooseDirectory by procedures that record their
// arguments and return the answers set with set_open_answer / set_directory_answer.
void install_dialog_recorders(TclInterp& tcl);
// Every message box shown so far, each as its option map (-title, -message, -icon, ...).
std::vector<std::map<std::string, std::string>> recorded_boxes(TclInterp& tcl);
// Every call of one recorded dialog command, each as its option map.
std::vector<std::map<std::string, std::string>> recorded_calls(TclInterp& tcl,
                                                               const std::string& command);
void set_open_answer(TclInterp& tcl, const std::string& answer);
void set_directory_answer(TclInterp& tcl, const std::string& answer);

// Delivers a drop of `paths` on `target` the way this platform's drops arrive: on X11 as a
// text/uri-list of file URIs, percent-encoded like a file manager sends them, through tkdnd's
// XDND handlers (the data travels through Tk's selection from a drag source inside this
// application); on Windows as a WM_DROPFILES message posted to the widget's window.
void drop_files(TclInterp& tcl, const std::string& target, const std::vector<std::string>& paths);
// Whether drop_payload works here: tkdnd passes on any payload text, while the Windows drop
// target builds its own from the paths.
bool raw_payload_drops();
// Delivers a drop whose data is exactly `payload` (the drop event's %D), through tkdnd's
// handlers.
void drop_payload(TclInterp& tcl, const std::string& target, const std::string& payload);

// Runs the test in a fresh working folder (where the configuration file lives) and with a
// keyring entry of its own, so that parallel test programs never share the token.
class IsolatedConfig {
  public:
    explicit IsolatedConfig(const std::string& name);
    ~IsolatedConfig();
    const std::string& dir() const { return dir_; }
    CredentialStore& store() { return *store_; }

  private:
    std::string dir_;
    std::string previous_cwd_;
    std::shared_ptr<CredentialStore> store_;
    std::shared_ptr<CredentialStore> previous_store_;
};

}  // namespace sonorive::test
