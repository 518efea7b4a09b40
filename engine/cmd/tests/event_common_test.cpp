// The readers the Event commands share: note lengths, whole numbers, a
// command's range in ticks and the MIDI track a command writes to.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cmd/event_common.hpp"
#include "cmd/event_step.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"

namespace dravelin::event {
namespace {
namespace event_common_test {

using edit::testing::add_track;
using edit::testing::base_session;
using engine::Engine;
using nlohmann::json;

// Pins down how loosely typed command parameters become usable values. The two number readers do
// not fail: missing or unsuitable input gives the caller's fallback. `tick_range` and
// `midi_target_track` instead read the engine's session as well, falling back on its selection
// when the parameters name nothing, and return an error that carries the command's id when no
// usable range or track results.
TEST(NoteLengthTicks, NamesAndTickCounts) {
  // A quarter note is 960 ticks and a triplet takes two thirds of its length, so "1/4t" is 640.
  // Names are trimmed, Unicode spaces included, but are case-sensitive, and "1/2t" is not among
  // them. Integers are clamped to 1 to 61440, which is 16 bars of 3840. Floats fall back even when
  // whole, as does an integer too large for 64 signed bits. The fallback 7 matches no named
  // length, so it is easy to tell apart.
  const std::pair<json, std::int64_t> cases[] = {
      {"1", 3840},
      {"1/1", 3840},
      {"bar", 3840},
      {"1/2", 1920},
      {"1/4", 960},
      {"1/8", 480},
      {"1/16", 240},
      {"1/32", 120},
      {"1/64", 60},
      {"1/4t", 640},
      {"1/8t", 320},
      {"1/16t", 160},
      {" 1/4\t", 960},
      {"\u00a01/8t\u2003", 320},
      {"1/4T", 7},
      {"1/4.", 7},
      {"eighth", 7},
      {"1/2t", 7},
      {"", 7},
      {0, 1},
      {-5, 1},
      {100000, 61440},
      {61440, 61440},
      {333, 333},
      {2.5, 7},
      {960.0, 7},
      {true, 7},
      {nullptr, 7},
      {json::array({960}), 7},
      {json(std::numeric_limits<std::uint64_t>::max()), 7},
  };
  for (const auto& [value, ticks] : cases) EXPECT_EQ(note_length_ticks(&value, 7), ticks) << value.dump();
  EXPECT_EQ(note_length_ticks(nullptr, 7), 7);
  EXPECT_EQ(note_length_ticks(json{{"grid", "1/16"}}, "grid", 7), 240);
  EXPECT_EQ(note_length_ticks(json{{"grid", "1/16"}}, "other", 7), 7);
  EXPECT_EQ(note_length_ticks(json::array({"1/16"}), "grid", 7), 7);
}

TEST(WholeNumber, IntegersAsTheyAreFloatsRounded) {
  // Out-of-range numbers saturate here, unlike in `note_length_ticks`: both 1e300 and the largest
  // unsigned value give the signed maximum. Infinity and NaN have no nearest whole number and give
  // the fallback, as do strings, booleans and null.
  const std::pair<json, std::int64_t> cases[] = {
      {5, 5},
      {-5, -5},
      {99.5, 100},
      {-99.5, -100},
      {2.4, 2},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {json(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::infinity(), 42},
      {std::numeric_limits<double>::quiet_NaN(), 42},
      {"7", 42},
      {true, 42},
      {nullptr, 42},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(whole_number(json{{"v", value}}, "v", 42), expected) << value.dump();
  EXPECT_EQ(whole_number(json::object(), "v", 42), 42);
  EXPECT_EQ(whole_number(json(5), "v", 42), 42);
}

TEST(TickRange, TheRangeInSamplesAndTicks) {
  model::Session s = base_session();  // 25 samples a tick
  s.edit.selection = {2500, 5000};
  Engine e(s);
  EXPECT_EQ(tick_range(e, "event.x", json::object()), (TickRange{2500, 5000, 100, 200}));
  // Reversed ends are put in order, not refused.
  EXPECT_EQ(tick_range(e, "event.x", json{{"start", 5000}, {"end", 2500}}), (TickRange{2500, 5000, 100, 200}));
  // Ticks are rounded while the samples stay exact: 13 / 25 = 0.52 gives tick 1, whereas an end of
  // 12 gives 0.48, tick 0, and the range is refused below as too short.
  EXPECT_EQ(tick_range(e, "event.x", json{{"start", 0}, {"length", 13}}), (TickRange{0, 13, 0, 1}));
  // A start on its own is refused although the session has a selection, so the missing end is not
  // borrowed from it.
  const std::pair<json, std::string> refusals[] = {
      {json{{"start", 100}}, "select a range on the timeline"},
      {json{{"start", 0}, {"end", 12}}, "the selection is too short"},
      {json{{"start", "never"}}, "cannot parse position `never`"},
  };
  for (const auto& [params, message] : refusals) {
    const auto r = tick_range(e, "event.x", params);
    ASSERT_FALSE(r.has_value()) << params.dump();
    EXPECT_EQ(r.error().display(), "bad parameters for `event.x`: " + message);
  }
  model::Session empty = s;
  empty.edit.selection = {300, 300};
  Engine none(empty);
  EXPECT_EQ(tick_range(none, "event.x", json::object()).error().message, "select a range on the timeline");
}

TEST(MidiTargetTrack, NamedOrFirstSelected) {
  model::Session s = base_session();
  const std::uint64_t drums = add_track(s, {}, model::TrackKind::Audio, "Drums");
  const std::uint64_t synth = add_track(s, {}, model::TrackKind::Instrument, "Synth");
  const std::uint64_t keys = add_track(s, {}, model::TrackKind::Midi, "Keys");
  // The order of selection decides, not the order of tracks: the audio track and the unknown id
  // 999 are passed over and "Keys" wins, although "Synth" was added earlier.
  s.edit.selected_tracks = {drums, 999, keys, synth};
  Engine e(s);
  EXPECT_EQ(midi_target_track(e, json::object(), "event.x"), keys);
  // Track names match regardless of case.
  EXPECT_EQ(midi_target_track(e, json{{"track", "synth"}}, "event.x"), synth);
  EXPECT_EQ(midi_target_track(e, json{{"track", keys}}, "event.x"), keys);
  // A `track` that is given but unusable is an error; it does not fall back on the selected
  // tracks, even though "Keys" is selected here.
  const std::pair<json, std::string> refusals[] = {
      {json{{"track", drums}}, "`track` is not a MIDI or instrument track"},
      {json{{"track", "Bass"}}, "no track named `Bass`"},
      {json{{"track", -1}}, "`track` must be a track id or name"},
  };
  for (const auto& [params, message] : refusals)
    EXPECT_EQ(midi_target_track(e, params, "event.x").error().display(), "bad parameters for `event.x`: " + message)
        << params.dump();
  model::Session audio_only = s;
  audio_only.edit.selected_tracks = {drums};
  Engine other(audio_only);
  EXPECT_EQ(midi_target_track(other, json::object(), "event.x").error().message, "select a MIDI or instrument track");
}

}  // namespace event_common_test
}  // namespace
}  // namespace dravelin::event
