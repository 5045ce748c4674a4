/*
 * Drives a real DoubaoConfigDialog inside a Tk interpreter and checks its fields, layout, token
 * masking, mode-driven resource choices, saving and failure handling. Each test runs inside the
 * fixture's IsolatedConfig, so the configuration file lives in a fresh working folder and the
 * token goes to a keyring entry of its own. Message boxes are replaced by recorders, so a test
 * reads what would have been shown instead of blocking on it. Tests open the dialog with open(),
 * type into grid rows by index, and invoke the Save or Cancel button. They then compare the bound
 * Tcl variables, the stored token and the raw file text.
 */
#include "ui/doubao_config_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "asr/config.h"
#include "asr/credential_store.h"
#include "common/error.h"
#include "common/paths.h"
#include "ui/tk_harness.h"
#include "ui/tk_root.h"

namespace sonorive {
namespace {

using test::IsolatedConfig;

// Each test gets one root window and one IsolatedConfig. dialog_ is replaced on every open(), so
// the looping tests reuse the same interpreter, file and keyring entry across their cases.
class DoubaoDialogTest : public ::testing::Test {
  protected:
    // The isolated config comes first, so the working folder and token store are switched before
    // any window loads settings. The recorders come after the root, because they redefine
    // procedures in its interpreter.
    void SetUp() override {
        config_ = std::make_unique<IsolatedConfig>("doubao_dialog");
        root_ = _build_root(false);
        use_clam_theme(tcl());
        test::install_dialog_recorders(tcl());
    }
    // Releases in reverse order of building: the dialog before the interpreter its widgets live
    // in, and the interpreter before IsolatedConfig restores the previous working folder and token
    // store.
    void TearDown() override {
        dialog_.reset();
        root_.tcl.reset();
        config_.reset();
    }

    TclInterp& tcl() { return *root_.tcl; }
    // Builds a fresh dialog from the configuration as it is loaded at this moment, replacing any
    // earlier dialog. It then runs idle callbacks so the widgets have settled before the test
    // queries them.
    DoubaoConfigDialog& open() {
        dialog_ = std::make_unique<DoubaoConfigDialog>(tcl(), ".", load_cfg());
        tcl().call("update", "idletasks");
        return *dialog_;
    }
    // Reads the Tcl variable the dialog binds to a settings key, which is what the widget holds
    // now rather than what is stored.
    std::string field(const std::string& key) { return tcl().get_var(dialog_->variable(key)); }
    // The entry or combobox of a grid row.
    std::string control(int row) { return dialog_->window() + ".body.field" + std::to_string(row); }
    // Replaces the whole entry text through the widget's own delete and insert commands, as typing
    // would, so the change reaches the bound variable through the widget.
    void type_into(int row, const std::string& text) {
        tcl().call(control(row), "delete", 0, "end");
        tcl().call(control(row), "insert", 0, text);
    }
    // Selects by index in the combobox's own value list, so a mode the dialog does not offer fails
    // the test. ASSERT_NE in a void helper only returns from the helper, not from the test.
    void pick_mode(const std::string& mode) {
        const std::vector<std::string> modes = tcl().call_list(control(2), "cget", "-values");
        auto it = std::find(modes.begin(), modes.end(), mode);
        ASSERT_NE(it, modes.end());
        tcl().call(control(2), "current", static_cast<int>(it - modes.begin()));
    }
    std::vector<std::string> resource_choices() {
        return tcl().call_list(dialog_->resource_combo(), "cget", "-values");
    }
    void save() { tcl().call(dialog_->save_button(), "invoke"); }
    void cancel() { tcl().call(dialog_->cancel_button(), "invoke"); }
    // Raw text of the configuration file, or "<missing>" when it can't be read. Tests use it for
    // byte-for-byte comparison and to search for the token.
    std::string file_text() {
        return read_file(join_path(config_->dir(), CFG_FILE)).value_or("<missing>");
    }
    void store(const ConfigObject& cfg) { save_cfg(cfg); }

