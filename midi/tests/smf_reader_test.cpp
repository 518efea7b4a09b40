/*
 * Feeds hand-built MIDI files to the reader and checks the resulting tracks, lists and error
 * values, down to the byte offset an error carries. The fixture builders wrap raw event bytes in
 * chunks with correct lengths, and tests that need a wrong length spell the chunk out by hand. The
 * first tests cover rejection from the outside in: header, chunk walk, then events in a track.
 * Later ones cover tick conversion, note pairing, meta events and the file-wide limits, and the
 * last three damage a valid file to exercise the parser as a whole.
 */
#include <gtest/gtest.h>

#include <limits>

#include "midi/smf.hpp"
#include "smf_fixture.hpp"

namespace dravelin::midi {
namespace {

using namespace testing;
using Kind = SmfError::Kind;
namespace ctrl = model::ctrl;

// Pitch comes first here, then start and length. The default release of 64 is what the reader
// gives to notes that end without a real note-off, either by a note-on of velocity 0 or because
// the track ended.
Note expected_note(std::uint8_t pitch, std::int64_t start, std::int64_t length, std::uint8_t velocity,
                   std::uint8_t release = 64, std::uint8_t channel = 0) {
  Note n;
  n.pitch = pitch;
  n.start = start;
  n.length = length;
  n.velocity = velocity;
  n.release_velocity = release;
  n.channel = channel;
  return n;
}

// Uses EXPECT and an empty track on failure because the fatal ASSERT macros only work in functions
// that return void. A failed read is therefore reported here and usually again by the caller's
// comparison.
SmfTrack read_single(const Bytes& events) {
  auto r = read_smf(single_track(events));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  if (!r || r->tracks.size() != 1) return {};
  return r->tracks.front();
}

// Holds the error both as a value and as text, so the offset and the wording are checked
// separately.
struct ErrorCase {
  const char* what;
  Bytes bytes;
  SmfError error;
  const char* message;
};

// A failed ASSERT leaves only this function, skipping the remaining cases, and the calling test
// goes on. It has to be fatal because error() may not be read from a result that holds a value.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    auto r = read_smf(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": got " << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
}

// The header's length field is at byte 4 and its division at byte 12, which gives the offsets
// below. A length under 6 is refused as invalid data even when no data follows, so that check
// comes before the one against the remaining bytes. A division with the top bit set is SMPTE: 0xE3
// is -29 as a signed byte, which stands for 29.97 frames a second, and the second byte holds the
// ticks per frame.
TEST(SmfReader, HeaderErrors) {
  // The header claims 100 bytes but only 42 follow its length field.
  Bytes long_header = cat({ascii("MThd"), be32(100), Bytes(42, 0)});  // 50 bytes in all
  expect_errors({
      {"3 bytes", ascii("MTh"), SmfError::not_smf(), "not a Standard MIDI File (missing MThd header)"},
      {"empty", {}, SmfError::not_smf(), "not a Standard MIDI File (missing MThd header)"},
      {"RIFF", cat({ascii("RIFF"), Bytes(20, 0)}), SmfError::not_smf(),
       "not a Standard MIDI File (missing MThd header)"},
      {"MThd alone", ascii("MThd"), SmfError::unexpected_end(4), "unexpected end of data at byte 4"},
      {"MThd and 3 bytes", cat({ascii("MThd"), Bytes{0, 0, 0}}), SmfError::unexpected_end(4),
       "unexpected end of data at byte 4"},
      {"header length 5", cat({ascii("MThd"), be32(5), Bytes(6, 0)}),
       SmfError::invalid_data(4, "header chunk shorter than 6 bytes"),
       "invalid MIDI data at byte 4: header chunk shorter than 6 bytes"},
      {"header length 0 without data", cat({ascii("MThd"), be32(0)}),
       SmfError::invalid_data(4, "header chunk shorter than 6 bytes"),
       "invalid MIDI data at byte 4: header chunk shorter than 6 bytes"},
      {"header length 100 in 50 bytes", long_header, SmfError::chunk_length(4, 100),
       "chunk length 100 at byte 4 exceeds the remaining data"},
      {"header length 2^32-1", cat({ascii("MThd"), be32(0xFFFFFFFF), Bytes(6, 0)}),
       SmfError::chunk_length(4, 0xFFFFFFFF), "chunk length 4294967295 at byte 4 exceeds the remaining data"},
      {"format 3", header_ppq(3, 1, 960), SmfError::unsupported("SMF format greater than 2"),
       "unsupported MIDI file: SMF format greater than 2"},
      {"format 65535", header_ppq(0xFFFF, 1, 960), SmfError::unsupported("SMF format greater than 2"),
       "unsupported MIDI file: SMF format greater than 2"},
      {"division 0", header(1, 1, 0, 0), SmfError::invalid_data(12, "division of 0 ticks per quarter note"),
       "invalid MIDI data at byte 12: division of 0 ticks per quarter note"},
      {"29.97 fps, 0 ticks a frame", header(1, 1, 0xE3, 0), SmfError::invalid_data(12, "invalid SMPTE division"),
       "invalid MIDI data at byte 12: invalid SMPTE division"},
      {"24 fps, 0 ticks a frame", header(1, 1, 0xE8, 0), SmfError::invalid_data(12, "invalid SMPTE division"),
       "invalid MIDI data at byte 12: invalid SMPTE division"},
  });
}

TEST(SmfReader, ChunkWalkErrors) {
  // The header takes 14 bytes and the track below 12, so a second chunk starts at 26 and its data
  // at 34. An overlong chunk after the header is reported at its first byte, 14 or 26, while the
  // header itself reports its length field at 4. In the last case the delta is at 34 and the stray
  // data byte at 35, which shows that offsets count from the start of the file.
  const Bytes h = header_ppq(1, 2, 960);
  const Bytes good = mtrk(kEndOfTrack);
  expect_errors({
      {"3 bytes after the header", cat({h, ascii("MTr")}), SmfError::unexpected_end(14),
       "unexpected end of data at byte 14"},
      {"id without length", cat({h, ascii("MTrk"), Bytes{0, 0}}), SmfError::unexpected_end(18),
       "unexpected end of data at byte 18"},
      {"huge track length", cat({h, ascii("MTrk"), be32(0xFFFFFFFF), kEndOfTrack}),
       SmfError::chunk_length(14, 0xFFFFFFFF), "chunk length 4294967295 at byte 14 exceeds the remaining data"},
      {"length one past the data", cat({h, ascii("MTrk"), be32(5), kEndOfTrack}), SmfError::chunk_length(14, 5),
       "chunk length 5 at byte 14 exceeds the remaining data"},
      {"second chunk too long", cat({h, good, ascii("XYZW"), be32(1000)}), SmfError::chunk_length(26, 1000),
       "chunk length 1000 at byte 26 exceeds the remaining data"},
      {"error in the second track carries its file offset", cat({h, good, mtrk({0x00, 0x3C})}),
       SmfError::invalid_data(35, "data byte without running status"),
       "invalid MIDI data at byte 35: data byte without running status"},
  });
}

TEST(SmfReader, TrackEventErrors) {
  // Offsets follow a pattern. A delta cut short points to the end of the data, but a cut sysex or
  // meta length points to where that length begins. A quantity of more than 4 bytes points to its
  // first byte, and a payload that runs out points to its start. A status byte among the data
  // bytes is reported at the start of its event, not where it stands: at the status byte, or at
  // the first data byte under running status.
  const std::uint64_t b = kFirstTrackData;
  // Leaves the message empty, which is why these cases have their own loop below in place of
  // expect_errors, which would compare the text.
  auto e = [](const char* what, Bytes events, SmfError err) { return ErrorCase{what, single_track(events), err, ""}; };
  const std::vector<ErrorCase> cases = {
      e("delta ends inside", {0x81}, SmfError::unexpected_end(b + 1)),
      e("delta ends inside, two bytes", {0x81, 0x81}, SmfError::unexpected_end(b + 2)),
      e("delta of 5 bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}, SmfError::vlq_too_long(b)),
      e("delta of 5 bytes after an event", {0x00, 0x90, 0x3C, 0x40, 0x81, 0x80, 0x80, 0x80, 0x00},
        SmfError::vlq_too_long(b + 4)),
      e("nothing after the delta", {0x00}, SmfError::unexpected_end(b + 1)),
      e("data byte first", {0x00, 0x3C, 0x40}, SmfError::invalid_data(b + 1, "data byte without running status")),
      e("data byte after a meta event", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00},
        SmfError::invalid_data(b + 9, "data byte without running status")),
      e("data byte after sysex", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00},
        SmfError::invalid_data(b + 9, "data byte without running status")),
      e("sysex data past the chunk", {0x00, 0xF0, 0x05, 0x01, 0x02}, SmfError::unexpected_end(b + 3)),
      e("sysex with a huge length", {0x00, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F}, SmfError::unexpected_end(b + 6)),
      e("sysex length ends inside", {0x00, 0xF0, 0x81}, SmfError::unexpected_end(b + 2)),
      e("sysex length missing", {0x00, 0xF0}, SmfError::unexpected_end(b + 2)),
      e("sysex length of 5 bytes", {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, SmfError::vlq_too_long(b + 2)),
      e("meta without type", {0x00, 0xFF}, SmfError::unexpected_end(b + 2)),
      e("meta without length", {0x00, 0xFF, 0x2F}, SmfError::unexpected_end(b + 3)),
      e("meta length ends inside", {0x00, 0xFF, 0x03, 0x80}, SmfError::unexpected_end(b + 3)),
      e("meta length of 5 bytes", {0x00, 0xFF, 0x03, 0x80, 0x80, 0x80, 0x80, 0x00}, SmfError::vlq_too_long(b + 3)),
      e("meta data past the chunk", {0x00, 0xFF, 0x03, 0x05, 'a'}, SmfError::unexpected_end(b + 4)),
      e("meta with a huge length", {0x00, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 0x7F}, SmfError::unexpected_end(b + 7)),
      e("song position pointer", {0x00, 0xF2, 0x00, 0x00},
        SmfError::invalid_data(b + 1, "system real-time/common status in a track")),
      e("timing clock", {0x00, 0xF8}, SmfError::invalid_data(b + 1, "system real-time/common status in a track")),
      e("active sensing", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFE},
        SmfError::invalid_data(b + 5, "system real-time/common status in a track")),
      e("status as second data byte", {0x00, 0x90, 0x3C, 0x90},
        SmfError::invalid_data(b + 1, "status byte where a data byte was expected")),
      e("status as first data byte", {0x00, 0xB0, 0xB0, 0x00},
        SmfError::invalid_data(b + 1, "status byte where a data byte was expected")),
      e("status inside a running-status event", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3D, 0xB0},
        SmfError::invalid_data(b + 5, "status byte where a data byte was expected")),
      e("missing second data byte", {0x00, 0x90, 0x3C}, SmfError::unexpected_end(b + 3)),
      e("missing program", {0x00, 0xC0}, SmfError::unexpected_end(b + 2)),
  };
  for (const ErrorCase& c : cases) {
    auto r = read_smf(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": got " << r.error().to_string();
  }
  EXPECT_EQ(SmfError::vlq_too_long(26).to_string(), "variable-length quantity longer than 4 bytes at byte 26");
}

