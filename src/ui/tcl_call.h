#pragma once

// A thin layer over one Tcl interpreter for the window code. Every value goes to Tcl as a word
// of its own (Tcl_EvalObjv), never pasted into a script, so file names and other outside text
// cannot turn into Tcl code. Text crosses the boundary as real UTF-8 in both directions.
//
// Thread safety: an interpreter belongs to the thread that created it; only that thread may use
// this object.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct Tcl_Interp;

namespace sonorive {

// One word of a Tcl command: a text, a number, or a list (which Tcl receives as a proper list).
class TclWord {
  public:
    TclWord(const char* text) : value_(std::string(text)) {}
    TclWord(std::string_view text) : value_(std::string(text)) {}
    TclWord(const std::string& text) : value_(text) {}
    TclWord(int number) : value_(static_cast<long long>(number)) {}
    TclWord(long long number) : value_(number) {}
    TclWord(double number) : value_(number) {}
    TclWord(const std::vector<std::string>& list) : value_(list) {}

    using Value = std::variant<std::string, long long, double, std::vector<std::string>>;
    const Value& value() const { return value_; }

  private:
    Value value_;
};

// The arguments of a registered command, without the command's own name.
using TclArgs = std::vector<std::string>;
// A registered command's body; its return value becomes the command's result.
using TclCommandFn = std::function<std::string(const TclArgs& args)>;

class TclInterp {
  public:
    // Creates an interpreter with Tcl's own start-up script run. Throws Error when that fails.
    TclInterp();
    ~TclInterp();
    TclInterp(const TclInterp&) = delete;
    TclInterp& operator=(const TclInterp&) = delete;

    // Loads Tk into this interpreter (the root window "."). Throws Error (no display, ...).
    void init_tk();

    // Runs one command, each argument a separate word; returns its result. Throws Error with
    // Tcl's message when the command fails.
    template <class... Words>
    std::string call(const Words&... words) {
        return call_words({TclWord(words)...});
    }
    std::string call_words(const std::vector<TclWord>& words);
    // The same, splitting the result as a Tcl list.
    template <class... Words>
    std::vector<std::string> call_list(const Words&... words) {
        return split_list(call_words({TclWord(words)...}));
    }
    // Runs the command and reports whether it succeeded; failures are swallowed.
    template <class... Words>
    bool try_call(const Words&... words) {
        try {
            call_words({TclWord(words)...});
            return true;
        } catch (...) {
            return false;
        }
    }

    // Global variables (and array elements when `element` is given).
    void set_var(const std::string& name, const TclWord& value);
    void set_element(const std::string& array, const std::string& element, const TclWord& value);
    std::string get_var(const std::string& name) const;
    std::string get_element(const std::string& array, const std::string& element) const;
    bool get_bool_var(const std::string& name) const;
    double get_double_var(const std::string& name) const;

    // Splits / joins Tcl lists.
    std::vector<std::string> split_list(const std::string& list) const;
    std::string join_list(const std::vector<std::string>& items) const;

    // Registers a command; replaces one of the same name. The function lives as long as the
    // command does.
    void create_command(const std::string& name, TclCommandFn fn);
    // The same for a handler with no result.
    void create_command(const std::string& name, std::function<void(const TclArgs&)> fn);
    void delete_command(const std::string& name);

    // Runs `fn` after each write of the global variable (or array element). Returns an id for
    // remove_trace.
    using TraceId = std::uint64_t;
    TraceId trace_writes(const std::string& name, const std::string& element,
                         std::function<void()> fn);
    void remove_trace(TraceId id);

    // Runs `fn` once, `milliseconds` from now, on this thread's event loop. Pending timers are
    // cancelled when this object goes away.
    using TimerId = std::uint64_t;
    TimerId schedule(int milliseconds, std::function<void()> fn);
    void cancel(TimerId id);

    // Processes every pending event without waiting.
    void pump_events();

  private:
    struct Trace;
    struct Timer;
    static char* on_trace(void* client_data, Tcl_Interp* interp, const char* name1,
                          const char* name2, int flags);
    static void on_timer(void* client_data);

    Tcl_Interp* interp_ = nullptr;
    std::map<TraceId, std::unique_ptr<Trace>> traces_;
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
    std::uint64_t next_id_ = 1;
};

// Tcl's library set-up for this process (encodings, executable name); runs once, later calls do
// nothing. TclInterp's constructor calls it with no name.
void init_tcl_library(const char* argv0 = nullptr);

}  // namespace sonorive
