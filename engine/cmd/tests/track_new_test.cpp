// New tracks, the folder bus names, and the rows of the track and mixer
// tables as the registry holds them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "cmd/mix.hpp"
#include "cmd/track.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;

// Returns the ids reported by track.new. On a refusal it records a failure with the message and
// returns an empty list, so callers that index the result rely on the command having succeeded.
// EXPECT is used because gtest's ASSERT macros work only in functions that return void.
std::vector<std::uint64_t> new_ids(const engine::CommandResult& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? (*r)["tracks"].get<std::vector<std::uint64_t>>() : std::vector<std::uint64_t>{};
}

// Names in session order, which checks naming and placement in one comparison.
std::vector<std::string> track_names(const model::Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t->name);
  return out;
}

// The count ends up between 1 and 128. Fractions are rounded, so 2.5 makes 3 tracks; 0 and
// negative numbers make 1, and 1000 or 1e300 makes 128. Values that are not numbers, such as "3",
// true or an array holding 2, count as if nothing had been given.
TEST(TrackNew, CountIsRoundedAndLimited) {
  struct Case {
    json count;
    std::size_t made;
  };
  // clang-format off
  const Case cases[] = {
      {json(), 1},          {0, 1},      {-4, 1},         {"3", 1},       {true, 1},
      {2, 2},               {2.5, 3},    {-2.5, 1},       {1000, 128},    {1e300, 128},
      {json(18446744073709551615ull), 128}, {json::array({2}), 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    Engine e;
    json p = json::object();
    // A null in the table means that the key is left out altogether; null itself is not sent.
    if (!c.count.is_null()) p["count"] = c.count;
    const auto ids = new_ids(e.execute("track.new", p));
    EXPECT_EQ(ids.size(), c.made) << p.dump();
    EXPECT_EQ(e.session().tracks.size(), c.made) << p.dump();
  }
}

// Checks what each kind brings along and which parameters override it. Kind names ignore case, and
// a kind or format that is not a string falls back to the default instead of being refused. A
// format may have spaces around it.
TEST(TrackNew, KindAndFormat) {
  struct Case {
    json params;
    TrackKind kind;
    // Without a format parameter, aux, folder and instrument tracks are stereo and the other kinds
    // here are mono. MIDI stays mono even when 5.1 is asked for.
    ChannelFormat format;
    std::string name;
    // Follows from the kind alone: notes for MIDI and instrument tracks, waveform for audio and
    // video, volume for the rest of the table.
    std::string view;
    // MIDI and instrument tracks default to ticks, the others to samples. A string overrides that,
    // but only the exact "ticks" turns it on: "Ticks" on a MIDI track gives false. A timebase that
    // is not a string, such as 1, leaves the default alone.
    bool ticks;
  };
  // clang-format off
  const Case cases[] = {
      {json::object(), TrackKind::Audio, ChannelFormat::Mono, "Audio 1", "waveform", false},
      {{{"kind", 5}}, TrackKind::Audio, ChannelFormat::Mono, "Audio 1", "waveform", false},
      {{{"kind", "aux"}}, TrackKind::Aux, ChannelFormat::Stereo, "Aux 1", "volume", false},
      {{{"kind", "Aux Input"}, {"format", "5.1"}}, TrackKind::Aux, ChannelFormat::Surround51, "Aux 1", "volume", false},
      {{{"kind", "Routing Folder Track"}}, TrackKind::Folder, ChannelFormat::Stereo, "Folder 1", "volume", false},
      {{{"kind", "FOLDER"}}, TrackKind::Folder, ChannelFormat::Stereo, "Folder 1", "volume", false},
      {{{"kind", "video"}}, TrackKind::Video, ChannelFormat::Mono, "Video", "waveform", false},
      {{{"kind", "midi"}, {"format", "5.1"}}, TrackKind::Midi, ChannelFormat::Mono, "MIDI 1", "notes", true},
      {{{"kind", "instrument"}}, TrackKind::Instrument, ChannelFormat::Stereo, "Inst 1", "notes", true},
      {{{"kind", "vca"}}, TrackKind::Vca, ChannelFormat::Mono, "VCA 1", "volume", false},
      {{{"format", " stereo "}}, TrackKind::Audio, ChannelFormat::Stereo, "Audio 1", "waveform", false},
      {{{"format", "7.1.4"}}, TrackKind::Audio, ChannelFormat::Atmos714, "Audio 1", "waveform", false},
      {{{"format", "3rd order ambisonics"}}, TrackKind::Audio, ChannelFormat::ambisonics(3), "Audio 1", "waveform",
       false},
      {{{"format", 2}}, TrackKind::Audio, ChannelFormat::Mono, "Audio 1", "waveform", false},
      {{{"timebase", "ticks"}}, TrackKind::Audio, ChannelFormat::Mono, "Audio 1", "waveform", true},
      {{{"timebase", "Ticks"}, {"kind", "midi"}}, TrackKind::Midi, ChannelFormat::Mono, "MIDI 1", "notes", false},
      {{{"timebase", "samples"}, {"kind", "instrument"}}, TrackKind::Instrument, ChannelFormat::Stereo, "Inst 1",
       "notes", false},
      {{{"timebase", 1}, {"kind", "midi"}}, TrackKind::Midi, ChannelFormat::Mono, "MIDI 1", "notes", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    Engine e;
    const auto ids = new_ids(e.execute("track.new", c.params));
    // Stops before the first id is used, since a refused command gives an empty list.
    ASSERT_EQ(ids.size(), 1u) << c.params.dump();
    const model::Track& t = *e.session().track_by_id(ids[0]);
    EXPECT_EQ(t.kind, c.kind) << c.params.dump();
    EXPECT_EQ(t.format, c.format) << c.params.dump();
    EXPECT_EQ(t.name, c.name) << c.params.dump();
    EXPECT_EQ(t.view, c.view) << c.params.dump();
    EXPECT_EQ(t.ticks_timebase, c.ticks) << c.params.dump();
  }
}

// Unlike a value of the wrong type, an unknown string is refused. Kind names are not trimmed, so "
// audio" fails although " stereo " passes as a format. The enumerator's name Surround51 is no
// valid spelling of 5.1. When both values are wrong, the kind is reported.
TEST(TrackNew, RefusalsLeaveTheSessionAlone) {
  struct Case {
    json params;
    std::string message;
  };
  const Case cases[] = {
      {{{"kind", "drums"}}, "bad parameters for `track.new`: unknown kind `drums`"},
      {{{"kind", " audio"}}, "bad parameters for `track.new`: unknown kind ` audio`"},
      {{{"format", "7.2"}}, "bad parameters for `track.new`: unknown format `7.2`"},
      {{{"format", "Surround51"}}, "bad parameters for `track.new`: unknown format `Surround51`"},
      {{{"kind", "drums"}, {"format", "7.2"}}, "bad parameters for `track.new`: unknown kind `drums`"},
  };
  for (const Case& c : cases) {
    Engine e;
    // Kept by value, so it can be compared once the command has run.
    const model::Session before = e.session();
    auto r = e.execute("track.new", c.params);
    ASSERT_FALSE(r.has_value()) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), before);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

// A given name is used bare first and then numbered from 1, while audio tracks without a name are
// numbered from the start. Numbering goes by name and not by track count: three Kick tracks exist
// already, yet the next ones begin at Audio 1. Names are not trimmed, as " Pad " shows.
TEST(TrackNew, NamesAreMadeUniqueAcrossOneRequest) {
  Engine e;
  new_ids(e.execute("track.new", {{"count", 3}, {"name", "Kick"}}));
  new_ids(e.execute("track.new", {{"count", 3}}));
  new_ids(e.execute("track.new", {{"count", 2}, {"kind", "video"}}));
  new_ids(e.execute("track.new", {{"name", " Pad "}}));
  EXPECT_EQ(track_names(e.session()), (std::vector<std::string>{"Kick", "Kick 1", "Kick 2", "Audio 1", "Audio 2",
                                                                "Audio 3", "Video", "Video 1", " Pad "}));
}

// An instrument track without an instrument parameter gets the subtractive synth with default
// settings. On an audio track the parameter is accepted but has no effect.
TEST(TrackNew, InstrumentTracksGetTheirInstrument) {
  Engine e;
  const auto plain = new_ids(e.execute("track.new", {{"kind", "instrument"}}));
  const auto named = new_ids(e.execute("track.new", {{"kind", "instrument"}, {"instrument", "drum_synth"}}));
  const auto audio = new_ids(e.execute("track.new", {{"instrument", "sampler"}}));
  // Read after the last command, so the one reference covers all three tracks.
  const model::Session& s = e.session();
  ASSERT_TRUE(s.track_by_id(plain[0])->instrument.has_value());
  const model::Insert& insert = *s.track_by_id(plain[0])->instrument;
  EXPECT_EQ(insert.plugin, "subtractive_synth");
  EXPECT_TRUE(insert.params.empty());
  EXPECT_FALSE(insert.bypass);
  EXPECT_TRUE(insert.active);
  EXPECT_EQ(insert.preset, "<factory default>");
  EXPECT_FALSE(insert.state.has_value());
  EXPECT_FALSE(insert.sample.has_value());
  EXPECT_EQ(s.track_by_id(named[0])->instrument->plugin, "drum_synth");
  EXPECT_FALSE(s.track_by_id(audio[0])->instrument.has_value());
}

// Separates two refusals: a plug-in that cannot be found, and one that is found but is not an
// instrument. The gain row can produce its message only if the copied CLAP file was really
// discovered, which also proves that the search path set below is in use.
TEST(TrackNew, AnInstrumentNobodyProvidesOrThatIsNoInstrumentIsRefused) {
  // Plug-in folders of the test's own: the project's test gain (a CLAP
  // effect) and no VST3 at all.
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("track-new-" + std::to_string(::getpid()));
  fs::create_directories(dir / "clap");
  fs::create_directories(dir / "home");
  // Overwriting lets the copy succeed when a folder with the same process id is left over from an
  // earlier run.
  fs::copy_file(DRAVELIN_CLAP_GAIN_FIXTURE, dir / "clap" / "gain.clap", fs::copy_options::overwrite_existing);
  {
    // Points HOME at an empty folder, so plug-ins installed for the current user cannot affect the
    // result.
    test_support::ScopedEnv home("HOME", (dir / "home").string());
    test_support::ScopedEnv clap("CLAP_PATH", (dir / "clap").string());
    // Uses the same empty folder, which is how the search comes up with no VST3 plug-ins.
    test_support::ScopedEnv vst3("VST3_PATH", (dir / "home").string());
    const struct {
      const char* instrument;
      std::string error;
    } cases[] = {
        {"supersaw", "unknown plugin `supersaw`"},
        {"clap:does.not.exist", "unknown plugin `clap:does.not.exist`"},
        {"compressor", "`compressor` is not an instrument"},
        {"clap:dravelin.test.gain", "`clap:dravelin.test.gain` is not an instrument"},
    };
    for (const auto& c : cases) {
      Engine e;
      const model::Session before = e.session();
      auto r = e.execute("track.new", {{"kind", "instrument"}, {"instrument", c.instrument}});
      ASSERT_FALSE(r) << c.instrument;
      EXPECT_EQ(r.error().display(), "bad parameters for `track.new`: " + c.error);
      // The plug-in is refused before a track is added; no instrument track with an empty slot
      // stays behind.
      EXPECT_EQ(e.session(), before) << c.instrument;
    }
  }
  // Runs after the inner block, when the three environment objects that refer to these folders are
  // gone.
  fs::remove_all(dir);
}

// Master tracks stay at the bottom. B and C are created after Master 1 but go in above it, while
// Master 2 is appended below.
TEST(TrackNew, PlacementAroundMasterTracks) {
  Engine e;
  new_ids(e.execute("track.new", {{"name", "A"}}));
  const auto master = new_ids(e.execute("track.new", {{"kind", "master"}}));
  // Refers into the session as it stands now, so the checks on it come before the next command.
  const model::Track& m = *e.session().track_by_id(master[0]);
  EXPECT_EQ(m.name, "Master 1");
  EXPECT_EQ(m.format, ChannelFormat::Stereo);
  EXPECT_EQ(m.color, model::kMasterTrackColor);
  new_ids(e.execute("track.new", {{"name", "B"}}));
  new_ids(e.execute("track.new", {{"kind", "master"}}));
  new_ids(e.execute("track.new", {{"name", "C"}}));
  EXPECT_EQ(track_names(e.session()), (std::vector<std::string>{"A", "B", "C", "Master 1", "Master 2"}));
  // Colours count the tracks that are not masters, before the new one.
  EXPECT_EQ(e.session().track_by_name("C")->color, model::TRACK_PALETTE[2]);
}

// Each folder takes an id and its bus takes the next one: 10 and 11, then 12 and 13, which leaves
// the counter at 14. The busses follow the requested 5.0 format, and each becomes the input of its
// own folder.
TEST(TrackNew, FoldersGetBusesOfTheirOwn) {
  model::Session start;
  // Differs from the second folder's bus name only in case, which is enough for a clash and gives
  // "Folder 2 Bus 2". Its id of 500 lies above the counter and does not move it.
  start.busses.push_back({.id = 500, .name = "folder 2 bus", .format = ChannelFormat::Mono});
  start.next_id = 10;
  Engine e(std::move(start));
  const auto ids = new_ids(e.execute("track.new", {{"kind", "folder"}, {"count", 2}, {"format", "5.0"}}));
  ASSERT_EQ(ids, (std::vector<std::uint64_t>{10, 12}));
  const model::Session& s = e.session();
  ASSERT_EQ(s.busses.size(), 3u);
  EXPECT_EQ(s.busses[1].id, 11u);
  EXPECT_EQ(s.busses[1].name, "Folder 1 Bus");
  EXPECT_EQ(s.busses[1].format, ChannelFormat::Surround50);
  EXPECT_EQ(s.busses[2].id, 13u);
  EXPECT_EQ(s.busses[2].name, "Folder 2 Bus 2");
  EXPECT_EQ(s.track_by_id(10)->mixer.input, model::Route(model::route::Bus{11}));
  EXPECT_EQ(s.track_by_id(12)->mixer.input, model::Route(model::route::Bus{13}));
  EXPECT_EQ(s.next_id, 14u);
}

// The new tracks replace the track selection, while the clip selection is left as it was. Two
// tracks from one request make a single undo step.
TEST(TrackNew, NewTracksBecomeTheSelectionAndUndoRemovesThem) {
  model::Session start;
  const auto old = *start.add_track(TrackKind::Audio, ChannelFormat::Mono, "Old");
  start.edit.selected_tracks = {old};
  start.edit.selected_clips = {77};
  // Passed without a move, because the session is compared with start after the undo.
  Engine e(start);
  const auto ids = new_ids(e.execute("track.new", {{"count", 2}, {"kind", "aux"}}));
  EXPECT_EQ(e.session().edit.selected_tracks, ids);
  EXPECT_EQ(e.session().edit.selected_clips, std::vector<std::uint64_t>{77});
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack().back().label, "New...");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), start);
}

