#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Decodes the character at byte `i` of `s` (i < s.size()) into `cp` and moves `i` past it; on an
// ill-formed sequence returns false and leaves `i` where it was.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp);

// Valid UTF-8 as it is; each ill-formed part (the longest start of a sequence that cannot be
// completed, or a single byte) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `count` code points of a UTF-8 text (the whole text when it has fewer); never cuts a
// sequence apart.
std::string first_code_points(std::string_view text, size_t count);

// Each byte becomes the code point of the same value.
std::string latin1_to_utf8(std::string_view bytes);

// Strict GBK (code page 936); nothing when the bytes are not valid GBK. Platform-provided.
std::optional<std::string> gbk_to_utf8(std::string_view bytes);

// UTF-8, else GBK, else Latin-1: always yields UTF-8 text.
std::string safe_decode(std::string_view bytes);

// Removes white space in the Unicode sense (the ideographic space U+3000 included) from both
// ends of a UTF-8 text.
std::string trim_unicode(std::string_view text);

// Removes ASCII white space from both ends.
std::string trim_ascii(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// The number the whole text spells (from_chars' grammar: no blanks, no leading '+'), or nothing.
std::optional<double> parse_double_exact(std::string_view text);
// The whole number the whole text spells (an optional '-', then digits), or nothing.
std::optional<int64_t> parse_int64_exact(std::string_view text);

// Fixed-point with the given number of decimals, independent of the C locale.
std::string format_fixed(double value, int decimals);

// The shortest text that reads back as the same double, always with a fraction or an exponent
// ("0.0", "12.5", "2.5e-06", "1e+16"): the form Python's repr gives.
std::string format_shortest_double(double value);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Splits at LF, CR and CR LF.
std::vector<std::string_view> split_lines_any(std::string_view text);

// UTF-8 <-> UTF-16, for the Windows calls. Invalid input bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace sonorive