    std::unique_ptr<IsolatedConfig> config_;
    TkRoot root_;
    std::unique_ptr<DoubaoConfigDialog> dialog_;
};

// With no configuration file, the credentials are empty and the first mode's first preset is
// selected, with that mode's two ids as the choices.
TEST_F(DoubaoDialogTest, FirstOpeningWithoutSettings) {
    open();
    EXPECT_EQ(field("doubao_app_id"), "");
    EXPECT_EQ(field("doubao_access_token"), "");
    EXPECT_EQ(field("doubao_service_mode"), "极速版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.bigasr.auc_turbo");
    EXPECT_EQ(resource_choices(),
              (std::vector<std::string>{"volc.bigasr.auc_turbo", "volc.seedasr.auc_turbo"}));
    EXPECT_EQ(tcl().call("wm", "title", dialog_->window()), "豆包配置（保存后自动隐藏密钥）");
    EXPECT_EQ(tcl().call("wm", "resizable", dialog_->window()), "0 0");
}

// Checks widget options and grid placement one by one. Each mismatch reports the widget path and
// option name.
TEST_F(DoubaoDialogTest, LayoutOfTheRows) {
    open();
    const std::string body = dialog_->window() + ".body";
    struct Option {
        std::string widget, option, value;
    };
    const std::vector<Option> options{
        {body, "-padding", "12"},
        {body + ".label0", "-text", "APP ID"},
        {body + ".label1", "-text", "Access Token（保存后隐藏）"},
        {body + ".label2", "-text", "服务版本"},
        {body + ".label3", "-text", "资源 ID"},
        {control(0), "-width", "40"},
        {control(1), "-width", "40"},
        {control(1), "-show", "*"},
        {control(2), "-width", "37"},
        {control(2), "-state", "readonly"},
        {control(3), "-width", "37"},
        {control(3), "-state", "normal"},
        {body + ".note", "-foreground", "#666"},
        {body + ".note", "-text",
         "说明：Sonorive 在“豆包语音识别”模式下，会先提取 16k 单声道 WAV，再按豆包返回的 "
         "utterances 时间轴切片。"},
        {dialog_->save_button(), "-text", "保存"},
        {dialog_->save_button(), "-width", "10"},
        {dialog_->cancel_button(), "-text", "取消"},
        {dialog_->cancel_button(), "-width", "10"},
    };
    for (const Option& o : options) {
        EXPECT_EQ(tcl().call(o.widget, "cget", o.option), o.value) << o.widget << " " << o.option;
    }
    EXPECT_EQ(tcl().call_list(control(2), "cget", "-values"),
              (std::vector<std::string>{"极速版", "标准版"}));
    const std::vector<std::string> label_grid = tcl().call_list("grid", "info", body + ".label1");
    const std::vector<std::string> note_grid = tcl().call_list("grid", "info", body + ".note");
    auto option_of = [](const std::vector<std::string>& info, const std::string& key) {
        for (size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] == key) {
                return info[i + 1];
            }
        }
        return std::string("<none>");
    };
    EXPECT_EQ(option_of(label_grid, "-sticky"), "e");
    EXPECT_EQ(option_of(label_grid, "-padx"), "6");
    EXPECT_EQ(option_of(label_grid, "-pady"), "6");
    EXPECT_EQ(option_of(note_grid, "-columnspan"), "2");
    EXPECT_EQ(option_of(note_grid, "-pady"), "6 10");
    EXPECT_EQ(option_of(tcl().call_list("grid", "info", body + ".buttons"), "-sticky"), "e");
}

// The stored token is never put into the entry. Both the variable and the entry text hold six
// asterisks, so the real token can't be read back from the widget.
TEST_F(DoubaoDialogTest, StoredTokenShowsAsMaskAndNeverEntersTheDialog) {
    store({{"doubao_app_id", " app-1 "}, {"doubao_access_token", "secret-token-1"}});
    open();
    EXPECT_EQ(field("doubao_app_id"), " app-1 ");
    EXPECT_EQ(field("doubao_access_token"), "******");
    EXPECT_EQ(tcl().call(control(1), "get"), "******");
    EXPECT_EQ(tcl().call(control(1), "cget", "-show"), "*");
}

// One token case: what is typed (or nothing) and which token the keyring must hold after saving.
struct TokenCase {
    const char* what;
    const char* typed;  // nullptr: field left alone
    const char* stored_after;
};

