/*
 * Builds a Tk toplevel whose four fields are bound to a global Tcl array private to this dialog,
 * plus Tcl commands for save, cancel and window destruction that call back into the object. A
 * serial number keeps window paths, array names and command names of different dialogs apart. A
 * write trace on the service mode refreshes the resource choices. on_save reloads the stored
 * configuration, overwrites the four keys, saves and destroys the window. The Destroy binding then
 * lets on_destroyed drop the trace and the array, and the destructor tears down whatever is left
 * and deletes the commands.
 */
#include "ui/doubao_config_dialog.h"

#include <exception>

#include "common/error.h"
#include "common/text.h"

namespace sonorive {

namespace {

// Never reset, so each dialog in the process gets a new number.
int next_dialog_serial() {
    static int serial = 0;
    return ++serial;
}

}  // namespace

DoubaoConfigDialog::DoubaoConfigDialog(TclInterp& tcl, const std::string& master,
                                       const ConfigObject& cfg)
    : tcl_(tcl), cfg_(cfg), serial_(next_dialog_serial()) {
    const std::string name = "doubao_config_" + std::to_string(serial_);
    // Under the root "." the path is ".doubao_config_1"; under another master it is that master's
    // path plus ".doubao_config_1".
    window_ = (master == "." ? "" : master) + "." + name;
    array_ = "::sonorive_" + name;

    std::optional<std::string> stored_token = cfg_text(cfg_, "doubao_access_token");
    std::string mode = norm_doubao_service_mode(cfg_text(cfg_, "doubao_service_mode"));
    tcl_.set_element(array_, "doubao_app_id", cfg_text(cfg_, "doubao_app_id").value_or(""));
    // Only a non-empty stored token is shown as the mask; a missing or empty one leaves the field
    // blank.
    tcl_.set_element(array_, "doubao_access_token",
                     stored_token && !stored_token->empty() ? TOKEN_MASK : "");
    tcl_.set_element(array_, "doubao_service_mode", mode);
    tcl_.set_element(array_, "doubao_resource_id",
                     norm_doubao_resource_id(cfg_text(cfg_, "doubao_resource_id"), mode));

    const std::string save_command = "::sonorive::" + name + "_save";
    const std::string cancel_command = "::sonorive::" + name + "_cancel";
    const std::string destroyed_command = "::sonorive::" + name + "_destroyed";
    // Each callback captures this, so the commands must be gone before the object is; the
    // destructor deletes them in every case.
    tcl_.create_command(save_command, [this](const TclArgs&) { on_save(); });
    tcl_.create_command(cancel_command, [this](const TclArgs&) { tcl_.call("destroy", window_); });
    // A Destroy binding on a toplevel also fires for each of its child widgets; comparing %W with
    // the window's path keeps only the toplevel's own destruction.
    tcl_.create_command(destroyed_command, [this](const TclArgs& args) {
        if (!args.empty() && args[0] == window_) {
            on_destroyed();
        }
    });
    commands_ = {save_command, cancel_command, destroyed_command};

    tcl_.call("toplevel", window_);
    // join_list quotes the command name as a list element, and Tk substitutes %W when the event
    // fires.
    tcl_.call("bind", window_, "<Destroy>", tcl_.join_list({destroyed_command, "%W"}));
    tcl_.call("wm", "title", window_, "豆包配置（保存后自动隐藏密钥）");
    tcl_.call("wm", "resizable", window_, 0, 0);

    const std::string body = window_ + ".body";
    tcl_.call("ttk::frame", body, "-padding", 12);
    tcl_.call("pack", body, "-fill", "both", "-expand", 1);

    _row(body, "APP ID", variable("doubao_app_id"), 0);
    _row(body, "Access Token（保存后隐藏）", variable("doubao_access_token"), 1, "*");
    _row_combo(body, "服务版本", variable("doubao_service_mode"), 2, DOUBAO_SERVICE_MODE_PRESETS);
    _resource_cb = _row_combo(body, "资源 ID", variable("doubao_resource_id"), 3,
                              get_doubao_resource_presets(mode), false);

    const std::string note = body + ".note";
    tcl_.call("ttk::label", note, "-foreground", "#666", "-text",
              "说明：Sonorive 在“豆包语音识别”模式下，会先提取 16k 单声道 WAV，再按豆包返回的 "
              "utterances 时间轴切片。");
    tcl_.call("grid", note, "-row", 4, "-column", 0, "-columnspan", 2, "-sticky", "w", "-pady",
              "6 10");

    const std::string bar = body + ".buttons";
    tcl_.call("ttk::frame", bar);
    tcl_.call("grid", bar, "-row", 5, "-column", 0, "-columnspan", 2, "-sticky", "e");
    save_button_ = bar + ".save";
    cancel_button_ = bar + ".cancel";
    tcl_.call("ttk::button", save_button_, "-text", "保存", "-width", 10, "-command", save_command);
    tcl_.call("pack", save_button_, "-side", "right", "-padx", 6);
    tcl_.call("ttk::button", cancel_button_, "-text", "取消", "-width", 10, "-command",
              cancel_command);
    tcl_.call("pack", cancel_button_, "-side", "right");

    // Attached last, so that the initial values above do not count as a pick.
    mode_trace_ =
        tcl_.trace_writes(array_, "doubao_service_mode", [this] { _on_service_mode_changed(); });
}

// While the window still exists, the trace is removed and the Destroy binding cleared first, so
// destroying the window does not call back into this object.
DoubaoConfigDialog::~DoubaoConfigDialog() {
    if (open_) {
        tcl_.remove_trace(mode_trace_);
        tcl_.try_call("bind", window_, "<Destroy>", "");
        tcl_.try_call("destroy", window_);
        tcl_.try_call("unset", "-nocomplain", array_);
    }
    for (const std::string& command : commands_) {
        tcl_.delete_command(command);
    }
}

// Example: "::sonorive_doubao_config_1(doubao_app_id)".
std::string DoubaoConfigDialog::variable(const std::string& key) const {
    return array_ + "(" + key + ")";
}

std::string DoubaoConfigDialog::_row(const std::string& parent, const std::string& label,
                                     const std::string& var, int row, const char* mask) {
    // Widget names come from the row number, so each row needs its own number.
    const std::string label_path = parent + ".label" + std::to_string(row);
    const std::string entry = parent + ".field" + std::to_string(row);
    tcl_.call("ttk::label", label_path, "-text", label);
    tcl_.call("grid", label_path, "-row", row, "-column", 0, "-sticky", "e", "-padx", 6, "-pady",
              6);
    if (mask != nullptr) {
        tcl_.call("ttk::entry", entry, "-textvariable", var, "-width", 40, "-show", mask);
    } else {
        tcl_.call("ttk::entry", entry, "-textvariable", var, "-width", 40);
    }
    tcl_.call("grid", entry, "-row", row, "-column", 1, "-sticky", "w");
    return entry;
}

std::string DoubaoConfigDialog::_row_combo(const std::string& parent, const std::string& label,
                                           const std::string& var, int row,
                                           const std::vector<std::string>& choices, bool readonly) {
    const std::string label_path = parent + ".label" + std::to_string(row);
    const std::string combo = parent + ".field" + std::to_string(row);
    tcl_.call("ttk::label", label_path, "-text", label);
    tcl_.call("grid", label_path, "-row", row, "-column", 0, "-sticky", "e", "-padx", 6, "-pady",
              6);
    tcl_.call("ttk::combobox", combo, "-textvariable", var, "-width", 37, "-values", choices,
              "-state", readonly ? "readonly" : "normal");
    tcl_.call("grid", combo, "-row", row, "-column", 1, "-sticky", "w");
    return combo;
}

std::string DoubaoConfigDialog::value_of(const char* key) const {
    return tcl_.get_element(array_, key);
}

// Reloads the resource presets for the new mode and lets resource_id_for_mode choose the id. It
// writes the element only when the id differs, to avoid a needless write.
void DoubaoConfigDialog::_on_service_mode_changed() {
    std::string mode = norm_doubao_service_mode(value_of("doubao_service_mode"));
    const std::vector<std::string>& choices = get_doubao_resource_presets(mode);
    tcl_.try_call(_resource_cb, "configure", "-values", choices);
    const std::string current = trim_unicode(value_of("doubao_resource_id"));
    const std::string id = resource_id_for_mode(mode, current);
    if (id != current) {
        tcl_.set_element(array_, "doubao_resource_id", id);
    }
}

// A blank field or one left at the mask keeps the token held in cfg_ from when the dialog opened,
// so clearing the field does not erase it.
std::string DoubaoConfigDialog::unmask(const std::string& field) const {
    std::string typed = trim_unicode(field);
    if (!typed.empty() && typed != TOKEN_MASK) {
        return typed;
    }
    return cfg_text(cfg_, "doubao_access_token").value_or("");
}

void DoubaoConfigDialog::on_save() {
    try {
        // The configuration is read again, so keys other than these four keep what is stored now
        // rather than the copy in cfg_.
        ConfigObject cfg = load_cfg();
        std::string mode_field = trim_unicode(value_of("doubao_service_mode"));
        cfg["doubao_app_id"] = trim_unicode(value_of("doubao_app_id"));
        cfg["doubao_access_token"] = unmask(value_of("doubao_access_token"));
        cfg["doubao_service_mode"] = norm_doubao_service_mode(mode_field);
        cfg["doubao_resource_id"] =
            norm_doubao_resource_id(trim_unicode(value_of("doubao_resource_id")), mode_field);
        save_cfg(cfg);
    } catch (const std::exception& e) {
        // The dialog stays open with what the user typed, so the save can be tried again.
        tcl_.call("tk_messageBox", "-parent", window_, "-icon", "error", "-type", "ok", "-title",
                  "错误", "-message", std::string("保存豆包配置失败：") + e.what());
        return;
    }
    tcl_.call("tk_messageBox", "-parent", window_, "-icon", "info", "-type", "ok", "-title",
              "已保存", "-message", "豆包配置已保存。");
    tcl_.try_call("destroy", window_);
}

// The flag makes repeated Destroy events clean up only once, and keeps the destructor from doing
// the same work again.
void DoubaoConfigDialog::on_destroyed() {
    if (!open_) {
        return;
    }
    open_ = false;
    tcl_.remove_trace(mode_trace_);
    tcl_.try_call("unset", "-nocomplain", array_);
}

}  // namespace sonorive
