// The command each confirmed dialog hands back; the Spot dialog's typed
// positions; the processing window's parameters.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "edit_window_fixtures.hpp"
#include "engine/engine.hpp"
#include "temp_dir.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/dialogs/spot_fields.hpp"

namespace dravelin::ui::dialogs {
namespace dialogs_confirm_test {

using json = nlohmann::json;

// Runs each dialog through confirm() and compares the command name and the whole parameter object,
// so an extra or missing key fails as well as a wrong value.
TEST(DialogsConfirm, CommandsOfTheBodies) {
  engine::Engine e;
  // JSON has no NaN, so the case that uses this expects null in the parameters.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NewTracks inst{.format = "3rd Order Ambisonics", .kind = "instrument", .name = "Inst", .count = 3};
  // clang-format off
  struct Case {
    // Some rows fix less obvious rules: empty names are sent as they are, empty lists stay arrays
    // instead of vanishing, a shift is wrapped as {"seconds": 2.5}, and a group's ticked tracks
    // keep row order, 4 before 3, instead of being sorted.
    const char* name;
    Dialog dialog;
    std::string command;
    json params;
  } cases[] = {
      {"new tracks as typed", inst, "track.new",
       {{"count", 3}, {"format", "3rd Order Ambisonics"}, {"kind", "instrument"}, {"timebase", "samples"}, {"name", "Inst"}}},
      {"new session, demo", NewSession{"", 96000, true}, "session.new",
       {{"name", ""}, {"sample_rate", 96000}, {"template", "demo"}}},
      {"new session, blank", NewSession{}, "session.new",
       {{"name", "Untitled"}, {"sample_rate", 48000}, {"template", "blank"}}},
      {"rename track", RenameTrack{7, "Vox"}, "track.rename", {{"track", 7}, {"name", "Vox"}}},
      {"rename clip", RenameClip{8, ""}, "clip.rename", {{"clip", 8}, {"name", ""}}},
      {"rename marker", RenameMarker{5, "Verse"}, "markers.edit", {{"id", 5}, {"rename", "Verse"}}},
      {"clear with no clips", ClearClips{{}, {3}, "m"}, "clip.clear",
       {{"clips", json::array()}, {"sources", {3}}, {"with_clips", true}}},
      {"repeat keeps a float", Number{"edit.repeat", "Repeat", "count", "times", 2}, "edit.repeat", {{"count", 2.0}}},
      {"shift by seconds", Number{"edit.shift", "Shift (seconds)", "by_seconds", "s", 2.5}, "edit.shift",
       {{"by", {{"seconds", 2.5}}}}},
      {"a number not finite", Number{"event.quantize", "Q", "strength", "%", nan}, "event.quantize",
       {{"strength", nullptr}}},
      {"tempo", TempoChange{4800, 96.5}, "event.tempo", {{"bpm", 96.5}, {"at", 4800}}},
      {"fades", Fades{"s-curve"}, "edit.fades_create", {{"shape", "s-curve"}}},
      {"strip silence as opened", StripSilence{}, "edit.strip_silence",
       {{"threshold_db", -48.0}, {"min_length_ms", 50.0}, {"pad_before_ms", 5.0}, {"pad_after_ms", 20.0}}},
      {"group, none ticked", Group{"G", {{"A", 1, false}, {"B", 2, false}}, false, false}, "track.group",
       {{"name", "G"}, {"edit", false}, {"mix", false}, {"tracks", json::array()}}},
      {"group, ticked rows in order", Group{"G", {{"A", 4, true}, {"B", 2, false}, {"C", 3, true}}, true, true},
       "track.group", {{"name", "G"}, {"edit", true}, {"mix", true}, {"tracks", {4, 3}}}},
      {"session setup", SessionSetup{"29.97 Drop", "32f"}, "setup.session",
       {{"frame_rate", "29.97 Drop"}, {"bit_depth", "32f"}}},
      {"score setup", ScoreSetup{"", "", 16, false}, "file.score_setup",
       {{"title", ""}, {"composer", ""}, {"bars_per_system", 16}, {"show_track_names", false}}},
      {"a path not saving a session", Path{"file.export_midi", "t", "/nowhere/x", "path"}, "file.export_midi",
       {{"path", "/nowhere/x"}}},
      {"a folder", Path{"file.export_clips", "t", "/tmp/", "dir"}, "file.export_clips", {{"dir", "/tmp/"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto got = confirm(c.dialog, e);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->first, c.command) << c.name;
    EXPECT_EQ(got->second, c.params) << c.name;
    // JSON numbers compare by value, so 2 equals 2.0 and the comparison above cannot tell them
    // apart; the stored type needs its own check. The std::string makes this compare text, not
    // pointers.
    if (c.name == std::string("repeat keeps a float")) {
      EXPECT_TRUE(got->second["count"].is_number_float());
    }
  }
  // These two dialogs have no command to hand back through confirm(), so it returns nothing.
  EXPECT_FALSE(confirm(Bounce{}, e));
  EXPECT_FALSE(confirm(SaveChanges{}, e));
}

TEST(DialogsConfirm, SaveAsOverAnotherFileAsksToReplace) {
  test_support::TempDir dir("dialogs-confirm");
  const std::filesystem::path other = dir.path / "other.dravel";
  // Only existence matters to the replace check; the file just has to be on disk.
  std::ofstream(other) << "{}";
  engine::Engine e;
  // Typed without an extension: `other` does not exist, but `other.dravel` does, and that is the
  // file that would be overwritten.
  Path d{"session.save_as", "Save Session As", (dir.path / "other").string(), "path"};
  // Checked with the extension, sent as typed.
  EXPECT_TRUE(replace_check(d, e));
  EXPECT_EQ(confirm(d, e)->second, (json{{"path", d.path}, {"replace", true}}));
  // With no file in the way the `replace` key is left out altogether, not sent as false.
  d.path = (dir.path / "free").string();
  EXPECT_FALSE(replace_check(d, e));
  EXPECT_EQ(confirm(d, e)->second, (json{{"path", d.path}}));
  // The open session's own file is no other file.
  e.path = other.string();
  // The file still exists, but it is now the engine's own path, so saving over it needs no
  // question.
  d.path = other.string();
  EXPECT_FALSE(replace_check(d, e));
}

TEST(DialogsConfirm, BounceParametersAndBrowsedFormats) {
  // The format decides the extension: a missing one is added, another one is replaced (mix.mp3 as
  // wav gives mix.wav), and aiff is written as .aif. The dot in the folder name a.b must not be
  // taken for an extension.
  struct Case {
    std::string path, format, want;
  } cases[] = {
      {"/x/mix", "flac", "/x/mix.flac"},
      {"/x/mix.mp3", "wav", "/x/mix.wav"},
      {"/x/mix.aiff", "aiff", "/x/mix.aif"},
      {"/x/a.b/mix", "wav", "/x/a.b/mix.wav"},
  };
  for (const Case& c : cases) {
    const json p = bounce_params(Bounce{c.path, c.format, "32f", true});
    EXPECT_EQ(p, (json{{"path", c.want}, {"format", c.format}, {"bit_depth", "32f"}, {"normalize", true}})) << c.path;
  }
  // The way back from extension to format ignores case and takes both .aif and .aiff.
  EXPECT_EQ(format_of_extension("/x/Mix.AIFF"), "aiff");
  EXPECT_EQ(format_of_extension("/x/mix.aif"), "aiff");
  EXPECT_EQ(format_of_extension("/x/mix.Wav"), "wav");
  EXPECT_EQ(format_of_extension("/x/mix.flac"), "flac");
  EXPECT_EQ(format_of_extension("/x/mix.mp3"), std::nullopt);
  // A name that is only a dot and letters has no extension, so it names no format.
  EXPECT_EQ(format_of_extension("/x/.wav"), std::nullopt);
  EXPECT_EQ(format_of_extension("/x/mix"), std::nullopt);
}

TEST(DialogsConfirm, HeldCommandKeepsItsParameters) {
  // A held command carries its parameters as JSON text, which is parsed again when it is released.
  const Pending p = held_command(HeldCommand{"session.open", json{{"path", "/a.dravel"}}.dump()});
  EXPECT_EQ(p.first, "session.open");
  EXPECT_EQ(p.second, (json{{"path", "/a.dravel"}}));
  // Text that does not parse gives an empty object instead of an exception, so the command can
  // still be run.
  EXPECT_EQ(held_command(HeldCommand{"app.quit", "not json"}).second, json::object());
}

// ---- Spot

struct SpotFieldsRig {
  model::Session s;
  std::uint64_t track = 0;
  SpotFieldsRig() {
    track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    edit_window_fixtures::put_clip(s, track, 1, 48000, 2 * 48000).sync_point = 4800;
    s.edit.main_counter = model::TimeFormat::Samples;
  }
};

// Start, End and Sync are three views of one stored start; typing in any row moves the clip
// without changing its length.
TEST(DialogsSpot, TypedPositions) {
  SpotFieldsRig r;
  auto d = SpotDialog::for_selection(r.s, {1}, spot_action::Move{}, 0);
  ASSERT_TRUE(d);
  d->time_scale = 1;  // Min:Secs
  // An End of 10 seconds on a 2-second clip starts it at 8 seconds.
  EXPECT_TRUE(apply_spot_text(*d, r.s, SpotRow::End, r.s.format_position(10 * 48000, model::TimeFormat::MinSecs)));
  // 480000 minus the length of 96000 gives 384000; the Start row then shows that new position.
  EXPECT_EQ(d->start, 8 * 48000);
  EXPECT_EQ(spot_row_text(*d, r.s, SpotRow::Start), r.s.format_position(8 * 48000, model::TimeFormat::MinSecs));
  EXPECT_TRUE(apply_spot_text(*d, r.s, SpotRow::Sync, r.s.format_position(48000, model::TimeFormat::MinSecs)));
  // The sync point is an offset inside the clip, so placing it at 48000 puts the start at 43200.
  EXPECT_EQ(d->start, 48000 - 4800);

  d->time_scale = 4;  // Samples
  // The largest position accepted in either direction, 2^40 samples. The limit itself is allowed;
  // one sample further is refused.
  const std::int64_t limit = std::int64_t{1} << 40;
  EXPECT_TRUE(apply_spot_text(*d, r.s, SpotRow::Start, std::to_string(limit)));
  EXPECT_EQ(d->start, limit);
  EXPECT_TRUE(apply_spot_text(*d, r.s, SpotRow::Start, std::to_string(-limit)));
  EXPECT_EQ(d->start, -limit);
  // Refused text, whether out of range or not a number, must leave the last good start in place.
  for (const std::string& bad : {std::to_string(limit + 1), std::to_string(-limit - 1), std::string("abc")}) {
    EXPECT_FALSE(apply_spot_text(*d, r.s, SpotRow::Start, bad)) << bad;
    EXPECT_EQ(d->start, -limit) << bad;
  }
  EXPECT_TRUE(apply_spot_text(*d, r.s, SpotRow::Start, "96000"));
  const auto cmd = d->command(r.s);
  ASSERT_TRUE(cmd);
  // A move is sent as a distance from where the clip lies in the session: 96000 - 48000 = 48000.
  // The earlier typing changed only the dialog, so the clip is still at 48000.
  EXPECT_EQ(cmd->second, (json{{"clips", {1}}, {"by", 48000}}));
}

TEST(DialogsSpot, TrimEditsOnlyItsEdge) {
  SpotFieldsRig r;
  // `false` picks the end edge, here at the clip's present end of 144000.
  auto end = SpotDialog::for_clip_edge(r.s, 1, false, 3 * 48000);
  ASSERT_TRUE(end);
  end->time_scale = 4;
  EXPECT_FALSE(spot_row_editable(*end, SpotRow::Start));
  EXPECT_FALSE(spot_row_editable(*end, SpotRow::Sync));
  // The row is refused by apply_spot_text() itself, not only shown as read-only, so the start
  // cannot change by this route.
  EXPECT_FALSE(apply_spot_text(*end, r.s, SpotRow::Start, "0"));
  EXPECT_TRUE(apply_spot_text(*end, r.s, SpotRow::End, "120000"));
  EXPECT_EQ(end->start, 48000);
  // The start is fixed, so the new end alters the length: 120000 - 48000 = 72000.
  EXPECT_EQ(end->length, 120000 - 48000);
  // A trim sends the absolute position under the name of its edge, unlike a move, which sends a
  // distance.
  EXPECT_EQ(end->command(r.s)->second, (json{{"clip", 1}, {"end", 120000}}));

  // `true` picks the start edge. Moving it must change start and length together.
  auto start = SpotDialog::for_clip_edge(r.s, 1, true, 48000);
  ASSERT_TRUE(start);
  start->time_scale = 4;
  EXPECT_TRUE(apply_spot_text(*start, r.s, SpotRow::Start, "60000"));
  EXPECT_EQ(start->start, 60000);
  // The start goes 12000 later and the length shrinks by as much, 96000 to 84000, so the end
  // remains at 144000.
  EXPECT_EQ(start->start + start->length, 3 * 48000) << "the end stays";
  EXPECT_EQ(start->command(r.s)->second, (json{{"clip", 1}, {"start", 60000}}));
}

// ---- DarodEduzi

TEST(DialogsDarodeduzi, ParametersPerProcessor) {
  // Starts as true so that the false expected below proves the call wrote it.
  bool none = true;
  const auto stretch = darodeduzi_params("time_stretch", &none);
  ASSERT_EQ(stretch.size(), 1u);
  EXPECT_FALSE(none);
  EXPECT_EQ(stretch[0].label, "Length ratio");
  EXPECT_EQ(stretch[0].default_value, 1);
  // An empty list has two meanings, and the flag tells them apart: a processor known to have no
  // parameters gives false, the names in the loop below give true.
  EXPECT_TRUE(darodeduzi_params("invert", &none).empty());
  EXPECT_FALSE(none) << "a built-in without parameters shows no label";
  for (const char* p : {"duplicate", "reverse", "nothing_here"}) {
    EXPECT_TRUE(darodeduzi_params(p, &none).empty());
    EXPECT_TRUE(none) << p;
  }
  // The flag is optional; callers that need only the list can leave it out.
  EXPECT_FALSE(darodeduzi_params("signal_generator").empty());
  EXPECT_EQ(darodeduzi_title("time_stretch"), "DarodEduzi \u00b7 time stretch");
  // Not every title is built from the processor's name; this one differs from that pattern.
  EXPECT_NE(darodeduzi_title("compressor"), "DarodEduzi \u00b7 compressor");

  // Values kept per processor: the gate's ratio never reaches the stretch.
  DarodeduziValues values = {{"expander_gate", {{"ratio", 100.0}}}, {"time_stretch", {{"ratio", 2.0}}}};
  EXPECT_EQ(darodeduzi_command("time_stretch", values).second,
            (json{{"process", "time_stretch"}, {"params", {{"ratio", 2.0}}}}));
  // Drops the time_stretch entry, the last one, so its ratio falls back to the default of 1.0 and
  // not to the gate's 100.0.
  values.pop_back();
  EXPECT_EQ(darodeduzi_command("time_stretch", values).second,
            (json{{"process", "time_stretch"}, {"params", {{"ratio", 1.0}}}}));
  const json invert = darodeduzi_command("invert", values).second;
  // A processor without parameters still sends an empty object, not null or a missing key.
  EXPECT_EQ(invert, (json{{"process", "invert"}, {"params", json::object()}}));
  const json gate = darodeduzi_command("expander_gate", values).second["params"];
  EXPECT_EQ(gate["ratio"], 100.0);
  // Only `ratio` was kept for the gate, so an equal count means the other parameters were filled
  // in and none came from another processor.
  EXPECT_EQ(gate.size(), darodeduzi_params("expander_gate").size()) << "only the gate's own keys";
}

}  // namespace dialogs_confirm_test
}  // namespace dravelin::ui::dialogs