// Only a non-blank text other than the six-asterisk mask replaces the stored token, and it is
// stored trimmed. Example: "  new-token  " is stored as "new-token", while an untouched, emptied,
// masked or blank field keeps "old-token".
TEST_F(DoubaoDialogTest, TokenRules) {
    const std::vector<TokenCase> cases{
        {"untouched", nullptr, "old-token"},
        {"emptied", "", "old-token"},
        {"six asterisks typed", "******", "old-token"},
        {"blanks only", "   ", "old-token"},
        {"new token", "  new-token  ", "new-token"},
    };
    for (const TokenCase& c : cases) {
        // Restores the same file and token before every case, since the previous case's save may
        // have replaced them.
        store({{"doubao_app_id", "app"}, {"doubao_access_token", "old-token"}});
        open();
        if (c.typed != nullptr) {
            type_into(1, c.typed);
        }
        save();
        EXPECT_EQ(config_->store().read().value_or("<none>"), c.stored_after) << c.what;
        // Whatever the case, the token text must never appear in the configuration file.
        EXPECT_EQ(file_text().find(c.stored_after), std::string::npos) << c.what;
        EXPECT_FALSE(dialog_->is_open()) << c.what;
    }
}

TEST_F(DoubaoDialogTest, SaveWritesTrimmedValuesShowsTheBoxAndCloses) {
    store({{"split_mode", "静音检测"}, {"other", 5}});
    open();
    type_into(0, "  my app  ");
    type_into(1, "tok");
    // The file changes after the dialog opened; the save keeps what the file holds now.
    ConfigObject changed = load_cfg();
    changed["split_mode"] = "豆包语音识别";
    save_cfg(changed);
    save();

    ConfigObject saved = load_cfg();
    EXPECT_EQ(saved["doubao_app_id"], "my app");
    EXPECT_EQ(saved["doubao_access_token"], "tok");
    EXPECT_EQ(saved["doubao_service_mode"], "极速版");
    EXPECT_EQ(saved["doubao_resource_id"], "volc.bigasr.auc_turbo");
    EXPECT_EQ(saved["split_mode"], "豆包语音识别");
    // The unrelated integer key comes back as the same integer, not as text.
    EXPECT_EQ(saved["other"], 5);

    // Exactly one recorded info box confirms the save, and the dialog's window no longer exists
    // afterwards.
    auto boxes = test::recorded_boxes(tcl());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["-title"], "已保存");
    EXPECT_EQ(boxes[0]["-message"], "豆包配置已保存。");
    EXPECT_EQ(boxes[0]["-icon"], "info");
    EXPECT_FALSE(dialog_->is_open());
    EXPECT_EQ(tcl().call("winfo", "exists", dialog_->window()), "0");
}

// Picking a mode sets the resource id to that mode's first preset and swaps the offered list to
// that mode's presets.
TEST_F(DoubaoDialogTest, ModeChangesSwitchTheResourceChoices) {
    open();
    pick_mode("标准版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.bigasr.auc");
    EXPECT_EQ(resource_choices(),
              (std::vector<std::string>{"volc.bigasr.auc", "volc.seedasr.auc"}));
    pick_mode("极速版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.bigasr.auc_turbo");

    // A typed id survives until a mode is picked, even the one shown.
    type_into(3, "custom.resource");
    EXPECT_EQ(field("doubao_resource_id"), "custom.resource");
    pick_mode("极速版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.bigasr.auc_turbo");

    // A preset of the new mode stays.
    tcl().call(dialog_->resource_combo(), "current", 1);
    pick_mode("极速版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.seedasr.auc_turbo");
}

// On save the typed resource id is trimmed. An empty or blank id falls back to the default mode's
// first preset.
TEST_F(DoubaoDialogTest, ResourceIdRulesOnSave) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    const std::vector<Case> cases{
        {"  typed.by.hand  ", "typed.by.hand"},
        {"", "volc.bigasr.auc_turbo"},
        {"   ", "volc.bigasr.auc_turbo"},
    };
    // Cases share the file: each opens a new dialog over what the previous case saved.
    for (const Case& c : cases) {
        open();
        type_into(3, c.typed);
        save();
        EXPECT_EQ(load_cfg()["doubao_resource_id"], c.saved) << c.typed;
    }
}

// A stored 标准版 mode opens with that mode's preset list, and the stored id stays selected.
TEST_F(DoubaoDialogTest, StoredStandardModeOpensWithItsChoices) {
    store({{"doubao_service_mode", "标准版"}, {"doubao_resource_id", "volc.seedasr.auc"}});
    open();
    EXPECT_EQ(field("doubao_service_mode"), "标准版");
    EXPECT_EQ(field("doubao_resource_id"), "volc.seedasr.auc");
    EXPECT_EQ(resource_choices(),
              (std::vector<std::string>{"volc.bigasr.auc", "volc.seedasr.auc"}));
}

