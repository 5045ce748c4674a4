/*
 * Implements the queue and stop flag shared by the worker and its front ends, and the parsing of
 * whole-number setting texts. A MessageQueue either stores records under its mutex, waking one
 * waiting reader on each put, or, when built with a target, stamps each record with its file
 * position and passes it straight on without storing anything. read_whole_number checks the text's
 * shape by hand, then takes the whole part digit by digit when there is no exponent and through a
 * double when there is.
 */
#include "batch/messages.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace sonorive {

void MessageQueue::put(ProgressMessage message) {
    // A forwarding queue never touches its own mutex or deque; the target's put does the locking
    // and waking.
    if (target_ != nullptr) {
        message.file = file_;
        target_->put(std::move(message));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(message));
    }
    // Notifying after the lock is released lets the woken reader take the mutex at once.
    cv_.notify_one();
}

std::optional<ProgressMessage> MessageQueue::try_get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    ProgressMessage m = std::move(items_.front());
    items_.pop_front();
    return m;
}

std::optional<ProgressMessage> MessageQueue::get_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form rechecks after every wake-up, so a spurious wake never pops an empty
    // deque; false means the timeout passed with nothing queued.
    if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
        return std::nullopt;
    }
    ProgressMessage m = std::move(items_.front());
    items_.pop_front();
    return m;
}

void StopEvent::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting twice is the same as once, and clear undoes any number of sets.
    set_ = true;
}

void StopEvent::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool StopEvent::is_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

size_t skip_digits(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i])) {
        ++i;
    }
    return i;
}

// Exact for any number of digits: the value must fit, or there is no result.
std::optional<long long> whole_part(bool negative, std::string_view digits) {
    // Leading zeros are dropped while one digit remains, so "007" reads as 7 and "000" as 0.
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    unsigned long long magnitude = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // More digits than unsigned long long holds make from_chars report out of range, which gives
    // no result rather than a wrapped value.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (negative) {
        // The negative side reaches one further: "-9223372036854775808" gives the minimum long
        // long, which negating a positive long long cannot produce.
        if (magnitude > max + 1) {
            return std::nullopt;
        }
        return magnitude == max + 1 ? std::numeric_limits<long long>::min()
                                    : -static_cast<long long>(magnitude);
    }
    if (magnitude > max) {
        return std::nullopt;
    }
    return static_cast<long long>(magnitude);
}

}  // namespace

// Accepted: optional sign, then digits with an optional fraction (".5" and "5." included), then
// an optional exponent; white space around it is trimmed. Without an exponent the whole part is
// taken digit for digit, so long numbers are not rounded through a double.
std::optional<long long> read_whole_number(std::string_view text) {
    const std::string trimmed = trim_unicode(text);
    const std::string_view s = trimmed;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t int_begin = i;
    i = skip_digits(s, i);
    const size_t int_end = i;
    size_t frac_digits = 0;
    // The fraction's digits are only counted, never read, since the result is cut toward zero
    // anyway.
    if (i < s.size() && s[i] == '.') {
        const size_t frac_begin = ++i;
        i = skip_digits(s, i);
        frac_digits = i - frac_begin;
    }
    // A digit is needed on at least one side of the point: ".", "-" and "" give nothing.
    if (int_end == int_begin && frac_digits == 0) {
        return std::nullopt;
    }
    bool has_exponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        has_exponent = true;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        const size_t exp_begin = i;
        i = skip_digits(s, i);
        // An exponent marker must be followed by digits: "5e" and "5e+" give nothing.
        if (i == exp_begin) {
            return std::nullopt;
        }
    }
    // Anything left after the number, as in "12abc" or "1.2.3", rejects the whole text.
    if (i != s.size()) {
        return std::nullopt;
    }

    if (!has_exponent) {
        if (int_end == int_begin) {
            return 0;  // ".5", "-.9"
        }
        // Example: "-12.7" passes the digits "12" with negative set and gives -12, a cut toward
        // zero.
        return whole_part(negative, s.substr(int_begin, int_end - int_begin));
    }

    // from_chars takes no leading '+'.
    std::string_view body = s;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
    }
    double value = 0.0;
    // Example: "1.5e3" reads as 1500.0 and gives 1500; a value past the range of a double makes
    // from_chars fail.
    const auto res = std::from_chars(body.data(), body.data() + body.size(), value);
    if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    const double cut = std::trunc(value);
    // 2^63 is exactly representable; every double below it in magnitude fits.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself passes and converts exactly; anything at or above 2^63, or below -2^63, gives
    // nothing instead of overflowing the conversion.
    if (cut >= limit || cut < -limit) {
        return std::nullopt;
    }
    return static_cast<long long>(cut);
}

ProgressMessage progress_message(std::string status, std::optional<double> progress,
                                 ButtonState start, ButtonState stop) {
    // failed_files, tally and file stay at their empty defaults.
    return ProgressMessage{std::move(status), progress, start, stop};
}

}  // namespace sonorive
