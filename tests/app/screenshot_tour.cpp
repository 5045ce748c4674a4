// Opens the real window on the current display and takes five screenshots with ImageMagick's
// `import`: at start-up, during a run of two generated files, with the recognition settings
// dialog open, with the output options dialog open, and with the box that ends a run whose files
// failed for long reasons. Run by
// scripts/screenshots.sh inside the private test session.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/output_format_rows.h"
#include "common/error.h"
#include "common/paths.h"
#include "media/process.h"
#include "support/fixtures.h"
#include "ui/text_box.h"
#include "ui/tk_harness.h"
#include "ui/tk_root.h"

namespace {

using sonorive::AudioVideoSplitterGUI;

void shoot(sonorive::TclInterp& tcl, const std::string& path) {
    tcl.call("update");
    std::optional<std::string> import = sonorive::find_on_path("import");
    if (!import) {
        throw sonorive::Error("ImageMagick's import is not installed");
    }
    sonorive::run_process({*import, "-window", "root", path}, {}, {});
    std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    namespace test = sonorive::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot_tour OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string out = sonorive::absolute_path(argv[1]);
    std::filesystem::create_directories(sonorive::to_path(out));
    try {
        test::IsolatedConfig config("screenshot_tour");
        sonorive::decide_dnd_available();
        sonorive::TkRoot root = sonorive::_build_root();
        sonorive::use_clam_theme(*root.tcl);
        sonorive::TclInterp& tcl = *root.tcl;
        test::install_dialog_recorders(tcl);
        AudioVideoSplitterGUI window(root);
        shoot(tcl, sonorive::join_path(out, "1-start-up.png"));

        std::vector<std::string> files;
        for (const char* name : {"采访 第一段.wav", "podcast [part 2].wav"}) {
            std::string path = sonorive::join_path(config.dir(), name);
            std::vector<test::Piece> pieces;
            for (int i = 0; i < 12; ++i) {
                pieces.push_back(test::tone(0.7));
                pieces.push_back(test::silence(0.6));
            }
            test::make_audio(path, pieces);
            files.push_back(path);
        }
        test::drop_files(tcl, AudioVideoSplitterGUI::file_listbox, files);
        tcl.call(AudioVideoSplitterGUI::start_button, "invoke");
        test::pump_until(tcl, [&] {
            return tcl.get_var(AudioVideoSplitterGUI::status_var).rfind("保存片段", 0) == 0;
        });
        shoot(tcl, sonorive::join_path(out, "2-during-run.png"));
        test::pump_until(tcl, [&] {
            return tcl.call(AudioVideoSplitterGUI::start_button, "cget", "-state") == "normal";
        });

        tcl.call(AudioVideoSplitterGUI::doubao_button, "invoke");
        // Without a window manager the dialog would sit on the main window's corner.
        if (sonorive::DoubaoConfigDialog* dialog = window.doubao_dialog()) {
            tcl.call("wm", "geometry", dialog->window(), "+140+300");
        }
        tcl.call("update");
        shoot(tcl, sonorive::join_path(out, "3-settings-dialog.png"));
        if (sonorive::DoubaoConfigDialog* dialog = window.doubao_dialog()) {
            tcl.call(dialog->cancel_button(), "invoke");
        }

        // The output options: WAV with the lists, as chosen for a training set.
        using Rows = sonorive::OutputFormatRows;
        tcl.call(Rows::open_button, "invoke");
        tcl.call("wm", "geometry", Rows::dialog, "+140+300");
        tcl.call(Rows::format_combo, "set", Rows::WAV_TEXT);
        tcl.call(Rows::rate_combo, "set", "22050");
        for (const char* check : {Rows::mono_check, Rows::list_check, Rows::csv_check}) {
            tcl.call(check, "invoke");
        }
        shoot(tcl, sonorive::join_path(out, "5-output-options.png"));
        tcl.call(Rows::ok_button, "invoke");

        // The end of a run as the worker reports it, with the reasons users meet most.
        sonorive::ProgressMessage last;
        last.status = "处理完成";
        last.progress = 100.0;
        last.start_state = sonorive::ButtonState::Normal;
        last.stop_state = sonorive::ButtonState::Disabled;
        last.tally = sonorive::RunTally{4, 1};
        last.failed_files = {
            {"", "会议录音 2024-03-18.mp3",
             "豆包语音识别失败 HTTP 401：{\"header\":{\"code\":45000010,\"message\":\"Invalid "
             "X-Api-Key or X-Api-Access-Key\"}}"},
            {"", "采访 第二段.wav",
             "网络请求失败：Failed to connect to openspeech.bytedance.com port 443 after 2013 ms: "
             "Couldn't connect to server"},
            {"", "空文件.mp3", "ffprobe 返回非零"},
        };
        window.queue().put(last);
        test::pump_until(
            tcl, [&] { return tcl.call("winfo", "exists", sonorive::TextBox::window) == "1"; });
        tcl.call("after", 300);
        shoot(tcl, sonorive::join_path(out, "4-failure-box.png"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
