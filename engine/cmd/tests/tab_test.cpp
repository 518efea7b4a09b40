// Tab: the stops it finds (clip edges, sync points, MIDI note edges and the
// transients of a fake detector), the windows it analyses and in which
// order, the transient cache, and the command's moves and extensions run
// through the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/tab.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd::tab {
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::midi;
using edit::testing::note;
using engine::Engine;
using nlohmann::json;

constexpr std::int64_t kSecond = 48000;
constexpr std::int64_t kWindow = 10 * kSecond;
constexpr std::int64_t kPad = kSecond / 4;

using Span = std::pair<std::int64_t, std::int64_t>;

// Reports the listed positions that lie within the asked range and records
// every call.
struct FakeDetector {
  std::vector<std::int64_t> transients;
  std::map<std::uint64_t, std::vector<std::int64_t>> by_track;  // replaces `transients` when set
  std::vector<Span> calls;
  std::vector<std::uint64_t> tracks;
  std::vector<float> sensitivities;

  TransientDetector fn() {
    return [this](const model::Session&, std::uint64_t track, std::int64_t start, std::int64_t end, float sens) {
      calls.emplace_back(start, end);
      tracks.push_back(track);
      sensitivities.push_back(sens);
      std::vector<std::int64_t> out;
      const auto listed = by_track.find(track);
      const std::vector<std::int64_t> none;
      const auto& source = by_track.empty() ? transients : listed == by_track.end() ? none : listed->second;
      for (std::int64_t t : source)
        if (start <= t && t < end) out.push_back(t);
      return out;
    };
  }
};

model::Clip with_sync(model::Clip c, std::int64_t sync) {
  c.sync_point = sync;
  return c;
}

// The padded analysis range of window k of a clip starting at `start`.
Span window_range(std::int64_t start, std::int64_t k, std::int64_t clip_end) {
  const std::int64_t a = start + k * kWindow;
  return {a - kPad, std::min(a + kWindow, clip_end) + kPad};
}

// ---- Fixed stops ----------------------------------------------------------------

TEST(TabStops, ClipEdgesAndSyncPointsOfTheSelectedTracks) {
  model::Session s = base_session();
  const auto a = add_track(s, {with_sync(audio(1, 1000, 1000), 300), with_sync(audio(2, 5000, 500), 0),
                               with_sync(audio(3, 8000, 100), 100)});
  add_track(s, {audio(4, 3000, 500)});  // not selected
  s.edit.selected_tracks = {a};

  struct Case {
    bool back;
    std::int64_t from;
    std::optional<std::int64_t> want;
  };
  // clang-format off
  const Case cases[] = {
      {false, 0, 1000},    {false, 1000, 1300},  // on a clip start: the next stop after it
      {false, 1300, 2000}, {false, 2000, 5000},   // the unselected track's 3000 does not count
      {false, 5000, 5500},                        // a sync point at 0 adds nothing
      {false, 5500, 8000}, {false, 8000, 8100},   // nor one at the clip length
      {false, 8100, std::nullopt},
      {true, 1000, std::nullopt}, {true, 1300, 1000}, {true, 1301, 1300},
      {true, 8050, 8000},  {true, 9000, 8100},
  };
  // clang-format on
  FakeDetector fake;
  TransientCache cache;
  for (const Case& c : cases)
    EXPECT_EQ(next_stop(s, c.back, c.from, fake.fn(), cache), c.want) << c.back << " from " << c.from;

  s.edit.selected_tracks.clear();
  EXPECT_EQ(next_stop(s, false, 0, fake.fn(), cache), std::nullopt);
  EXPECT_TRUE(fake.calls.empty());  // transients are off
}

