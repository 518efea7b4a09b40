// The View rows: zoom and scroll (no undo, journal or generation step),
// counters, grid and nudge, and the basic ruler switch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/view.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace view_test {

using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

std::optional<std::string_view> none() { return std::nullopt; }

TEST(ViewSpecs, RowsInOrderWithTheirFlags) {
  // Holds no `undoable` member, since no row here may be undoable. The loop checks that with a
  // fixed false.
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::vector<std::string_view> menu;
    bool journaled, view;
  };
  const std::vector<std::string_view> kNoMenu;
  // The first nine rows only change what the window shows: they are view rows and stay out of the
  // journal. The last six change settings, so they are journaled and aren't view rows. No row is
  // both.
  const std::vector<Row> expected = {
      {"view.zoom_in", "Zoom In", "Cmd+]", kNoMenu, false, true},
      {"view.zoom_out", "Zoom Out", "Cmd+[", kNoMenu, false, true},
      {"view.zoom_by", "Zoom By", none(), kNoMenu, false, true},
      {"view.zoom_set", "Set Zoom", none(), kNoMenu, false, true},
      {"view.zoom_preset", "Zoom Preset", "Cmd+Ctrl+1-5", kNoMenu, false, true},
      {"view.zoom_to_selection", "Zoom to Selection", "Alt+F", kNoMenu, false, true},
      {"view.zoom_fit", "Fill Window With Session", "Alt+A", kNoMenu, false, true},
      {"view.scroll", "Scroll Timeline", none(), kNoMenu, false, true},
      {"view.waveform_zoom", "Waveform Zoom", "Cmd+Alt+[ / ]", kNoMenu, false, true},
      {"view.ruler", "Rulers", none(), {"View", "Rulers"}, true, false},
      {"view.main_counter", "Main Counter", none(), {"View", "Main Counter"}, true, false},
      {"view.sub_counter", "Sub Counter", none(), kNoMenu, true, false},
      {"view.grid", "Grid Value", "Shift+=/-", kNoMenu, true, false},
      {"view.grid_lines", "Show Grid Lines", none(), kNoMenu, true, false},
      {"view.nudge", "Nudge Value", "Alt+Shift+=/-", kNoMenu, true, false},
  };
  const std::vector<CommandSpec> rows = view_specs();
  // Stops on a mismatch, because the loop and the two fixed indexes after it rely on the length.
  ASSERT_EQ(rows.size(), expected.size());
  Engine e;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].label, expected[i].label);
    EXPECT_EQ(rows[i].shortcut, expected[i].shortcut);
    EXPECT_EQ(rows[i].menu, expected[i].menu);
    EXPECT_EQ(rows[i].journaled, expected[i].journaled);
    EXPECT_FALSE(rows[i].undoable);
    EXPECT_EQ(rows[i].view, expected[i].view);
    EXPECT_TRUE(rows[i].info(e).enabled);
  }
  // Row 2 is `view.zoom_by` and row 12 is `view.grid`. A row inserted before them moves these
  // indexes.
  EXPECT_EQ(rows[2].params,
            "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if on screen)}");
  EXPECT_EQ(rows[12].params,
            "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, or step: ±n values "
            "larger or smaller; lines?: bool}");
}

// ---- Zoom and scroll -------------------------------------------------------

struct ZoomCase {
  // Names the case in the failure output. Many cases share a command id, so the id alone wouldn't
  // tell them apart.
  const char* what;
  const char* id;
  json params;
  // The zoom before the run. It is also what the saved snapshot must still hold afterwards.
  model::ZoomState before;
  // An empty range, with start and end equal, stands for the insertion point, which zooming in and
  // out tries to hold in place.
  model::Range selection;
  // The exact answer. It names only what the command reports, so the rest of the zoom has to be
  // checked through `after`.
  json result;
  // Compared as a whole, so a command that changed the scroll, the waveform zoom or a preset by
  // mistake fails too.
  model::ZoomState after;
};

// Leaves the presets at their defaults, which the recall cases rely on: 64 for preset 1, 256 for
// 2, 1024 for 3 and 16384 for 5.
model::ZoomState zoom(double spp, std::int64_t scroll, float waveform = 1.0f) {
  model::ZoomState z;
  z.samples_per_px = spp;
  z.scroll = scroll;
  z.waveform_zoom = waveform;
  return z;
}

// The index counts from zero while the command counts presets from one, so preset 4 is index 3
// here. The value is stored without clamping.
model::ZoomState with_preset(model::ZoomState z, std::size_t index, double value) {
  z.presets[index] = value;
  return z;
}

