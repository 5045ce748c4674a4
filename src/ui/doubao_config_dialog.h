#pragma once

// The recognition settings dialog: APP ID, access token, service mode and resource id of the
// Doubao service, read with load_cfg and written with save_cfg. The stored token never enters
// the dialog; a stored token shows as a mask.
//
// Thread safety: window's thread only.

#include <string>
#include <vector>

#include "asr/config.h"
#include "ui/tcl_call.h"

namespace sonorive {

class DoubaoConfigDialog {
  public:
    // What the token field shows in place of a stored token.
    static constexpr const char* TOKEN_MASK = "******";

    // Builds the dialog as a toplevel child of `master` from a copy of `cfg`.
    DoubaoConfigDialog(TclInterp& tcl, const std::string& master, const ConfigObject& cfg);
    ~DoubaoConfigDialog();
    DoubaoConfigDialog(const DoubaoConfigDialog&) = delete;
    DoubaoConfigDialog& operator=(const DoubaoConfigDialog&) = delete;

    // The toplevel's path, and whether it still exists.
    const std::string& window() const { return window_; }
    bool is_open() const { return open_; }

    // The global Tcl name of one of the four variables (doubao_app_id, doubao_access_token,
    // doubao_service_mode, doubao_resource_id), as the widgets are bound to it.
    std::string variable(const std::string& key) const;
    const std::string& resource_combo() const { return _resource_cb; }
    const std::string& save_button() const { return save_button_; }
    const std::string& cancel_button() const { return cancel_button_; }

    void _on_service_mode_changed();
    void on_save();
    // The token to store: the field when it holds a new one, otherwise the token stored when
    // the dialog opened.
    std::string unmask(const std::string& field) const;

  private:
    std::string _row(const std::string& parent, const std::string& label, const std::string& var,
                     int row, const char* mask = nullptr);
    std::string _row_combo(const std::string& parent, const std::string& label,
                           const std::string& var, int row, const std::vector<std::string>& choices,
                           bool readonly = true);
    std::string value_of(const char* key) const;
    void on_destroyed();

    TclInterp& tcl_;
    ConfigObject cfg_;
    int serial_ = 0;
    std::string window_;
    std::string array_;  // the Tcl array that holds the four variables
    std::string _resource_cb;
    std::string save_button_;
    std::string cancel_button_;
    std::vector<std::string> commands_;
    TclInterp::TraceId mode_trace_ = 0;
    bool open_ = true;
};

}  // namespace sonorive
