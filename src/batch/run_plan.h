#pragma once

// A run over a list of files: which of them it handles, where each one's folder goes, and how many
// are handled at once. The window's run and a plain command-line run handle the whole list, one
// file after another; a command-line run may take one share of the list, handle several files at
// once, pass over files an earlier run finished, and hear of each file as it ends.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/branches.h"
#include "batch/file_outputs.h"
#include "batch/messages.h"
#include "batch/worker.h"

namespace sonorive {

struct RunPlan {
    std::vector<std::string> files;         // the whole list, in order
    std::vector<std::string> folder_names;  // each file's folder name, decided over the whole list
    std::vector<size_t> selected;           // the positions this run handles, in list order
    size_t jobs = 1;                        // files handled at once
    bool skip_done = false;                 // pass over files whose folder holds a finished split
};

// Each file's folder name: its base name, or base_2, base_3, ... when an earlier file of the list
// took it (letter case ignored, as on Windows).
std::vector<std::string> plan_folder_names(const std::vector<std::string>& files);

// Every file, one after another.
RunPlan whole_run_plan(std::vector<std::string> files);

enum class FileStatus { Done, Failed, Skipped, Stopped };

// How one file of a run ended.
struct FileEnd {
    size_t position = 0;  // in the whole list
    std::string source;
    std::string folder;  // the file's folder (path)
    FileStatus status = FileStatus::Done;
    size_t clips = 0;  // clips written (or found, when skipped)
    double seconds = 0.0;
    std::string message;  // the failure's reason
};

// Called as each file ends, on the thread that handled it (several at once with jobs > 1).
using FileEndSink = std::function<void(const FileEnd&)>;

// The run: messages as process_media_files sends them. With jobs > 1 the files' own messages
// carry their position (ProgressMessage::file), messages 1, 5 and 6 count the files ended so
// far, and failures are listed in list order.
RunOutcome process_run_plan(const WorkerBranches& branches, const RunPlan& plan,
                            const StopEvent& stop_event, MessageQueue& queue,
                            const SettingsSource& settings, const FileEndSink& on_end = {});

// The stop flag was seen before a clip.
struct Stopped {};

// One file from its settings to its description, in its folder, which exists; gives the number
// of clips. Throws Stopped, or an error that fails the file.
size_t split_one_file(const WorkerBranches& branches, const std::string& src,
                      const std::string& folder, FileOutputs& outputs, const StopEvent& stop_event,
                      MessageQueue& queue, const SettingsSource& settings);

}  // namespace sonorive
