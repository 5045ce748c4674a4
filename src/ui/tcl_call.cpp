/*
 * Wraps a Tcl interpreter for C++. Argument words become Tcl objects, results come back as UTF-8
 * strings, and C++ callables become Tcl commands, variable write traces and timers. Each text
 * crossing the boundary goes through Tcl's utf-8 encoding in both directions. A command owns a
 * heap copy of its callable, which Tcl frees when the command is deleted. Traces and timers live
 * in the interpreter's maps under ids from one shared counter, and Tcl holds raw pointers into
 * them. Each is therefore unregistered before its entry is erased, and all are undone before the
 * interpreter is deleted. Exceptions never unwind into Tcl.
 */
#include "ui/tcl_call.h"

#include <tcl.h>
#include <tk.h>

#include <exception>
#include <mutex>
#include <utility>

#include "common/error.h"

namespace sonorive {

namespace {

// Tcl keeps text in its own modified UTF-8 (NUL as two bytes, characters beyond the BMP as
// surrogate pairs); converting through its "utf-8" encoding gives and takes real UTF-8.
Tcl_Encoding utf8_encoding() {
    // Looked up once per process; the static's initialisation runs only once even across threads.
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

Tcl_Obj* new_text_obj(std::string_view text) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

std::string obj_text(Tcl_Obj* obj) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, &ds);
    std::string text(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return text;
}

// Text, integer and double become single objects; any other value is a list whose items are all
// text.
Tcl_Obj* new_word_obj(const TclWord& word) {
    const TclWord::Value& value = word.value();
    if (const auto* text = std::get_if<std::string>(&value)) {
        return new_text_obj(*text);
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(*number));
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return Tcl_NewDoubleObj(*real);
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& item : std::get<std::vector<std::string>>(value)) {
        Tcl_ListObjAppendElement(nullptr, list, new_text_obj(item));
    }
    return list;
}

// Holds a reference for the lifetime of the guard.
class ObjRef {
  public:
    // A new Tcl object starts with no references; holding one keeps it alive through the call, and
    // releasing it frees the object.
    explicit ObjRef(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
    ~ObjRef() { Tcl_DecrRefCount(obj_); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
    Tcl_Obj* get() const { return obj_; }

  private:
    Tcl_Obj* obj_;
};

std::string result_text(Tcl_Interp* interp) {
    return obj_text(Tcl_GetObjResult(interp));
}

// The message becomes the interpreter result, and Tcl_BackgroundException hands it to the
// background error handler, since a trace or timer has no caller to return an error to.
void report_in_background(Tcl_Interp* interp, const char* what) {
    Tcl_SetObjResult(interp, new_text_obj(what));
    Tcl_BackgroundException(interp, TCL_ERROR);
}

// objv[0] is the command's own name and is left out of the arguments. A thrown exception becomes
// TCL_ERROR with its message as the result.
int run_command(void* client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* fn = static_cast<TclCommandFn*>(client_data);
    try {
        TclArgs args;
        args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
        for (int i = 1; i < objc; ++i) {
            args.push_back(obj_text(objv[i]));
        }
        Tcl_SetObjResult(interp, new_text_obj((*fn)(args)));
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, new_text_obj(e.what()));
    } catch (...) {
        Tcl_SetObjResult(interp, new_text_obj("unknown failure"));
    }
    return TCL_ERROR;
}

// Called by Tcl when the command is deleted or the interpreter goes away; frees the callable that
// create_command allocated.
void delete_command_fn(void* client_data) {
    delete static_cast<TclCommandFn*>(client_data);
}

}  // namespace

struct TclInterp::Trace {
    std::string name;
    std::string element;
    std::function<void()> fn;
};

struct TclInterp::Timer {
    TclInterp* owner = nullptr;
    TimerId id = 0;
    Tcl_TimerToken token = nullptr;
    std::function<void()> fn;
};

void init_tcl_library(const char* argv0) {
    static std::once_flag once;
    // Tcl_FindExecutable must run before any interpreter exists and only once per process.
    std::call_once(once, [argv0] { Tcl_FindExecutable(argv0); });
}

TclInterp::TclInterp() {
    init_tcl_library();
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK) {
        // The message is read before the interpreter it lives in is deleted.
        std::string message = result_text(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error("无法初始化 Tcl：" + message);
    }
}

// Timers are deleted and traces removed first, so no Tcl callback is left holding a pointer to a
// freed Timer or Trace.
TclInterp::~TclInterp() {
    for (auto& [id, timer] : timers_) {
        Tcl_DeleteTimerHandler(timer->token);
    }
    timers_.clear();
    for (auto& [id, trace] : traces_) {
        Tcl_UntraceVar2(interp_, trace->name.c_str(),
                        trace->element.empty() ? nullptr : trace->element.c_str(),
                        TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, &TclInterp::on_trace, trace.get());
    }
    traces_.clear();
    Tcl_DeleteInterp(interp_);
}

void TclInterp::init_tk() {
    if (Tk_Init(interp_) != TCL_OK) {
        throw Error("无法打开窗口：" + result_text(interp_));
    }
}

std::string TclInterp::call_words(const std::vector<TclWord>& words) {
    std::vector<std::unique_ptr<ObjRef>> refs;
    std::vector<Tcl_Obj*> objv;
    refs.reserve(words.size());
    objv.reserve(words.size());
    for (const TclWord& word : words) {
        refs.push_back(std::make_unique<ObjRef>(new_word_obj(word)));
        objv.push_back(refs.back()->get());
    }
    // refs keep every word alive until evaluation ends; TCL_EVAL_GLOBAL runs the command at global
    // level, as the global variables expect.
    int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    std::string result = result_text(interp_);
    if (code != TCL_OK) {
        throw Error(result);
    }
    return result;
}

void TclInterp::set_var(const std::string& name, const TclWord& value) {
    ObjRef obj(new_word_obj(value));
    // TCL_LEAVE_ERR_MSG puts the failure message into the result that is thrown.
    if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, obj.get(),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        throw Error(result_text(interp_));
    }
}

