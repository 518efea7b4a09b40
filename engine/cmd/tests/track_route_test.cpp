// Track routes from text (keywords, buses, hardware names and the buses made
// for other names), VCA assignment, the whole-strip insert and send switches,
// and every refusal.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/track_route.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::run;
using edit::testing::bad;
using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using edit::testing::mixer_of;
namespace route = model::route;

// A (audio, mono), X (aux, 5.1), V (VCA), W (VCA); bus "Bus 3"; A selected.
struct RouteStrips {
  // Each test edits this session first and then hands it to an Engine, which works on its own
  // copy. The fixture therefore keeps the state before the commands, and later checks compare
  // against it.
  model::Session s;
  std::uint64_t a = 0, x = 0, v = 0, w = 0, bus3 = 0;
  // The order of creation matters, because identifiers are handed out as things are added. The
  // tables write Bus 3 as a literal 5, so a track or bus added ahead of it would shift that
  // number.
  RouteStrips() {
    a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    x = *s.add_track(TrackKind::Aux, ChannelFormat::Surround51, "X");
    v = *s.add_track(TrackKind::Vca, ChannelFormat::Mono, "V");
    w = *s.add_track(TrackKind::Vca, ChannelFormat::Mono, "W");
    bus3 = *s.ensure_bus("Bus 3", ChannelFormat::Stereo);
    s.edit.selected_tracks = {a};
  }
  // Gives write access to the fixture's own session. Called before the Engine is built it sets up
  // a case; called afterwards it reads the old values and does not reach the engine.
  model::Mixer& mixer(std::uint64_t id) { return s.track_by_id_mut(id)->mixer; }
};

// Runs each row on a fresh fixture with a single command. The text is tried as a keyword, then as
// the name of an existing bus, both without regard to case, then as a hardware name; what is left
// makes a new bus.
TEST(TrackRoute, KeywordsBusesAndHardwareNames) {
  struct Case {
    std::string command;  // track.input or track.output
    json value;
    // Further parameters, merged with the value. Only a boolean false in `create_bus` stops a bus
    // from being made; the text "no" does not.
    json extra;
    json result;  // the route's JSON form; "new" for the bus made
    // Set when the row must make a bus. The format follows the first target: with X before A the
    // bus is 5.1, while with A first the mono track gets a stereo one.
    std::optional<ChannelFormat> new_bus = std::nullopt;
  };
  // Keywords of either end work for both commands, so "no input" clears an output. "in 3" reads as
  // hardware and keeps its spelling, but "Inside" has no space after "in" and makes a bus. With
  // `create_bus` false an unknown name such as "Reverb" is taken as hardware.
  const Case cases[] = {
      {"track.output", "Master", {}, "Main"},
      {"track.output", "OUT 1-2", {}, "Main"},
      {"track.output", "main", {}, "Main"},
      {"track.output", "", {}, "None"},
      {"track.output", "NONE", {}, "None"},
      {"track.output", "no input", {}, "None"},
      {"track.input", "No Output", {}, "None"},
      {"track.input", "master", {}, "Main"},
      {"track.output", " main", {}, "new", ChannelFormat::Stereo},  // keywords are not trimmed
      {"track.output", "bus 3", {}, {{"Bus", 5}}},
      {"track.input", "BUS 3", {{"create_bus", false}}, {{"Bus", 5}}},
      {"track.input", "In 1-2", {}, {{"Hardware", "In 1-2"}}},
      {"track.input", "IN 5-6", {}, {{"Hardware", "IN 5-6"}}},
      {"track.output", "in 3", {}, {{"Hardware", "in 3"}}},
      {"track.output", "Reverb", {}, "new", ChannelFormat::Stereo},
      {"track.output", "Inside", {}, "new", ChannelFormat::Stereo},
      {"track.output", "Reverb", {{"tracks", {"X", "A"}}}, "new", ChannelFormat::Surround51},
      {"track.output", "Reverb", {{"tracks", {"A", "X"}}}, "new", ChannelFormat::Stereo},
      {"track.input", "Reverb", {{"create_bus", false}}, {{"Hardware", "Reverb"}}},
      {"track.input", "Reverb", {{"create_bus", "no"}}, "new", ChannelFormat::Stereo},
      // A bus given by its identifier wins over what its name reads as.
      {"track.output", "main", {{"bus", 5}}, {{"Bus", 5}}},
      {"track.input", "none", {{"bus", 5}}, {{"Bus", 5}}},
      {"track.output", "main", {{"bus", nullptr}}, "Main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.value.dump() + " " + c.extra.dump());
    RouteStrips f;
    // The expected routes in the table rely on this identifier, so the test stops here if the
    // fixture ever numbers its bus differently.
    ASSERT_EQ(f.bus3, 5u);
    // Fixes the identifier that the next new object gets, so a bus made by the command is known to
    // be 40 and cannot be mistaken for Bus 3.
    f.s.next_id = 40;
    Engine e(f.s);
    // An empty brace pair in the table leaves `extra` as a JSON null, not an object, so it is
    // replaced before the value is added under its key.
    json params = c.extra.is_object() ? c.extra : json::object();
    const bool input = c.command == "track.input";
    params[input ? "input" : "output"] = c.value;
    const json r = run(e, c.command, params);
    // The text "new" in a row is only a marker and is never compared; a row with a format expects
    // the pinned identifier instead.
    const json expected = c.new_bus ? json{{"Bus", 40}} : c.result;
    EXPECT_EQ(r, (json{{input ? "input" : "output", expected}}));
    // One bus at most is added per call, also when two tracks are routed: both targets share it.
    ASSERT_EQ(e.session().busses.size(), c.new_bus ? 2u : 1u);
    if (c.new_bus) {
      // The name is kept exactly as passed, including the leading blank of " main".
      EXPECT_EQ(e.session().busses[1].name, c.value.get<std::string>());
      EXPECT_EQ(e.session().busses[1].format, *c.new_bus);
    }
    // Every target gets the route; the other end stays.
    const auto targets = params.contains("tracks") ? std::vector<std::uint64_t>{f.a, f.x} : std::vector{f.a};
    for (std::uint64_t t : targets) {
      const model::Mixer& m = mixer_of(e, t);
      EXPECT_EQ(track::route_json(input ? m.input : m.output), expected);
      // The untouched end is compared with the fixture, which still holds the route from before
      // the command.
      EXPECT_EQ(input ? m.output : m.input, input ? f.mixer(t).output : f.mixer(t).input);
    }
    // Whether a row changes anything depends on the route a new track starts with, so the branch
    // is chosen by comparing the sessions and not by a flag in the table.
    if (e.session() == f.s) {
      EXPECT_TRUE(e.undo_stack().empty());  // the route already: no step
    } else {
      ASSERT_FALSE(e.undo_stack().empty());
      EXPECT_EQ(e.undo_stack().back().label, input ? "Track Input" : "Track Output");
    }
  }
}

// The second call differs in track, end and letter case, and still has to reach the same bus. Two
// undos lead back to the start, so making the bus and routing to it form one step.
TEST(TrackRoute, ASecondCallFindsTheBusTheFirstMade) {
  RouteStrips f;
  Engine e(f.s);
  const json first = run(e, "track.output", {{"output", "Reverb"}});
  const json second = run(e, "track.input", {{"track", "X"}, {"input", "REVERB"}});
  EXPECT_EQ(first["output"], second["input"]);
  EXPECT_EQ(e.session().busses.size(), 2u);
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), f.s);
}