// A zoom keeps the held sample on its pixel. With the insertion point at 102400, scroll 0 and 1024
// samples per pixel, it sits at pixel 100. At 512 the scroll must be 102400 - 100 * 512 = 51200.
// When the point is off screen, the scroll stays as it was.
TEST(ViewZoom, RowsChangeOnlyTheZoomWithoutHistory) {
  const model::ZoomState d{};
  // The largest scroll position, 2 to the power of 40 samples. Both a scroll to 2e12 and the zoom
  // with a hold pixel of -1e12 end exactly here. The lower end is 0: zooming out around 3000 from
  // scroll 1000 gives 3000 - 2000 / 1024 * 2048 = -1000, which is raised to 0.
  const std::int64_t kMax = std::int64_t{1} << 40;
  // clang-format off
  const std::vector<ZoomCase> cases = {
      {"in holds the insertion point", "view.zoom_in", json::object(), zoom(1024, 0), {102400, 102400},
       {{"samples_per_px", 512.0}, {"scroll", 51200}}, zoom(512, 51200)},
      {"in at the lowest zoom keeps the scroll", "view.zoom_in", json::object(), zoom(0.25, 100), {200, 200},
       {{"samples_per_px", 0.25}, {"scroll", 100}}, zoom(0.25, 100)},
      {"out at the highest zoom", "view.zoom_out", json::object(), zoom(1000000, 7), {10, 10},
       {{"samples_per_px", 1000000.0}, {"scroll", 7}}, zoom(1000000, 7)},
      {"insertion point left of the view", "view.zoom_in", json::object(), zoom(1024, 5000), {100, 100},
       {{"samples_per_px", 512.0}, {"scroll", 5000}}, zoom(512, 5000)},
      {"insertion point 4000 px right", "view.zoom_in", json::object(), zoom(1, 0), {4000, 4000},
       {{"samples_per_px", 0.5}, {"scroll", 0}}, zoom(0.5, 0)},
      {"out with the hold point below zero", "view.zoom_out", json::object(), zoom(1024, 1000), {3000, 3000},
       {{"samples_per_px", 2048.0}, {"scroll", 0}}, zoom(2048, 0)},
      {"by factor with a hold pixel", "view.zoom_by", {{"factor", 2}, {"x", 100}}, zoom(1024, 0), {-1, -1},
       {{"samples_per_px", 512.0}, {"scroll", 51200}}, zoom(512, 51200)},
      {"by factor with a far hold pixel", "view.zoom_by", {{"factor", 0.000001}, {"x", -1e12}}, zoom(1024, 0),
       {0, 0}, {{"samples_per_px", 1000000.0}, {"scroll", kMax}}, zoom(1000000, kMax)},
      {"set clamps", "view.zoom_set", {{"samples_per_px", 0.01}}, zoom(1024, 9), {},
       {{"samples_per_px", 0.25}}, zoom(0.25, 9)},
      {"set without a number", "view.zoom_set", {{"samples_per_px", "x"}}, zoom(5, 9), {},
       {{"samples_per_px", 1024.0}}, zoom(1024, 9)},
      {"preset 0 recalls 1", "view.zoom_preset", {{"preset", 0}}, zoom(5, 9), {}, {{"samples_per_px", 64.0}},
       zoom(64, 9)},
      {"preset 2.5 recalls 3", "view.zoom_preset", {{"preset", 2.5}}, zoom(5, 9), {},
       {{"samples_per_px", 1024.0}}, zoom(1024, 9)},
      {"preset 9 recalls 5", "view.zoom_preset", {{"preset", 9}}, zoom(5, 9), {}, {{"samples_per_px", 16384.0}},
       zoom(16384, 9)},
      {"store 1 recalls", "view.zoom_preset", {{"preset", 2}, {"store", 1}}, zoom(5, 9), {},
       {{"samples_per_px", 256.0}}, zoom(256, 9)},
      {"store", "view.zoom_preset", {{"preset", 2}, {"store", true}}, zoom(5, 9), {}, {{"samples_per_px", 5.0}},
       with_preset(zoom(5, 9), 1, 5.0)},
      {"a stored preset below the range", "view.zoom_preset", {{"preset", 4}}, with_preset(zoom(5, 9), 3, 0.1), {},
       {{"samples_per_px", 0.25}}, with_preset(zoom(0.25, 9), 3, 0.1)},
      {"to selection, narrow width", "view.zoom_to_selection", {{"width_px", 10}}, zoom(5, 9), {1000, 21000},
       json::object(), zoom(200, 1000)},
      {"to selection, default width", "view.zoom_to_selection", json::object(), zoom(5, 9), {0, 1200000},
       json::object(), zoom(1000, 0)},
      {"fit an empty session", "view.zoom_fit", json::object(), zoom(5, 9), {}, json::object(), zoom(1260, 0)},
      {"scroll far left", "view.scroll", {{"by_px", -1e9}}, zoom(1024, 5000), {}, {{"scroll", 0}},
       zoom(1024, 0)},
      {"scroll by pixels", "view.scroll", {{"by_px", 2.5}}, zoom(3, 10), {}, {{"scroll", 18}}, zoom(3, 18)},
      {"scroll beyond the end", "view.scroll", {{"to", 2e12}}, d, {}, {{"scroll", kMax}}, zoom(1024, kMax)},
      {"scroll to wins", "view.scroll", {{"to", 5000}, {"by_px", 10}}, d, {}, {{"scroll", 5000}},
       zoom(1024, 5000)},
      {"scroll to a time text", "view.scroll", {{"to", "samples:4800"}}, d, {}, {{"scroll", 4800}},
       zoom(1024, 4800)},
      {"scroll to seconds", "view.scroll", {{"to", {{"seconds", 2}}}}, d, {}, {{"scroll", 96000}},
       zoom(1024, 96000)},
      {"waveform value above", "view.waveform_zoom", {{"value", 100}}, d, {}, {{"waveform_zoom", 64.0}},
       zoom(1024, 0, 64)},
      {"waveform value 0", "view.waveform_zoom", {{"value", 0}}, d, {}, {{"waveform_zoom", 0.25}},
       zoom(1024, 0, 0.25f)},
      {"waveform negative factor", "view.waveform_zoom", {{"factor", -1}}, d, {}, {{"waveform_zoom", 0.25}},
       zoom(1024, 0, 0.25f)},
      {"waveform value beyond 32 bits", "view.waveform_zoom", {{"value", 1e39}}, zoom(1024, 0, 4), {},
       {{"waveform_zoom", 1.0}}, zoom(1024, 0, 1)},
      {"waveform factor beyond 32 bits", "view.waveform_zoom", {{"factor", 1e39}}, zoom(1024, 0, 4), {},
       {{"waveform_zoom", 1.0}}, zoom(1024, 0, 1)},
      {"waveform doubles", "view.waveform_zoom", json::object(), zoom(1024, 0, 1.5f), {}, {{"waveform_zoom", 3.0}},
       zoom(1024, 0, 3)},
      {"waveform doubles without an object", "view.waveform_zoom", json::array(), zoom(1024, 0, 1.5f), {},
       {{"waveform_zoom", 3.0}}, zoom(1024, 0, 3)},
  };
  // clang-format on
  for (const ZoomCase& c : cases) {
    // The limits behind the cases are 0.25 to 1000000 samples per pixel and 0.25 to 64 for the
    // waveform zoom. A recalled preset is clamped too: the stored 0.1 gives 0.25, while the preset
    // itself keeps 0.1.
    SCOPED_TRACE(c.what);
    model::Session s;
    // Zoom and selection are set before the engine takes the session, so they are part of the
    // saved snapshot as well.
    s.edit.zoom = c.before;
    s.edit.selection = c.selection;
    Engine e(s);
    // Read before the run, because the point is that a zoom doesn't move it, whatever its value
    // is.
    const std::uint64_t generation = e.generation();
    auto r = e.execute(c.id, c.params);
    ASSERT_TRUE(r) << r.error().display();
    // Pixel amounts are rounded to whole samples: scrolling by 2.5 pixels at 3 samples per pixel
    // from 10 gives 17.5, reported as 18.
    EXPECT_EQ(*r, c.result);
    // The width for zooming to the selection has a lower limit: 20000 samples in a width of 10
    // give 200 samples per pixel, which is 100 pixels. Without a width, 1200000 samples give 1000,
    // which is 1200 pixels.
    EXPECT_EQ(e.session().edit.zoom, c.after);
    EXPECT_EQ(e.generation(), generation);
    // True even for the cases that end with the same zoom they began with, such as zooming in at
    // the lowest limit. The mark follows the write access, not a comparison of values.
    EXPECT_TRUE(e.maybe_dirty());
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
    EXPECT_EQ(e.saved()->edit.zoom, c.before);  // the saved snapshot is not written through
  }
}

