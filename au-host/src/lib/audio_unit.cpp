/*
 * Parses Audio Unit identifiers strictly from left to right and turns each one away. parse_id
 * strips the prefix, then alternates read_four_char_code and after_colon, each handing the unread
 * rest of the text to the next. create uses the parse only to decide whether to log, and returns
 * null either way.
 */
#include "au_host/audio_unit.hpp"

#include "common/log.hpp"

namespace dravelin::au_host {
namespace {

constexpr std::size_t kCodeChars = 4;
constexpr std::size_t kHexDigits = 8;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool printable(char c) {
  const auto byte = std::uint8_t(c);
  return byte >= 0x20 && byte <= 0x7E;
}

std::optional<FourCharCode> numeric_code(std::string_view text) {
  if (text.size() < 1 + kHexDigits || text[0] != '#') return std::nullopt;
  // A ninth digit rules out the numeric form: "#123456789" is then read as the characters "#123",
  // leaving "456789".
  if (text.size() > 1 + kHexDigits && text[1 + kHexDigits] != ':') return std::nullopt;
  FourCharCode value = 0;
  for (std::size_t i = 1; i <= kHexDigits; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    // Eight digits of four bits fill the 32-bit code exactly, so nothing is shifted out.
    value = (value << 4) | FourCharCode(digit);
  }
  return value;
}

// The rest after a code must be a ":" followed by at least one byte, which
// is where the next code starts.
std::optional<std::string_view> after_colon(std::string_view rest) {
  if (rest.empty() || rest[0] != ':') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<std::pair<FourCharCode, std::string_view>> read_four_char_code(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Tried first, since "#" is printable too; "#abc" fails here and becomes 0x23616263 below.
  if (const auto value = numeric_code(text)) return std::pair{*value, text.substr(1 + kHexDigits)};
  if (text.size() < kCodeChars) return std::nullopt;
  FourCharCode value = 0;
  for (std::size_t i = 0; i < kCodeChars; ++i) {
    // A ":" passes as well, so codes are cut by position, not by separator: "a:bc" is one code.
    if (!printable(text[i])) return std::nullopt;
    value = (value << 8) | FourCharCode(std::uint8_t(text[i]));
  }
  return std::pair{value, text.substr(kCodeChars)};
}

std::optional<AudioUnitId> parse_id(std::string_view id) {
  if (!id.starts_with(kIdPrefix)) return std::nullopt;
  const auto type = read_four_char_code(id.substr(kIdPrefix.size()));
  if (!type) return std::nullopt;
  const auto subtype_text = after_colon(type->second);
  if (!subtype_text) return std::nullopt;
  const auto subtype = read_four_char_code(*subtype_text);
  if (!subtype) return std::nullopt;
  const auto manufacturer_text = after_colon(subtype->second);
  if (!manufacturer_text) return std::nullopt;
  const auto manufacturer = read_four_char_code(*manufacturer_text);
  // Text left after the third code refuses the whole identifier.
  if (!manufacturer || !manufacturer->second.empty()) return std::nullopt;
  // Compared by value, so "#61756678" is accepted just like "aufx".
  if (type->first != kEffect && type->first != kMusicEffect && type->first != kInstrument) return std::nullopt;
  return AudioUnitId{type->first, subtype->first, manufacturer->first};
}

dsp::ProcessorPtr create(std::string_view id, std::string_view where) {
  if (!parse_id(id)) return nullptr;
  if (where.empty())
    log::log(log::Level::Warn, kLogTarget, "{}", kUnsupported);
  else
    log::log(log::Level::Warn, kLogTarget, "{}: {}", where, kUnsupported);
  return nullptr;
}

}  // namespace dravelin::au_host
