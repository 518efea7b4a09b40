#pragma once
// Text helpers shared by every module: UTF-8 validity and repair, cutting a
// text to a number of characters (code points), ASCII case folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace dravelin {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// The text with every ill-formed byte sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the W3C/Unicode practice).
std::string to_valid_utf8(std::string_view s);

// Number of characters (code points) of well-formed UTF-8; a byte that does
// not start a character counts as one.
std::size_t char_count(std::string_view s) noexcept;

// The first `n` characters of the text; never splits a character.
std::string truncate_chars(std::string_view s, std::size_t n);
// The same in place; returns true when the text was cut.
bool truncate_chars_in_place(std::string& s, std::size_t n);

// Encode one code point as UTF-8 and append it.
void append_utf8(std::string& out, char32_t cp);

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;
bool is_ascii_space(char c) noexcept;
std::string_view trim_ascii(std::string_view s) noexcept;

// Unicode white space test, as Rust's char::is_whitespace (White_Space property).
bool is_unicode_space(char32_t cp) noexcept;
// Trim Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view s) noexcept;

}  // namespace dravelin