TEST(ViewZoom, EmptySelectionTakesNoWriteAccess) {
  // A range whose end lies before its start counts as empty, just like one of length zero.
  for (const model::Range selection : {model::Range{0, 0}, model::Range{500, 100}}) {
    model::Session s;
    s.edit.selection = selection;
    Engine e(s);
    auto r = e.execute("view.zoom_to_selection", json{{"width_px", 10}});
    ASSERT_TRUE(r);
    // An empty selection isn't an error. The answer is the same empty object as after a real zoom,
    // so only the checks below tell the two apart.
    EXPECT_EQ(*r, json::object());
    // Both pointers still name one session, which means that the command returned before it asked
    // for a copy to write to.
    EXPECT_EQ(e.session_ptr(), e.saved());
    EXPECT_FALSE(e.maybe_dirty());
  }
}

TEST(ViewZoom, RefusalsChangeNothing) {
  // The full message is compared, including the command id in it, because it is the text that
  // reaches the user of the command.
  struct Case {
    const char* id;
    json params;
    std::string message;
  };
  // Once `to` is present it decides alone: with null in it the command is refused, although
  // `by_px` next to it would be valid. A factor must be a number above zero, so the text "2" is
  // refused as well.
  const std::vector<Case> cases = {
      {"view.zoom_by", json::object(), "bad parameters for `view.zoom_by`: factor must be a positive number"},
      {"view.zoom_by", {{"factor", 0}}, "bad parameters for `view.zoom_by`: factor must be a positive number"},
      {"view.zoom_by", {{"factor", -2}}, "bad parameters for `view.zoom_by`: factor must be a positive number"},
      {"view.zoom_by", {{"factor", "2"}}, "bad parameters for `view.zoom_by`: factor must be a positive number"},
      {"view.zoom_by", json::array(), "bad parameters for `view.zoom_by`: factor must be a positive number"},
      {"view.scroll",
       {{"to", nullptr}, {"by_px", 3}},
       "bad parameters for `view.scroll`: `to` must be samples, {seconds}, or a time string"},
      {"view.scroll", {{"to", "nowhere"}}, "bad parameters for `view.scroll`: cannot parse position `nowhere`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e;
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    // The refusal must come before any write, so the session is still the very object that was
    // saved, not an equal copy.
    EXPECT_EQ(e.session_ptr(), e.saved());
    EXPECT_FALSE(e.maybe_dirty());
    EXPECT_EQ(e.generation(), 1u);
  }
}

TEST(ViewZoom, FailureAfterAZoomPutsTheZoomBack) {
  const std::vector<CommandSpec> rows = view_specs();
  // Copying a real zoom row keeps its settings, above all that it is a view row without journal or
  // undo. Only the id and the handler are replaced.
  CommandSpec failing = rows.front();  // view.zoom_in's row and handler
  failing.id = "test.zoom_then_fail";
  // The handler of the real row is captured by value, so it stays usable on its own once it is
  // inside the new one.
  failing.run = [zoom_in = rows.front().run](Engine& e, const json& p) -> engine::CommandResult {
    // These two checks prove that the zoom did take effect before the failure. Without them the
    // test would also pass if nothing had been changed in the first place.
    EXPECT_TRUE(zoom_in(e, p));
    EXPECT_EQ(e.session().edit.zoom.samples_per_px, 512.0);
    return std::unexpected(engine::CommandError::failed("no"));
  };
  // Declared before the engine, so it is destroyed after it.
  const std::vector<CommandSpec> table = {failing};
  model::Session s;
  // With this insertion point the zoom also moves the scroll, from 0 to 51200, so putting back the
  // scale alone wouldn't be enough.
  s.edit.selection = {102400, 102400};
  Engine e = Engine::with_commands(s, table);
  ASSERT_FALSE(e.execute("test.zoom_then_fail", json::object()));
  // Compares with a default zoom because the session was built with one.
  EXPECT_EQ(e.session().edit.zoom, model::ZoomState{});
  EXPECT_EQ(e.generation(), 1u);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.journal.empty());
}

