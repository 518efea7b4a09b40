#include "model/state_text.hpp"

#include <array>

namespace dravelin::model {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to its six-bit value; 0xFF for characters outside the alphabet.
constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> r{};
  for (auto& v : r) v = 0xFF;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return r;
}
constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

// The white space that texts may hold anywhere: space, tab, line feed, form
// feed, carriage return (as `is_ascii_space`).
constexpr std::array<bool, 256> make_space() {
  std::array<bool, 256> r{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) r[c] = true;
  return r;
}
constexpr std::array<bool, 256> kSpace = make_space();

}  // namespace

const std::string& SharedText::empty() noexcept {
  static const std::string kEmpty;
  return kEmpty;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // States run to tens of megabytes: the text is written in place, once.
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  out.resize_and_overwrite(length, [&](char* o, std::size_t) {
    const std::uint8_t* in = bytes.data();
    const std::uint8_t* const whole_end = in + bytes.size() / 3 * 3;
    for (; in != whole_end; in += 3, o += 4) {
      const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | std::uint32_t{in[2]};
      o[0] = kAlphabet[(v >> 18) & 63];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = kAlphabet[(v >> 6) & 63];
      o[3] = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() % 3;
    if (rest != 0) {
      const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0u);
      o[0] = kAlphabet[(v >> 18) & 63];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
    }
    return length;
  });
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // First pass, without copying the text: count the kept (non-blank)
  // characters and the '=' among them.
  std::size_t kept = 0;
  std::size_t equals = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    kept += kSpace[u] ? 0 : 1;
    equals += c == '=' ? 1 : 0;
  }
  // The last two kept characters.
  char last = 0;
  char before_last = 0;
  std::size_t seen = 0;
  for (auto it = text.rbegin(); it != text.rend() && seen < 2; ++it) {
    if (kSpace[static_cast<unsigned char>(*it)]) continue;
    (seen++ == 0 ? last : before_last) = *it;
  }
  std::size_t pad = 0;
  if (kept >= 2 && last == '=' && before_last == '=')
    pad = 2;
  else if (kept >= 1 && last == '=')
    pad = 1;
  if (equals != pad) return std::nullopt;  // a '=' left inside the text
  const std::size_t n = kept - pad;
  if (n % 4 == 1) return std::nullopt;
  if (pad != 0 && kept % 4 != 0) return std::nullopt;
  if (n > kBase64MaxChars) return std::nullopt;

  // Second pass. The first n kept characters are the significant ones (every
  // '=' comes after them), so the reads below never pass the text's end.
  std::vector<std::uint8_t> out(n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1));
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = s + text.size();
  std::uint8_t* o = out.data();
  // The next `count` significant characters, white space skipped, as six-bit
  // values in one number; false on a character outside the alphabet.
  const auto gather = [&](std::size_t count, std::uint32_t& v) {
    v = 0;
    while (count != 0) {
      const unsigned char c = *s++;
      if (kSpace[c]) continue;
      const std::uint8_t six = kReverse[c];
      if (six == 0xFF) return false;
      v = (v << 6) | six;
      --count;
    }
    return true;
  };
  std::size_t remaining = n;
  while (remaining >= 4) {
    std::uint32_t v = 0;
    if (end - s >= 4) {
      const std::uint32_t a = kReverse[s[0]], b = kReverse[s[1]], c = kReverse[s[2]], d = kReverse[s[3]];
      if ((a | b | c | d) < 64) {  // four alphabet characters in a row
        v = (a << 18) | (b << 12) | (c << 6) | d;
        s += 4;
      } else if (!gather(4, v)) {
        return std::nullopt;
      }
    } else if (!gather(4, v)) {
      return std::nullopt;
    }
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o += 3;
    remaining -= 4;
  }
  // A final group of two or three characters carries one or two bytes; the
  // bits that do not fill a byte are dropped unchecked.
  std::uint32_t v = 0;
  if (!gather(remaining, v)) return std::nullopt;
  if (remaining == 2) {
    o[0] = static_cast<std::uint8_t>(v >> 4);
  } else if (remaining == 3) {
    o[0] = static_cast<std::uint8_t>(v >> 10);
    o[1] = static_cast<std::uint8_t>(v >> 2);
  }
  return out;
}

}  // namespace dravelin::model
