// The hardware and engine pages, peripherals, record folders and the two
// position origins.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/settings.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace setup_hw_test {

using edit::testing::run;
using engine::Engine;
using nlohmann::json;

// Returns the bare message, without the "bad parameters for ..." prefix that `display()` adds. If
// the command succeeds, the test is marked as failed and an empty string comes back, so the caller
// can go on without reading a missing error.
std::string refusal(Engine& e, std::string_view id, const json& params) {
  auto r = e.execute(id, params);
  EXPECT_FALSE(r.has_value()) << params.dump();
  return r ? std::string() : r.error().message;
}

TEST(SetupHardware, DefaultsOfANewSession) {
  Engine e;
  EXPECT_EQ(run(e, "setup.hardware"), (json{{"bit_depth", "Int24"},
                                            {"buffer_size", 1024.0},
                                            {"delay_compensation", true},
                                            {"device", nullptr},
                                            {"sample_rate", 48000}}));
  EXPECT_TRUE(e.undo_stack().empty());
  // Reading the page is journaled even though it leaves no undo step.
  EXPECT_EQ(e.journal.size(), 1u);
}

// Sizes stay within 16 to 8192: 100 goes up to 128, 0 is raised to 16, and 10000 stops at 8192
// instead of reaching 16384. A negative number or a string is ignored, which leaves the default of
// 1024.
TEST(SetupHardware, BufferSizeRoundedUpToAPowerOfTwo) {
  const std::pair<json, double> cases[] = {{100, 128.0}, {17, 32.0},       {0, 16.0},      {10000, 8192.0},
                                           {256, 256.0}, {1024.0, 1024.0}, {-256, 1024.0}, {"512", 1024.0}};
  for (const char* id : {"setup.hardware", "setup.playback_engine"})
    for (const auto& [size, expected] : cases) {
      // A new engine per case makes an ignored value show up as the default, not as the size set
      // by the case before.
      Engine e;
      EXPECT_EQ(run(e, id, {{"buffer_size", size}})["buffer_size"], expected) << id << " " << size.dump();
    }
}

TEST(SetupHardware, DeviceAndDelayCompensation) {
  Engine e;
  json r = run(e, "setup.playback_engine", {{"device", "  Card 1 "}, {"delay_compensation", false}});
  EXPECT_EQ(r["device"], "Card 1");
  EXPECT_EQ(r["delay_compensation"], false);
  // A blank device name clears the choice. The hardware page reports `delay_compensation` but does
  // not set it, so the false stored through the playback engine page stays.
  r = run(e, "setup.hardware", {{"device", "  "}, {"delay_compensation", true}});
  EXPECT_EQ(r["device"], nullptr);
  EXPECT_EQ(r["delay_compensation"], false);
}

TEST(SetupPeripherals, KeysCleanedAndStoredByType) {
  Engine e;
  // The value's type decides where it goes: numbers into `values`, true into a plain flag, text
  // into a `key=text` flag. False, objects and null store nothing here, and " #$ " is dropped
  // because no character of the key survives cleaning.
  json r = run(e, "setup.peripherals",
               {{"settings",
                 {{"Fader Bank#1", 8},
                  {" #$ ", true},
                  {"On", true},
                  {"Off", false},
                  {"Port", "midi 1"},
                  {"Obj", json::object()},
                  {"Nil", nullptr}}}});
  EXPECT_EQ(r["values"], (json{{"FaderBank1", 8.0}}));
  EXPECT_EQ(r["flags"], (json{"peripherals.On", "peripherals.Port=midi 1"}));
  // Blank text removes the earlier `Port` entry.
  r = run(e, "setup.peripherals", {{"settings", {{"On", "text"}, {"Port", "   "}}}});
  // The flag and the text setting of one key live side by side.
  EXPECT_EQ(r["flags"], (json{"peripherals.On", "peripherals.On=text"}));
}

TEST(SetupPeripherals, At256MembersAnd64Characters) {
  json settings = json::object();
  // JSON objects iterate in key order, and the zero padding makes that order match the numbers.
  // The first 256 members are therefore k000 to k255, and the "z" key, sorting last, is cut off
  // too.
  for (int i = 0; i < 300; ++i) settings[fmt::format("k{:03}", i)] = i;
  settings[std::string(70, 'z')] = true;
  Engine e;
  const json r = run(e, "setup.peripherals", {{"settings", settings}});
  EXPECT_EQ(r["values"].size(), 256u);
  EXPECT_TRUE(r["values"].contains("k255"));
  EXPECT_FALSE(r["values"].contains("k256"));
  EXPECT_EQ(r["flags"], json::array());

  // Alone in its object, the long key is within the member limit, so this run shows the cut from
  // 70 to 64 characters.
  Engine f;
  const json long_key = run(f, "setup.peripherals", {{"settings", {{std::string(70, 'z'), true}}}});
  EXPECT_EQ(long_key["flags"], (json{"peripherals." + std::string(64, 'z')}));
}