TEST(TabStops, MidiNoteEdgesCountOnlyWithTabToTransient) {
  // 120 bpm at 48 kHz: one tick is 25 samples; the clip starts at tick 96.
  model::Session s = base_session();
  const auto t = add_track(s, {midi(1, 2400, 4800, {note(40, 20), note(100, 200)})}, model::TrackKind::Midi);
  s.edit.selected_tracks = {t};
  FakeDetector fake;
  TransientCache cache;

  auto walk = [&](bool back, std::int64_t from) {
    std::vector<std::int64_t> out;
    for (auto p = next_stop(s, back, from, fake.fn(), cache); p; p = next_stop(s, back, *p, fake.fn(), cache))
      out.push_back(*p);
    return out;
  };
  EXPECT_EQ(walk(false, 0), (std::vector<std::int64_t>{2400, 7200}));
  s.edit.tab_to_transient = true;
  // Notes at ticks 136..156 and 196..396; the second ends after the clip, so
  // only its start counts.
  EXPECT_EQ(walk(false, 0), (std::vector<std::int64_t>{2400, 3400, 3900, 4900, 7200}));
  EXPECT_EQ(walk(true, 10000), (std::vector<std::int64_t>{7200, 4900, 3900, 3400, 2400}));
  EXPECT_TRUE(fake.calls.empty());  // MIDI clips are never analysed
}

TEST(TabStops, NotesAreTimedThroughTheTempoMap) {
  model::Session s = base_session();
  ASSERT_TRUE(s.tempo.set_tempo(960, 60.0));  // half speed from beat 2 (sample 24000)
  const auto t = add_track(s, {midi(1, 0, 200000, {note(960, 960)})}, model::TrackKind::Midi);
  s.edit.selected_tracks = {t};
  s.edit.tab_to_transient = true;
  FakeDetector fake;
  TransientCache cache;
  EXPECT_EQ(next_stop(s, false, 0, fake.fn(), cache), 24000);
  EXPECT_EQ(next_stop(s, false, 24000, fake.fn(), cache), 72000);
}

// ---- Transients -------------------------------------------------------------------

TEST(TabTransients, TenMillisecondsFromAnyStopDisqualify) {
  // Audio clip 0..1 s on one selected track, a clip 20000..30000 on another.
  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, kSecond)});
  const auto b = add_track(s, {audio(2, 20000, 10000)}, model::TrackKind::Audio, "U");
  s.edit.selected_tracks = {a, b};
  s.edit.tab_to_transient = true;

  struct Case {
    std::int64_t transient;
    bool back;
    std::int64_t from;
    std::int64_t want;
  };
  const Case cases[] = {
      {480, false, 0, 20000},                                   // 10 ms after the clip start
      {481, false, 0, 481},                                     // 11 ms... one sample more counts
      {20480, false, 20000, 30000},                             // near the other track's clip start
      {20481, false, 20000, 20481},  {19520, false, 0, 20000},  // 10 ms before a stop
      {47520, true, kSecond, 30000},                            // 10 ms before the clip end
      {47519, true, kSecond, 47519}, {500, false, 500, 20000},  // never the position itself
      {25000, false, 0, 20000},                                 // beyond the best stop: not looked at
  };
  for (const Case& c : cases) {
    FakeDetector fake{{c.transient}};
    TransientCache cache;
    EXPECT_EQ(next_stop(s, c.back, c.from, fake.fn(), cache), c.want) << c.transient;
    for (float sens : fake.sensitivities) EXPECT_EQ(sens, 0.5f);
  }
}