// With the counter at its highest value two more ids cannot be given out. The request fails as a
// whole, with the model's own message and without the "bad parameters" prefix, and no track is
// left behind.
TEST(TrackNew, AnExhaustedIdCounterIsRefused) {
  model::Session start;
  start.next_id = std::numeric_limits<std::uint64_t>::max();
  Engine e(start);
  auto r = e.execute("track.new", {{"count", 2}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), model::kIdsExhausted);
  EXPECT_EQ(e.session(), start);
}

// The wanted name is kept if free; otherwise numbers are tried from 2 upwards. "DRUMS BUS" clashes
// with "Drums Bus", its number 2 with "drums bus 2", so the result is "DRUMS BUS 3", in the
// spelling that was asked for.
TEST(UniqueBusName, NumbersFromTwo) {
  const std::vector<model::Bus> busses = {
      {.id = 1, .name = "Drums Bus", .format = {}},
      {.id = 2, .name = "drums bus 2", .format = {}},
      {.id = 3, .name = "Vox", .format = {}},
  };
  struct Case {
    std::vector<model::Bus> list;
    std::string base;
    // The bus with this id is ignored, so a bus does not clash with itself. Excluding 3 lets Vox
    // keep its name; excluding 2 frees "Drums Bus 2", while "Drums Bus" is still held by bus 1.
    std::optional<std::uint64_t> excluded;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "Drums Bus", std::nullopt, "Drums Bus"},
      {busses, "Keys Bus", std::nullopt, "Keys Bus"},
      {busses, "DRUMS BUS", std::nullopt, "DRUMS BUS 3"},
      {busses, "Vox", std::nullopt, "Vox 2"},
      {busses, "Vox", 3, "Vox"},
      {busses, "Drums Bus", 2, "Drums Bus 2"},
      {busses, "", std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(track::unique_bus_name(c.list, c.base, c.excluded), c.expected) << c.base;
}

// The two tables must match these lists exactly, so adding, removing or moving a command means
// changing the list here too. The registry is checked for relative order only and may hold other
// rows in between.
TEST(CommandTables, RowsStandInCatalogueOrder) {
  // clang-format off
  const std::vector<std::string> track_ids = {
      "track.new", "track.group", "track.ungroup", "track.group_toggle", "track.duplicate", "track.split_into_mono",
      "track.make_inactive", "track.move_to_new_folder", "track.move_to_folder", "track.remove_from_folder",
      "track.change_width", "track.delete", "track.rename", "track.comments", "track.color", "track.height",
      "track.height_up", "track.height_down", "track.view", "track.hide", "track.pin", "track.move", "track.freeze",
      "track.commit", "track.bounce", "track.bypass_inserts", "track.mute_sends", "track.set_record_to_input_only",
      "track.scroll_to", "track.clear_clip_indicators", "track.clear_trim_automation", "track.create_click",
      "track.playlist_new", "track.playlist_duplicate", "track.playlist_select", "track.playlist_delete_unused",
      "track.folder_toggle", "track.vca", "track.playlist_promote", "track.input", "track.output", "track.timebase",
      "track.elastic"};
  const std::vector<std::string> mix_ids = {
      "mix.volume", "mix.pan", "mix.mute", "mix.solo", "mix.solo_safe", "mix.clear_solos", "mix.clear_mutes",
      "mix.record_arm", "mix.input_monitor", "mix.phase_invert", "mix.trim", "mix.automation_mode", "mix.insert",
      "mix.insert_remove", "mix.insert_bypass", "mix.insert_param", "mix.insert_params", "mix.insert_move",
      "mix.send", "mix.send_remove", "mix.send_level", "mix.new_bus", "automation.set_point",
      "automation.write_range", "automation.clear", "automation.thin", "automation.thin_all",
      "automation.write_to_current", "automation.write_to_all", "automation.volume_to_clip_gain",
      "automation.clip_gain_to_volume", "automation.copy_to_send"};
  // clang-format on
  const auto ids_of = [](const std::vector<engine::CommandSpec>& rows) {
    std::vector<std::string> out;
    // Builds a string from each id so that the result compares directly with the expected list.
    for (const auto& r : rows) out.emplace_back(r.id);
    return out;
  };
  EXPECT_EQ(ids_of(track_specs()), track_ids);
  EXPECT_EQ(ids_of(mix_specs()), mix_ids);
  // The registry holds the rows of both tables, the track rows first.
  const auto& all = engine::command_specs();
  // Gives the row's position in the registry. An id that is not there gives the table's size,
  // which lies behind every real row.
  const auto pos = [&](std::string_view id) {
    return std::ranges::find(all, id, &engine::CommandSpec::id) - all.begin();
  };
  // Comparing neighbours is enough: if each id stands before the next, the whole sequence is in
  // order.
  for (std::size_t i = 1; i < track_ids.size(); ++i) EXPECT_LT(pos(track_ids[i - 1]), pos(track_ids[i]));
  for (std::size_t i = 1; i < mix_ids.size(); ++i) EXPECT_LT(pos(mix_ids[i - 1]), pos(mix_ids[i]));
  // The last track row before the first mix row, together with the two loops above, puts the whole
  // track table ahead of the mix table.
  EXPECT_LT(pos(track_ids.back()), pos(mix_ids.front()));
}

// Every row of both tables is journaled, has a function to run and is not a view command. A new
// command that is journaled but not undoable has to be added to the condition below, or this test
// fails.
TEST(CommandTables, FlagsOfTheRows) {
  for (const auto& rows : {track_specs(), mix_specs()}) {
    for (const engine::CommandSpec& r : rows) {
      // Scrolling to a track and opening or closing a folder are written to the journal but make
      // no undo step; the folder tests rely on that for folder_toggle.
      const bool journal_only = r.id == "track.scroll_to" || r.id == "track.folder_toggle";
      EXPECT_TRUE(r.journaled) << r.id;
      EXPECT_EQ(r.undoable, !journal_only) << r.id;
      EXPECT_FALSE(r.view) << r.id;
      EXPECT_TRUE(r.run) << r.id;
    }
  }
  const auto* group = engine::find_command("track.group");
  // Stops on a missing command, because the pointer is dereferenced next.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->shortcut, std::optional<std::string_view>("Cmd+G"));
  EXPECT_EQ(group->menu, std::vector<std::string_view>{"Track"});
  const auto* width = engine::find_command("track.change_width");
  ASSERT_NE(width, nullptr);
  // The menu is a path from the outside in: the top-level menu first, then the submenu that holds
  // the command.
  EXPECT_EQ(width->menu, (std::vector<std::string_view>{"Track", "Change Track Width"}));
}

}  // namespace
}  // namespace dravelin::cmd