TEST(SetupDisk, RootAndTrackFolders) {
  model::Session s;
  const auto audio = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
  const auto keys = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
  Engine e(s);
  EXPECT_EQ(
      run(e, "setup.disk_allocation"),
      (json{{"root", "Audio Files"}, {"tracks", {{{"name", "Vox"}, {"path", "Audio Files"}, {"track", audio}}}}}));
  run(e, "setup.disk_allocation", {{"path", "/rec"}});
  // The folder of a MIDI track is stored, but the reply lists only the audio track, so the setting
  // is read directly.
  run(e, "setup.disk_allocation", {{"path", "/midi"}, {"track", "Keys"}});
  EXPECT_EQ(engine::text_setting(e.session().edit, fmt::format("disk.track.{}", keys)), "/midi");
  json r = run(e, "setup.disk_allocation", {{"path", "/vox"}, {"track", audio}});
  EXPECT_EQ(r, (json{{"root", "/rec"}, {"tracks", {{{"name", "Vox"}, {"path", "/vox"}, {"track", audio}}}}}));
  // Without `track` the path applies to the root, and a blank one restores the default folder.
  r = run(e, "setup.disk_allocation", {{"path", "   "}});
  EXPECT_EQ(r["root"], "Audio Files");
  EXPECT_EQ(refusal(e, "setup.disk_allocation", {{"track", "Nope"}}), "no track named `Nope`");
}

TEST(SetupTimecode, InsertionPointReadsTheTimecode) {
  model::Session s;
  s.edit.selection = {96000, 96000};
  Engine e(s);
  // One hour at 48000 Hz is 172,800,000 samples. The session must start 96,000 samples earlier for
  // the insertion point to read 01:00:00:00, which gives 172,704,000.
  EXPECT_EQ(run(e, "setup.current_timecode", {{"timecode", "01:00:00:00"}}),
            (json{{"at", 96000}, {"timecode_start", 172704000}}));
  EXPECT_EQ(e.session().timecode_start, 172704000);
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Current Timecode Position..."});
  EXPECT_EQ(refusal(e, "setup.current_timecode", json::object()), "`timecode` required (HH:MM:SS:FF)");
  EXPECT_EQ(refusal(e, "setup.current_timecode", {{"timecode", 5}}), "`timecode` required (HH:MM:SS:FF)");
  EXPECT_FALSE(refusal(e, "setup.current_timecode", {{"timecode", "aa:bb"}}).empty());
  // Still the one step from the accepted call; the refusals added none.
  EXPECT_EQ(e.undo_stack().size(), 1u);
}

// A foot has 16 frames, so "12+08" is 12 x 16 + 8 = 200. The insertion point is then subtracted at
// 1600 samples per frame: position 3200 is 2 frames, giving 198. A negative position counts as 0.
// A number too big for an integer is "bad feet", while one that parses but exceeds the limit gets
// the range message.
TEST(SetupFeetFrames, OriginStoredOrRefused) {
  struct Case {
    // Kept as JSON so that a case can also pass a number where text is required.
    json text;
    std::int64_t at;
    std::string error;  // empty: stores `start`
    double start;
  };
  const Case cases[] = {
      {"12+08", 0, "", 200.0},
      {" 12 + 08 ", 0, "", 200.0},
      {"12+-0", 0, "", 192.0},
      {"12+08", 3200, "", 198.0},
      {"0+00", -5, "", 0.0},
      {"12+16", 0, "feet must be 0.. and frames 0..15", 0},
      {"-1+00", 0, "feet must be 0.. and frames 0..15", 0},
      {"10000001+0", 0, "feet must be 0.. and frames 0..15", 0},
      {"12", 0, "use F+FF, e.g. 12+08", 0},
      {"x+01", 0, "bad feet", 0},
      {"1.5+01", 0, "bad feet", 0},
      {"99999999999999999999+0", 0, "bad feet", 0},
      {"12+", 0, "bad frames", 0},
      {"12+1x", 0, "bad frames", 0},
      {"12++1", 0, "", 193.0},
      {12, 0, "`feet_frames` required (F+FF)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.dump());
    model::Session s;
    s.edit.selection = {c.at, c.at};
    Engine e(s);
    const json params = {{"feet_frames", c.text}};
    if (c.error.empty()) {
      EXPECT_EQ(run(e, "setup.current_feet_frames", params), (json{{"feet_frames_start", c.start}}));
      EXPECT_EQ(e.session().edit.values.at("feet_frames.start"), c.start);
      // Unlike the timecode origin, this one is stored without an undo step.
      EXPECT_TRUE(e.undo_stack().empty());
    } else {
      // An unchanged generation shows that the refused command did not touch the session.
      const auto generation = e.generation();
      EXPECT_EQ(refusal(e, "setup.current_feet_frames", params), c.error);
      EXPECT_EQ(e.generation(), generation);
    }
  }
}

}  // namespace setup_hw_test
}  // namespace
}  // namespace dravelin::cmd
