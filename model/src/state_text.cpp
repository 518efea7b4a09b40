#include "model/state_text.hpp"

#include <array>

#include "common/text.hpp"

namespace dravelin::model {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to its six-bit value; 0xFF for characters outside the alphabet.
constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> r{};
  for (auto& v : r) v = 0xFF;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return r;
}
constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

}  // namespace

const std::string& SharedText::empty() noexcept {
  static const std::string kEmpty;
  return kEmpty;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // First pass, without copying the text: count the kept (non-blank)
  // characters and the '=' among them, and note the last two kept ones.
  std::size_t kept = 0;
  std::size_t equals = 0;
  char last = 0;
  char before_last = 0;
  for (char c : text) {
    if (is_ascii_space(c)) continue;
    ++kept;
    if (c == '=') ++equals;
    before_last = last;
    last = c;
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

  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1));
  std::uint32_t acc = 0;
  std::size_t in_group = 0;
  std::size_t taken = 0;
  for (char c : text) {
    if (taken == n) break;  // only padding is left
    if (is_ascii_space(c)) continue;
    const std::uint8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v == 0xFF) return std::nullopt;
    ++taken;
    acc = (acc << 6) | v;
    if (++in_group == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      in_group = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes; the
  // bits that do not fill a byte are dropped unchecked.
  if (in_group == 2) {
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (in_group == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace dravelin::model
