// Sends and busses: assigning, re-targeting, levelling and removing sends,
// and creating busses by name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cmd/mix_insert.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using testing::ok;

// Bus "fx" (mono) and "Verb"; track A sends to fx from slot 0 (-3 dB,
// pre-fader, muted, panned right) and to Verb from slot 1; track F has all
// ten sends in use. A selected.
struct Sends {
  model::Session session;
  // The ids are filled in by the constructor; tests use them to address tracks and to spell out
  // the expected targets.
  std::uint64_t a = 0, f = 0, fx = 0, verb = 0;
  Sends() {
    // The busses come first because the sends below need their ids. With two in place, a bus made
    // by a command is the third and sits at the back of `busses`.
    fx = *session.ensure_bus("fx", ChannelFormat::Mono);
    verb = *session.ensure_bus("Verb", ChannelFormat::Stereo);
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    f = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "F");
    auto& sends = session.track_by_id_mut(a)->mixer.sends;
    // Each field here differs from what a new send gets, so a command that rebuilds the slot
    // instead of editing it shows up in a comparison.
    sends[0] = model::SendSlot{.target = model::route::Bus{fx},
                               .level_db = -3,
                               .pan = 0.5f,
                               .mute = true,
                               .pre_fader = true,
                               .follow_main_pan = false};
    sends[1] = model::SendSlot{.target = model::route::Bus{verb}, .level_db = -10};
    // With no slot free on F, a new send there has nowhere to go, which the refusal rows rely on.
    for (auto& s : session.track_by_id_mut(f)->mixer.sends) s = model::SendSlot{.target = model::route::Bus{fx}};
    // Commands given no `track` or `tracks` fall back to this selection, so many cases below leave
    // the track out.
    session.edit.selected_tracks = {a};
  }
};

// Does no checking: the track must exist and the slot must be 0 to 9. The result refers into the
// engine's session, so read it before the next command changes that session.
const std::optional<model::SendSlot>& send_of(const Engine& e, std::uint64_t track, std::size_t slot) {
  return e.session().track_by_id(track)->mixer.sends[slot];
}

TEST(MixSend, NewSendStartsSilent) {
  struct Case {
    json slot;  // null: no `slot` key
    // Where the send should land. Slots 0 and 1 are taken, so a missing slot, or one that names
    // nothing ("z", 10, -1), falls back to 2, the first free one. " J " is trimmed and read
    // without regard to case, giving 9.
    std::size_t filled;
  };
  const Case cases[] = {{nullptr, 2}, {"z", 2}, {10, 2}, {-1, 2}, {"e", 4}, {" J ", 9}};
  for (const Case& c : cases) {
    Sends s;
    Engine e(s.session);
    json p = {{"track", s.a}, {"bus", "Drums"}};
    if (!c.slot.is_null()) p["slot"] = c.slot;
    const json r = ok(e, "mix.send", p);
    // Stops the test if no bus was made, since `back()` would then return Verb and the later
    // checks would mislead.
    ASSERT_EQ(e.session().busses.size(), 3u);
    const model::Bus& made = e.session().busses.back();
    EXPECT_EQ(made.name, "Drums");
    EXPECT_EQ(made.format, ChannelFormat::Stereo);
    EXPECT_EQ(r, (json{{"slot", c.filled}, {"bus", made.id}})) << p;
    // A new send starts at -144 dB, the same floor that lower levels are clamped to, and follows
    // the main pan.
    EXPECT_EQ(send_of(e, s.a, c.filled), (model::SendSlot{.target = model::route::Bus{made.id},
                                                          .level_db = -144,
                                                          .pan = 0,
                                                          .mute = false,
                                                          .pre_fader = false,
                                                          .follow_main_pan = true}))
        << p;
    // One undo must take back both the send and the bus made for it, so the two belong to a single
    // step.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s.session);
  }
}