TEST(ViewZoom, FitSpansTheSessionEnd) {
  model::Session s = edit::testing::base_session();
  s.sample_rate = 48000;
  // The clip's length sets the session end that the fit has to cover.
  edit::testing::add_track(s, {edit::testing::audio(1, 0, 4000000)});
  Engine e(s);
  // The expected 1000 samples per pixel fit a margin of five percent after the end: 4000000 * 1.05
  // / 4200 = 1000. Without the margin it would be about 952.
  ASSERT_TRUE(e.execute("view.zoom_fit", json{{"width_px", 4200}}));
  EXPECT_DOUBLE_EQ(e.session().edit.zoom.samples_per_px, 1000.0);
}

// ---- Counters, grid and nudge ------------------------------------------------

json ok(Engine& e, std::string_view id, const json& params) {
  auto r = e.execute(id, params);
  // The parameters go into the message because the grid and counter cases run the same command
  // many times with different values.
  EXPECT_TRUE(r) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

TEST(ViewCounters, FormatsAcceptedAndRefused) {
  // The two counters treat an unknown format differently: the main counter refuses it and keeps
  // its format, while the sub counter accepts it as "no format" and is switched off.
  struct Case {
    const char* text;
    const char* format;  // null: refused
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"bars_beats", "BarsBeats"}, {"Bars|Beats", "BarsBeats"}, {"BARS|BEATS", "BarsBeats"},
      {"min_secs", "MinSecs"},     {"min:secs", "MinSecs"},     {"MIN:SECS", "MinSecs"},
      {"timecode", "Timecode"},    {"TimeCode", "Timecode"},    {"feet_frames", "FeetFrames"},
      {"Feet+Frames", "FeetFrames"}, {"feet+FRAMES", "FeetFrames"}, {"samples", "Samples"},
      {"SAMPLES", "Samples"},      {"MIN_SECS", nullptr},       {"Feet_Frames", nullptr},
      {" samples", nullptr},       {"", nullptr},               {"nonsense", nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new engine for each case, so that a refused format is checked against the default and not
    // against what an earlier case had set.
    Engine e;
    const json params = {{"format", c.text}};
    auto main = e.execute("view.main_counter", params);
    auto sub = e.execute("view.sub_counter", params);
    // The sub counter succeeds in each case, so this can be checked before the split.
    ASSERT_TRUE(sub);
    if (c.format == nullptr) {
      ASSERT_FALSE(main);
      // The spellings with an underscore are accepted only in lower case, while those with a
      // separator, such as `min:secs`, are accepted in any case. That is why `MIN_SECS` is refused
      // and `MIN:SECS` isn't. Spaces aren't trimmed.
      EXPECT_EQ(main.error().display(), "bad parameters for `view.main_counter`: unknown format");
      EXPECT_EQ(e.session().edit.main_counter, model::TimeFormat::MinSecs);
      EXPECT_EQ(*sub, (json{{"format", nullptr}}));
      EXPECT_EQ(e.session().edit.sub_counter, std::nullopt);
    } else {
      ASSERT_TRUE(main);
      EXPECT_EQ(*main, (json{{"format", c.format}}));
      EXPECT_EQ(*sub, (json{{"format", c.format}}));
      // The sub counter is optional and the main counter isn't. They compare equal only if the sub
      // counter holds a format and it is the same one.
      EXPECT_EQ(e.session().edit.main_counter, e.session().edit.sub_counter);
    }
  }
  Engine e;
  // A number or a missing format is refused by the main counter just like an unknown text. For the
  // sub counter, a missing format means off.
  EXPECT_FALSE(e.execute("view.main_counter", json{{"format", 3}}));
  EXPECT_FALSE(e.execute("view.main_counter", json::object()));
  EXPECT_EQ(ok(e, "view.sub_counter", json::object()), (json{{"format", nullptr}}));
}

TEST(ViewCounters, JournaledNotUndoableAndMarkedChanged) {
  Engine e;
  const json params = {{"format", "Timecode"}};
  ok(e, "view.main_counter", params);
  // A new engine starts at generation 1, so this is exactly one step for one command.
  EXPECT_EQ(e.generation(), 2u);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal, (std::vector<engine::JournalEntry>{{"view.main_counter", params}}));
  // A refused command must leave no trace: neither the generation nor the journal moves.
  EXPECT_FALSE(e.execute("view.main_counter", json{{"format", "x"}}));
  EXPECT_EQ(e.generation(), 2u);
  EXPECT_EQ(e.journal.size(), 1u);
}