TEST(TabTransients, WindowsNearestFirstAndStoppingAtTheFirstCandidate) {
  const std::int64_t len = 35 * kSecond;  // windows 0..3, the last 5 s long
  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, len)});
  s.edit.selected_tracks = {a};
  s.edit.tab_to_transient = true;

  struct Case {
    const char* name;
    std::vector<std::int64_t> transients;
    bool back;
    std::int64_t from;
    std::int64_t want;
    std::vector<std::int64_t> windows;
  };
  const Case cases[] = {
      {"forward", {1'000'000, 1'500'000}, false, 100'000, 1'000'000, {0, 1, 2}},
      // Found in window 0's padding but belonging to window 1.
      {"padding", {485'000}, false, 100'000, 485'000, {0, 1}},
      {"back", {1'000'000, 200'000}, true, 1'600'000, 1'000'000, {3, 2}},
      {"none", {}, false, 100'000, len, {0, 1, 2, 3}},
      // From inside window 2: window 2 first.
      {"later", {1'000'000, 1'500'000}, false, 1'100'000, 1'500'000, {2, 3}},
  };
  for (const Case& c : cases) {
    FakeDetector fake{c.transients};
    TransientCache cache;
    EXPECT_EQ(next_stop(s, c.back, c.from, fake.fn(), cache), c.want) << c.name;
    std::vector<Span> want;
    for (std::int64_t k : c.windows) want.push_back(window_range(0, k, len));
    EXPECT_EQ(fake.calls, want) << c.name;
  }
}

TEST(TabTransients, AtMostSixtyFiveWindowsPerClip) {
  const std::int64_t len = 100 * kWindow;
  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, len)});
  s.edit.selected_tracks = {a};
  s.edit.tab_to_transient = true;
  FakeDetector fake{{80 * kWindow + 5}};
  TransientCache cache;
  EXPECT_EQ(next_stop(s, false, 0, fake.fn(), cache), len);
  ASSERT_EQ(fake.calls.size(), 65u);
  EXPECT_EQ(fake.calls.back(), window_range(0, 64, len));
  EXPECT_EQ(cache.size(), TransientCache::kCapacity);
}

TEST(TabTransients, LaterClipsSearchOnlyBeyondTheBestSoFar) {
  // The same clip span on two tracks; what the first track's clip finds
  // bounds what the second's may give.
  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, 4 * kSecond)});
  const auto b = add_track(s, {audio(2, 0, 4 * kSecond)}, model::TrackKind::Audio, "U");
  s.edit.selected_tracks = {a, b};
  s.edit.tab_to_transient = true;

  struct Case {
    bool back;
    std::vector<std::int64_t> on_b;
    std::int64_t want;
  };
  const Case cases[] = {
      {false, {3 * kSecond}, 2 * kSecond},  // a's 2 s stays: b is searched before it only
      {false, {kSecond}, kSecond},
      {true, {kSecond}, 2 * kSecond},  // back from 4 s: b is searched after a's 2 s only
      {true, {3 * kSecond}, 3 * kSecond},
  };
  for (const Case& c : cases) {
    FakeDetector fake;
    fake.by_track = {{a, {2 * kSecond}}, {b, c.on_b}};
    TransientCache cache;
    EXPECT_EQ(next_stop(s, c.back, c.back ? 4 * kSecond : 0, fake.fn(), cache), c.want);
    EXPECT_EQ(fake.tracks, (std::vector<std::uint64_t>{a, b}));
  }
}

// ---- The cache ----------------------------------------------------------------------