// Reads the ticks of a run of Cc events placed at the given deltas.
std::vector<std::int64_t> ticks_for(std::uint8_t div_hi, std::uint8_t div_lo,
                                    const std::vector<std::uint32_t>& deltas) {
  Bytes events;
  // One controller event per delta, so each result tick shows the running sum of the deltas up to
  // that point after conversion.
  for (std::uint32_t d : deltas) append(events, cat({vlq(d), Bytes{0xB0, 0x07, 0x40}}));
  // The two division bytes go in as they are, which lets the cases use SMPTE divisions that
  // header_ppq is not meant for.
  auto r = read_smf(cat({header(0, 1, div_hi, div_lo), mtrk(events)}));
  EXPECT_TRUE(r.has_value());
  // Collected even after a failed read, in which case the list stays empty and the caller's
  // comparison fails too.
  std::vector<std::int64_t> out;
  if (r && !r->tracks.empty())
    for (const CtrlEvent& c : r->tracks[0].ctrls) out.push_back(c.tick);
  return out;
}

TEST(SmfReader, TicksConvertTo960PerQuarter) {
  // Ticks are summed first and then scaled, so rounding errors do not pile up. At 3000 per
  // quarter, ticks 1, 2 and 3 become 0.32, 0.64 and 0.96, giving 0, 1 and 1; rounding each delta
  // would give only zeros. SMPTE time has no quarter notes and is mapped to 1920 ticks a second,
  // as at 120 bpm. With 29.97 fps and 40 ticks a frame, 1200 ticks are 30 frames or 1.001 seconds,
  // which is 1921.92 and rounds to 1922.
  struct Case {
    const char* what;
    std::uint8_t hi, lo;
    std::vector<std::uint32_t> deltas;
    std::vector<std::int64_t> ticks;
  } cases[] = {
      {"960 ppq unchanged", 0x03, 0xC0, {0, 7, 0x0FFFFFFF}, {0, 7, 7 + 0x0FFFFFFF}},
      {"480 ppq doubles", 0x01, 0xE0, {1, 239}, {2, 480}},
      {"1000 ppq rounds", 0x03, 0xE8, {1, 2}, {1, 3}},
      {"rounding applies to the absolute tick", 0x0B, 0xB8, {1, 1, 1}, {0, 1, 1}},
      {"halves round up", 0x07, 0x80, {1, 2}, {1, 2}},
      {"1 ppq, largest delta", 0x00, 0x01, {0x0FFFFFFF}, {std::int64_t(0x0FFFFFFF) * 960}},
      {"29.97 drop frame, 40 ticks a frame", 0xE3, 0x28, {1200}, {1922}},
      {"24 fps, 40 ticks a frame", 0xE8, 0x28, {1, 959}, {2, 1920}},
      {"30 fps, 80 ticks a frame", 0xE2, 0x50, {1, 2}, {1, 2}},
      {"any frame-rate byte: -128", 0x80, 0x01, {1}, {15}},
  };
  for (const Case& c : cases) EXPECT_EQ(ticks_for(c.hi, c.lo, c.deltas), c.ticks) << c.what;
}

