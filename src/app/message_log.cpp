/*
 * Writes a timestamped line to the file named by the environment variable for each worker message
 * and message box the window reports. Without that file, every call returns at once.
 */
#include "app/message_log.h"

#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

const char* const MESSAGE_LOG_VARIABLE = "SONORIVE_MESSAGE_LOG";

const char* tk_state_name(ButtonState state) {
    // Any state other than Normal is recorded and set as "disabled".
    return state == ButtonState::Normal ? "normal" : "disabled";
}

MessageLog::MessageLog() {
    const std::optional<std::string> path = get_env(MESSAGE_LOG_VARIABLE);
    // An unset or empty variable leaves out_ closed, so line, message and box all write nothing.
    if (path && !path->empty()) {
        out_.open(to_path(*path), std::ios::binary | std::ios::app);
    }
}

void MessageLog::line(const std::string& text) {
    if (!out_.is_open()) {
        return;
    }
    // Seconds elapsed since the object was made, printed with three decimals.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // One record per line, whatever the texts hold.
    std::string flat;
    for (char c : text) {
        flat += (c == '\n' || c == '\r') ? ' ' : c;
    }
    out_ << "[" << format_fixed(seconds, 3) << "] " << flat << "\n";
    // Flushed after each line so that what was logged is on disk even if the program ends
    // abruptly.
    out_.flush();
}

void MessageLog::message(const ProgressMessage& m) {
    if (!out_.is_open()) {
        return;
    }
    // Only the fields the message carries are named, followed by one further line per failed file.
    std::string text = "message";
    if (m.status) {
        text += " status=" + *m.status;
    }
    if (m.progress) {
        text += " progress=" + format_fixed(*m.progress, 1);
    }
    if (m.start_state) {
        text += std::string(" start=") + tk_state_name(*m.start_state);
    }
    if (m.stop_state) {
        text += std::string(" stop=") + tk_state_name(*m.stop_state);
    }
    line(text);
    for (const FailedFile& f : m.failed_files) {
        line("failed " + f.path + " - " + f.message);
    }
}

void MessageLog::box(const std::string& title, const std::string& text) {
    line("box " + title + ": " + text);
}

}  // namespace sonorive