TEST(TabCache, RepeatedSearchesHitUntilTheMaterialChanges) {
  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, kSecond)});
  s.edit.selected_tracks = {a};
  s.edit.tab_to_transient = true;
  model::AudioBuffer buf;
  buf.channels = {std::vector<float>(16, 0.5f)};
  buf.sample_rate = 48000;
  s.source_audio[edit::testing::kSource] = model::share_audio(buf);
  s.edit.values["clip_fx.1.gain"] = 1.0;
  s.edit.values["clip_fx.10.gain"] = 7.0;  // another clip's setting

  FakeDetector fake{{10'000}};
  TransientCache cache;
  auto search = [&] { return next_stop(s, false, 0, fake.fn(), cache); };
  EXPECT_EQ(search(), 10'000);
  EXPECT_EQ(search(), 10'000);
  EXPECT_EQ(fake.calls.size(), 1u);

  struct Change {
    const char* name;
    std::function<void(model::Session&)> apply;
  };
  const Change changes[] = {
      {"clip gain", [&](model::Session& x) { x.track_by_id_mut(a)->playlists[0].clips[0].gain_db = -3.0f; }},
      {"effect setting", [](model::Session& x) { x.edit.values["clip_fx.1.gain"] = 2.0; }},
      {"new effect", [](model::Session& x) { x.edit.values["clip_fx.1.pan"] = 0.0; }},
      // The same samples in another buffer.
      {"audio buffer", [&](model::Session& x) { x.source_audio[edit::testing::kSource] = model::share_audio(buf); }},
      {"sample rate", [](model::Session& x) { x.sample_rate = 44100; }},
  };
  std::size_t calls = 1;
  for (const Change& c : changes) {
    c.apply(s);
    search();
    EXPECT_EQ(fake.calls.size(), ++calls) << c.name;
    search();
    EXPECT_EQ(fake.calls.size(), calls) << c.name << " (again)";
  }
  // An unrelated clip's setting is no part of the key.
  s.edit.values["clip_fx.10.gain"] = 8.0;
  search();
  EXPECT_EQ(fake.calls.size(), calls);
  // A NaN setting never matches.
  s.edit.values["clip_fx.1.gain"] = std::numeric_limits<double>::quiet_NaN();
  search();
  search();
  EXPECT_EQ(fake.calls.size(), calls + 2);
}

TEST(TabCache, EvictsTheOldestAtSixtyFourEntries) {
  TransientCache cache;
  auto entry = [](std::int64_t k) {
    TransientCache::Entry e;
    e.track = 7;
    e.range_start = k;
    e.range_end = k + 10;
    e.rate = 48000;
    e.transients = {k + 1};
    return e;
  };
  for (std::int64_t k = 0; k < 64; ++k) cache.insert(entry(k));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(cache.find(entry(0)), (std::vector<std::int64_t>{1}));
  cache.insert(entry(64));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(cache.find(entry(0)), std::nullopt);
  EXPECT_EQ(cache.find(entry(1)), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(cache.find(entry(64)), (std::vector<std::int64_t>{65}));
  EXPECT_EQ(cache.ranges().front(), (Span{1, 11}));
  EXPECT_EQ(cache.ranges().back(), (Span{64, 74}));

  // A freed buffer never matches a new one, whatever its address.
  TransientCache::Entry old = entry(100);
  {
    auto buffer = model::share_audio({});
    old.audio = {buffer};
    cache.insert(old);
    TransientCache::Entry same = old;
    EXPECT_TRUE(cache.find(same).has_value());
  }
  TransientCache::Entry fresh = old;
  auto other = model::share_audio({});
  fresh.audio = {other};
  EXPECT_EQ(cache.find(fresh), std::nullopt);
}

// ---- The command ---------------------------------------------------------------------

struct TabCommand : ::testing::Test {
  FakeDetector fake;
  TransientCache cache;
  std::vector<engine::CommandSpec> rows{row(fake.fn(), cache)};

  // One selected track: clips 1000..2000 (sync point 1300) and 5000..5500.
  Engine engine_at(std::int64_t start, std::int64_t end) {
    model::Session s = base_session();
    const auto a = add_track(s, {with_sync(audio(1, 1000, 1000), 300), audio(2, 5000, 500)});
    s.edit.selected_tracks = {a};
    s.edit.selected_clips = {1};
    s.edit.selection = {start, end};
    s.edit.timeline_selection = {start, end};
    s.edit.playhead = 77;
    return Engine::with_commands(std::move(s), rows);
  }
};

TEST_F(TabCommand, MovesOrExtendsTheSelection) {
  struct Case {
    std::int64_t start, end;
    json params;
    std::int64_t want_start, want_end;
  };
  const Case cases[] = {
      {0, 0, json::object(), 1000, 1000},
      {5000, 5000, {{"back", true}}, 2000, 2000},
      // Forward starts from the selection start, so it lands inside the range.
      {1000, 5500, json::object(), 1300, 1300},
      {1000, 1300, {{"extend", true}}, 1000, 2000},
      {1300, 1300, {{"extend", true}}, 1300, 2000},
      // Back from the end: the end moves back while it stays after the start...
      {1000, 5500, {{"extend", true}, {"back", true}}, 1000, 5000},
      // ...else the start moves to the stop before it.
      {1300, 2000, {{"extend", true}, {"back", true}}, 1000, 2000},
      // Anything but a boolean counts as false.
      {0, 0, {{"back", 1}, {"extend", "yes"}}, 1000, 1000},
      {5000, 5000, {{"back", nullptr}}, 5500, 5500},
  };
  for (const Case& c : cases) {
    Engine e = engine_at(c.start, c.end);
    const auto r = e.execute("edit.tab", c.params);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, (json{{"selection", {{"start", c.want_start}, {"end", c.want_end}}}})) << c.params;
    const model::EditState& ed = e.session().edit;
    EXPECT_EQ(ed.selection, (model::Range{c.want_start, c.want_end})) << c.params;
    EXPECT_EQ(ed.timeline_selection, ed.selection) << c.params;
    EXPECT_TRUE(ed.selected_clips.empty()) << c.params;
    const bool extend = c.params.value("extend", json()).is_boolean();
    if (extend) {
      EXPECT_EQ(ed.playhead, 77) << c.params;
      EXPECT_TRUE(e.transport_requests.empty()) << c.params;
    } else {
      EXPECT_EQ(ed.playhead, c.want_start) << c.params;
      EXPECT_EQ(e.transport_requests, (std::vector{engine::TransportRequest::locate(c.want_start)})) << c.params;
    }
    EXPECT_TRUE(e.undo_stack().empty()) << c.params;
    EXPECT_EQ(e.journal.size(), 1u) << c.params;
  }
}

TEST_F(TabCommand, NothingFoundLeavesTheSessionUntouched) {
  const struct {
    std::int64_t start, end;
    json params;
  } cases[] = {
      {5500, 5500, json::object()},
      {5500, 5500, {{"extend", true}}},
      {0, 1000, {{"extend", true}, {"back", true}}},
      {1000, 1000, {{"back", true}}},
  };
  for (const auto& c : cases) {
    Engine e = engine_at(c.start, c.end);
    const auto generation = e.generation();
    const auto r = e.execute("edit.tab", c.params);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"selection", {{"start", c.start}, {"end", c.end}}}})) << c.params;
    EXPECT_EQ(e.generation(), generation) << c.params;
    EXPECT_EQ(e.session().edit.selected_clips, (std::vector<std::uint64_t>{1})) << c.params;
    EXPECT_TRUE(e.transport_requests.empty()) << c.params;
  }
}

