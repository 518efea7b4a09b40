/*
 * Scans JSON text through one forward-moving cursor, p: it decodes strings to UTF-8, sorts numbers
 * into unsigned, signed and floating tokens, and checks whole values that are to be dropped. A
 * scan expects p at the first byte of its token and leaves it just after the token on success. A
 * failing scan returns false and records just a message and a byte index; line and column are
 * worked out from these later, so successful reading does not count lines. Skipped values go
 * through the same string, number and literal scans as kept ones, so they meet the same syntax
 * rules.
 */
#include "json_lexer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace dravelin::model::json {

std::string Error::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace detail {

Error error_at(std::string_view text, std::string_view message, std::size_t index) {
  // The clamp keeps the search below inside the text.
  if (index > text.size()) index = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* q = base;
  // Lines are counted over the bytes before the one at fault, so a fault
  // at a line feed is reported at the end of its own line.
  const char* stop = base + (index == 0 ? 0 : index - 1);
  while (true) {
    const void* nl = std::memchr(q, '\n', std::size_t(stop - q));
    if (nl == nullptr) break;
    q = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = std::size_t(q - base);
  }
  return Error{std::string(message), line, index - line_start};
}

namespace {

inline int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as one to four bytes; U+20AC becomes E2 82 AC. Surrogates must be
// filtered out beforehand, as parse_string does, because they would otherwise be written as
// ill-formed three-byte sequences.
inline void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = char(0xC0 | (cp >> 6));
    buf[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = char(0xE0 | (cp >> 12));
    buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = char(0xF0 | (cp >> 18));
    buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

}  // namespace

bool Lexer::parse_string(std::string& out) {
  out.clear();
  ++p;  // opening quote
  // Each round copies a run of plain bytes, then deals with the one byte that stopped it: the
  // closing quote, a control character, a multi-byte character or an escape. On failure, out holds
  // whatever was decoded so far.
  while (true) {
    const char* run = p;
    p = scan_plain(p, end);
    if (progress.done != nullptr && std::size_t(p - run) >= ReadProgress::kReadStep) {
      // A long run is copied a step at a time into room reserved for all
      // of it, the bytes done with reported after each step, so the text
      // and its copy are not both held whole.
      out.reserve(out.size() + std::size_t(p - run));
      for (const char* q = run; q != p;) {
        const std::size_t n = std::min(std::size_t(p - q), ReadProgress::kReadStep);
        out.append(q, n);
        q += n;
        report(q);
      }
    } else if (p != run) {
      out.append(run, std::size_t(p - run));
    }
    if (p == end) return fail_eof(syntax::kEofString);
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20) return fail_at(syntax::kControlCharacter, p);
    if (c >= 0x80) {
      std::size_t bad = 0;
      auto* q = reinterpret_cast<const unsigned char*>(p);
      // With repair on, an ill-formed part becomes one replacement character however many bytes it
      // spans: E2 82 followed by a quote gives bad = 2 and a single U+FFFD. bad is at least 1, so
      // the loop moves on.
      std::size_t n = utf8_sequence(q, reinterpret_cast<const unsigned char*>(end), bad);
      if (n != 0) {
        out.append(p, n);
        p += n;
      } else {
        if (strict_utf8) return fail_at(syntax::kInvalidCodePoint, p);
        out.append(kReplacement);
        p += bad;
      }
      continue;
    }
    // Backslash escape.
    ++p;
    if (p == end) return fail_eof(syntax::kEofString);
    char e = *p++;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto read_hex4 = [this](std::uint32_t& v) -> bool {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (p == end) return fail_eof(syntax::kEofString);
            int h = hex_value(*p);
            if (h < 0) return fail_at(syntax::kInvalidEscape, p);
            v = (v << 4) | std::uint32_t(h);
            ++p;
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        // Loops because a failed surrogate pair leaves a second code unit that must be classified
        // afresh.
        while (true) {
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (strict_utf8) return fail(syntax::kInvalidCodePoint, index_of(p - 1));
            out.append(kReplacement);
            break;
          }
          if (cp < 0xD800 || cp > 0xDBFF) {
            append_code_point(out, cp);
            break;
          }
          // A leading surrogate: a trailing one must follow as an escape.
          if (end - p >= 2 && p[0] == '\\' && p[1] == 'u') {
            p += 2;
            std::uint32_t lo;
            if (!read_hex4(lo)) return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              append_code_point(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
              break;
            }
            if (strict_utf8) return fail(syntax::kInvalidCodePoint, index_of(p - 1));
            out.append(kReplacement);
            cp = lo;  // judged on its own
            continue;
          }
          if (strict_utf8) return fail(syntax::kInvalidCodePoint, index_of(p - 1));
          out.append(kReplacement);
          break;
        }
        break;
      }
      // p has already passed the escape letter, so p - 1 points back at it.
      default: return fail(syntax::kInvalidEscape, index_of(p - 1));
    }
  }
}