TEST(SmfReader, TrackChunkSaturatesTicksAndSpendsTheBudget) {
  std::vector<TempoEvent> tempos;
  std::vector<SmfMeter> meters;
  std::vector<SmfMarker> markers;
  std::vector<SmfKey> keys;
  // Bundles the four lists for the parser. What it finds lands in the vectors above, which is
  // where the test looks for the tempo.
  const SmfMetaLists meta{tempos, meters, markers, keys};
  // A controller event and a tempo event, each after a delta of 127. Scaled by 2^62, the first
  // tick already exceeds 64 bits, so both must end at the largest tick and not wrap.
  const Bytes data = {0x7F, 0xB0, 0x01, 0x02, 0x7F, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  std::uint64_t budget = 10;
  auto track = read_track_chunk(data, 100, TickScale{std::uint64_t(1) << 62, 1}, meta, budget);
  ASSERT_TRUE(track.has_value());
  ASSERT_EQ(track->ctrls.size(), 1u);
  EXPECT_EQ(track->ctrls[0].tick, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(tempos.size(), 1u);
  EXPECT_EQ(tempos[0].tick, std::numeric_limits<std::int64_t>::max());
  // Two events were read and each took one from the budget, which is passed by reference so that
  // several tracks can draw on the same one.
  EXPECT_EQ(budget, 8u);

  // Enough for the first event only. The error names the file-wide limit kMaxSmfEvents, not the
  // budget that was passed in.
  budget = 1;
  auto over = read_track_chunk(data, 100, TickScale{}, meta, budget);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), SmfError::too_many_events(kMaxSmfEvents));
}

