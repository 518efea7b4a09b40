// Standard MIDI File writer: format 1 at 960 ticks per quarter note, a first
// track with the tempo, meter, key and marker events, then one track per
// `SmfTrack`. Values that do not fit a data byte are limited or masked.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <type_traits>
#include <variant>

#include "common/arith.hpp"
#include "midi/smf.hpp"

#include "common/number_text.hpp"
#include "smf_texts.hpp"

namespace dravelin::midi {
namespace {

// The most that four groups of 7 bits can hold, 2^28 - 1. Delta times and payload lengths are
// checked against it before they reach put_vlq.
constexpr std::uint32_t kMaxVlq = 0x0FFFFFFF;
// Data must stay below this: at most 4,294,967,291 bytes plus 4 make 4,294,967,295, the largest
// length a 32-bit field can state.
constexpr std::uint64_t kMaxTrackData = 4'294'967'292;  // plus the 4 end-of-track bytes
// The first track is counted too, so the total reaches at most 65,535 and fits the header's 16-bit
// count.
constexpr std::size_t kMaxOutTracks = 65'534;
constexpr std::uint16_t kDivision = 960;

// Decides which of several events at one tick is written first. The two groups reuse the same
// numbers because their events are never sorted together.
enum Order : std::uint8_t {
  // First track.
  kTempo = 0,
  kMeter = 1,
  kKey = 2,
  kMarker = 3,
  // Other tracks.
  kName = 0,
  // A note ending where the next one on the same key starts must be released first, or its
  // note-off would end the new note.
  kNoteOff = 1,
  // Before note-ons, so that a note starts with the controller values of its own tick already in
  // force.
  kCtrl = 2,
  kNoteOn = 3,
};

// Splits the value into 7-bit groups, lowest first, then writes them in reverse with the top bit
// set on all but the last. 960 is 7 * 128 + 64 and becomes 0x87 0x40; 0 still gives one byte. The
// value must not exceed kMaxVlq, since bits above the fourth group are not written.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = std::uint8_t(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 4);
  while (n > 1) out.push_back(std::uint8_t(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

SmfError vlq_overflow(std::uint64_t v) { return SmfError::cannot_write(fmt::format(text::kVlqOverflow, v)); }

// Delta times cannot reach back before the start of the track, so negative ticks move to 0.
std::uint64_t unsigned_tick(std::int64_t t) noexcept { return t < 0 ? 0 : std::uint64_t(t); }

std::uint8_t data7(std::int64_t v) noexcept { return std::uint8_t(std::clamp<std::int64_t>(v, 0, 127)); }

SmfEvent event_of(std::uint64_t tick, std::uint8_t order, std::initializer_list<std::uint8_t> b) {
  return SmfEvent{tick, order, std::vector<std::uint8_t>(b)};
}

SmfResult<SmfEvent> text_event(std::uint64_t tick, std::uint8_t order, std::uint8_t type, const std::string& s) {
  auto bytes = meta_event(type, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return SmfEvent{tick, order, std::move(*bytes)};
}

SmfResult<std::vector<SmfEvent>> first_track_events(const SmfFile& file) {
  std::vector<SmfEvent> events;
  events.reserve(file.tempos.size() + file.meters.size() + file.keys.size() + file.markers.size());
  for (const TempoEvent& t : file.tempos) {
    if (!std::isfinite(t.bpm) || !(t.bpm > 0)) {
      return std::unexpected(SmfError::cannot_write(fmt::format(text::kInvalidTempo, plain_number(t.bpm))));
    }
    // The file stores microseconds per quarter note in 3 bytes: 120 bpm gives 500,000, or 07 A1
    // 20. The lower limit keeps an extreme tempo from rounding to 0, which the reader would drop;
    // the upper one is the largest 24-bit value, reached at about 3.58 bpm.
    const double us = std::clamp(std::round(60'000'000.0 / t.bpm), 1.0, 16'777'215.0);
    const auto m = std::uint32_t(us);
    events.push_back(event_of(unsigned_tick(t.tick), kTempo,
                              {0xFF, 0x51, 0x03, std::uint8_t(m >> 16), std::uint8_t(m >> 8), std::uint8_t(m)}));
  }
  for (const SmfMeter& m : file.meters) {
    const unsigned d = m.denominator;
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4.
    if (d == 0 || (d & (d - 1)) != 0) {
      return std::unexpected(SmfError::cannot_write(fmt::format(text::kBadDenominator, d)));
    }
    // The file holds the exponent, not the denominator: 8 is stored as 3.
    std::uint8_t power = 0;
    while ((1u << power) < d) ++power;
    events.push_back(event_of(unsigned_tick(m.tick), kMeter, {0xFF, 0x58, 0x04, m.numerator, power, 24, 8}));
  }
  for (const SmfKey& k : file.keys) {
    // A negative count of sharps means flats and is stored in two's complement: -3 becomes 0xFD,
    // which the reader casts back to a signed byte.
    const auto sharps = std::clamp<std::int8_t>(k.sharps, -7, 7);
    events.push_back(
        event_of(unsigned_tick(k.tick), kKey, {0xFF, 0x59, 0x02, std::uint8_t(sharps), std::uint8_t(k.minor ? 1 : 0)}));
  }
  for (const SmfMarker& mk : file.markers) {
    auto e = text_event(unsigned_tick(mk.tick), kMarker, 0x06, mk.text);
    if (!e) return std::unexpected(std::move(e.error()));
    events.push_back(std::move(*e));
  }
  return events;
}

// A channel message of a record track: at most three bytes, kept inline so
// that a track of many notes is sorted and written without an allocation
// per event.
struct ChannelEvent {
  std::uint64_t tick = 0;
  std::uint8_t order = 0;
  // How many of the bytes belong to the message, 2 or 3; the unused third one is never written.
  std::uint8_t size = 0;
  std::array<std::uint8_t, 3> bytes{};
};

ChannelEvent channel_event(std::uint64_t tick, std::uint8_t order, std::uint8_t status, std::uint8_t d1) {
  return ChannelEvent{tick, order, 2, {status, d1, 0}};
}
ChannelEvent channel_event(std::uint64_t tick, std::uint8_t order, std::uint8_t status, std::uint8_t d1,
                           std::uint8_t d2) {
  return ChannelEvent{tick, order, 3, {status, d1, d2}};
}

// Returns the events unsorted, notes first and controllers after; write_record_track puts them in
// order.
std::vector<ChannelEvent> track_events(const SmfTrack& track) {
  std::vector<ChannelEvent> events;
  events.reserve(track.notes.size() * 2 + track.ctrls.size());
  for (const Note& n : track.notes) {
    const std::uint8_t ch = n.channel & 0x0F;
    const std::uint8_t key = n.pitch & 0x7F;
    const std::uint64_t on = unsigned_tick(n.start);
    // Note-offs sort before note-ons at the same tick, so a note must last at least one tick or
    // its end would precede its start. A note at 480 of length 0 ends at 481.
    const std::uint64_t off = std::max(unsigned_tick(sat_add(n.start, n.length)), on + 1);
    // A note-on with velocity 0 means a note-off, so the lowest velocity written is 1.
    const auto vel = std::uint8_t(std::clamp<int>(n.velocity, 1, 127));
    events.push_back(channel_event(on, kNoteOn, std::uint8_t(0x90 | ch), key, vel));
    events.push_back(
        channel_event(off, kNoteOff, std::uint8_t(0x80 | ch), key, std::uint8_t(n.release_velocity & 0x7F)));
  }
  for (const CtrlEvent& c : track.ctrls) {
    const std::uint8_t ch = c.channel & 0x0F;
    const std::uint64_t tick = unsigned_tick(c.tick);
    const std::uint8_t value = data7(c.value);
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, model::ctrl::Cc>) {
            events.push_back(
                channel_event(tick, kCtrl, std::uint8_t(0xB0 | ch), std::uint8_t(k.controller & 0x7F), value));
          } else if constexpr (std::is_same_v<K, model::ctrl::PitchBend>) {
            // Pitch bend has 14 bits and is centred on 0 in the model, so it starts from c.value
            // rather than the 7-bit `value`. 0 becomes 8192, written as low byte 0 and high byte
            // 64.
            const auto v = std::clamp<std::int64_t>(std::int64_t(c.value) + 8192, 0, 16383);
            events.push_back(
                channel_event(tick, kCtrl, std::uint8_t(0xE0 | ch), std::uint8_t(v & 0x7F), std::uint8_t(v >> 7)));
          } else if constexpr (std::is_same_v<K, model::ctrl::ChannelPressure>) {
            events.push_back(channel_event(tick, kCtrl, std::uint8_t(0xD0 | ch), value));
          } else if constexpr (std::is_same_v<K, model::ctrl::PolyPressure>) {
            events.push_back(channel_event(tick, kCtrl, std::uint8_t(0xA0 | ch), std::uint8_t(k.key & 0x7F), value));
          } else {
            // Any kind without a branch above ends up here as a program change, so a new kind
            // needs its own branch.
            events.push_back(channel_event(tick, kCtrl, std::uint8_t(0xC0 | ch), value));
          }
        },
        c.kind);
  }
  return events;
}

// Appends the chunk header and data with the end-of-track event.
void put_chunk(std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& data) {
  // The end-of-track event goes in before the size is taken, because the chunk length includes it.
  for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) data.push_back(b);
  for (char c : {'M', 'T', 'r', 'k'}) out.push_back(std::uint8_t(c));
  put_be32(out, std::uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// One record track: its name first (tick 0, before everything else at tick
// 0), then its channel messages by (tick, order), stably, with running
// status. Written straight into `out`, the chunk length filled in at the end.
SmfResult<void> write_record_track(std::vector<std::uint8_t>& out, const SmfTrack& track) {
  std::vector<ChannelEvent> events = track_events(track);
  // Ascending ticks also keep the unsigned subtraction for the delta below from wrapping.
  std::stable_sort(events.begin(), events.end(), [](const ChannelEvent& a, const ChannelEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });

  for (char c : {'M', 'T', 'r', 'k'}) out.push_back(std::uint8_t(c));
  // Kept as an index, since `out` may reallocate as it grows and a pointer would not survive that.
  const std::size_t length_at = out.size();
  put_be32(out, 0);
  const std::size_t data_start = out.size();
  auto too_large = [&] { return out.size() - data_start >= kMaxTrackData; };
  if (!track.name.empty()) {
    auto name =
        meta_event(0x03, std::span(reinterpret_cast<const std::uint8_t*>(track.name.data()), track.name.size()));
    // From here on a failure leaves a partial chunk in `out`; write_smf then discards the whole
    // buffer.
    if (!name) return std::unexpected(std::move(name.error()));
    put_vlq(out, 0);
    out.insert(out.end(), name->begin(), name->end());
    if (too_large()) return std::unexpected(SmfError::cannot_write(text::kTrackTooLarge));
  }
  std::uint64_t prev = 0;
  bool running_on = false;
  std::uint8_t running = 0;
  for (const ChannelEvent& e : events) {
    const std::uint64_t delta = e.tick - prev;
    if (delta > kMaxVlq) return std::unexpected(vlq_overflow(delta));
    put_vlq(out, std::uint32_t(delta));
    prev = e.tick;
    // A status equal to the previous one is left out: note-ons 90 3C 64 and 90 3E 64 take 90 3C
    // 64, then 3E 64 after the delta. Only channel messages occur in this loop, so nothing has to
    // cancel the running status.
    const bool skip_status = running_on && e.bytes[0] == running;
    out.insert(out.end(), e.bytes.begin() + (skip_status ? 1 : 0), e.bytes.begin() + e.size);
    running_on = true;
    running = e.bytes[0];
    if (too_large()) return std::unexpected(SmfError::cannot_write(text::kTrackTooLarge));
  }
  for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) out.push_back(b);
  const auto length = std::uint32_t(out.size() - data_start);
  // Overwrites the placeholder with the length, highest byte first.
  for (int i = 0; i < 4; ++i) out[length_at + std::size_t(i)] = std::uint8_t(length >> (24 - 8 * i));
  return {};
}

// Room for the whole file: the chunk headers, and up to 8 bytes a note and
// 4 a controller event.
std::size_t estimated_size(const SmfFile& file) {
  // Used only to reserve memory: a low estimate costs a reallocation, not correctness.
  std::size_t n = 64 + (file.tempos.size() + file.meters.size() + file.keys.size()) * 12;
  for (const SmfMarker& m : file.markers) n += m.text.size() + 12;
  for (const SmfTrack& t : file.tracks) n += 24 + t.name.size() + t.notes.size() * 8 + t.ctrls.size() * 4;
  return n;
}

}  // namespace

// The result carries no delta time; whoever writes it into a track puts that in front.
SmfResult<std::vector<std::uint8_t>> meta_event(std::uint8_t type, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxVlq) return std::unexpected(vlq_overflow(data.size()));
  std::vector<std::uint8_t> out;
  // The 6 covers 0xFF, the type and up to 4 length bytes.
  out.reserve(data.size() + 6);
  out.push_back(0xFF);
  out.push_back(type);
  put_vlq(out, std::uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Sorts its own copy of the events and collects the data apart, so `out` stays unchanged when an
// error is returned.
SmfResult<void> write_track_chunk(std::vector<std::uint8_t>& out, std::vector<SmfEvent> events) {
  std::stable_sort(events.begin(), events.end(), [](const SmfEvent& a, const SmfEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });

  std::vector<std::uint8_t> data;
  std::uint64_t prev = 0;
  bool running_on = false;
  std::uint8_t running = 0;
  for (const SmfEvent& e : events) {
    const std::uint64_t delta = e.tick - prev;
    if (delta > kMaxVlq) return std::unexpected(vlq_overflow(delta));
    put_vlq(data, std::uint32_t(delta));
    prev = e.tick;
    if (e.bytes.empty()) continue;
    const std::uint8_t first = e.bytes.front();
    // Only channel messages may share a status. Any other event cancels it, as it does in the
    // reader, so the next channel message writes its status again.
    if (first >= 0x80 && first <= 0xEF) {
      const bool skip_status = running_on && first == running;
      data.insert(data.end(), e.bytes.begin() + (skip_status ? 1 : 0), e.bytes.end());
      running_on = true;
      running = first;
    } else {
      data.insert(data.end(), e.bytes.begin(), e.bytes.end());
      running_on = false;
    }
    if (data.size() >= kMaxTrackData) return std::unexpected(SmfError::cannot_write(text::kTrackTooLarge));
  }
  put_chunk(out, data);
  return {};
}

SmfResult<std::vector<std::uint8_t>> write_smf(const SmfFile& file) {
  if (file.tracks.size() > kMaxOutTracks) return std::unexpected(SmfError::cannot_write(text::kTooManyTracksOut));

  std::vector<std::uint8_t> out;
  out.reserve(estimated_size(file));
  for (char c : {'M', 'T', 'h', 'd'}) out.push_back(std::uint8_t(c));
  put_be32(out, 6);
  const auto count = std::uint16_t(file.tracks.size() + 1);
  // Format 1, the track count and the division, two bytes each, high byte first: the 6 bytes
  // announced above. 960 is written as 03 C0.
  for (std::uint8_t b : {std::uint8_t(0x00), std::uint8_t(0x01), std::uint8_t(count >> 8), std::uint8_t(count),
                         std::uint8_t(kDivision >> 8), std::uint8_t(kDivision & 0xFF)}) {
    out.push_back(b);
  }

  // This track is written even when it has no events, because the count above includes it. When
  // record tracks follow, read_smf removes it again.
  auto first = first_track_events(file);
  if (!first) return std::unexpected(std::move(first.error()));
  if (auto r = write_track_chunk(out, std::move(*first)); !r) return std::unexpected(std::move(r.error()));

  for (const SmfTrack& track : file.tracks)
    if (auto r = write_record_track(out, track); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace dravelin::midi
