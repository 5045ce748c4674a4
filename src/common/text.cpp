/*
 * Holds the program's text helpers, most of them resting on next_code_point, the strict UTF-8
 * decoder shared by validation, lossy decoding, trimming, counting and UTF-16 conversion. Each
 * caller treats a decoding failure its own way: lossy decoding replaces a maximal ill-formed part,
 * while trimming, counting and UTF-16 conversion step over a single byte. The rest are
 * locale-independent number parsing and formatting, Base64 and line splitting.
 */
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace sonorive {

bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        i += 1;
        return true;
    }
    int len = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong two-byte forms and F5 to FF would exceed U+10FFFF, so
    // they fail as lead bytes, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size()) {
        return false;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and fails; surrogates D800
    // to DFFF are not characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    i += len;
    return true;
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_space(char32_t c) {
    // Besides the usual blanks this counts the control codes 0x1C to 0x1F, NEL and the no-break
    // spaces as white space.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    char32_t cp = 0;
    while (i < bytes.size()) {
        if (!next_code_point(bytes, i, cp)) {
            return false;
        }
    }
    return true;
}

namespace {

// Length of the ill-formed part at byte `i`: the longest prefix that could still begin a valid
// sequence, at least one byte.
size_t ill_formed_length(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // The first continuation byte has a narrower range after some leads: E0 needs A0 to BF (no
        // overlong form), ED 80 to 9F (no surrogate), F0 90 to BF, F4 80 to 8F; later bytes may be
        // any of 80 to BF.
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    // Example: E2 82 and then the end gives 2, one replacement for both bytes, while E0 80 gives
    // 1, since 80 cannot follow E0, and the 80 is then its own ill-formed part.
    size_t n = 1;
    for (int k = 1; k < len && i + n < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + n]);
        if (b < lo || b > hi) {
            break;
        }
        ++n;
        lo = 0x80;
        hi = 0xBF;
    }
    return n;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t at = i;
        char32_t cp = 0;
        if (next_code_point(bytes, i, cp)) {
            out.append(bytes.substr(at, i - at));
        } else {
            out += "\xEF\xBF\xBD";
            i = at + ill_formed_length(bytes, at);
        }
    }
    return out;
}

std::string first_code_points(std::string_view text, size_t count) {
    size_t i = 0;
    // With count 1, the text "éa" keeps its first two bytes, the whole of é.
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        char32_t cp = 0;
        if (!next_code_point(text, i, cp)) {
            ++i;  // a stray byte counts as one character
        }
    }
    return std::string(text.substr(0, i));
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // Bytes below 0x80 stay one byte and the rest become two, so twice the input size always
    // suffices.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        append_utf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string safe_decode(std::string_view bytes) {
    // The order matters: valid UTF-8, pure ASCII included, is kept as it is before GBK is tried,
    // and Latin-1 comes last because it accepts every byte string.
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    if (auto gbk = gbk_to_utf8(bytes)) {
        return *gbk;
    }
    return latin1_to_utf8(bytes);
}

std::string trim_unicode(std::string_view text) {
    // Collect code point boundaries; invalid bytes count as non-space.
    size_t begin = 0;
    size_t end = text.size();
    size_t i = 0;
    bool seen_non_space = false;
    while (i < text.size()) {
        const size_t at = i;
        char32_t cp = 0;
        if (!next_code_point(text, i, cp)) {
            i = at + 1;
            cp = 0xFFFD;
        }
        // begin follows each leading space and end marks the byte after the latest non-space; an
        // invalid byte counts as U+FFFD, not a space, so it is kept. Example: U+3000 followed by
        // "ab " gives begin 3 and end 5, so "ab".
        if (is_unicode_space(cp)) {
            if (!seen_non_space) {
                begin = i;
            }
        } else {
            seen_non_space = true;
            end = i;
        }
    }
    if (!seen_non_space) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

std::string trim_ascii(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_ascii_space(text[b])) {
        ++b;
    }
    while (e > b && is_ascii_space(text[e - 1])) {
        --e;
    }
    return std::string(text.substr(b, e - b));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::optional<double> parse_double_exact(std::string_view text) {
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // A parse failure, such as empty text or a value out of range, gives nothing, and so do
    // characters left after the number, as in "1.5x".
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<int64_t> parse_int64_exact(std::string_view text) {
    int64_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::string format_fixed(double value, int decimals) {
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // This fails only when the text does not fit the buffer, as with a very large count of
    // decimals; "0" is then returned.
    if (res.ec != std::errc()) {
        return "0";
    }
    std::string out(buf, res.ptr);
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) {
        out.erase(0, 1);  // "-0.000" reads as zero; write it as one
    }
    return out;
}

std::string format_shortest_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest scientific form that reads back exactly:
    // 12.5 gives 1.25e+01, hence digits "125" and exp 1.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const size_t epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    const int decpt = exp + 1;
    const int n = static_cast<int>(digits.size());
    std::string out;
    // decpt counts the digits before the point: 12.5 has decpt 2 and becomes "12.5"; 1e15 has
    // decpt 16 and becomes 1, fifteen zeros and ".0"; 2.5e-06 has decpt -5 and takes the exponent
    // form.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // 0.0001 has decpt -3, so three zeros follow the point.
            out = "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
        } else if (decpt < n) {
            out = digits.substr(0, decpt) + "." + digits.substr(decpt);
        } else {
            out = digits + std::string(static_cast<size_t>(decpt - n), '0') + ".0";
        }
    } else {
        out = digits.substr(0, 1);
        if (n > 1) {
            out += "." + digits.substr(1);
        }
        const int e = decpt - 1;
        out += e < 0 ? "e-" : "e+";
        const int ae = e < 0 ? -e : e;
        // The exponent keeps at least two digits, as in e-06.
        if (ae < 10) {
            out += "0";
        }
        out += std::to_string(ae);
    }
    return sign + out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A tail of one byte gives two characters and "==", a tail of two bytes three characters
        // and "=": "M" becomes "TQ==".
        const uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string_view> split_lines_any(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(text.substr(start, i - start));
            // CR LF counts as one break; a final break adds no empty line, while empty lines
            // between breaks are kept: a\r\n\nb\n gives "a", "" and "b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
        ++i;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t at = i;
        char32_t cp = 0;
        if (!next_code_point(text, i, cp)) {
            // Unlike decode_utf8_lossy, each invalid byte becomes its own U+FFFD.
            i = at + 1;
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // A single unit yields at most three bytes and a pair four bytes for two units, so three per
    // unit suffice.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace sonorive
