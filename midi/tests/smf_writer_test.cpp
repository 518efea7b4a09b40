/*
 * Checks the SMF writer byte by byte against hand-worked expectations, then end to end by reading
 * written files back. Small helpers build notes and one-track files, write them with write_smf and
 * cut single chunks out of the result. The writer puts a track with tempos, meters, keys and
 * markers first, so chunk 0 holds those and the caller's tracks start at chunk 1. Table tests
 * cover the event encoding, the limits on values and the exact error texts, and the last tests
 * compare what read_smf returns with what was written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "midi/notes.hpp"
#include "midi/smf.hpp"
#include "smf_fixture.hpp"

namespace dravelin::midi {
namespace {

using namespace testing;
namespace ctrl = model::ctrl;

// The defaults make a plain note end in the bytes 0x40 for both velocity and release, so a table
// row spells out just what it tests. Nothing is limited here: out-of-range pitches, channels and
// negative times reach the writer as given.
Note written_note(std::uint8_t pitch, std::int64_t start, std::int64_t length, std::uint8_t velocity = 0x40,
                  std::uint8_t release = 0x40, std::uint8_t channel = 0) {
  Note n;
  n.pitch = pitch;
  n.start = start;
  n.length = length;
  n.velocity = velocity;
  n.release_velocity = release;
  n.channel = channel;
  return n;
}

// A failed write is reported with its error text but does not stop the test; the caller gets empty
// bytes, for which chunk_data returns empty data too.
Bytes write_ok(const SmfFile& f) {
  auto r = write_smf(f);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : Bytes{};
}

// The data of the index-th chunk after the header, end of track included.
Bytes chunk_data(const Bytes& file, std::size_t index) {
  // The header chunk takes 14 bytes: 4 of name, 4 of length and 6 of data. The first track chunk
  // starts right after it.
  std::size_t p = 14;
  for (;;) {
    if (p + 8 > file.size()) return {};
    // Chunk lengths are big-endian. The bytes are widened before the shift, since a byte of 0x80
    // or more shifted by 24 would not fit in a 32-bit int.
    const std::size_t n = (std::size_t(file[p + 4]) << 24) | (std::size_t(file[p + 5]) << 16) |
                          (std::size_t(file[p + 6]) << 8) | file[p + 7];
    if (index == 0) return Bytes(file.begin() + std::ptrdiff_t(p + 8), file.begin() + std::ptrdiff_t(p + 8 + n));
    --index;
    p += 8 + n;
  }
}

// The track given here ends up in chunk 1 of the written file, behind the tempo track.
SmfFile with_track(SmfTrack t) {
  SmfFile f;
  f.tracks.push_back(std::move(t));
  return f;
}

// Even with nothing to write there is one track, the tempo track. The header bytes read as format
// 1, one track and a division of 0x03C0, that is 960 ticks per quarter note; the track's length of
// 4 is its end of track alone.
TEST(SmfWriter, EmptyFile) {
  const Bytes expected =
      cat({ascii("MThd"), {0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0}, ascii("MTrk"), {0, 0, 0, 4}, kEndOfTrack});
  EXPECT_EQ(write_ok(SmfFile{}), expected);
}

// A tempo is stored as 60,000,000 / bpm microseconds in three bytes, rounded to nearest: 120 bpm
// gives 500000, or 07 A1 20. The result is held between 1 and 0xFFFFFF; for 1e-320 bpm the
// division overflows to infinity, so the limit has to apply before any conversion to an integer. A
// meter's denominator is stored as its power of two, so 8 becomes 3 and 1 becomes 0.
TEST(SmfWriter, FirstTrackEvents) {
  struct Case {
    const char* what;
    SmfFile file;
    Bytes events;  // without the end of track
  };
  auto tempo = [](std::int64_t tick, double bpm) {
    SmfFile f;
    f.tempos.push_back({tick, bpm});
    return f;
  };
  auto meter = [](std::uint8_t n, std::uint8_t d) {
    SmfFile f;
    f.meters.push_back({0, n, d});
    return f;
  };
  auto key = [](std::int8_t sharps, bool minor) {
    SmfFile f;
    f.keys.push_back({0, sharps, minor});
    return f;
  };
  SmfFile marker;
  marker.markers.push_back({480, "Verse"});
  SmfFile same_tick;  // given in reverse of the written order
  same_tick.markers.push_back({0, "m"});
  same_tick.keys.push_back({0, 1, false});
  same_tick.meters.push_back({0, 3, 4});
  // Added before the tempo at 0 so that ordering by tick is tested as well as the order of kinds
  // within a tick. It comes out last, with a delta of 960, written 87 40.
  same_tick.tempos.push_back({960, 60.0});
  same_tick.tempos.push_back({0, 120.0});

  const Case cases[] = {
      {"120 bpm", tempo(0, 120.0), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
      {"90 bpm rounds to 666667 us", tempo(0, 90.0), {0x00, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B}},
      {"0.1 bpm is held at the largest value", tempo(0, 0.1), {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
      {"a tiny positive bpm too", tempo(0, 1e-320), {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
      {"1e9 bpm is held at 1 us", tempo(0, 1e9), {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01}},
      {"a negative tick is written at 0", tempo(-5, 120.0), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
      {"6/8", meter(6, 8), {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}},
      {"1/1", meter(1, 1), {0x00, 0xFF, 0x58, 0x04, 0x01, 0x00, 0x18, 0x08}},
      {"255/128", meter(255, 128), {0x00, 0xFF, 0x58, 0x04, 0xFF, 0x07, 0x18, 0x08}},
      {"numerator 0 written as it is", meter(0, 4), {0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08}},
      {"-9 sharps held at -7", key(-9, false), {0x00, 0xFF, 0x59, 0x02, 0xF9, 0x00}},
      {"9 sharps minor held at 7", key(9, true), {0x00, 0xFF, 0x59, 0x02, 0x07, 0x01}},
      {"2 flats", key(-2, false), {0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00}},
      {"marker", marker, {0x83, 0x60, 0xFF, 0x06, 0x05, 'V', 'e', 'r', 's', 'e'}},
      {"tempo, meter, key, marker at one tick",
       same_tick,
       {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0xFF,
        0x59, 0x02, 0x01, 0x00, 0x00, 0xFF, 0x06, 0x01, 'm',  0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_data(write_ok(c.file), 0), cat({c.events, kEndOfTrack})) << c.what;
  }
}

// Limits differ by field. Pitch, release, channel and controller number are masked (pitch 200
// becomes 0x48, channel 17 becomes 1), while velocity and controller values are clamped (200
// becomes 127). A note-on with velocity 0 would mean note-off in MIDI, hence the minimum of 1. A
// note's end is worked out from its unclamped start: start -50 with length 100 ends at tick 50,
// and the end stays at least one tick after the written start. Pitch bend is offset by 8192 and
// written low seven bits first, so 0 gives 00 40.
TEST(SmfWriter, TrackEvents) {
  struct Case {
    const char* what;
    SmfTrack track;
    Bytes events;  // without the end of track
  };
  auto notes = [](std::vector<Note> n) { return SmfTrack{"", std::move(n), {}}; };
  auto ctrls = [](std::vector<CtrlEvent> c) { return SmfTrack{"", {}, std::move(c)}; };
  // clang-format off
  const Case cases[] = {
      {"velocity 0 is written as 1", notes({written_note(60, 0, 10, 0)}), {0x00, 0x90, 0x3C, 0x01, 0x0A, 0x80, 0x3C, 0x40}},
      {"velocity 200 is written as 127", notes({written_note(60, 0, 10, 200)}),
       {0x00, 0x90, 0x3C, 0x7F, 0x0A, 0x80, 0x3C, 0x40}},
      {"length 0 ends one tick later", notes({written_note(60, 100, 0)}), {0x64, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x40}},
      {"a negative length too", notes({written_note(60, 100, -50)}), {0x64, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x40}},
      {"a negative start is written at 0", notes({written_note(60, -50, 100)}),
       {0x00, 0x90, 0x3C, 0x40, 0x32, 0x80, 0x3C, 0x40}},
      {"a note wholly before 0", notes({written_note(60, -500, 100)}), {0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x40}},
      {"channel, pitch and release are masked", notes({written_note(200, 0, 10, 0x40, 200, 17)}),
       {0x00, 0x91, 0x48, 0x40, 0x0A, 0x81, 0x48, 0x48}},
      {"a note-off comes before a note-on at its tick", notes({written_note(60, 480, 480), written_note(60, 0, 480)}),
       {0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x80, 0x3C, 0x40}},
      {"running status for equal statuses",
       notes({written_note(60, 0, 10, 0x40, 0x40, 1), written_note(62, 0, 10, 0x40, 0x40, 1), written_note(64, 0, 10, 0x40, 0x40, 1)}),
       {0x00, 0x91, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0x40, 0x40, 0x0A, 0x81, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00,
        0x40, 0x40}},
      {"note-off, controller, note-on at one tick",
       SmfTrack{"", {written_note(62, 10, 5), written_note(60, 0, 10)}, {{10, 0, ctrl::Cc{7}, 100}}},
       {0x00, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x40, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3E, 0x40, 0x05, 0x80,
        0x3E, 0x40}},
      {"the name comes first and the next status is written",
       SmfTrack{"Pn", {written_note(60, 0, 10)}, {}},
       {0x00, 0xFF, 0x03, 0x02, 'P', 'n', 0x00, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x40}},
      {"controller number and value limited",
       ctrls({{0, 0, ctrl::Cc{200}, 300}, {0, 0, ctrl::Cc{7}, -5}}),
       {0x00, 0xB0, 0x48, 0x7F, 0x00, 0x07, 0x00}},
      {"pitch bend centre, extremes and limits",
       ctrls({{0, 0, ctrl::PitchBend{}, 0}, {0, 0, ctrl::PitchBend{}, 8191}, {0, 0, ctrl::PitchBend{}, -8192},
              {0, 0, ctrl::PitchBend{}, -9000}, {0, 0, ctrl::PitchBend{}, 9000}, {0, 0, ctrl::PitchBend{}, 1}}),
       {0x00, 0xE0, 0x00, 0x40, 0x00, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x7F, 0x00, 0x01,
        0x40}},
      {"pressures and program",
       ctrls({{0, 2, ctrl::ChannelPressure{}, 0x33}, {0, 0x1F, ctrl::PolyPressure{130}, 0x22},
              {0, 4, ctrl::Program{}, 5}, {0, 4, ctrl::Program{}, 1000}}),
       {0x00, 0xD2, 0x33, 0x00, 0xAF, 0x02, 0x22, 0x00, 0xC4, 0x05, 0x00, 0x7F}},
      {"a negative controller tick is written at 0", ctrls({{-7, 0, ctrl::Cc{1}, 2}}), {0x00, 0xB0, 0x01, 0x02}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Bytes file = write_ok(with_track(c.track));
    EXPECT_EQ(chunk_data(file, 1), cat({c.events, kEndOfTrack})) << c.what;
  }
}

// Each byte carries seven bits, high group first, with the top bit set on all but the last: 128
// splits into 1 and 0 and becomes 81 00. The last row is the largest value four bytes can hold.
TEST(SmfWriter, DeltaTimesAsVariableLengthQuantities) {
  struct Case {
    std::int64_t start;
    Bytes delta;
  } cases[] = {
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    // Time starts at 0, so the first event's delta equals the note's start. The limit is on
    // deltas, not on ticks: in the last row the note-off falls at tick 0x10000000 and is still
    // written, one tick after the note-on.
    const Bytes data = chunk_data(write_ok(with_track({"", {written_note(60, c.start, 1)}, {}})), 1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + std::ptrdiff_t(c.delta.size())), c.delta) << c.start;
  }
}

// Tempos that are zero, negative, NaN or infinite are refused, unlike tiny or huge finite positive
// ones, which are clamped. Denominator 0 needs its own row because the usual d & (d - 1) test
// would accept it. The value in a quantity error is the delta, not the tick: a controller at
// 300,000,010 after a note ending at 10 reports 300000000.
TEST(SmfWriter, Errors) {
  struct Case {
    const char* what;
    SmfFile file;
    const char* message;
  };
  auto tempo = [](double bpm) {
    SmfFile f;
    f.tempos.push_back({0, bpm});
    return f;
  };
  auto meter = [](std::uint8_t d) {
    SmfFile f;
    f.meters.push_back({0, 4, d});
    return f;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"tempo 0", tempo(0.0), "cannot write MIDI file: invalid tempo 0 bpm"},
      {"negative tempo", tempo(-1.5), "cannot write MIDI file: invalid tempo -1.5 bpm"},
      {"NaN tempo", tempo(std::nan("")), "cannot write MIDI file: invalid tempo NaN bpm"},
      {"infinite tempo", tempo(inf), "cannot write MIDI file: invalid tempo inf bpm"},
      {"large negative tempo without exponent", tempo(-1e20),
       "cannot write MIDI file: invalid tempo -100000000000000000000 bpm"},
      {"denominator 6", meter(6), "cannot write MIDI file: meter denominator 6 is not a power of two"},
      {"denominator 0", meter(0), "cannot write MIDI file: meter denominator 0 is not a power of two"},
      {"denominator 255", meter(255), "cannot write MIDI file: meter denominator 255 is not a power of two"},
      {"note start beyond a delta", with_track({"", {written_note(60, 300'000'000, 10)}, {}}),
       "cannot write MIDI file: value 300000000 does not fit in a MIDI variable-length quantity"},
      {"note start one past the largest delta", with_track({"", {written_note(60, 0x10000000, 10)}, {}}),
       "cannot write MIDI file: value 268435456 does not fit in a MIDI variable-length quantity"},
      {"note length beyond a delta", with_track({"", {written_note(60, 5, 300'000'000)}, {}}),
       "cannot write MIDI file: value 300000000 does not fit in a MIDI variable-length quantity"},
      {"controller far after the last note",
       with_track({"", {written_note(60, 0, 10)}, {{300'000'010, 0, ctrl::Cc{1}, 0}}}),
       "cannot write MIDI file: value 300000000 does not fit in a MIDI variable-length quantity"},
  };
  for (const Case& c : cases) {
    auto r = write_smf(c.file);
    // Stops here on an unexpected success, because the lines below read an error that would not
    // exist.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, SmfError::Kind::CannotWrite) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
}

// The header's track count has 16 bits and includes the tempo track, so 65,534 tracks from the
// caller fill it to 0xFFFF. Every chunk is empty and takes 12 bytes: 8 of name and length and 4 of
// end of track.
TEST(SmfWriter, TrackCountLimit) {
  SmfFile f;
  f.tracks.resize(65'534);
  const Bytes ok = write_ok(f);
  ASSERT_GE(ok.size(), 14u);
  EXPECT_EQ(ok[10], 0xFF);
  EXPECT_EQ(ok[11], 0xFF);
  EXPECT_EQ(ok.size(), 14 + 65'535 * 12u);

  // One more makes 65,536 with the tempo track, which the count cannot hold.
  f.tracks.resize(65'535);
  auto over = write_smf(f);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "cannot write MIDI file: more than 65535 tracks");
}

// The result is 0xFF, the type, the length and the data, with no delta time in front. The length
// is a variable-length quantity: 200 is 1 * 128 + 72, written 81 48, which makes the long event 1
// + 1 + 2 + 200 = 204 bytes.
TEST(SmfWriter, MetaEvent) {
  const Bytes abc = ascii("abc");
  EXPECT_EQ(*meta_event(0x01, abc), (Bytes{0xFF, 0x01, 0x03, 'a', 'b', 'c'}));
  const Bytes long_text(200, 'x');
  const Bytes ev = *meta_event(0x06, long_text);
  EXPECT_EQ(Bytes(ev.begin(), ev.begin() + 4), (Bytes{0xFF, 0x06, 0x81, 0x48}));
  EXPECT_EQ(ev.size(), 204u);
  EXPECT_EQ(*meta_event(0x2F, {}), (Bytes{0xFF, 0x2F, 0x00}));
}

// Events are ordered by tick, then by the second field, which is how a note-off gets ahead of a
// note-on at the same tick. Deltas are taken after sorting: 0, 10 and 0. The length of 16 is 12
// bytes of events plus the 4 of end of track.
TEST(SmfWriter, TrackChunkSortsItsEvents) {
  // A byte already in the buffer shows that the chunk is appended and not written over what is
  // there.
  Bytes out = {0xAA};
  std::vector<SmfEvent> events = {
      {10, 3, {0x90, 0x3C, 0x40}},
      {10, 1, {0x80, 0x3C, 0x40}},
      {0, 0, {0xFF, 0x01, 0x00}},
  };
  ASSERT_TRUE(write_track_chunk(out, events).has_value());
  EXPECT_EQ(out, cat({{0xAA},
                      ascii("MTrk"),
                      be32(16),
                      {0x00, 0xFF, 0x01, 0x00, 0x0A, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40},
                      kEndOfTrack}));
}

// Holds values the writer keeps unchanged, such as velocities from 1 to 127 and lengths of at
// least 1, since a clamped one would not read back equal. The two bass notes on pitch 36 overlap
// with different release velocities; they come back equal only if the first note-off is paired
// with the earlier note-on.
SmfFile rich_file() {
  SmfFile f;
  f.tempos = {{0, 120.0}, {1920, 90.0}, {7680, 173.5}};
  f.meters = {{0, 4, 4}, {3840, 6, 8}, {7680, 7, 16}};
  f.keys = {{0, -3, true}, {3840, 5, false}};
  f.markers = {{0, "Intro"}, {7680, "Verse \xC3\xBC"}};

  SmfTrack bass{"Bass", {}, {}};
  // clang-format off
  bass.notes = {written_note(36, 0, 480, 100, 20, 1), written_note(36, 240, 480, 90, 30, 1), written_note(43, 480, 1, 127, 0, 1),
                written_note(127, 960, 960, 1, 127, 15), written_note(0, 200'000, 17, 64, 64, 0)};
  bass.ctrls = {{0, 1, ctrl::Cc{7}, 100},         {0, 1, ctrl::Program{}, 33},      {10, 1, ctrl::PitchBend{}, -8192},
                {11, 1, ctrl::PitchBend{}, 8191}, {12, 1, ctrl::PitchBend{}, 0},    {480, 2, ctrl::ChannelPressure{}, 5},
                {480, 2, ctrl::PolyPressure{61}, 77}, {100'000, 15, ctrl::Cc{64}, 0}};
  // clang-format on
  SmfTrack unnamed{"", {written_note(60, 0, 960), written_note(64, 0, 960), written_note(67, 0, 960, 80)}, {}};
  SmfTrack ctrl_only{"Automation", {}, {{5, 3, ctrl::Cc{1}, 1}, {6, 3, ctrl::Cc{1}, 2}}};
  f.tracks = {bass, unnamed, ctrl_only};
  for (SmfTrack& t : f.tracks) {
    // Tracks are later compared element by element, so the notes and controllers must stand in the
    // order expected from the reader, not the order they were typed in.
    Sequence s{t.notes, t.ctrls};
    sort_sequence(s);
    t.notes = s.notes;
    t.ctrls = s.ctrls;
  }
  return f;
}

// Comparing the track lists whole also checks that the tempo track is not returned as an extra
// track when others follow it.
TEST(SmfWriter, WrittenFileReadsBackEqual) {
  const SmfFile original = rich_file();
  auto back = read_smf(write_ok(original));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->format, 1);
  EXPECT_EQ(back->tracks, original.tracks);
  EXPECT_EQ(back->meters, original.meters);
  EXPECT_EQ(back->keys, original.keys);
  EXPECT_EQ(back->markers, original.markers);
  // Tempos are compared one by one because rounding to whole microseconds changes the bpm. The
  // sizes must match first, as the loop indexes both lists.
  ASSERT_EQ(back->tempos.size(), original.tempos.size());
  for (std::size_t i = 0; i < original.tempos.size(); ++i) {
    EXPECT_EQ(back->tempos[i].tick, original.tempos[i].tick);
    // Equal to the microsecond.
    EXPECT_NEAR(60e6 / back->tempos[i].bpm, 60e6 / original.tempos[i].bpm, 0.5);
  }
}

// With no other track in the file, its single tempo track does come back as a track, unnamed and
// empty, and its tempo is still read.
TEST(SmfWriter, FileWithoutTracksReadsBackItsTempoTrack) {
  SmfFile f;
  f.tempos = {{0, 100.0}};
  auto back = read_smf(write_ok(f));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->tracks.size(), 1u);
  EXPECT_EQ(back->tracks[0], SmfTrack{});
  EXPECT_EQ(back->tempos.size(), 1u);
}

}  // namespace
}  // namespace dravelin::midi
