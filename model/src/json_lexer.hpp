#pragma once
// The scanner shared by the value-tree parser and the text reader: white
// space, strings (escapes, UTF-8 checking or repair), numbers and literals,
// with the syntax messages of the reader. Positions are byte indices that
// count the bytes up to and including the one at fault (the text's length at
// its end); `error_at` turns one into a line and a column, counting lines
// over the bytes before the one at fault.

#include "model/json.hpp"
#include "model/json_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dravelin::model::json::detail {

namespace syntax {
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kColon = "expected `:`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

// Line and column of a byte index (see above), both counted from 1; the
// column is 0 only at the very start of a line.
Error error_at(std::string_view text, std::string_view message, std::size_t index);

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `q` (q[0] >= 0x80), or 0 with
// `bad` set to the length of its maximal ill-formed subpart (at least 1).
inline std::size_t utf8_sequence(const unsigned char* q, const unsigned char* end, std::size_t& bad) noexcept {
  unsigned char c = q[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (q + i >= end) break;
    unsigned char d = q[i];
    if (i == 1) {
      if (d < lo || d > hi) break;
    } else if (d < 0x80 || d > 0xBF) {
      break;
    }
  }
  if (i == need + 1) return need + 1;
  bad = i;
  return 0;
}

// First byte at or after `q` that needs a closer look inside a string: '"',
// '\\', a control character or a byte of a multi-byte character.
inline const char* scan_plain(const char* q, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Signed compare: bytes >= 0x80 are negative, so this also flags them.
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)), _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return q + __builtin_ctz(unsigned(mask));
    q += 16;
  }
#endif
  while (q != end) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return q;
    ++q;
  }
  return q;
}

struct Lexer {
  const char* begin;
  const char* p;
  const char* end;
  bool strict_utf8;

  // Told of the bytes done with, about every step (see ReadProgress).
  ReadProgress progress;
  const char* reported = nullptr;

  // Set by a failing scan.
  std::string_view err_msg;
  std::size_t err_index = 0;

  Lexer(std::string_view text, bool strict) noexcept
      : begin(text.data()), p(text.data()), end(text.data() + text.size()), strict_utf8(strict) {}

  std::string_view text() const noexcept { return {begin, std::size_t(end - begin)}; }
  // Reports the bytes before `q` once a step more of them is done.
  void report(const char* q) noexcept {
    if (progress.done == nullptr) return;
    if (reported == nullptr) reported = begin;
    if (std::size_t(q - reported) < ReadProgress::kReadStep) return;
    reported = q;
    progress.done(progress.context, std::size_t(q - begin));
  }
  std::size_t index_of(const char* q) const noexcept { return std::size_t(q - begin) + 1; }
  std::size_t eof_index() const noexcept { return std::size_t(end - begin); }

  bool fail(std::string_view msg, std::size_t index) noexcept {
    err_msg = msg;
    err_index = index;
    return false;
  }
  bool fail_at(std::string_view msg, const char* q) noexcept { return fail(msg, index_of(q)); }
  bool fail_eof(std::string_view msg) noexcept { return fail(msg, eof_index()); }
  Error error() const { return error_at(text(), err_msg, err_index); }

  void skip_ws() noexcept {
    while (p != end) {
      char c = *p;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        ++p;
      else
        break;
    }
  }

  // `p` at the opening quote; decodes into `out` (cleared first) and leaves
  // `p` after the closing quote.
  bool parse_string(std::string& out);
  // `p` at '-' or a digit.
  bool parse_number(Token& t);
  // `p` at the first letter of true, false or null.
  bool parse_literal(Token& t);
  // Any value, checked and dropped; `depth` is the number of open containers.
  bool skip_value(std::size_t depth, std::string& scratch);
};

}  // namespace dravelin::model::json::detail