// Cancel, and destroying the window directly (standing for the title-bar close), must leave the
// file bytes, the token and the box record unchanged, even after edits to all three kinds of
// field.
TEST_F(DoubaoDialogTest, CancelAndCloseBoxWriteNothing) {
    store({{"doubao_app_id", "app"}, {"doubao_access_token", "kept"}});
    const std::string before = file_text();
    for (bool close_box : {false, true}) {
        open();
        type_into(0, "changed");
        type_into(1, "changed-token");
        pick_mode("标准版");
        if (close_box) {
            tcl().call("destroy", dialog_->window());
        } else {
            cancel();
        }
        EXPECT_FALSE(dialog_->is_open());
        EXPECT_EQ(file_text(), before);
        EXPECT_EQ(config_->store().read().value_or("<none>"), "kept");
        EXPECT_TRUE(test::recorded_boxes(tcl()).empty());
    }
}

// A store that refuses every write, as a locked or broken keyring does.
class RefusingStore : public CredentialStore {
  public:
    // Reads report no token; write and remove both throw, so whichever one a save uses fails.
    std::optional<std::string> read() override { return std::nullopt; }
    void write(std::string_view) override { throw Error("密钥库不可写"); }
    void remove() override { throw Error("密钥库不可写"); }
};

// A save that fails shows why in an error box and leaves the dialog open with what was typed, so
// that the user can mend the cause and save again.
TEST_F(DoubaoDialogTest, FailedSaveShowsWhyAndKeepsTheDialogOpen) {
    // One failure case: what fails, the token typed, and the start of the reason the error box
    // must show.
    struct Case {
        const char* what;
        std::string token;   // typed into the token field
        std::string reason;  // the start of the error's own text
    };
    const std::vector<Case> cases{
        // The real keyring takes the token; the file cannot be written (a folder in its place).
        {"file", "token", "无法"},
        // The keyring refuses the token, as a locked or broken one does.
        {"token", "token", "密钥库不可写"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        // Holds the store that set_token_credential_store replaced, so the isolated store can be
        // put back.
        std::shared_ptr<CredentialStore> previous;
        const std::string cfg_path = join_path(config_->dir(), CFG_FILE);
        // A directory at the configuration file's path makes writing the file fail while the
        // keyring still works.
        if (std::string(c.what) == "file") {
            std::filesystem::create_directory(to_path(cfg_path));
        }
        if (std::string(c.what) == "token") {
            previous = set_token_credential_store(std::make_shared<RefusingStore>());
        }
        // Counts the boxes first, because the recorder keeps every box from earlier cases in this
        // interpreter.
        const size_t boxes_before = test::recorded_boxes(tcl()).size();
        const std::string file_before = file_text();
        type_into(0, "app");
        type_into(1, c.token);
        save();
        // The store is restored before any check, so that the ASSERT below, which ends the test on
        // failure, can't leave the refusing store installed.
        if (previous) {
            set_token_credential_store(previous);
        }
        EXPECT_TRUE(dialog_->is_open());
        EXPECT_EQ(field("doubao_app_id"), "app");
        EXPECT_EQ(field("doubao_access_token"), c.token);
        const auto boxes = test::recorded_boxes(tcl());
        ASSERT_EQ(boxes.size(), boxes_before + 1);
        const auto& box = boxes.back();
        EXPECT_EQ(box.at("-title"), "错误");
        EXPECT_EQ(box.at("-icon"), "error");
        EXPECT_EQ(box.at("-parent"), dialog_->window());
        // Only the start of the message is compared, since the text after the reason is the
        // error's own wording.
        const std::string prefix = "保存豆包配置失败：" + c.reason;
        EXPECT_EQ(box.at("-message").substr(0, prefix.size()), prefix) << box.at("-message");
        if (std::string(c.what) == "file") {
            // The token reached the real keyring before the file failed.
            EXPECT_EQ(config_->store().read(), "token");
            EXPECT_NE(box.at("-message").find(CFG_FILE), std::string::npos) << box.at("-message");
            // Removing the blocking directory lets the retry below write the file.
            std::filesystem::remove(to_path(cfg_path));
        } else {
            EXPECT_EQ(config_->store().read(), std::nullopt);
            EXPECT_EQ(file_text(), file_before);
        }
        // Mended, the same dialog saves.
        type_into(1, "token");
        save();
        EXPECT_FALSE(dialog_->is_open());
        EXPECT_EQ(config_->store().read(), "token");
        // Clears the keyring entry so the next case starts with no stored token; the token case
        // expects nullopt.
        config_->store().remove();
    }
}

}  // namespace
}  // namespace sonorive
