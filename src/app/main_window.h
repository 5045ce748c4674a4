#pragma once

// The main window: file list, output folder, split parameters with presets, status and the
// start and stop buttons. It shares the message queue, the stop flag and a copy of its settings
// with the batch worker, which runs on a background thread of its own.
//
// Thread safety: everything runs on the window's thread, except current_settings, which any
// thread may call.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/failure_box.h"
#include "app/message_log.h"
#include "asr/config.h"
#include "batch/messages.h"
#include "ui/doubao_config_dialog.h"
#include "ui/native_drop.h"
#include "ui/tcl_call.h"
#include "ui/tk_root.h"

namespace sonorive {

// One entry of the preset box: a name and minimum silence (ms), threshold (dB) and kept silence
// (ms), or no numbers for "自定义".
struct PresetChoice {
    std::string name;
    std::optional<std::array<int, 3>> values;
};

class AudioVideoSplitterGUI {
  public:
    // Widgets and toolkit variables that handlers and tests reach by name.
    static constexpr const char* file_listbox = ".main.files.list";
    static constexpr const char* output_entry = ".main.output.entry";
    static constexpr const char* split_mode_combo = ".main.params.mode";
    static constexpr const char* preset_combo = ".main.params.preset";
    static constexpr const char* doubao_button = ".main.params.doubao";
    static constexpr const char* progress_bar = ".main.status.bar";
    static constexpr const char* status_label = ".main.status.text";
    static constexpr const char* start_button = ".main.run.start";
    static constexpr const char* stop_button = ".main.run.stop";
    static constexpr const char* single_file_button = ".main.files.buttons.single";
    static constexpr const char* multiple_files_button = ".main.files.buttons.multiple";
    static constexpr const char* clear_button = ".main.files.buttons.clear";
    static constexpr const char* browse_button = ".main.output.browse";

    static constexpr const char* output_path_var = "output_path_var";
    static constexpr const char* min_silence_len = "min_silence_len";
    static constexpr const char* silence_thresh = "silence_thresh";
    static constexpr const char* keep_silence = "keep_silence";
    static constexpr const char* include_video = "include_video";
    static constexpr const char* split_by_speaker = "split_by_speaker";
    static constexpr const char* split_mode = "split_mode";
    static constexpr const char* preset_var = "preset_var";
    static constexpr const char* status_var = "status_var";
    static constexpr const char* progress_var = "progress_var";

    // "自定义", then the named presets.
    static const std::vector<PresetChoice>& presets();

    // Builds the window on `root`; the root must outlive the window.
    explicit AudioVideoSplitterGUI(TkRoot& root);
    ~AudioVideoSplitterGUI();
    AudioVideoSplitterGUI(const AudioVideoSplitterGUI&) = delete;
    AudioVideoSplitterGUI& operator=(const AudioVideoSplitterGUI&) = delete;

    void create_widgets();

    // File intake and output folder.
    void clear_files();
    // Returns the drop action reported back to the drag source.
    std::string on_drop_files(const std::string& payload);
    // The paths of one drop, already apart (the platform's own drop target).
    void take_dropped_paths(const std::vector<std::string>& paths);
    void select_single_file();
    void select_multiple_files();
    void update_file_listbox();
    void select_output_dir();

    void open_doubao_config();

    // Run control.
    bool _validate_doubao_ready();
    // The parameters read by the worker's rule before anything starts; a bad one is shown in an
    // error box and the run does not start.
    bool _check_run_settings();
    void start_processing();
    void stop_processing();
    void process_queue();

    // A copy of the values the worker reads; safe from any thread.
    SettingsSnapshot current_settings() const;

    const std::vector<std::string>& media_files() const { return media_files_; }
    const std::string& output_dir() const { return output_dir_; }
    bool output_dir_user_set() const { return output_dir_user_set_; }
    MessageQueue& queue() { return shared_->queue; }
    StopEvent& stop_event() { return shared_->stop_event; }
    const std::optional<std::thread::id>& processing_thread() const { return processing_thread_; }
    // Whether the file list takes drops.
    bool drop_support() const { return drop_support_; }
    // The dialog opened last, while it is open.
    DoubaoConfigDialog* doubao_dialog();

  private:
    // What the worker thread shares with the window; it stays alive while either uses it.
    struct Shared {
        MessageQueue queue;
        StopEvent stop_event;
        mutable std::mutex lock;
        SettingsSnapshot settings;
    };

    void _on_preset_change();
    void _mark_custom();
    void new_selection(std::vector<std::string> files);
    void set_output_dir(const std::string& dir);
    void refresh_settings();
    void register_drop_target();
    void show_error(const std::string& title, const std::string& message);
    void show_box(const char* icon, const std::string& title, const std::string& message);
    void show_failure_box(const std::vector<FailedFile>& failed,
                          const std::optional<RunTally>& tally);
    void apply(const ProgressMessage& message);
    void command(const char* name, void (AudioVideoSplitterGUI::*method)());

    TkRoot& root_;
    TclInterp& tcl_;
    std::optional<std::thread::id> processing_thread_;
    std::shared_ptr<Shared> shared_;
    ConfigObject cfg_;
    std::vector<std::string> media_files_;
    std::string output_dir_;
    bool output_dir_user_set_ = false;
    bool drop_support_ = false;
    bool writing_preset_ = false;
    std::vector<std::string> commands_;
    std::vector<TclInterp::TraceId> traces_;
    std::optional<TclInterp::TimerId> poll_timer_;
    std::vector<std::unique_ptr<DoubaoConfigDialog>> dialogs_;
    std::unique_ptr<NativeDropRegistration> native_drop_;
    MessageLog log_;
};

// The file list's first row when drops are not supported, naming the package to install.
std::string _dnd_hint_row();

}  // namespace sonorive
