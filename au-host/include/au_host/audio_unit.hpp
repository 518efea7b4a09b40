#pragma once
// Audio Unit identifiers ("au:TYPE:SUBTYPE:MANUFACTURER"). Sessions made on
// another platform may name Audio Units; this host recognises such
// identifiers and refuses every one of them, since Audio Units cannot run on
// this platform.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "dsp/processor.hpp"

namespace dravelin::au_host {

// Prefix of the system's identifier of an Audio Unit.
inline constexpr std::string_view kIdPrefix = "au:";

// The warning of `create` for a well-formed identifier, after the place
// that names it ("insert b of track `Vocals`: ...").
inline constexpr std::string_view kUnsupported = "Audio Units are not supported on this platform";

// Log target of this host.
inline constexpr std::string_view kLogTarget = "dravelin_au_host";

// A 32-bit code written as four printable ASCII characters (the first one
// the most significant byte) or as "#" followed by eight hexadecimal digits.
using FourCharCode = std::uint32_t;

// The value of four characters, the first one the most significant byte.
constexpr FourCharCode four_char_code(const char (&text)[5]) {
  return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16) |
         (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}

// The accepted Audio Unit types.
inline constexpr FourCharCode kEffect = four_char_code("aufx");
inline constexpr FourCharCode kMusicEffect = four_char_code("aumf");
inline constexpr FourCharCode kInstrument = four_char_code("aumu");

// Reads one code from the front of `text`: the code and the rest after it,
// or nothing. "#" with eight hexadecimal digits is the numeric form only when
// a ":" or the end of the text follows the digits; otherwise the "#" is the
// first of four characters.
std::optional<std::pair<FourCharCode, std::string_view>> read_four_char_code(std::string_view text);

// The parsed form of an Audio Unit identifier.
struct AudioUnitId {
  FourCharCode type = 0;
  FourCharCode subtype = 0;
  FourCharCode manufacturer = 0;

  bool operator==(const AudioUnitId&) const = default;
};

// The identifier's codes when it has the Audio Unit form and an accepted
// type (effect, music effect or instrument); nothing otherwise. Keeps no
// state; any thread.
std::optional<AudioUnitId> parse_id(std::string_view id);

// Always nothing on this platform. A well-formed identifier logs one warning
// per call, "{where}: " and kUnsupported (kUnsupported alone when `where` is
// empty), `where` being the slot that names the plug-in; anything else is
// silently not this host's. Any thread.
dsp::ProcessorPtr create(std::string_view id, std::string_view where = {});

}  // namespace dravelin::au_host