TEST(SmfReader, NotesPairFirstInFirstOut) {
  // Two note-ons of key 60 at 0 and 10, note-offs at 20 and 30.
  const SmfTrack t =
      read_single({0x00, 0x90, 0x3C, 0x40, 0x0A, 0x90, 0x3C, 0x50, 0x0A, 0x80, 0x3C, 0x11, 0x0A, 0x80, 0x3C, 0x22});
  // Both notes last 20 ticks and carry the release velocities in order. Closing the newest note
  // first would give lengths of 30 and 10 instead.
  EXPECT_EQ(t.notes, (std::vector<Note>{expected_note(60, 0, 20, 0x40, 0x11), expected_note(60, 10, 20, 0x50, 0x22)}));
}

TEST(SmfReader, NoteEndings) {
  // A note still open at the end is closed at the tick of the last event, whatever its kind: the
  // empty sysex at tick 10 ends one, and so does the end of track at 480 (0x83 0x60 is 3 * 128 +
  // 96). A note started at that very tick would have length 0 and gets 1. A note-off on another
  // channel leaves the note open, so it lasts to tick 32.
  struct Case {
    const char* what;
    Bytes events;
    std::vector<Note> notes;
  } cases[] = {
      {"velocity 0 ends a note with release 64",
       {0x00, 0x91, 0x3C, 0x40, 0x60, 0x3C, 0x00},
       {expected_note(60, 0, 96, 0x40, 64, 1)}},
      {"note-off without a note-on is ignored", {0x00, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x00}, {}},
      {"note-off of another channel does not end a note",
       {0x00, 0x90, 0x3C, 0x40, 0x10, 0x81, 0x3C, 0x40, 0x10, 0xFF, 0x2F, 0x00},
       {expected_note(60, 0, 32, 0x40)}},
      {"an open note lasts until the last event",
       {0x00, 0x90, 0x3C, 0x40, 0x64, 0xB0, 0x07, 0x10, 0x00, 0x90, 0x3E, 0x41, 0x00, 0xFF, 0x2F, 0x00},
       {expected_note(60, 0, 100, 0x40), expected_note(62, 100, 1, 0x41)}},
      {"the end of track counts as the last event",
       {0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0xFF, 0x2F, 0x00},
       {expected_note(60, 0, 480, 0x40)}},
      {"a chunk without end of track ends after its last event",
       {0x00, 0x90, 0x3C, 0x40, 0x0A, 0xF0, 0x00},
       {expected_note(60, 0, 10, 0x40)}},
      {"zero-length note lasts 1 tick",
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40},
       {expected_note(60, 0, 1, 0x40, 0x40)}},
      {"notes come out sorted by start, pitch, channel",
       {0x00, 0x92, 0x40, 0x40, 0x00, 0x91, 0x40, 0x40, 0x00, 0x90, 0x3C, 0x40, 0x0A, 0xFF, 0x2F, 0x00},
       {expected_note(60, 0, 10, 0x40, 64, 0), expected_note(64, 0, 10, 0x40, 64, 1),
        expected_note(64, 0, 10, 0x40, 64, 2)}},
      {"running status across note events",
       {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x41, 0x0A, 0x3C, 0x00, 0x0A, 0x3E, 0x00},
       {expected_note(60, 0, 10, 0x40), expected_note(62, 0, 20, 0x41)}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_single(c.events).notes, c.notes) << c.what;
}

