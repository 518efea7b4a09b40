#pragma once
// Builders for Standard MIDI File bytes in tests.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace dravelin::midi::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

inline Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// A chunk with the given id and data; the length is the data's unless given.
inline Bytes chunk(std::string_view id, const Bytes& data) {
  return cat({ascii(id), be32(std::uint32_t(data.size())), data});
}

// "MThd" with length 6, the format, a track count and the two division bytes.
inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint8_t div_hi, std::uint8_t div_lo) {
  return chunk("MThd", {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8),
                        std::uint8_t(tracks), div_hi, div_lo});
}
inline Bytes header_ppq(std::uint16_t format, std::uint16_t tracks, std::uint16_t ppq) {
  return header(format, tracks, std::uint8_t(ppq >> 8), std::uint8_t(ppq));
}

inline Bytes mtrk(const Bytes& data) { return chunk("MTrk", data); }

// A variable-length quantity.
inline Bytes vlq(std::uint32_t v) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), std::uint8_t(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
  return groups;
}

inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A format 0 file at 960 ticks per quarter note with one track of the given events.
inline Bytes single_track(const Bytes& events) { return cat({header_ppq(0, 1, 960), mtrk(events)}); }

// File offset of the first track's data in a file made by `single_track`.
inline constexpr std::uint64_t kFirstTrackData = 14 + 8;

}  // namespace dravelin::midi::testing
