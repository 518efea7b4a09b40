#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "registry/discovery.hpp"

namespace dravelin::clap_host {

namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

constexpr LowerRun kLowerRuns[] = {
#include "registry/unicode_lower_table.inc"
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "registry/unicode_case_props.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) noexcept {
  std::size_t lo = 0;
  std::size_t hi = N;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (ranges[mid].last < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < N && cp >= ranges[lo].first;
}

// One decoded unit of the text: a code point, or a byte that starts no
// well-formed character (kept as it is).
struct Unit {
  char32_t cp;
  bool valid;
};

bool is_cased(const Unit& u) noexcept { return u.valid && in_ranges(kCased, u.cp); }
bool is_ignorable(const Unit& u) noexcept { return u.valid && in_ranges(kCaseIgnorable, u.cp); }

// Capital sigma lower-cases to the final form when a cased letter comes
// before it (case-ignorable ones skipped) and none comes after it.
bool final_sigma(const std::vector<Unit>& units, std::size_t i) noexcept {
  std::size_t j = i;
  while (j > 0 && is_ignorable(units[j - 1])) --j;
  if (j == 0 || !is_cased(units[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < units.size() && is_ignorable(units[k])) ++k;
  return k == units.size() || !is_cased(units[k]);
}

char32_t lower_of(char32_t cp) noexcept {
  std::size_t lo = 0;
  std::size_t hi = std::size(kLowerRuns);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kLowerRuns[mid].last < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < std::size(kLowerRuns)) {
    const LowerRun& r = kLowerRuns[lo];
    if (cp >= r.first && (cp - r.first) % r.stride == 0) return char32_t(std::int64_t(cp) + r.delta);
  }
  return cp;
}

// One code point from the front of `s`, or nothing for an ill-formed one.
bool decode(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F;
    len = 2;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F;
    len = 3;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07;
    len = 4;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t start = i;
    if (decode(text, i, cp)) {
      units.push_back({cp, true});
    } else {
      units.push_back({static_cast<unsigned char>(text[start]), false});
      i = start + 1;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.valid) {
      out.push_back(static_cast<char>(u.cp));
    } else if (u.cp == 0x130) {  // the one code point whose lower case is two
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else if (u.cp == 0x3A3) {
      append_utf8(out, final_sigma(units, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, lower_of(u.cp));
    }
  }
  return out;
}

}  // namespace dravelin::clap_host