void TclInterp::set_element(const std::string& array, const std::string& element,
                            const TclWord& value) {
    ObjRef obj(new_word_obj(value));
    if (Tcl_SetVar2Ex(interp_, array.c_str(), element.c_str(), obj.get(),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        throw Error(result_text(interp_));
    }
}

std::string TclInterp::get_var(const std::string& name) const {
    Tcl_Obj* obj =
        Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (obj == nullptr) {
        throw Error(result_text(interp_));
    }
    return obj_text(obj);
}

std::string TclInterp::get_element(const std::string& array, const std::string& element) const {
    Tcl_Obj* obj =
        Tcl_GetVar2Ex(interp_, array.c_str(), element.c_str(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (obj == nullptr) {
        throw Error(result_text(interp_));
    }
    return obj_text(obj);
}

bool TclInterp::get_bool_var(const std::string& name) const {
    Tcl_Obj* obj =
        Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    int value = 0;
    if (obj == nullptr || Tcl_GetBooleanFromObj(interp_, obj, &value) != TCL_OK) {
        throw Error(result_text(interp_));
    }
    return value != 0;
}

double TclInterp::get_double_var(const std::string& name) const {
    Tcl_Obj* obj =
        Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    double value = 0.0;
    if (obj == nullptr || Tcl_GetDoubleFromObj(interp_, obj, &value) != TCL_OK) {
        throw Error(result_text(interp_));
    }
    return value;
}

std::vector<std::string> TclInterp::split_list(const std::string& list) const {
    ObjRef obj(new_text_obj(list));
    int count = 0;
    Tcl_Obj** items = nullptr;
    // Parsing follows Tcl's list rules, so text such as an unmatched brace throws.
    if (Tcl_ListObjGetElements(interp_, obj.get(), &count, &items) != TCL_OK) {
        throw Error(result_text(interp_));
    }
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        result.push_back(obj_text(items[i]));
    }
    return result;
}

std::string TclInterp::join_list(const std::vector<std::string>& items) const {
    // The items are quoted as Tcl list elements, so split_list on the result gives them back
    // unchanged.
    ObjRef obj(new_word_obj(TclWord(items)));
    return obj_text(obj.get());
}

void TclInterp::create_command(const std::string& name, TclCommandFn fn) {
    Tcl_CreateObjCommand(interp_, name.c_str(), &run_command, new TclCommandFn(std::move(fn)),
                         &delete_command_fn);
}

void TclInterp::create_command(const std::string& name, std::function<void(const TclArgs&)> fn) {
    // The adapter gives the command an empty result.
    create_command(name, TclCommandFn([fn = std::move(fn)](const TclArgs& args) {
                       fn(args);
                       return std::string();
                   }));
}

void TclInterp::delete_command(const std::string& name) {
    Tcl_DeleteCommand(interp_, name.c_str());
}

TclInterp::TraceId TclInterp::trace_writes(const std::string& name, const std::string& element,
                                           std::function<void()> fn) {
    auto trace = std::make_unique<Trace>(Trace{name, element, std::move(fn)});
    // An empty element traces the whole variable. If registration fails, the Trace is freed and no
    // id is used.
    if (Tcl_TraceVar2(interp_, name.c_str(), element.empty() ? nullptr : element.c_str(),
                      TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, &TclInterp::on_trace,
                      trace.get()) != TCL_OK) {
        throw Error(result_text(interp_));
    }
    TraceId id = next_id_++;
    traces_.emplace(id, std::move(trace));
    return id;
}

void TclInterp::remove_trace(TraceId id) {
    auto it = traces_.find(id);
    // An unknown id is ignored, so removing a trace twice does nothing.
    if (it == traces_.end()) {
        return;
    }
    Trace* trace = it->second.get();
    // Untracing needs the same name, element, flags, procedure and client data that were
    // registered.
    Tcl_UntraceVar2(interp_, trace->name.c_str(),
                    trace->element.empty() ? nullptr : trace->element.c_str(),
                    TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, &TclInterp::on_trace, trace);
    traces_.erase(it);
}

char* TclInterp::on_trace(void* client_data, Tcl_Interp* interp, const char*, const char*,
                          int flags) {
    // During interpreter deletion the handler is skipped.
    if ((flags & TCL_INTERP_DESTROYED) != 0) {
        return nullptr;
    }
    auto* trace = static_cast<Trace*>(client_data);
    try {
        trace->fn();
    } catch (const std::exception& e) {
        report_in_background(interp, e.what());
    } catch (...) {
        report_in_background(interp, "unknown failure");
    }
    return nullptr;
}

TclInterp::TimerId TclInterp::schedule(int milliseconds, std::function<void()> fn) {
    TimerId id = next_id_++;
    auto timer = std::make_unique<Timer>();
    timer->owner = this;
    timer->id = id;
    timer->fn = std::move(fn);
    // The timer fires once, after the given milliseconds, from the event loop.
    timer->token = Tcl_CreateTimerHandler(milliseconds, &TclInterp::on_timer, timer.get());
    timers_.emplace(id, std::move(timer));
    return id;
}

void TclInterp::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    Tcl_DeleteTimerHandler(it->second->token);
    timers_.erase(it);
}

void TclInterp::on_timer(void* client_data) {
    auto* timer = static_cast<Timer*>(client_data);
    TclInterp* owner = timer->owner;
    // The callable is moved out and the entry erased before it runs, which frees the Timer; only
    // owner and fn are used afterwards. The callback may therefore schedule or cancel freely, and
    // cancelling its own id does nothing.
    std::function<void()> fn = std::move(timer->fn);
    owner->timers_.erase(timer->id);
    try {
        fn();
    } catch (const std::exception& e) {
        report_in_background(owner->interp_, e.what());
    } catch (...) {
        report_in_background(owner->interp_, "unknown failure");
    }
}

void TclInterp::pump_events() {
    // Handles every pending event without waiting, and returns once none is left.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
}

}  // namespace sonorive
