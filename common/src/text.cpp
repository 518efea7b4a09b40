/*
 * Checks, repairs, measures, cuts and trims UTF-8 held as bytes. utf8_seq alone decides what is
 * well-formed: validation, repair and decode_at step by its result, and trim builds on decode_at.
 * Counting and truncating look only at the continuation bits, so they run on ill-formed text
 * without reporting it.
 */
#include "common/text.hpp"

namespace dravelin {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// bytes there are ill-formed. `bad` receives the length of the maximal
// ill-formed subpart to replace.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the ill-formed
  // case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After E0 a byte below A0 would be an overlong form, and after ED a byte above 9F would
    // encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // After F0 a byte below 90 would be overlong, and after F4 a byte above 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Only accepted bytes join the ill-formed part. In E2 82 62 the third byte fails with bad at
    // 2, so one replacement covers E2 82 and 62 is read afresh.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_seq(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_seq(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool truncate_chars_in_place(std::string& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Cutting waits for the lead byte of character n + 1, so the last kept character stays whole.
    // For 68 C3 A9 6C and n = 2, the byte at index 3 finds chars == 2 and the size becomes 3.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) {
        s.resize(i);
        return true;
      }
      ++chars;
    }
  }
  // False means the text had at most n characters and is unchanged.
  return false;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::string out(s);
  truncate_chars_in_place(out, n);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Vertical tab is not in this set, though is_unicode_space accepts it.
bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) noexcept {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Decodes the code point at s[i] (well-formed input assumed; a bad byte
// decodes as itself) and returns its byte length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  std::size_t bad;
  const std::size_t n = utf8_seq(s, i, bad);
  const auto b0 = static_cast<unsigned char>(s[i]);
  // An ill-formed byte (n = 0) also advances by one, so loops over this function always end.
  if (n <= 1) {
    cp = b0;
    return 1;
  }
  // The mask strips the length bits of the lead byte: 1F for two bytes, 0F for three, 07 for four.
  cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}
}  // namespace

std::string_view trim(std::string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    const std::size_t n = decode_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    b += n;
  }
  s.remove_prefix(b);
  // Walk forward remembering the end of the last non-space character.
  std::size_t end = 0;
  // For "a b \t\n" end stops at 3: the inner space is passed over once b follows it, while the
  // trailing ones never move it.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = decode_at(s, i, cp);
    i += n;
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(0, end);
}

}  // namespace dravelin
