#pragma once
// Standard MIDI Files: the reader (formats 0, 1 and 2, any division, every
// time converted to 960 ticks per quarter note) and the writer (format 1 at
// 960 ticks per quarter note). Both work on whole files held in memory, keep
// no state and open no file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "model/sequence.hpp"
#include "model/tempo.hpp"

namespace dravelin::midi {

using model::CtrlEvent;
using model::CtrlKind;
using model::Note;

using model::TempoEvent;

struct SmfMeter {
  std::int64_t tick = 0;
  std::uint8_t numerator = 4;    // 1..255 when read
  std::uint8_t denominator = 4;  // a power of two 1..128 when read
  bool operator==(const SmfMeter&) const = default;
};

struct SmfMarker {
  std::int64_t tick = 0;
  std::string text;
  bool operator==(const SmfMarker&) const = default;
};

struct SmfKey {
  std::int64_t tick = 0;
  std::int8_t sharps = 0;  // -7..7, negative for flats
  bool minor = false;
  bool operator==(const SmfKey&) const = default;
};

struct SmfTrack {
  std::string name;  // empty when the track has none
  std::vector<Note> notes;
  std::vector<CtrlEvent> ctrls;
  bool operator==(const SmfTrack&) const = default;
};

// A parsed or to-be-written file. `tracks` are in file order; the four meta
// lists collect the events of every track in ascending tick order (equal
// ticks in reading order, track by track).
struct SmfFile {
  std::uint16_t format = 1;  // as read; the writer always writes format 1
  std::vector<SmfTrack> tracks;
  std::vector<TempoEvent> tempos;
  std::vector<SmfMeter> meters;
  std::vector<SmfMarker> markers;
  std::vector<SmfKey> keys;
  // Set by the reader when it dropped the tempo track of a format 1 file
  // (a first track without notes or controller events): `tracks[i]` is then
  // the file's track i + 2. The writer ignores it.
  bool tempo_track_removed = false;
  bool operator==(const SmfFile&) const = default;
};

// The error of the reader and the writer. Offsets count from the first byte
// of the file.
struct SmfError {
  enum class Kind : std::uint8_t {
    NotSmf,
    UnexpectedEnd,  // offset
    VlqTooLong,     // offset
    ChunkLength,    // offset, value = the chunk length
    InvalidData,    // offset, text
    Unsupported,    // text
    TooManyEvents,  // value = the limit
    TooManyTracks,  // value = the limit
    CannotWrite,    // text; raised only by the writer
  };
  Kind kind = Kind::NotSmf;
  std::uint64_t offset = 0;
  std::uint64_t value = 0;
  std::string text;

  static SmfError not_smf() { return {Kind::NotSmf, 0, 0, {}}; }
  static SmfError unexpected_end(std::uint64_t at) { return {Kind::UnexpectedEnd, at, 0, {}}; }
  static SmfError vlq_too_long(std::uint64_t at) { return {Kind::VlqTooLong, at, 0, {}}; }
  static SmfError chunk_length(std::uint64_t at, std::uint64_t length) { return {Kind::ChunkLength, at, length, {}}; }
  static SmfError invalid_data(std::uint64_t at, std::string what) {
    return {Kind::InvalidData, at, 0, std::move(what)};
  }
  static SmfError unsupported(std::string what) { return {Kind::Unsupported, 0, 0, std::move(what)}; }
  static SmfError too_many_events(std::uint64_t limit) { return {Kind::TooManyEvents, 0, limit, {}}; }
  static SmfError too_many_tracks(std::uint64_t limit) { return {Kind::TooManyTracks, 0, limit, {}}; }
  static SmfError cannot_write(std::string what) { return {Kind::CannotWrite, 0, 0, std::move(what)}; }

  // The message shown to the user, e.g. "unexpected end of data at byte 22".
  std::string to_string() const;
  bool operator==(const SmfError&) const = default;
};

template <class T>
using SmfResult = std::expected<T, SmfError>;

// Bounds of what one file may make the reader do.
inline constexpr std::size_t kMaxSmfTracks = 4096;
inline constexpr std::uint64_t kMaxSmfEvents = 5'000'000;

// Internal ticks = file ticks x multiplier / divisor, rounded to nearest.
struct TickScale {
  std::uint64_t multiplier = 960;
  std::uint64_t divisor = 960;
};

// The meta-event lists that every track chunk of a file adds to.
struct SmfMetaLists {
  std::vector<TempoEvent>& tempos;
  std::vector<SmfMeter>& meters;
  std::vector<SmfMarker>& markers;
  std::vector<SmfKey>& keys;
};

[[nodiscard]] SmfResult<SmfFile> read_smf(std::span<const std::uint8_t> bytes);

// Parses the data of one "MTrk" chunk that starts at `data_offset` in the
// file. Adds the tempo, meter, marker and key events it finds to `meta` and
// takes one from `event_budget` per event read.
[[nodiscard]] SmfResult<SmfTrack> read_track_chunk(std::span<const std::uint8_t> data, std::uint64_t data_offset,
                                                   TickScale scale, const SmfMetaLists& meta,
                                                   std::uint64_t& event_budget);

// One event for the writer: its bytes, its tick and its order among events
// of the same tick (0..3, lower first).
struct SmfEvent {
  std::uint64_t tick = 0;
  std::uint8_t order = 0;
  std::vector<std::uint8_t> bytes;
};

[[nodiscard]] SmfResult<std::vector<std::uint8_t>> write_smf(const SmfFile& file);

// Sorts the events by (tick, order), stably, and appends one "MTrk" chunk
// with running status and an end-of-track event to `out`.
[[nodiscard]] SmfResult<void> write_track_chunk(std::vector<std::uint8_t>& out, std::vector<SmfEvent> events);

// FF, the type, the data length as a variable-length quantity, the data.
[[nodiscard]] SmfResult<std::vector<std::uint8_t>> meta_event(std::uint8_t type, std::span<const std::uint8_t> data);

}  // namespace dravelin::midi