// Null and a missing `vca` both release the track. A name is matched without regard to case, and
// an identifier works as well as a name.
TEST(TrackVca, AssignsAndReleases) {
  struct Case {
    json params;
    std::optional<std::uint64_t> vca;
  };
  // This fixture only supplies identifiers for the table. Each case builds its own `g`, whose
  // identifiers are the same because the constructor adds everything in the same order.
  RouteStrips f;
  const Case cases[] = {
      {{{"vca", "V"}}, f.v},
      {{{"vca", f.w}}, f.w},  // already so: no undo step
      {{{"vca", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
      {{{"tracks", {"W", "A"}}, {"vca", "v"}}, f.v},  // a VCA master under another one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    RouteStrips g;
    // A starts under W, so a release is a visible change and assigning W again is not.
    g.mixer(g.a).vca = g.w;
    Engine e(g.s);
    EXPECT_EQ(run(e, "track.vca", c.params), (json{{"vca", c.vca ? json(*c.vca) : json(nullptr)}}));
    EXPECT_EQ(mixer_of(e, g.a).vca, c.vca);
    // An empty optional never equals an identifier, so the two releasing rows go to the branch
    // that expects an undo step.
    if (c.vca == g.w) {
      EXPECT_TRUE(e.undo_stack().empty());
    } else {
      EXPECT_EQ(e.undo_stack().back().label, "Assign to VCA");
    }
  }
}

// A loop that a session file already holds ends the walk of the masters;
// deleting a master leaves its members without one.
TEST(TrackVca, StoredLoopsAndDeletedMasters) {
  RouteStrips f;
  // V and W are made each other's master directly in the session, since the command itself refuses
  // to build such a loop.
  f.mixer(f.v).vca = f.w;
  f.mixer(f.w).vca = f.v;
  Engine e(f.s);
  // The walk goes from V to W and back to V without meeting A. It has to stop there, and because A
  // is not part of the loop the assignment is accepted.
  EXPECT_EQ(run(e, "track.vca", {{"track", "A"}, {"vca", "V"}}), (json{{"vca", f.v}}));
  // By now both A and W have V as their master, so the deletion must clear two links. The single
  // undo below brings them back together with the track.
  run(e, "track.delete", {{"track", "V"}});
  EXPECT_EQ(mixer_of(e, f.a).vca, std::nullopt);
  EXPECT_EQ(mixer_of(e, f.w).vca, std::nullopt);
  e.undo();
  EXPECT_EQ(mixer_of(e, f.a).vca, f.v);
  EXPECT_EQ(mixer_of(e, f.w).vca, f.v);
}

model::Insert plugin(bool bypass) {
  model::Insert i;
  i.plugin = "eq";
  i.bypass = bypass;
  return i;
}

// Target and level are set to fixed values so that comparing a whole slot with `send(true)` also
// shows that muting left them alone. The target is the fixture's Bus 3.
model::SendSlot send(bool mute) {
  model::SendSlot s;
  s.target = route::Bus{5};
  s.level_db = -6;
  s.mute = mute;
  return s;
}

// The new state is decided once over the inserts of both tracks: if one is still active, all
// become bypassed, otherwise all become active. With A at {true, false} and X at {true}, the one
// active insert makes the result true. Without inserts nothing is active, so the result is false.
TEST(TrackBypassInserts, TogglesAllTogetherUnlessABooleanIsGiven) {
  struct Case {
    std::string what;
    std::vector<bool> a, x;  // bypass of the occupied slots
    json extra;
    bool bypass;
  };
  const Case cases[] = {
      {"partly bypassed: all bypassed", {true, false}, {true}, json::object(), true},
      {"all bypassed: all active", {true, true}, {true}, json::object(), false},
      {"no inserts: false", {}, {}, json::object(), false},
      {"a boolean sets", {true, true}, {false}, {{"bypass", true}}, true},
      {"anything else toggles", {false}, {}, {{"bypass", "yes"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RouteStrips f;
    // Occupied slots 0, 3, 6, ...; the others stay empty.
    const auto fill = [&](std::uint64_t t, const std::vector<bool>& states) {
      for (std::size_t i = 0; i < states.size(); ++i) f.mixer(t).inserts[i * 3] = plugin(states[i]);
    };
    fill(f.a, c.a);
    fill(f.x, c.x);
    Engine e(f.s);
    json params = c.extra;
    params["tracks"] = {"A", "X"};
    EXPECT_EQ(run(e, "track.bypass_inserts", params), (json{{"bypass", c.bypass}}));
    for (std::uint64_t t : {f.a, f.x}) {
      const auto& before = f.mixer(t).inserts;
      const auto& after = mixer_of(e, t).inserts;
      // Empty slots must stay empty and occupied ones may differ in `bypass` alone, so the
      // expected insert is a copy of the old one with that field replaced.
      for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(after[i].has_value(), before[i].has_value());
        if (!before[i]) continue;
        model::Insert expected = *before[i];
        expected.bypass = c.bypass;
        EXPECT_EQ(*after[i], expected);
      }
    }
    if (e.session() == f.s) {
      EXPECT_TRUE(e.undo_stack().empty());  // already so: no step
    } else {
      ASSERT_FALSE(e.undo_stack().empty());
      EXPECT_EQ(e.undo_stack().back().label, "All");
    }
  }
}

// Only a boolean false unmutes here. The text "no" is not a boolean and counts as a plain request
// to mute.
TEST(TrackMuteSends, MutesWithoutAValueAndNeverToggles) {
  RouteStrips f;
  f.mixer(f.a).sends[1] = send(false);
  f.mixer(f.a).sends[9] = send(true);
  Engine e(f.s);
  // The first pass mutes slot 1 and finds slot 9 muted already. The second repeats the call on
  // sends that are all muted, where a toggle would unmute them.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(run(e, "track.mute_sends", {{"mute", "no"}}), (json{{"mute", true}}));
    EXPECT_EQ(mixer_of(e, f.a).sends[1], send(true));
    EXPECT_EQ(mixer_of(e, f.a).sends[9], send(true));
    EXPECT_FALSE(mixer_of(e, f.a).sends[0].has_value());
  }
  EXPECT_EQ(run(e, "track.mute_sends", {{"mute", false}}), (json{{"mute", false}}));
  EXPECT_EQ(mixer_of(e, f.a).sends[9], send(false));
  EXPECT_EQ(e.undo_stack().size(), 2u);  // the second pass changed nothing
}

TEST(TrackRouteRefusals, MessagesLeaveSessionAndUndoAlone) {
  // The rows take their identifiers from this fixture, and two of the setups capture it by
  // reference. It stays unchanged, as each case works on a copy of its session.
  RouteStrips f;
  struct Case {
    std::string id;
    json params;
    std::string message;
    // Runs on the case's copy before the engine is built, so what it changes is no undo step.
    std::function<void(model::Session&)> setup = nullptr;
  };
  // A selected clip is enough for the command to be available, yet it gives no target track. This
  // reaches the "no tracks" message; with nothing selected at all the command is refused earlier,
  // with another text.
  const auto clip_only = [](model::Session& s) {
    s.edit.selected_tracks.clear();
    s.edit.selected_clips = {1};
  };
  // Both route commands report bad parameters under the shared name `track.route`, whereas the
  // refusal for an empty selection carries the command's own name.
  const Case cases[] = {
      {"track.output", json::object(), bad("track.route", "`output` required")},
      {"track.output", {{"output", nullptr}}, bad("track.route", "`output` required")},
      {"track.input", {{"input", 3}}, bad("track.route", "`input` required")},
      {"track.input", {{"output", "Main"}}, bad("track.route", "`input` required")},
      {"track.output", {{"output", "Main"}, {"bus", 404}}, bad("track.route", "no bus with the identifier 404")},
      {"track.output",
       {{"output", "Main"}, {"bus", "Bus 3"}},
       bad("track.route", "no bus with the identifier \"Bus 3\"")},
      {"track.input", {{"tracks", {404}}, {"input", "Main"}}, bad("track.route", "unknown track 404")},
      {"track.output",
       {{"output", "Main"}},
       bad("track.route", "no tracks: pass `track`/`tracks` or select tracks"),
       clip_only},
      {"track.output",
       {{"output", "Main"}},
       "`track.output` is not available: nothing is selected",
       [](model::Session& s) { s.edit.selected_tracks.clear(); }},
      {"track.vca", {{"vca", "A"}}, bad("track.vca", "`vca` must be a VCA Master track")},
      {"track.vca", {{"vca", "Nope"}}, bad("track.vca", "no track named `Nope`")},
      {"track.vca", {{"vca", 404}}, bad("track.vca", "no track with id 404")},
      {"track.vca", {{"vca", true}}, bad("track.vca", "`vca` must be a track id or name")},
      {"track.vca", {{"track", "Nope"}, {"vca", "V"}}, bad("track.vca", "no track named `Nope`")},
      {"track.vca", {{"tracks", {"A", "V"}}, {"vca", "V"}}, bad("track.vca", "`V` cannot be assigned to itself")},
      {"track.vca",
       {{"track", "W"}, {"vca", "V"}},
       bad("track.vca", "assigning `W` to `V` would make a VCA loop"),
       [&f](model::Session& s) { s.track_by_id_mut(f.v)->mixer.vca = f.w; }},
      {"track.vca",
       {{"tracks", {"A", "W"}}, {"vca", "X2"}},
       bad("track.vca", "assigning `W` to `X2` would make a VCA loop"),
       [&f](model::Session& s) {
         // W is the master at the top of this chain, so putting it under X2 would close the loop
         // W, X2, V, W. Looking at the direct master of X2 alone finds V and misses it.
         const std::uint64_t x2 = *s.add_track(TrackKind::Vca, ChannelFormat::Mono, "X2");
         s.track_by_id_mut(x2)->mixer.vca = f.v;  // X2 under V under W
         s.track_by_id_mut(f.v)->mixer.vca = f.w;
       }},
      {"track.bypass_inserts",
       {{"tracks", "A"}},
       bad("track.bypass_inserts", "`tracks` must be an array of track ids or names")},
      {"track.mute_sends", json::object(), bad("track.mute_sends", "no tracks: pass `track`/`tracks` or select tracks"),
       clip_only},
      {"track.mute_sends", {{"track", -1}}, bad("track.mute_sends", "`track` must be a track id or name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.params.dump());
    model::Session s = f.s;
    if (c.setup) c.setup(s);
    Engine e(s);
    // With one step on the stack, a refusal that pushed a step or cleared the history would show
    // in the count below. It also puts A under W.
    run(e, "track.vca", {{"track", "A"}, {"vca", "W"}});  // one undo step
    const model::Session ready = e.session();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    // The refusal covers the whole call. With A and V as targets and V as master, A alone would be
    // valid, but it still stays under W.
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), 1u);
  }
}

}  // namespace
}  // namespace dravelin::cmd