TEST(MixSend, ExistingBusAnyCase) {
  Sends s;
  Engine e(s.session);
  // "FX" finds "fx", and the requested slot 3 is used although 2 is free; that is why the next
  // send, given no slot, lands in 2.
  EXPECT_EQ(ok(e, "mix.send", {{"bus", "FX"}, {"slot", 3}}), (json{{"slot", 3}, {"bus", s.fx}}));
  EXPECT_EQ(e.session().busses, s.session.busses);  // none made, fx stays mono
  // Any text names a bus, the empty one included.
  EXPECT_EQ(ok(e, "mix.send", {{"bus", ""}})["slot"], 2);
  EXPECT_EQ(e.session().busses.back().name, "");
}

TEST(MixSend, RetargetKeepsTheSettings) {
  struct Case {
    json extra;
    // Levels are clamped to -144..12, so 20 gives 12 and -300 gives -144. Without a usable level
    // the old -3 stays, unlike a new send, which starts at -144.
    float level;
    bool pre_fader;
  };
  const Case cases[] = {
      {json::object(), -3, true},
      {{{"level_db", 20}}, 12, true},
      {{{"level_db", -300}, {"pre_fader", false}}, -144, false},
      {{{"level_db", "loud"}, {"pre_fader", 0}}, -3, true},
      {{{"level_db", -6.5}}, -6.5f, true},
  };
  for (const Case& c : cases) {
    Sends s;
    Engine e(s.session);
    json p = c.extra;
    p["slot"] = "a";
    p["bus"] = "verb";
    EXPECT_EQ(ok(e, "mix.send", p), (json{{"slot", 0}, {"bus", s.verb}}));
    // Starting from the old slot and replacing three fields means that pan 0.5, the mute and the
    // disabled main pan following must survive the new target.
    model::SendSlot expected = *s.session.track_by_id(s.a)->mixer.sends[0];
    expected.target = model::route::Bus{s.verb};
    expected.level_db = c.level;
    expected.pre_fader = c.pre_fader;
    EXPECT_EQ(send_of(e, s.a, 0), expected) << p;
  }
}

TEST(MixSend, LevelPanMuteAndPreFader) {
  struct Case {
    json given;
    // Expected values after clamping: pan 3 becomes 1 and 40 dB becomes 12. A value of the wrong
    // type, such as "-6" or a mute of 1, is passed over and leaves its field unchanged rather than
    // refusing the command.
    float level, pan;
    bool mute, pre_fader;
  };
  // Slot 1 starts at -10 dB, centred, unmuted, post-fader.
  const Case cases[] = {
      {{{"db", -200}}, -144, 0, false, false},
      {{{"db", 40}, {"pan", 3}}, 12, 1, false, false},
      {{{"pan", -0.25}, {"mute", true}, {"pre_fader", true}}, -10, -0.25f, true, true},
      {{{"db", "-6"}, {"pan", nullptr}, {"mute", 1}, {"pre_fader", "yes"}}, -10, 0, false, false},
      {{{"level_db", -6}}, -10, 0, false, false},  // this command names the level `db`
  };
  for (const Case& c : cases) {
    Sends s;
    Engine e(s.session);
    json p = c.given;
    p["slot"] = 1;
    const json r = ok(e, "mix.send_level", p);
    model::SendSlot expected = *s.session.track_by_id(s.a)->mixer.sends[1];
    expected.level_db = c.level;
    expected.pan = c.pan;
    expected.mute = c.mute;
    expected.pre_fader = c.pre_fader;
    EXPECT_EQ(send_of(e, s.a, 1), expected) << p;
    // The reply holds the whole slot as it stands afterwards, clamped values included, not just
    // the fields that were sent.
    EXPECT_EQ(r, (json{{"send",
                        {{"target", {{"Bus", s.verb}}},
                         {"level_db", double(c.level)},
                         {"pan", double(c.pan)},
                         {"mute", c.mute},
                         {"pre_fader", c.pre_fader},
                         {"follow_main_pan", true},
                         {"surround", nullptr}}}}))
        << p;
  }
}

TEST(MixSend, RemoveEmptiesTheSlot) {
  Sends s;
  Engine e(s.session);
  EXPECT_EQ(ok(e, "mix.send_remove", {{"slot", "B"}}), json::object());
  EXPECT_FALSE(send_of(e, s.a, 1));
  // Removing slot 1 leaves slot 0 where it was.
  EXPECT_TRUE(send_of(e, s.a, 0));
  EXPECT_EQ(ok(e, "mix.send_remove", {{"slot", 7}}), json::object());  // empty already: no step
  // Two removals ran but one changed something, so there is one step to undo.
  EXPECT_EQ(e.undo_stack().size(), 1u);
}