TEST_F(TabCommand, TimelineSelectionFollowsOnlyWhenLinked) {
  Engine e = engine_at(0, 0);
  e.session_mut().edit.link_timeline_edit = false;
  ASSERT_TRUE(e.execute("edit.tab", json::object()));
  EXPECT_EQ(e.session().edit.selection, (model::Range{1000, 1000}));
  EXPECT_EQ(e.session().edit.timeline_selection, (model::Range{0, 0}));
}

TEST_F(TabCommand, ParametersThatAreNoObjectCountAsFalse) {
  Engine e = engine_at(5000, 5000);
  const auto r = edit_tab(e, json::array({true}), fake.fn(), cache);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (json{{"selection", {{"start", 5500}, {"end", 5500}}}}));
}

TEST(TabRegistry, TheProgramsRowFindsNoTransientsYet) {
  const engine::CommandSpec* spec = engine::find_command("edit.tab");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->label, "Tab");
  EXPECT_TRUE(spec->menu.empty());
  EXPECT_EQ(spec->params, "{back?: bool, extend?: bool (extend the selection)}");
  EXPECT_TRUE(spec->journaled);
  EXPECT_FALSE(spec->undoable);

  model::Session s = base_session();
  const auto a = add_track(s, {audio(1, 0, kSecond), midi(2, 2400, 4800, {note(40, 20)})});
  s.edit.selected_tracks = {a};
  s.edit.tab_to_transient = true;
  Engine e(std::move(s));
  const auto r = e.execute("edit.tab", json::object());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["selection"]["start"], 2400);
  ASSERT_TRUE(e.execute("edit.tab", json::object()));
  EXPECT_EQ(e.session().edit.selection.start, 3400);  // a note start
}

}  // namespace
}  // namespace dravelin::cmd::tab