TEST(SmfReader, ControllerEvents) {
  // Pitch bend sends its low 7 bits first and is stored around 0: the bytes 0x00 0x40 make 64 *
  // 128 = 8192, minus 8192 gives 0. The highest value is then 8191 and the lowest -8192.
  const SmfTrack t = read_single({0x00, 0xE0, 0x00, 0x40,  // centre
                                  0x00, 0x7F, 0x7F,        // running status: highest
                                  0x00, 0x00, 0x00,        // lowest
                                  0x01, 0xB3, 0x07, 0x64, 0x00, 0xC2, 0x05, 0x00, 0xD1,
                                  0x33, 0x00, 0xA0, 0x3C, 0x22, 0x00, 0x0A, 0x23});
  // Events at one tick keep their file order. Program and channel pressure take one data byte
  // where the others take two; reading a second would swallow the next delta. The last entry comes
  // from running status, so its key 10 is the byte right after the delta.
  const std::vector<CtrlEvent> expected = {
      {0, 0, ctrl::PitchBend{}, 0},         {0, 0, ctrl::PitchBend{}, 8191},
      {0, 0, ctrl::PitchBend{}, -8192},     {1, 3, ctrl::Cc{7}, 100},
      {1, 2, ctrl::Program{}, 5},           {1, 1, ctrl::ChannelPressure{}, 0x33},
      {1, 0, ctrl::PolyPressure{60}, 0x22}, {1, 0, ctrl::PolyPressure{10}, 0x23},
  };
  EXPECT_EQ(t.ctrls, expected);
  EXPECT_TRUE(t.notes.empty());
}