TEST(MixNewBus, NamesAndFormats) {
  struct Case {
    json params;
    std::string name;
    // The format text is trimmed, so " 7.1.4 " matches, while an unknown text or a number gives
    // stereo instead of a refusal.
    ChannelFormat format;
  };
  const Case cases[] = {
      {{{"name", "Drums"}}, "Drums", ChannelFormat::Stereo},
      {{{"name", " Drums "}}, " Drums ", ChannelFormat::Stereo},  // used untrimmed
      {{{"name", "Surr"}, {"format", "5.1"}}, "Surr", ChannelFormat::Surround51},
      {{{"name", "Wide"}, {"format", " 7.1.4 "}}, "Wide", ChannelFormat::Atmos714},
      {{{"name", "Odd"}, {"format", "octo"}}, "Odd", ChannelFormat::Stereo},
      {{{"name", "Num"}, {"format", 2}}, "Num", ChannelFormat::Stereo},
  };
  for (const Case& c : cases) {
    Sends s;
    Engine e(s.session);
    const json r = ok(e, "mix.new_bus", c.params);
    ASSERT_EQ(e.session().busses.size(), 3u);
    const model::Bus& made = e.session().busses.back();
    EXPECT_EQ(r, (json{{"bus", made.id}}));
    EXPECT_EQ(made.name, c.name);
    EXPECT_EQ(made.format, c.format) << c.params;
  }
  // A name in other letters returns the bus as it is.
  Sends s;
  Engine e(s.session);
  // The requested 5.1 has no effect on a bus that already exists: fx stays mono.
  EXPECT_EQ(ok(e, "mix.new_bus", {{"name", "FX"}, {"format", "5.1"}}), (json{{"bus", s.fx}}));
  EXPECT_EQ(e.session().busses, s.session.busses);
  EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
}

TEST(MixSend, Refusals) {
  Sends s;
  const std::string send = "bad parameters for `mix.send`: ";
  // Rows without a track work on the selected A, but an empty `tracks` list does not fall back to
  // the selection. Blank names are refused by `mix.new_bus` although `mix.send` accepts an empty
  // one, and `mix.send_level` insists on a slot where `mix.send` would pick a free one.
  const testing::Refusal cases[] = {
      {"mix.send", {{"slot", 2}}, send + "`bus` required"},
      {"mix.send", {{"bus", 3}}, send + "`bus` required"},
      {"mix.send",
       {{"bus", "fx"}, {"tracks", json::array()}},
       send + "no tracks: pass `track`/`tracks` or select tracks"},
      {"mix.send", {{"bus", "fx"}, {"track", 999}}, send + "no track with id 999"},
      // The bus made on the way is gone with the refusal.
      {"mix.send", {{"bus", "New"}, {"track", "F"}}, send + "all send slots are in use"},
      {"mix.send", {{"bus", "New"}, {"track", "F"}, {"slot", "z"}}, send + "all send slots are in use"},
      {"mix.send_remove", {{"slot", "k"}}, "bad parameters for `mix.send_remove`: `slot` must be 0..9 or a..j"},
      {"mix.send_level", {{"slot", 2}, {"db", 0}}, "bad parameters for `mix.send_level`: empty send slot"},
      {"mix.send_level", {{"db", 0}}, "bad parameters for `mix.send_level`: `slot` must be 0..9 or a..j"},
      {"mix.new_bus", json::object(), "bad parameters for `mix.new_bus`: `name` required"},
      {"mix.new_bus", {{"name", "  \t "}}, "bad parameters for `mix.new_bus`: `name` required"},
      {"mix.new_bus", {{"name", 5}}, "bad parameters for `mix.new_bus`: `name` required"},
  };
  testing::expect_refusals(s.session, cases);
}

}  // namespace
}  // namespace dravelin::cmd
