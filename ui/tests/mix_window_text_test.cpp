/*
 * Checks the mix window's conversions between values and text with tables of cases: reading typed
 * volumes and pans, writing them back for display and for editing, and naming modes, tracks,
 * groups and routes. Most of it calls plain functions on values or on a small session built in
 * place. The last test goes through the engine, because a proposed bus name is right only if
 * routing a track to it really creates a new bus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/value_text.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_text_test {

using model::AutomationMode;
using model::ChannelFormat;
using model::TrackKind;

// An empty value means the parser must refuse the text.
struct ParseCase {
  const char* text;
  std::optional<float> value;
};

// Runs one parser over its table. The check that both sides have a value, or both have none, must
// come first and must be an ASSERT, since *c.value is read right after it; a failure leaves this
// helper and skips the rest of the list.
void expect_parses(std::optional<float> (*parse)(std::string_view), std::initializer_list<ParseCase> cases) {
  for (const ParseCase& c : cases) {
    const auto got = parse(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_NEAR(*got, *c.value, 1e-6) << '"' << c.text << '"';
    }
  }
}

// The unit is optional and its case ignored, blanks around the text are dropped, and a comma works
// as the decimal mark. Finite numbers are held to -144..12, so +20 gives 12 and -200 gives -144.
// Negative infinity means the floor, but positive infinity, NaN and the overflowing 1e999 are
// refused, not clamped.
TEST(MixWindowText, ParseDb) {
  expect_parses(parse_db,
                {
                    {"-6 dB", -6.0f},        {"-6DB", -6.0f},         {" -3.5db ", -3.5f},   {"OFF", -144.0f},
                    {"-Inf", -144.0f},       {"-infinity", -144.0f},  {"-144 dB", -144.0f},  {"+20", 12.0f},
                    {"-200", -144.0f},       {"3,5", 3.5f},           {"1e1", 10.0f},        {"0", 0.0f},
                    {"inf", std::nullopt},   {"nan", std::nullopt},   {"", std::nullopt},    {"   ", std::nullopt},
                    {"loud", std::nullopt},  {"12abc", std::nullopt}, {"+-5", std::nullopt}, {"+", std::nullopt},
                    {"1e999", std::nullopt},
                });
}

// A number with a decimal mark and a size of at most 1 is a fraction; otherwise it is a
// percentage. So 1.0 is hard right, while 1 is 0.01 and 1.5 is 0.015. L or < makes it left, R or >
// right, and a side without a number is refused. Results are held to -1..1, as -150 shows.
TEST(MixWindowText, ParsePan) {
  expect_parses(
      parse_pan,
      {
          {"L50", -0.5f},        {"<30", -0.3f},         {"30>", 0.3f},      {"r100", 1.0f},      {"R50", 0.5f},
          {"-50", -0.5f},        {"0.25", 0.25f},        {"25", 0.25f},      {"1", 0.01f},        {"1.0", 1.0f},
          {"1.5", 0.015f},       {"-150", -1.0f},        {"0,5", 0.5f},      {" l 50 ", -0.5f},   {"+30", 0.3f},
          {"0", 0.0f},           {"l", std::nullopt},    {"", std::nullopt}, {">", std::nullopt}, {"inf", std::nullopt},
          {"nan", std::nullopt}, {"left", std::nullopt},
      });
}

TEST(MixWindowText, FieldTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The shown text turns to -inf slightly above the floor, at -143.9, while the edit text keeps
  // the number so that editing does not lose it. NaN is treated as the floor.
  struct VolumeCase {
    float db;
    const char* shown;
    const char* edit;
  };
  for (const VolumeCase& c : {VolumeCase{-144.0f, "-inf", "-144.0"}, VolumeCase{-143.9f, "-inf", "-143.9"},
                              VolumeCase{-143.8f, "-143.8", "-143.8"}, VolumeCase{-6.0f, "-6.0", "-6.0"},
                              VolumeCase{12.0f, "12.0", "12.0"}, VolumeCase{nan, "-inf", "-144.0"}}) {
    EXPECT_EQ(volume_text(c.db), c.shown) << c.db;
    EXPECT_EQ(volume_edit_text(c.db), c.edit) << c.db;
  }
  // Pan is shown as a rounded percentage with halves going away from zero: 0.125 is 12.5 and gives
  // 13 on either side. -0.004 rounds to 0 and must lose its sign and arrow.
  struct PanCase {
    float pan;
    const char* shown;
    const char* edit;
  };
  for (const PanCase& c : {PanCase{0.0f, "0", "0"}, PanCase{0.3f, "30>", "30"}, PanCase{-0.3f, "<30", "-30"},
                           PanCase{0.125f, "13>", "13"}, PanCase{-0.125f, "<13", "-13"}, PanCase{-0.004f, "0", "0"},
                           PanCase{1.0f, "100>", "100"}, PanCase{nan, "0", "0"}}) {
    EXPECT_EQ(pan_text(c.pan), c.shown) << c.pan;
    EXPECT_EQ(pan_edit_text(c.pan), c.edit) << c.pan;
  }
  // What the field shows reads back as the value it stands for.
  for (float pan : {-1.0f, -0.5f, -0.07f, 0.3f, 1.0f}) EXPECT_NEAR(*parse_pan(pan_text(pan)), pan, 1e-6);

  // Reduction is given as a positive amount and shown as a negative whole number. An amount too
  // small to show, or NaN, gives an empty text.
  EXPECT_EQ(gain_reduction_text(5.6f), "-6");
  EXPECT_EQ(gain_reduction_text(0.1f), "");
  EXPECT_EQ(gain_reduction_text(0.0f), "");
  EXPECT_EQ(gain_reduction_text(nan), "");
}

TEST(MixWindowText, StripLabels) {
  struct AutoCase {
    AutomationMode mode;
    bool narrow;
    const char* label;
  };
  // Narrow strips drop the "auto " prefix. Touch/latch goes without it even on a wide strip, and
  // only the hover text spells it out.
  for (const AutoCase& c :
       {AutoCase{AutomationMode::Read, false, "auto read"}, AutoCase{AutomationMode::Read, true, "read"},
        AutoCase{AutomationMode::Off, false, "auto off"}, AutoCase{AutomationMode::TouchLatch, false, "touch/latch"},
        AutoCase{AutomationMode::TouchLatch, true, "t/l"}, AutoCase{AutomationMode::Trim, true, "trim"}})
    EXPECT_EQ(automation_label(c.mode, c.narrow), c.label);
  EXPECT_EQ(automation_hover(AutomationMode::TouchLatch), "auto touch/latch");
  EXPECT_EQ(automation_hover(AutomationMode::Write), "auto write");

  const std::pair<TrackKind, const char*> kinds[] = {{TrackKind::Audio, "audio"},     {TrackKind::Aux, "aux"},
                                                     {TrackKind::Master, "master"},   {TrackKind::Midi, "midi"},
                                                     {TrackKind::Instrument, "inst"}, {TrackKind::Vca, "vca"},
                                                     {TrackKind::Folder, "folder"},   {TrackKind::Video, "video"}};
  for (const auto& [kind, text] : kinds) EXPECT_EQ(kind_label(kind), text);

  // Titles without a short form, the empty one included, come back unchanged.
  const std::pair<const char*, const char*> titles[] = {
      {"INSERTS A-E", "I A-E"}, {"INSERTS F-J", "I F-J"}, {"SENDS A-E", "S A-E"}, {"SENDS F-J", "S F-J"},
      {"INSTRUMENT", "INST"},   {"PREAMP", "PREAMP"},     {"I / O", "I / O"},     {"", ""}};
  for (const auto& [title, short_title] : titles) EXPECT_EQ(short_section_title(title), short_title);

  model::Session s;
  const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
  const auto b = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
  model::Group drums;
  drums.name = "Drums";
  drums.members = {b};
  model::Group all;
  all.name = "All";
  all.members = {a, b};
  // The order of this list decides the badge: B is in both groups and gets Drums, which stands
  // first, while A is only in All.
  s.groups = {drums, all};
  EXPECT_EQ(group_badge(s, b, false), "Drums");  // the first group holding it
  EXPECT_EQ(group_badge(s, a, false), "All");
  s.groups.clear();
  EXPECT_EQ(group_badge(s, a, false), "no group");
  EXPECT_EQ(group_badge(s, a, true), "nogrp");
}

TEST(MixWindowText, RouteNames) {
  model::Session s;
  const auto verb = *s.ensure_bus("Verb", ChannelFormat::Stereo);
  // New tracks have no input.
  ASSERT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox"));
  ASSERT_TRUE(s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Ret"));
  ASSERT_TRUE(s.add_track(TrackKind::Video, ChannelFormat::Stereo, "Pic"));

  EXPECT_EQ(output_name(s, model::route::None{}), "no output");
  EXPECT_EQ(output_name(s, model::route::Main{}), "Out 1-2");
  s.outputs.front().name = "Main Out";
  EXPECT_EQ(output_name(s, model::route::Main{}), "Main Out");
  EXPECT_EQ(output_name(s, model::route::Bus{verb}), "Verb");
  // An id that belongs to no bus, as a route might keep, must give a placeholder text and not
  // fail.
  EXPECT_EQ(output_name(s, model::route::Bus{verb + 100}), "bus?");
  EXPECT_EQ(output_name(s, model::route::Hardware{"Out 3-4"}), "Out 3-4");

  // Without an input the label depends on the track's kind: audio and video tracks fall back to In
  // 1, an aux track says there is none.
  EXPECT_EQ(input_label(s, *s.track_by_name("Vox")), "In 1");
  EXPECT_EQ(input_label(s, *s.track_by_name("Ret")), "no input");
  EXPECT_EQ(input_label(s, *s.track_by_name("Pic")), "In 1");
  s.track_by_id_mut(s.track_by_name("Ret")->id)->mixer.input = model::route::Bus{verb};
  EXPECT_EQ(input_label(s, *s.track_by_name("Ret")), "Verb");

  // Main takes its name from the first output, so an empty list needs a fallback.
  s.outputs.clear();
  EXPECT_EQ(output_name(s, model::route::Main{}), "Out 1-2");
}

// The number starts at the count of busses plus one and goes up while a bus or track has the name,
// ignoring case. With BUS 2, bus 3 and a track Bus 4, it starts at 3, finds 3 and 4 taken and
// gives Bus 5. Free lower numbers are not used: Bus 1, Bus 2 and Verb lead to Bus 4.
TEST(MixWindowText, NewBusName) {
  struct Case {
    std::vector<std::string> busses;
    std::vector<std::string> tracks;
    const char* name;
  };
  const Case cases[] = {
      {{}, {}, "Bus 1"},
      {{"Bus 1", "Bus 2", "Verb"}, {}, "Bus 4"},
      {{"A", "B"}, {"Bus 3"}, "Bus 4"},
      {{"A", "B"}, {"bus 3"}, "Bus 4"},  // tracks are found ignoring case too
      {{"bus 3", "X"}, {}, "Bus 4"},     // the engine would route to "bus 3"
      {{"BUS 2", "bus 3"}, {"Bus 4"}, "Bus 5"},
  };
  for (const Case& c : cases) {
    model::Session s;
    for (const auto& b : c.busses) s.busses.push_back({s.busses.size() + 100, b, ChannelFormat::Stereo});
    for (const auto& t : c.tracks) ASSERT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, t));
    EXPECT_EQ(new_bus_name(s), c.name) << ::testing::PrintToString(c.busses);
  }
}

TEST(MixWindowText, NewBusNameMakesANewBusInTheEngine) {
  // A bus named like the proposal but for letter case must not swallow the
  // route: the track goes to a bus of its own.
  model::Session s;
  s.busses.push_back({900, "bus 3", ChannelFormat::Stereo});
  s.busses.push_back({901, "X", ChannelFormat::Stereo});
  // Set beyond the hand-given 900 and 901, so that ids handed out later do not collide with them.
  s.next_id = 1000;
  const auto track = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
  engine::Engine e(std::move(s));
  const std::string name = new_bus_name(e.session());
  ASSERT_TRUE(e.execute("track.output", {{"track", track}, {"output", name}}));
  // Two busses have become three, so the command made a new one and did not reuse "bus 3".
  ASSERT_EQ(e.session().busses.size(), 3u);
  const auto* routed = std::get_if<model::route::Bus>(&e.session().track_by_id(track)->mixer.output);
  ASSERT_NE(routed, nullptr);
  EXPECT_EQ(output_name(e.session(), *routed), "Bus 4");
}

}  // namespace mix_window_text_test
}  // namespace dravelin::ui::mix_window