TEST(SmfReader, MetaEvents) {
  // A bad or unusable meta event is skipped by its length and does not fail the file. Tempo is in
  // microseconds per quarter, so 0x07A120 = 500000 gives 120 bpm. The meter's second byte is a
  // power of two, 3 for eighths. Key signatures use a signed byte, so 0xFD is three flats. The
  // invalid name byte becomes U+FFFD; the expected literal is split there because B would
  // otherwise be read as another hex digit.
  const Bytes events = cat({
      {0x00, 0xFF, 0x03, 0x03, 'A', 0xFF, 'B'},          // name with an invalid byte
      {0x00, 0xFF, 0x03, 0x02, 'N', 'o'},                // later names are ignored
      {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},        // 120 bpm
      {0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00},  // wrong length: ignored
      {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00},        // tempo 0: ignored
      {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},  // 6/8
      {0x00, 0xFF, 0x58, 0x02, 0x03, 0x02},              // 3/4 without clocks
      {0x00, 0xFF, 0x58, 0x04, 0x04, 0x08, 0x18, 0x08},  // power 8: ignored
      {0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08},  // numerator 0: ignored
      {0x00, 0xFF, 0x58, 0x01, 0x04},                    // too short: ignored
      {0x83, 0x60, 0xFF, 0x06, 0x05, 'V', 'e', 'r', 's', 'e'},
      {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},  // 3 flats, minor
      {0x00, 0xFF, 0x59, 0x02, 0x07, 0x02},  // 7 sharps, second byte 2: major
      {0x00, 0xFF, 0x59, 0x02, 0x08, 0x00},  // 8 sharps: ignored
      {0x00, 0xFF, 0x59, 0x02, 0xF8, 0x01},  // 8 flats: ignored
      {0x00, 0xFF, 0x59, 0x01, 0x01},        // too short: ignored
      {0x00, 0xFF, 0x7F, 0x02, 0x00, 0x41},  // sequencer specific: ignored
      {0x00, 0xFF, 0x2F, 0x00},
      {0xF1, 0x90, 0x90},  // after the end of track: never read
  });
  auto r = read_smf(single_track(events));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->tracks.size(), 1u);
  EXPECT_EQ(r->format, 0);
  // clang-format off
  EXPECT_EQ(r->tracks[0].name, "A\xEF\xBF\xBD" "B");
  // clang-format on
  EXPECT_EQ(r->tempos, (std::vector<TempoEvent>{{0, 120.0}}));
  // Meters at the same tick are both kept, in file order. The reader does not thin out repeated
  // entries, and the keys at 480 show the same.
  EXPECT_EQ(r->meters, (std::vector<SmfMeter>{{0, 6, 8}, {0, 3, 4}}));
  EXPECT_EQ(r->markers, (std::vector<SmfMarker>{{480, "Verse"}}));
  EXPECT_EQ(r->keys, (std::vector<SmfKey>{{480, -3, true}, {480, 7, false}}));
}