TEST(ViewGrid, ValueTexts) {
  // The same texts and objects go to the grid and to the nudge value, which must read them alike.
  // A null label means that both refuse.
  struct Case {
    json value;
    const char* label;  // null: refused
  };
  // Numbers in objects are clamped to a range: seconds up to 3600, frames from 1 to 100000,
  // samples up to 4294967295. So 1000000 frames become 100000. Frames and samples must be whole
  // JSON integers, though: 1e9 is written as a floating-point number and is refused, not clamped.
  // A member that can't be used is passed over, so 2.5 frames with 7 samples gives 7 samples.
  const std::vector<Case> cases = {
      {"1/16", "1/16 note"},
      {"1 bar", "1 bar"},
      {"Bar", "1 bar"},
      {"1", "1 bar"},
      {"1/1", "1 bar"},
      {" 1/2 ", "1/2 note"},
      {"1/32", "1/32 note"},
      {"1/64", "1/64 note"},
      {"1/8t", "1/8 note triplet"},
      {"1/8T", "1/8 note triplet"},
      {"1/8 triplet", "1/8 note triplet"},
      {"1/4.", "1/4 note dotted"},
      {"1/4 (dotted)", "1/4 note dotted"},
      {"1/8t dotted", "1/8 note dotted"},
      {"1/4 dotted", "1/4 note dotted"},
      {"1/4 note", "1/4 note"},
      {"1/8 NOTE  dotted   triplet", "1/8 note dotted triplet"},
      {"0.250 sec", "0.250 sec"},
      {"2 frames", "2 frames"},
      {"500 samples", "500 samples"},
      {"1/4 notes", "1/4 note"},
      {"note", nullptr},
      {"1/4 note note7", nullptr},
      {"sec", nullptr},
      {"x frames", nullptr},
      {"1/3", nullptr},
      {"1/4-", "1/4 note"},
      {"", nullptr},
      {{{"seconds", 0}}, "0.000 sec"},
      {{{"seconds", 0.5}}, "0.500 sec"},
      {{{"seconds", 5000}}, "3600.000 sec"},
      {{{"frames", 0}}, "1 frame"},
      {{{"frames", -5}}, "1 frame"},
      {{{"frames", 10}}, "10 frames"},
      {{{"frames", 1e9}}, nullptr},
      {{{"frames", 2.5}}, nullptr},
      {{{"frames", 2.5}, {"samples", 7}}, "7 samples"},
      {{{"seconds", "1"}, {"frames", 3}}, "3 frames"},
      {{{"frames", 1000000}}, "100000 frames"},
      {{{"samples", 48000}}, "48000 samples"},
      {{{"samples", 1}}, "1 samples"},
      {{{"samples", 1e20}}, nullptr},
      {{{"samples", 18446744073709551615u}}, "4294967295 samples"},
      {json::object(), nullptr},
      {3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Fresh for each case, so the unchanged generation and session pointer can be checked after a
    // refusal.
    Engine e;
    const json params = {{"value", c.value}};
    auto grid = e.execute("view.grid", params);
    auto nudge = e.execute("view.nudge", params);
    if (c.label == nullptr) {
      ASSERT_FALSE(grid);
      ASSERT_FALSE(nudge);
      EXPECT_EQ(grid.error().display(), "bad parameters for `view.grid`: unknown grid value");
      EXPECT_EQ(nudge.error().display(), "bad parameters for `view.nudge`: unknown nudge value");
      // Checked after both commands were refused, so neither of them may have written.
      EXPECT_EQ(e.session_ptr(), e.saved());
      EXPECT_EQ(e.generation(), 1u);
    } else {
      ASSERT_TRUE(grid) << grid.error().display();
      ASSERT_TRUE(nudge) << nudge.error().display();
      EXPECT_EQ(*grid, (json{{"grid", c.label}}));
      EXPECT_EQ(*nudge, (json{{"nudge", c.label}}));
      // Compares the stored values, which says more than the labels: a label shows seconds with
      // three decimals only, so different values can look the same.
      EXPECT_EQ(e.session().edit.grid, e.session().edit.nudge);
    }
  }
  Engine e;
  // Zero seconds is raised to the smallest step, 0.00001, which the label still shows as "0.000
  // sec". Only the stored value reveals it.
  ok(e, "view.grid", json{{"value", {{"seconds", 0}}}});
  EXPECT_EQ(e.session().edit.grid, (model::GridValue{model::grid::Seconds{0.00001}}));
}

// Every text the grid shows reads back as the same value, so a value can
// always be set again from what `view.grid` answered.
TEST(ViewGrid, EveryLabelReadsBack) {
  using model::GridValue;
  // Collects 48 values: 28 notes from seven lengths with and without dot and triplet, then 8 in
  // seconds, 5 in frames and 7 in samples.
  std::vector<GridValue> values;
  for (const model::NoteValue v :
       {model::NoteValue::Bar, model::NoteValue::Half, model::NoteValue::Quarter, model::NoteValue::Eighth,
        model::NoteValue::Sixteenth, model::NoteValue::ThirtySecond, model::NoteValue::SixtyFourth})
    for (const bool dotted : {false, true})
      for (const bool triplet : {false, true}) values.push_back(GridValue{model::grid::Note{v, dotted, triplet}});
  // All but the first have at most three decimals, so the label loses nothing. The first, 0.00001,
  // reads as "0.000 sec", which is parsed as 0 and raised to 0.00001 again, so it returns to the
  // same value.
  for (const double s : {0.00001, 0.001, 0.01, 0.1, 0.5, 1.0, 10.0, 3600.0})
    values.push_back(GridValue{model::grid::Seconds{s}});
  // Includes 1, whose label has the singular "frame", so the parser must accept both forms.
  for (const std::int64_t f : {1LL, 2LL, 10LL, 100LL, 100000LL}) values.push_back(GridValue{model::grid::Frames{f}});
  // The last one is the upper limit for samples, which must be read back without being cut.
  for (const std::int64_t n : {1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 4294967295LL})
    values.push_back(GridValue{model::grid::Samples{n}});
  for (const GridValue& v : values) {
    const std::string label = v.label();
    SCOPED_TRACE(label);
    Engine e;
    EXPECT_EQ(ok(e, "view.grid", json{{"value", label}}), (json{{"grid", label}}));
    // The label alone could match by accident of rounding, so the value is compared too.
    EXPECT_EQ(e.session().edit.grid, v);
    EXPECT_EQ(ok(e, "view.nudge", json{{"value", label}}), (json{{"nudge", label}}));
    EXPECT_EQ(e.session().edit.nudge, v);
  }
}

TEST(ViewGrid, Steps) {
  using model::GridValue;
  using model::NoteValue;
  // Only the dot can be chosen. The triplet is fixed to off, since no case here steps from a
  // triplet.
  const auto note = [](NoteValue v, bool dotted = false) { return GridValue{model::grid::Note{v, dotted, false}}; };
  struct Case {
    GridValue from;
    json step;
    const char* label;
  };
  // A positive step goes to larger values and stops at the last one: 100 steps from 1/64 end at 1
  // bar. The dot is kept, so a dotted quarter becomes a dotted half. A value between two steps
  // moves to the nearest one in the given direction: 0.05 seconds goes up to 0.1 or down to 0.01,
  // and two steps up from 50 samples pass 100 and reach 1000. The lowest 64-bit number must stop
  // at 1/64 without overflowing.
  const std::vector<Case> cases = {
      {note(NoteValue::Sixteenth), 1, "1/8 note"},
      {note(NoteValue::Sixteenth), -2, "1/64 note"},
      {note(NoteValue::Half), 1, "1 bar"},
      {note(NoteValue::SixtyFourth), 100, "1 bar"},
      {note(NoteValue::SixtyFourth), -1, "1/64 note"},
      {note(NoteValue::Quarter, true), 1, "1/2 note dotted"},
      {note(NoteValue::Quarter), 0, "1/4 note"},
      {note(NoteValue::Quarter), std::numeric_limits<std::int64_t>::min(), "1/64 note"},
      {GridValue{model::grid::Seconds{0.05}}, 1, "0.100 sec"},
      {GridValue{model::grid::Seconds{0.05}}, -1, "0.010 sec"},
      {GridValue{model::grid::Frames{50}}, -1, "10 frames"},
      {GridValue{model::grid::Frames{50}}, 1, "100 frames"},
      {GridValue{model::grid::Samples{50}}, 2, "1000 samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.dump() + " from " + c.from.label());
    // Both settings start from the same value, so one label can be expected from both commands.
    model::Session s;
    s.edit.grid = c.from;
    s.edit.nudge = c.from;
    Engine e(s);
    // `value` is not read when there is a step.
    const json params = {{"step", c.step}, {"value", "1 bar"}};
    EXPECT_EQ(ok(e, "view.grid", params), (json{{"grid", c.label}}));
    EXPECT_EQ(ok(e, "view.nudge", params), (json{{"nudge", c.label}}));
  }
  Engine e;
  // A step of 1.5 isn't a whole number and doesn't count as a step. With no value to use instead,
  // the command is refused, and the last call shows that a value given next to it is then used.
  auto r = e.execute("view.grid", json{{"step", 1.5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad parameters for `view.grid`: unknown grid value");
  EXPECT_EQ(ok(e, "view.grid", json{{"step", 1.5}, {"value", "1/4"}}), (json{{"grid", "1/4 note"}}));
}

TEST(ViewGrid, LinesFollowOnlyBooleans) {
  Engine e;
  // Sets the lines to a known state with a real boolean, which the next two calls must leave
  // alone.
  ok(e, "view.grid", json{{"value", "1/16"}, {"lines", false}});
  EXPECT_FALSE(e.session().edit.grid_lines);
  // The text "no" is ignored, and doesn't flip the setting either. Within `view.grid` the lines
  // change only on a boolean.
  ok(e, "view.grid", json{{"value", "1/8"}, {"lines", "no"}});
  EXPECT_FALSE(e.session().edit.grid_lines);
  // The nudge command has no say over the grid lines, so even a valid true changes nothing.
  ok(e, "view.nudge", json{{"value", "1/8"}, {"lines", true}});
  EXPECT_FALSE(e.session().edit.grid_lines);

  // On its own row, a missing value or one that isn't a boolean does flip the setting: first from
  // off to on, then with the number 1 back to off.
  EXPECT_EQ(ok(e, "view.grid_lines", json::object()), (json{{"value", true}}));
  EXPECT_EQ(ok(e, "view.grid_lines", json{{"value", 1}}), (json{{"value", false}}));
  EXPECT_EQ(ok(e, "view.grid_lines", json{{"value", false}}), (json{{"value", false}}));
  EXPECT_EQ(ok(e, "view.grid_lines", json{{"value", true}}), (json{{"value", true}}));
  EXPECT_TRUE(e.undo_stack().empty());
  // Three calls that set a value and four of `view.grid_lines`. The one that set false while it
  // was already off counts as well.
  EXPECT_EQ(e.journal.size(), 7u);
}

// ---- The basic ruler switch ------------------------------------------------------

using Rulers = std::vector<std::string>;

TEST(ViewRuler, ShowsInSortKeyOrderAndHides) {
  Engine e;
  // Without `visible` the ruler is toggled, so the same call shows it first and hides it the
  // second time.
  EXPECT_EQ(ok(e, "view.ruler", json{{"ruler", "key"}}), (json{{"ruler", "key"}, {"visible", true}}));
  // The key ruler comes after the markers in this command's order, while the rank order of the
  // added ruler rows puts it before them.
  EXPECT_EQ(e.session().edit.rulers, (Rulers{"bars_beats", "min_secs", "tempo", "meter", "markers", "key"}));
  EXPECT_EQ(ok(e, "view.ruler", json{{"ruler", "key"}}), (json{{"ruler", "key"}, {"visible", false}}));
  EXPECT_EQ(e.session().edit.rulers, (Rulers{"bars_beats", "min_secs", "tempo", "meter", "markers"}));
  // Hiding a ruler that isn't shown succeeds, changes nothing in the list and is still journaled,
  // which makes it one of the four entries counted at the end.
  EXPECT_EQ(ok(e, "view.ruler", json{{"ruler", "key"}, {"visible", false}}),
            (json{{"ruler", "key"}, {"visible", false}}));
  EXPECT_EQ(e.session().edit.rulers, (Rulers{"bars_beats", "min_secs", "tempo", "meter", "markers"}));
  // The text "yes" isn't a boolean, so this is a toggle. It shows the ruler only because it was
  // hidden before.
  EXPECT_EQ(ok(e, "view.ruler", json{{"ruler", "timecode"}, {"visible", "yes"}}),
            (json{{"ruler", "timecode"}, {"visible", true}}));
  EXPECT_EQ(e.session().edit.rulers, (Rulers{"bars_beats", "min_secs", "timecode", "tempo", "meter", "markers"}));
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.size(), 4u);
}

TEST(ViewRuler, KeepsOtherNamesAndTheirRepeats) {
  model::Session s;
  // Mixes rulers this command knows, one of them twice, with names it doesn't know, one of those
  // twice as well.
  s.edit.rulers = {"chords", "markers2", "tempo", "markers2", "odd", "tempo"};
  Engine e(s);
  ok(e, "view.ruler", json{{"ruler", "tempo"}, {"visible", true}});
  // The repeated tempo becomes a single entry. The names the command doesn't know move to the
  // front, keep their order among themselves and keep their repeats. Chords sorts after tempo.
  EXPECT_EQ(e.session().edit.rulers, (Rulers{"markers2", "markers2", "odd", "tempo", "chords"}));
}

TEST(ViewRuler, UnknownNamesRefused) {
  // `timecode2` and `markers2` are refused here because they are switched by rows of their own,
  // and "Tempo" because names must match in case. The number and null aren't names at all.
  for (const json& name : {json("timecode2"), json("markers2"), json("Tempo"), json(3), json(nullptr)}) {
    SCOPED_TRACE(name.dump());
    Engine e;
    auto r = e.execute("view.ruler", json{{"ruler", name}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "bad parameters for `view.ruler`: unknown ruler");
    // The name is checked before anything is written, so the saved session is still the current
    // one.
    EXPECT_EQ(e.session_ptr(), e.saved());
  }
  Engine e;
  EXPECT_FALSE(e.execute("view.ruler", json::object()));
}

}  // namespace view_test
}  // namespace
}  // namespace dravelin::cmd