namespace {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit of a validated number
// text (saturating), or nullopt when every digit is zero.
std::optional<std::int64_t> leading_exponent(const char* s, const char* e) noexcept {
  // Example: in "0.0025e4" the first non-zero digit is the third after the point, so pos is -3,
  // and the exponent 4 makes the result 1, matching 25 = 2.5e1.
  if (*s == '-') ++s;
  std::int64_t int_digits = 0;
  const char* q = s;
  while (q != e && is_digit(*q)) {
    ++int_digits;
    ++q;
  }
  const char* frac = nullptr;
  const char* frac_end = q;
  if (q != e && *q == '.') {
    frac = ++q;
    while (q != e && is_digit(*q)) ++q;
    frac_end = q;
  }
  std::int64_t exp = 0;
  if (q != e && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    while (q != e) {
      // Digits are dropped once exp reaches 10^12, which keeps it below 10^13 and clear of signed
      // overflow however long the exponent is.
      if (exp < 1'000'000'000'000LL) exp = exp * 10 + (*q - '0');
      ++q;
    }
    if (neg) exp = -exp;
  }
  // Position of the first non-zero digit.
  std::int64_t pos = 0;  // exponent of that digit before applying `exp`
  bool found = false;
  for (const char* d = s; d != s + int_digits; ++d) {
    if (*d != '0') {
      pos = int_digits - 1 - (d - s);
      found = true;
      break;
    }
  }
  if (!found && frac != nullptr) {
    for (const char* d = frac; d != frac_end; ++d) {
      if (*d != '0') {
        pos = -1 - (d - frac);
        found = true;
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  return pos + exp;
}

}  // namespace

// Checks the grammar while adding up the integer part, then picks the kind: integers that fit 64
// bits stay exact, and everything else becomes a double.
bool Lexer::parse_number(Token& t) {
  const char* start = p;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
    if (p == end) return fail_eof(syntax::kEofValue);
  }
  std::uint64_t u = 0;
  bool overflow = false;
  if (*p == '0') {
    ++p;
    // JSON forbids leading zeros, so "01" fails at the 1.
    if (p != end && is_digit(*p)) return fail_at(syntax::kInvalidNumber, p);
  } else if (is_digit(*p)) {
    while (p != end && is_digit(*p)) {
      unsigned d = unsigned(*p - '0');
      if (!overflow) {
        // Tests u * 10 + d against the limit without computing it. After an overflow the digits
        // are still consumed, so p reaches the end of the number and the text can be converted as
        // a double.
        if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          u = u * 10 + d;
      }
      ++p;
    }
  } else {
    return fail_at(syntax::kInvalidNumber, p);
  }
  bool is_float = false;
  if (p != end && *p == '.') {
    ++p;
    if (p == end) return fail_eof(syntax::kEofValue);
    if (!is_digit(*p)) return fail_at(syntax::kInvalidNumber, p);
    while (p != end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return fail_eof(syntax::kEofValue);
    if (!is_digit(*p)) return fail_at(syntax::kInvalidNumber, p);
    while (p != end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (!is_float && !overflow) {
    if (!neg) {
      t.kind = Kind::Unsigned;
      t.u = u;
      return true;
    }
    if (u != 0 && u <= std::uint64_t(1) << 63) {
      t.kind = Kind::Signed;
      // The magnitude 2^63 has no positive std::int64_t form to negate, so the minimum is named
      // directly. Larger negative magnitudes fall through to the double conversion.
      t.i = u == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(u);
      return true;
    }
    // Integers have no negative zero, so "-0" becomes a double to keep its sign.
    if (u == 0) {
      t.kind = Kind::Float;
      t.f = -0.0;
      return true;
    }
  }
  t.kind = Kind::Float;
  // The decimal magnitude is needed because from_chars reports overflow and underflow with the
  // same error code. It also settles zeros and extreme exponents without a conversion.
  auto mag = leading_exponent(start, p);
  if (!mag) {
    t.f = neg ? -0.0 : 0.0;
    return true;
  }
  // The largest double is about 1.8e308 and the smallest above zero about 4.9e-324, so these
  // limits leave a margin and let from_chars decide near the edges. 1e400 is an error, while
  // 1e-400 becomes zero.
  if (*mag > 310) return fail(syntax::kNumberOutOfRange, index_of(p - 1));
  if (*mag < -330) {
    t.f = neg ? -0.0 : 0.0;
    return true;
  }
  double v = 0;
  auto r = std::from_chars(start, p, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Near the edges the sign of the magnitude tells the cases apart: 1e309 is too large and
    // fails, 1e-326 is too small and becomes a signed zero.
    if (*mag > 0) return fail(syntax::kNumberOutOfRange, index_of(p - 1));
    v = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != p) {
    return fail(syntax::kInvalidNumber, index_of(p - 1));
  }
  t.f = v;
  return true;
}

// The first letter alone picks the word and fills the token, so t means something only when the
// scan succeeds. The byte after the word is not examined: "truex" succeeds with p at the x, which
// the caller then has to reject.
bool Lexer::parse_literal(Token& t) {
  std::string_view word;
  switch (*p) {
    case 't':
      word = "true";
      t.kind = Kind::Bool;
      t.boolean = true;
      break;
    case 'f':
      word = "false";
      t.kind = Kind::Bool;
      t.boolean = false;
      break;
    default:
      word = "null";
      t.kind = Kind::Null;
      break;
  }
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (p + k == end) return fail_eof(syntax::kEofValue);
    if (p[k] != word[k]) return fail_at(syntax::kExpectedIdent, p + k);
  }
  p += word.size();
  return true;
}

// scratch is one buffer shared by the keys and strings of the whole skipped value, so its capacity
// is reused. White space is skipped before the value but not after it.
bool Lexer::skip_value(std::size_t depth, std::string& scratch) {
  skip_ws();
  if (p == end) return fail_eof(syntax::kEofValue);
  char c = *p;
  Token t;
  switch (c) {
    case '"': return parse_string(scratch);
    // clang-format off
    case 't': case 'f': case 'n': return parse_literal(t);
    // clang-format on
    case '[': {
      // The container about to open is counted, and the test comes before p moves, so the error
      // points at its bracket. This bounds the recursion on deeply nested text.
      if (depth + 1 > kMaxDepth) return fail_at(syntax::kRecursionLimit, p);
      ++p;
      skip_ws();
      if (p == end) return fail_eof(syntax::kEofList);
      if (*p == ']') {
        ++p;
        return true;
      }
      while (true) {
        if (!skip_value(depth + 1, scratch)) return false;
        skip_ws();
        if (p == end) return fail_eof(syntax::kEofList);
        if (*p == ',') {
          ++p;
          skip_ws();
          // If the text ends after the comma, the next skip_value reports it as a missing value.
          if (p != end && *p == ']') return fail_at(syntax::kTrailingComma, p);
          continue;
        }
        if (*p == ']') {
          ++p;
          return true;
        }
        return fail_at(syntax::kCommaOrBracket, p);
      }
    }
    case '{': {
      if (depth + 1 > kMaxDepth) return fail_at(syntax::kRecursionLimit, p);
      ++p;
      skip_ws();
      if (p == end) return fail_eof(syntax::kEofObject);
      if (*p == '}') {
        ++p;
        return true;
      }
      while (true) {
        if (*p != '"') return fail_at(syntax::kKeyMustBeString, p);
        if (!parse_string(scratch)) return false;
        skip_ws();
        if (p == end) return fail_eof(syntax::kEofObject);
        if (*p != ':') return fail_at(syntax::kColon, p);
        ++p;
        if (!skip_value(depth + 1, scratch)) return false;
        skip_ws();
        if (p == end) return fail_eof(syntax::kEofObject);
        if (*p == ',') {
          ++p;
          skip_ws();
          // Unlike the array loop, this one reads *p at the top of the next round, so the end must
          // be ruled out here.
          if (p == end) return fail_eof(syntax::kEofObject);
          if (*p == '}') return fail_at(syntax::kTrailingComma, p);
          continue;
        }
        if (*p == '}') {
          ++p;
          return true;
        }
        return fail_at(syntax::kCommaOrBrace, p);
      }
    }
    default:
      // The number is fully converted although it is dropped, so an out-of-range one such as 1e400
      // is an error even in a skipped value.
      if (c == '-' || is_digit(c)) return parse_number(t);
      return fail_at(syntax::kExpectedValue, p);
  }
}

}  // namespace detail
}  // namespace dravelin::model::json