TEST(SmfReader, FormatsAndTheTempoTrack) {
  // Holds a name and a tempo but neither notes nor controllers. That is what makes a first track
  // droppable in format 1, provided another track follows.
  const Bytes tempo_track = mtrk(cat(
      {{0x00, 0xFF, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o'}, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEndOfTrack}));
  const Bytes piano = mtrk(cat({{0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'},
                                {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x40},
                                kEndOfTrack}));
  const Bytes cc_track = mtrk(cat({{0x00, 0xB0, 0x07, 0x40}, kEndOfTrack}));
  const Bytes empty = mtrk(kEndOfTrack);
  // clang-format off
  struct Case {
    // When the first track is dropped its tempo is still counted, so no timing is lost with it.
    // What matters is the first MTrk chunk, not the first chunk after the header: an unknown chunk
    // ahead of it changes nothing. A header with no tracks behind it is a valid, empty result.
    const char* what;
    Bytes file;
    std::vector<std::string> names;
    std::size_t tempos;
    bool removed;  // the tempo track was dropped
  } cases[] = {
      {"format 1 drops its tempo track", cat({header_ppq(1, 2, 960), tempo_track, piano}), {"Piano"}, 1, true},
      {"format 1 keeps a first track with controllers", cat({header_ppq(1, 2, 960), cc_track, piano}), {"", "Piano"}, 0, false},
      {"format 1 keeps a lone tempo track", cat({header_ppq(1, 1, 960), tempo_track}), {"Tempo"}, 1, false},
      {"format 0 keeps its single track", cat({header_ppq(0, 1, 960), tempo_track}), {"Tempo"}, 1, false},
      {"format 2 keeps an empty first track", cat({header_ppq(2, 2, 960), empty, piano}), {"", "Piano"}, 0, false},
      {"format 1 track count in the header is not used", cat({header_ppq(1, 9, 960), tempo_track, piano}), {"Piano"}, 1, true},
      {"unknown chunks are skipped", cat({header_ppq(1, 2, 960), chunk("XFIH", {1, 2, 3}), tempo_track, piano}),
       {"Piano"}, 1, true},
      {"a longer header's extra bytes are skipped",
       cat({chunk("MThd", {0x00, 0x01, 0x00, 0x02, 0x03, 0xC0, 0xAA, 0xBB}), tempo_track, piano}), {"Piano"}, 1, true},
      {"no track chunks at all", header_ppq(1, 0, 960), {}, 0, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto r = read_smf(c.file);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().to_string();
    std::vector<std::string> names;
    for (const SmfTrack& t : r->tracks) names.push_back(t.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(r->tempos.size(), c.tempos) << c.what;
    EXPECT_EQ(r->tempo_track_removed, c.removed) << c.what;
  }
  auto f2 = read_smf(cat({header_ppq(2, 1, 960), piano}));
  ASSERT_TRUE(f2.has_value());
  EXPECT_EQ(f2->format, 2);
}

TEST(SmfReader, MetaListsGatherEveryTrackInTickOrder) {
  // The later tempo stands in the earlier track, so the lists are only in tick order if they are
  // sorted after all tracks were read.
  const Bytes t0 = mtrk(cat({{0x00, 0xFF, 0x06, 0x01, 'a'},
                             {0x83, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},  // 120 bpm at 480
                             kEndOfTrack}));
  const Bytes t1 = mtrk(cat({{0x00, 0xFF, 0x06, 0x01, 'b'},
                             {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},  // 60 bpm at 0
                             {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                             {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x40},
                             kEndOfTrack}));
  auto r = read_smf(cat({header_ppq(1, 2, 960), t0, t1}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->tracks.size(), 1u);  // the first track had no notes
  // The tempo and marker of the dropped first track are still here. Both markers sit at tick 0 and
  // stay in track order, a before b.
  EXPECT_EQ(r->tempos, (std::vector<TempoEvent>{{0, 60.0}, {480, 120.0}}));
  EXPECT_EQ(r->markers, (std::vector<SmfMarker>{{0, "a"}, {0, "b"}}));
  EXPECT_EQ(r->meters, (std::vector<SmfMeter>{{0, 3, 4}}));
}

TEST(SmfReader, TrackLimit) {
  // The header says 0 tracks, so the limit can only come from counting the chunks found. Each
  // track is an empty chunk without an end-of-track event, which the reader accepts.
  auto file_with = [](std::size_t tracks) {
    Bytes f = header_ppq(1, 0, 960);
    for (std::size_t i = 0; i < tracks; ++i) append(f, mtrk({}));
    return f;
  };
  auto ok = read_smf(file_with(kMaxSmfTracks));
  ASSERT_TRUE(ok.has_value());
  // The limit applies to the tracks read, before the tempo track is dropped: exactly 4096 pass and
  // 4095 remain.
  EXPECT_EQ(ok->tracks.size(), 4096u - 1);  // the empty first one counts as the tempo track
  auto over = read_smf(file_with(kMaxSmfTracks + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), SmfError::too_many_tracks(4096));
  EXPECT_EQ(over.error().to_string(), "too many tracks (limit 4096)");
}

TEST(SmfReader, EventBudgetCoversTheWholeFile) {
  // Sysex events of 3 bytes each, split over two tracks.
  auto sysex_track = [](std::size_t events) {
    Bytes data(events * 3, 0x00);  // each: delta 0, F7, length 0
    for (std::size_t i = 1; i < data.size(); i += 3) data[i] = 0xF7;
    return mtrk(data);
  };
  // Either track alone is far below the limit, so only a budget carried from one track to the next
  // can refuse the second file, which is one event over. The tracks have no end-of-track event,
  // which keeps the count exact.
  const std::size_t half = kMaxSmfEvents / 2;
  auto ok = read_smf(cat({header_ppq(1, 2, 960), sysex_track(half), sysex_track(half)}));
  EXPECT_TRUE(ok.has_value());
  auto over = read_smf(cat({header_ppq(1, 2, 960), sysex_track(half), sysex_track(half + 1)}));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), SmfError::too_many_events(5'000'000));
  EXPECT_EQ(over.error().to_string(), "too many events (limit 5000000)");
}

// A file with a bit of everything, for the damage tests.
Bytes rich_file_bytes() {
  // Name, tempo, meter and key but no notes, so the reader treats it as a tempo track.
  const Bytes t0 = mtrk(cat({{0x00, 0xFF, 0x03, 0x01, 'T', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                             {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0x00, 0x00},
                             kEndOfTrack}));
  // Mixes a sysex, running status, a two-byte delta (0x81 0x00 is 128) and events with one and two
  // data bytes. Key 62 gets no note-off, so the path that closes open notes at the end of the
  // track is used as well.
  const Bytes t1 = mtrk(cat({{0x00, 0xFF, 0x03, 0x02, 'P', 'n', 0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},
                             {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x81, 0x00, 0x80, 0x3C, 0x40},
                             {0x00, 0xB0, 0x07, 0x64, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xC0, 0x05},
                             {0x60, 0xFF, 0x06, 0x02, 'h', 'i'},
                             kEndOfTrack}));
  return cat({header_ppq(1, 2, 480), t0, t1});
}

TEST(SmfReader, EveryTruncationIsAnErrorInsideAChunk) {
  const Bytes full = rich_file_bytes();
  ASSERT_TRUE(read_smf(full).has_value());
  // Chunk boundaries: after the header, after the first track, at the end.
  const std::size_t t0_len =
      8 + ((std::size_t(full[18]) << 24) | (std::size_t(full[19]) << 16) | (std::size_t(full[20]) << 8) | full[21]);
  // These come to 14, 52 and 105. A file cut at one of them is a valid file with fewer tracks,
  // because the header's track count is not enforced. Any other cut leaves a chunk or its 8-byte
  // head incomplete.
  const std::vector<std::size_t> boundaries = {14, 14 + t0_len, full.size()};
  for (std::size_t len = 0; len <= full.size(); ++len) {
    const Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(len));
    auto r = read_smf(cut);
    const bool boundary = std::find(boundaries.begin(), boundaries.end(), len) != boundaries.end();
    EXPECT_EQ(r.has_value(), boundary) << "length " << len;
  }
}

TEST(SmfReader, DamagedBytesGiveAResultOrAnError) {
  // Every byte replaced by a few hostile values: the reader must neither
  // crash nor read outside the data (run under the sanitizers in CI).
  const Bytes full = rich_file_bytes();
  std::size_t errors = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x7F, 0x80, 0xF0, 0xFF}) {
      // Starts from the intact file each time, so exactly one position is touched and a failure
      // points to a single byte.
      Bytes damaged = full;
      damaged[i] = v;
      auto r = read_smf(damaged);
      if (!r) {
        ++errors;
        EXPECT_FALSE(r.error().to_string().empty());
      }
    }
  }
  // Damage may still leave a readable file, so no single case must fail. This only makes sure that
  // the error path was taken at all.
  EXPECT_GT(errors, 0u);
}

TEST(SmfReader, RandomDamageNeverCrashes) {
  // A fixed-seed run of multi-byte damage, lengths and counts included.
  const Bytes full = rich_file_bytes();
  // State of a xorshift generator. It must not be 0, since shifts and xors would then return 0 for
  // ever. A fixed start makes every run damage the same bytes, so a failure can be repeated.
  std::uint64_t x = 0x1234567887654321ULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = full;
    const int hits = 1 + int(next() % 4);
    // The order of draws is part of the repeatable sequence: since C++17 the right side of an
    // assignment is evaluated first, so the new value is drawn before the position. The same
    // position may be hit twice.
    for (int h = 0; h < hits; ++h) damaged[next() % damaged.size()] = std::uint8_t(next());
    // In about a quarter of the rounds the file is also cut. The remainder is always below the
    // current size, so this can shrink the file down to nothing but never pads it.
    if (next() % 4 == 0) damaged.resize(next() % damaged.size());
    auto r = read_smf(damaged);
    if (r) {
      // When damaged data still parses, the notes must keep the rules later code can build on: at
      // least 1 tick long, a 7-bit pitch and one of 16 channels.
      for (const SmfTrack& t : r->tracks)
        for (const Note& n : t.notes) {
          EXPECT_GE(n.length, 1);
          EXPECT_LT(n.pitch, 128);
          EXPECT_LT(n.channel, 16);
        }
    }
  }
}

}  // namespace
}  // namespace dravelin::midi
