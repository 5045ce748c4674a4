/*
 * Delivers test drops on X11 through tkdnd's XDND receiving handlers without a real drag.
 * drop_files builds a text/uri-list of percent-encoded file URIs and serves it from this
 * application's own XdndSelection. drop_payload swaps in a data getter that returns the given text
 * as is. DROP_SCRIPT is evaluated on each call, so its procedures exist in whichever interpreter
 * is passed.
 */
#include <string>
#include <vector>

#include "ui/tk_harness.h"

namespace sonorive::test {

namespace {

// The handlers run in order enter, position, drop, leave, as in a real drop. The selection handler
// serves the list in slices of max_chars starting at offset. drop_payload puts the original
// _GetDroppedData back in finally, so a failing drop leaves tkdnd unchanged.
const char* const DROP_SCRIPT = R"tcl(
# The drag source is a window of this application, so tkdnd takes the data through Tk's own
# selection handling; the rest is tkdnd's receiving side as an XDND drop runs it.
proc ::test_selection_handler {offset max_chars} {
    return [string range $::test_uri_list $offset [expr {$offset + $max_chars - 1}]]
}
proc ::test_drop_uri_list {target uri_list} {
    set ::test_uri_list $uri_list
    selection handle -selection XdndSelection -type text/uri-list $target ::test_selection_handler
    selection own -selection XdndSelection $target
    set source [winfo id $target]
    ::tkdnd::xdnd::_HandleXdndEnter $target $source {text/uri-list}
    ::tkdnd::xdnd::_HandleXdndPosition $target 10 10 $source
    set action [::tkdnd::xdnd::_HandleXdndDrop 0]
    ::tkdnd::xdnd::_HandleXdndLeave
    return $action
}
proc ::test_drop_payload {target payload} {
    rename ::tkdnd::xdnd::_GetDroppedData ::test_saved_get_dropped_data
    proc ::tkdnd::xdnd::_GetDroppedData {time} [list return $payload]
    try {
        return [::test_drop_uri_list $target {}]
    } finally {
        rename ::tkdnd::xdnd::_GetDroppedData {}
        rename ::test_saved_get_dropped_data ::tkdnd::xdnd::_GetDroppedData
    }
}
)tcl";

// "file://" + the percent-encoded path.
std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

}  // namespace

bool raw_payload_drops() {
    return true;
}

void drop_files(TclInterp& tcl, const std::string& target, const std::vector<std::string>& paths) {
    std::string uri_list;
    for (const std::string& path : paths) {
        // Each URI ends with CRLF, the line end of text/uri-list, so a path containing a newline
        // stays inside one encoded line.
        uri_list += file_uri(path) + "\r\n";
    }
    tcl.call("eval", DROP_SCRIPT);
    // The uri list is passed as a single word, so spaces or braces in it never reach a script.
    tcl.call("::test_drop_uri_list", target, uri_list);
}

void drop_payload(TclInterp& tcl, const std::string& target, const std::string& payload) {
    tcl.call("eval", DROP_SCRIPT);
    tcl.call("::test_drop_payload", target, payload);
}

}  // namespace sonorive::test
