// The Edit window display options: the table's rows in their order, the flag
// each row sets, clears or toggles, the exclusive choices and groups, and the
// flag listing, all run through the engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/view.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "timeline_probe.hpp"

namespace dravelin::cmd {
namespace {
namespace view_more_test {

using engine::Engine;
using event::timeline_testing::Outcome;
using event::timeline_testing::run_traced;
using nlohmann::json;
using Menu = std::vector<std::string_view>;
using Names = std::vector<std::string_view>;

// The specs are built once, on the first call, and returned by reference. Searches in the tests
// call this function again for the end iterator, so each call has to give the same vector. Being
// static, it also outlives the engines that the tests build from it.
const std::vector<engine::CommandSpec>& table() {
  static const std::vector<engine::CommandSpec> r = view_more_specs();
  return r;
}

// The default session isn't blank: it already has some flags on, such as `view.clip.name` and
// `waveform.peak`. Tests that need a known start must therefore read the flag first or set it in
// the session they pass.
Engine engine_with(model::Session s = {}) { return Engine::with_commands(std::move(s), table()); }

// The order counts, because the answers of the `view.edit_all` and `view.edit_minimal` rows are
// compared with this list as an array. `edit_view.track_number` comes last and belongs to the
// group although its own toggle row sits in the plain View menu, far from the other columns.
const Names kEditColumns = {"edit_view.comments",      "edit_view.mic_preamps",
                            "edit_view.instruments",   "edit_view.inserts_ae",
                            "edit_view.inserts_fj",    "edit_view.sends_ae",
                            "edit_view.sends_fj",      "edit_view.io",
                            "edit_view.object",        "edit_view.realtime_properties",
                            "edit_view.track_color",   "edit_view.marker_controls",
                            "edit_view.pinned_tracks", "edit_view.track_number"};
// "No Time" is a flag of its own, so choosing it turns `view.clip.time.none` on and the other
// three off. It doesn't leave the group with no flag set.
const Names kClipTime = {"view.clip.time.current", "view.clip.time.original", "view.clip.time.user",
                         "view.clip.time.none"};
// Exclusive pair: choosing one clears the other. The default session has the peak flag on.
const Names kWaveform = {"waveform.peak", "waveform.power"};
// Used as the group of the two rows that switch all sends at once. The toggle rows for the single
// sends name the same flags again.
const Names kSends = {"expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d", "expanded_send.e",
                      "expanded_send.f", "expanded_send.g", "expanded_send.h", "expanded_send.i", "expanded_send.j"};

// Picks the branch that checks the row's behaviour, and decides whether the row has to be
// journaled: List is the one kind that isn't.
enum class Kind { Toggle, Exclusive, GroupOn, GroupOff, List };

// What one table row has to look like. Which of `flag` and `names` is filled depends on the kind:
// a toggle has only the flag, an exclusive row has its flag and the whole group including that
// flag, a group row has only the names, and the listing row has neither.
struct Row {
  std::string_view id;
  std::string_view label;
  Menu menu;
  Kind kind;
  std::string_view flag;  // toggle and exclusive rows
  Names names;            // the group (exclusive) or the flags set (group rows)
  std::string_view params = {};
};

// Every toggle row has to show exactly this text, so a change of wording in the table needs only
// one change here.
constexpr std::string_view kToggleParams = "{value?: bool} (toggles when omitted)";

// Every row of the table except the ruler rows, in order.
std::vector<Row> expected_rows() {
  // Thirteen toggles use this menu, followed by All and Minimal. Together they are the fifteen
  // rows counted by `kEditRows`, so a new Edit window row in front of the rulers changes that
  // number too.
  const Menu edit = {"View", "Edit Window Views"};
  const Menu markers = {"View", "Marker Displays"};
  const Menu clip = {"View", "Clip"};
  const Menu waves = {"View", "Waveforms"};
  const Menu automation = {"View", "Automation"};
  const Menu sends = {"View", "Expanded Sends"};
  const Menu view = {"View"};
  const Menu transport = {"View", "Transport"};
  // A toggle leaves the group empty. The test branch for toggles compares all other flags as a set
  // instead of going through a list of names.
  const auto toggle = [](std::string_view id, std::string_view label, Menu menu, std::string_view flag) {
    return Row{id, label, std::move(menu), Kind::Toggle, flag, {}, kToggleParams};
  };
  // The params text is `{}` because an exclusive row takes no value: it can be switched on, and
  // goes off only when another row of its group is chosen.
  const auto exclusive = [](std::string_view id, std::string_view label, Menu menu, std::string_view flag,
                            const Names& group) {
    return Row{id, label, std::move(menu), Kind::Exclusive, flag, group, "{}"};
  };
  // clang-format off
  std::vector<Row> r = {
      toggle("view.edit_comments", "Comments", edit, "edit_view.comments"),
      toggle("view.edit_mic_preamps", "Mic Preamps", edit, "edit_view.mic_preamps"),
      toggle("view.edit_instruments", "Instruments", edit, "edit_view.instruments"),
      toggle("view.edit_inserts_ae", "Inserts A-E", edit, "edit_view.inserts_ae"),
      toggle("view.edit_inserts_fj", "Inserts F-J", edit, "edit_view.inserts_fj"),
      toggle("view.edit_sends_ae", "Sends A-E", edit, "edit_view.sends_ae"),
      toggle("view.edit_sends_fj", "Sends F-J", edit, "edit_view.sends_fj"),
      toggle("view.edit_io", "I/O", edit, "edit_view.io"),
      toggle("view.edit_object", "Object", edit, "edit_view.object"),
      toggle("view.edit_realtime_properties", "Real-Time Properties", edit, "edit_view.realtime_properties"),
      toggle("view.edit_track_color", "Track Color", edit, "edit_view.track_color"),
      toggle("view.edit_marker_controls", "Marker Controls", edit, "edit_view.marker_controls"),
      toggle("view.edit_pinned_tracks", "Pinned Tracks", edit, "edit_view.pinned_tracks"),
      {"view.edit_all", "All", edit, Kind::GroupOn, {}, kEditColumns, "{} — shows every Edit window column"},
      {"view.edit_minimal", "Minimal", edit, Kind::GroupOff, {}, kEditColumns,
       "{} — hides every optional Edit window column"},
      toggle("view.ruler_tempo_editor", "Tempo Editor", {"View", "Rulers", "Tempo"}, "view.ruler.tempo_editor"),
      toggle("view.ruler_key_staff", "Key Signature Staff", {"View", "Rulers", "Key Signature"},
             "view.ruler.key_staff"),
      toggle("view.marker_track_lane", "Track Lane", markers, "view.marker.track_lane"),
      toggle("view.marker_ruler_lines", "Ruler Lines", markers, "view.marker.ruler_lines"),
      toggle("view.marker_folder_lines", "Folder Lines", markers, "view.marker.folder_lines"),
      toggle("view.marker_ruler_lane_color", "Ruler Lane Color", markers, "view.marker.ruler_lane_color"),
      toggle("view.marker_track_lane_color", "Track Lane Color", markers, "view.marker.track_lane_color"),
      toggle("view.midi_input_display", "MIDI Input Display", {"View", "Other Displays"}, "view.midi_input_display"),
      toggle("view.midi_editor_clip_effects", "Clip Effects", {"View", "Other Displays", "Lower Dock", "MIDI Editor"},
             "view.lower_dock.midi_editor.clip_effects"),
      toggle("view.clip_sync_point", "Sync Point", clip, "view.clip.sync_point"),
      toggle("view.clip_processing_state", "Processing State", clip, "view.clip.processing_state"),
      toggle("view.clip_name", "Name", clip, "view.clip.name"),
      toggle("view.clip_channel_name", "Channel Name", clip, "view.clip.channel_name"),
      toggle("view.clip_scene_take", "Scene And Take", clip, "view.clip.scene_take"),
      toggle("view.clip_rating", "Rating", clip, "view.clip.rating"),
      toggle("view.clip_overlap_shadows", "Overlap Shadows", clip, "view.clip.overlap_shadows"),
      toggle("view.clip_transparency", "Transparency", clip, "view.clip.transparency"),
      toggle("view.clip_overwrite_indicator", "Overwrite Indicator", clip, "view.clip.overwrite_indicator"),
      toggle("view.clip_copy_move_indicators", "Copy/Move Indicators", clip, "view.clip.copy_move_indicators"),
      toggle("view.clip_gain_line", "Clip Gain Line", clip, "view.clip.gain_line"),
      toggle("view.clip_gain_info", "Clip Gain Info", clip, "view.clip.gain_info"),
      toggle("view.clip_effects_status", "Clip Effects Status", clip, "view.clip.effects_status"),
      toggle("view.clip_ara_note_overlay", "ARA Note Overlay", clip, "view.clip.ara_note_overlay"),
      exclusive("view.clip_time_current", "Current Time", clip, "view.clip.time.current", kClipTime),
      exclusive("view.clip_time_original", "Original Time Stamp", clip, "view.clip.time.original", kClipTime),
      exclusive("view.clip_time_user", "User Time Stamp", clip, "view.clip.time.user", kClipTime),
      exclusive("view.clip_time_none", "No Time", clip, "view.clip.time.none", kClipTime),
      toggle("view.clip_all_channels", "Display on All Channels", clip, "view.clip.all_channels"),
      exclusive("view.waveform_peak", "Peak", waves, "waveform.peak", kWaveform),
      exclusive("view.waveform_power", "Power", waves, "waveform.power", kWaveform),
      toggle("view.waveform_rectified", "Rectified", waves, "waveform.rectified"),
      toggle("view.waveform_outlines", "Outlines", waves, "waveform.outlines"),
      toggle("view.waveform_overlapped_crossfades", "Overlapped Crossfades", waves, "waveform.overlapped_crossfades"),
      toggle("view.automation_trim_playlist", "Trim Playlist", automation, "view.automation.trim_playlist"),
      toggle("view.automation_composite_playlist", "Composite Playlist", automation,
             "view.automation.composite_playlist"),
      {"view.expanded_sends_all", "All", sends, Kind::GroupOn, {}, kSends,
       "{} — expands every send in the sends view"},
      {"view.expanded_sends_none", "None", sends, Kind::GroupOff, {}, kSends, "{}"},
      toggle("view.expanded_send_a", "Send A", sends, "expanded_send.a"),
      toggle("view.expanded_send_b", "Send B", sends, "expanded_send.b"),
      toggle("view.expanded_send_c", "Send C", sends, "expanded_send.c"),
      toggle("view.expanded_send_d", "Send D", sends, "expanded_send.d"),
      toggle("view.expanded_send_e", "Send E", sends, "expanded_send.e"),
      toggle("view.expanded_send_f", "Send F", sends, "expanded_send.f"),
      toggle("view.expanded_send_g", "Send G", sends, "expanded_send.g"),
      toggle("view.expanded_send_h", "Send H", sends, "expanded_send.h"),
      toggle("view.expanded_send_i", "Send I", sends, "expanded_send.i"),
      toggle("view.expanded_send_j", "Send J", sends, "expanded_send.j"),
      toggle("view.track_number", "Track Number", view, "edit_view.track_number"),
      toggle("view.track_transcription_lane", "Track Transcription Lane", view, "view.track_transcription_lane"),
      toggle("view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", view,
             "view.dropped_video_frame_indicator"),
      toggle("view.transport_counters", "Counters", transport, "view.transport.counters"),
      toggle("view.transport_midi_controls", "MIDI Controls", transport, "view.transport.midi_controls"),
      toggle("view.transport_synchronization", "Synchronization", transport, "view.transport.synchronization"),
      toggle("view.transport_ableton_link", "Ableton Link", transport, "view.transport.ableton_link"),
      toggle("view.transport_output_meters", "Output Meters", transport, "view.transport.output_meters"),
      toggle("view.transport_expanded", "Expanded", transport, "view.transport.expanded"),
      {"view.flags", "View Flags", {}, Kind::List, {}, {}, "{prefix?} — lists the view/option flags that are on"},
  };
  // clang-format on
  return r;
}

// The rows before the ruler rows.
constexpr std::size_t kEditRows = 15;

// JSON arrays are equal only when their elements match in order, so a comparison with this array
// also checks the order in which the engine names the flags.
json names_json(const Names& names) {
  json a = json::array();
  for (std::string_view n : names) a.push_back(n);
  return a;
}

// Runs the listing row. The check is an EXPECT because gtest's ASSERT macros can't be used in a
// function that returns a value. On failure the caller gets a null JSON, which then fails its own
// comparison instead of reading a result that isn't there.
json listing(Engine& e, const json& params) {
  auto r = e.execute("view.flags", params);
  EXPECT_TRUE(r.has_value()) << params.dump();
  return r ? *r : json();
}

// Builds the full id order from two sources, the expected rows here and the ruler rows from
// `view_ruler_more_rows`, and compares it with the real table position by position.
TEST(ViewMoreTable, RowsInOrderWithTheRulerRowsAfterTheEditWindowViews) {
  const std::vector<Row> want = expected_rows();
  // Guards the hand-written list itself. A row added to or dropped from it must be matched by a
  // change of this number, and of the table.
  ASSERT_EQ(want.size(), 72u);
  std::vector<std::string_view> ids;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The ruler rows go in just before expected row 15, `view.ruler_tempo_editor`. With the eight
    // rows that the ruler tests expect, they take positions 15 to 22, the tempo editor row moves
    // to 23, and the whole table has 80 rows.
    if (i == kEditRows)
      for (const engine::CommandSpec& s : view_ruler_more_rows()) ids.push_back(s.id);
    ids.push_back(want[i].id);
  }
  const std::vector<engine::CommandSpec>& rows = table();
  // Must stop the test on a mismatch, since the loop below indexes both vectors with the same
  // counter.
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i].id, ids[i]) << i;
}

// Finds each row by its id, so a row in the wrong place fails only in the order test above, while
// wrong texts or flags are reported here under the id of the row.
TEST(ViewMoreTable, TextsAndFlagsOfEveryRow) {
  // One engine serves all rows, because `info` is only asked whether the row is enabled and no
  // command is run.
  const Engine empty = engine_with();
  for (const Row& w : expected_rows()) {
    SCOPED_TRACE(w.id);
    // The projection makes the search compare the `id` member of each spec with the wanted id. The
    // next line has to stop the test when nothing is found, since the end iterator can't be
    // dereferenced.
    const auto it = std::ranges::find(table(), w.id, &engine::CommandSpec::id);
    ASSERT_NE(it, table().end());
    EXPECT_EQ(it->label, w.label);
    EXPECT_EQ(it->menu, w.menu);
    EXPECT_EQ(it->shortcut, std::nullopt);
    EXPECT_EQ(it->params, w.params);
    // All kinds that write flags are journaled. The listing row only reads, so it must stay out of
    // the journal.
    EXPECT_EQ(it->journaled, w.kind != Kind::List);
    // None of these rows is undoable or marked as a view row, in contrast to the zoom and scroll
    // rows, which have `view` set and aren't journaled.
    EXPECT_FALSE(it->undoable);
    EXPECT_FALSE(it->view);
    const engine::CommandInfo info = it->info(empty);
    EXPECT_TRUE(info.enabled);
    EXPECT_EQ(info.disabled_reason, std::nullopt);
  }
}

// Each row acts on its own flag or flags and nothing else: journaled, one
// write even when nothing was to change, never an undo step.
TEST(ViewMoreCommands, EachRowActsOnItsFlags) {
  // Each row gets a fresh engine inside its branch, so no row sees flags left behind by an earlier
  // one.
  for (const Row& w : expected_rows()) {
    SCOPED_TRACE(w.id);
    switch (w.kind) {
      case Kind::Toggle: {
        Engine e = engine_with();
        // The start value is read, not assumed, because some flags are on by default. For
        // `view.clip_name` the first toggle switches off, for `view.edit_comments` it switches on.
        const bool was = e.session().edit.flag(w.flag);
        // Returns a copy of the flag set without the row's own flag. It has to be a copy: the
        // engine's set changes with each run, and the erase must not touch the session.
        const auto others = [&] {
          auto f = e.session().edit.flags;
          f.erase(std::string(w.flag));
          return f;
        };
        // Taken before the first run, so that the comparison at the end of the branch covers all
        // six runs together.
        const auto untouched = others();
        // An object without `value` flips the flag, and the answer carries the new state, not the
        // old one.
        EXPECT_EQ(run_traced(e, w.id, json::object(), Outcome::Written), (json{{"flag", w.flag}, {"value", !was}}));
        EXPECT_EQ(e.session().edit.flag(w.flag), !was);
        // Null parameters count as an omitted value as well. This second flip brings the flag back
        // to where it started.
        EXPECT_EQ(run_traced(e, w.id, nullptr, Outcome::Written), (json{{"flag", w.flag}, {"value", was}}));
        // Each value is given twice in a row, so the second run finds the flag already as asked.
        // It must still answer with the same value and count as written.
        for (const bool v : {true, true, false, false}) {
          EXPECT_EQ(run_traced(e, w.id, json{{"value", v}}, Outcome::Written), (json{{"flag", w.flag}, {"value", v}}));
          EXPECT_EQ(e.session().edit.flag(w.flag), v);
        }
        EXPECT_EQ(others(), untouched);
        break;
      }
      case Kind::Exclusive: {
        model::Session s;
        // Switches the whole group on at once, a state the rows themselves don't leave behind. The
        // row must then clear every other member, not just the one that was chosen last.
        for (std::string_view n : w.names) s.edit.flags.emplace(n);
        // A flag outside the group, checked at the end of the branch, to show that clearing the
        // group doesn't reach any further.
        s.edit.flags.emplace("options.click");
        Engine e = engine_with(std::move(s));
        for (int i = 0; i < 2; ++i) {  // parameters are ignored; again leaves it on
          // An explicit false doesn't switch the flag off. If it did, the group could end up with
          // no choice at all.
          EXPECT_EQ(run_traced(e, w.id, json{{"value", false}}, Outcome::Written),
                    (json{{"flag", w.flag}, {"value", true}}));
          // The expected value is the comparison itself: true for the row's own flag and false for
          // the other members.
          for (std::string_view n : w.names) EXPECT_EQ(e.session().edit.flag(n), n == w.flag) << n;
        }
        EXPECT_TRUE(e.session().edit.flag("options.click"));
        break;
      }
      case Kind::GroupOn:
      case Kind::GroupOff: {
        // One branch serves both group kinds. They differ in the start state, the expected value
        // and the final count of flags.
        const bool on = w.kind == Kind::GroupOn;
        model::Session s;
        // The hiding rows start with the whole group on, so there is something to clear. The
        // showing rows start from the default session, where none of the group is on.
        if (!on)
          for (std::string_view n : w.names) s.edit.flags.emplace(n);
        Engine e = engine_with(std::move(s));
        for (int i = 0; i < 2; ++i) {
          // The value passed is the opposite of what the row does, so a handler that read the
          // parameter would fail here. The second pass finds nothing left to change and must still
          // count as written.
          EXPECT_EQ(run_traced(e, w.id, json{{"value", !on}}, Outcome::Written),
                    (json{{"flags", names_json(w.names)}, {"value", on}}));
          for (std::string_view n : w.names) EXPECT_EQ(e.session().edit.flag(n), on) << n;
        }
        const model::EditState fresh;
        EXPECT_TRUE(e.session().edit.flag("view.clip.name"));
        // Catches flags set or lost outside the group. The listing test shows five flags on by
        // default, so showing all Edit window columns gives 5 + 14 = 19, expanding all sends gives
        // 5 + 10 = 15, and both hiding rows go back to 5. The sum works only while no member of
        // either group is on by default.
        EXPECT_EQ(e.session().edit.flags.size(), fresh.flags.size() + (on ? w.names.size() : 0));
        break;
      }
      // Nothing to switch here. The answers of the listing, and the fact that it leaves the engine
      // unchanged, have their own tests below.
      case Kind::List: break;
    }
  }
}

TEST(ViewMoreCommands, SettingTwiceAndNonBooleanValues) {
  Engine e = engine_with();
  // The answer is the same whether or not the run changed the flag, so one expected value serves
  // both runs.
  const json on = {{"flag", "edit_view.comments"}, {"value", true}};
  EXPECT_EQ(run_traced(e, "view.edit_comments", json{{"value", true}}, Outcome::Written), on);
  EXPECT_EQ(run_traced(e, "view.edit_comments", json{{"value", true}}, Outcome::Written), on);
  // Only a real boolean counts as a value. The number 1, the text "true", null and an array in
  // place of the object are all treated as omitted, so each of the four runs flips the flag.
  // Starting from on, the answers are false, true, false, true.
  for (const json& p : {json{{"value", 1}}, json{{"value", "true"}}, json{{"value", nullptr}}, json::array({true})}) {
    // Read again on each turn because the previous turn flipped it.
    const bool was = e.session().edit.flag("edit_view.comments");
    EXPECT_EQ(run_traced(e, "view.edit_comments", p, Outcome::Written)["value"], !was) << p.dump();
  }
}

TEST(ViewMoreCommands, WaveformChoiceNeverClearsBoth) {
  Engine e = engine_with();
  // The whole set is kept, not just the two waveform flags, so the last comparison would also show
  // a change to an unrelated flag.
  const auto before = e.session().edit.flags;
  run_traced(e, "view.waveform_power", json::object(), Outcome::Written);
  EXPECT_FALSE(e.session().edit.flag("waveform.peak"));
  EXPECT_TRUE(e.session().edit.flag("waveform.power"));
  run_traced(e, "view.waveform_peak", json::object(), Outcome::Written);
  // Equal again because peak is the default choice: picking power and then peak is a full round
  // trip.
  EXPECT_EQ(e.session().edit.flags, before);
}

TEST(ViewMoreCommands, ClipTimeChoiceLeavesOnlyItsOwn) {
  model::Session s;
  // Starts with a single choice on, the usual state, while the table test above starts with all
  // four on.
  s.edit.flags.emplace("view.clip.time.current");
  Engine e = engine_with(std::move(s));
  run_traced(e, "view.clip_time_user", json::object(), Outcome::Written);
  for (std::string_view n : kClipTime) EXPECT_EQ(e.session().edit.flag(n), n == "view.clip.time.user") << n;
}

TEST(ViewMoreCommands, EditWindowGroupsIncludeTheTrackNumber) {
  Engine e = engine_with();
  // Switched on by its own row first, so that Minimal has something to clear. It would otherwise
  // be off already and the next check would prove nothing.
  run_traced(e, "view.track_number", json{{"value", true}}, Outcome::Written);
  run_traced(e, "view.edit_minimal", json::object(), Outcome::Written);
  EXPECT_FALSE(e.session().edit.flag("edit_view.track_number"));
  run_traced(e, "view.edit_all", json::object(), Outcome::Written);
  EXPECT_TRUE(e.session().edit.flag("edit_view.track_number"));
}

TEST(ViewMoreListing, FlagsByPrefixAndRulersInTheirOrder) {
  Engine e = engine_with();
  // The rulers are part of each answer and don't depend on the prefix, so the same list is
  // expected with very different flag results.
  const json default_rulers = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
  EXPECT_EQ(listing(e, json{{"prefix", "view.clip."}}),
            (json{{"flags", {"view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows"}},
                  {"rulers", default_rulers}}));
  // A prefix that matches nothing isn't an error. The answer still has the `flags` key, with an
  // empty array.
  EXPECT_EQ(listing(e, json{{"prefix", "nothing."}}), (json{{"flags", json::array()}, {"rulers", default_rulers}}));

  model::Session s;
  s.edit.flags.emplace("options.click");
  // The text after the equals sign belongs to the flag's name as stored. The listing has to return
  // it whole, including the space.
  s.edit.flags.emplace("video.name=Take 1");
  // Deliberately out of rank order and with a ruler that isn't shown by default. The listing must
  // repeat the stored order, not sort it.
  s.edit.rulers = {"markers", "timecode2", "bars_beats"};
  Engine mixed = engine_with(std::move(s));
  // The flags come back in alphabetical order, the two added ones among the defaults. This list is
  // expected for each form of missing prefix below: no key, a number, null, an array in place of
  // the object, and the empty text.
  const json all = {"options.click",  "video.name=Take 1",         "view.clip.gain_line",
                    "view.clip.name", "view.clip.overlap_shadows", "view.marker.ruler_lines",
                    "waveform.peak"};
  for (const json& p :
       {json::object(), json{{"prefix", 5}}, json{{"prefix", nullptr}}, json::array(), json{{"prefix", ""}}})
    EXPECT_EQ(listing(mixed, p), (json{{"flags", all}, {"rulers", {"markers", "timecode2", "bars_beats"}}}))
        << p.dump();
  EXPECT_EQ(listing(mixed, json{{"prefix", "video."}})["flags"], json::array({"video.name=Take 1"}));
}

TEST(ViewMoreListing, OnlyReads) {
  Engine e = engine_with();
  // Keeps the session pointer itself. The later comparison is of identity, so even an unchanged
  // copy put in its place would fail.
  const engine::SessionPtr before = e.session_ptr();
  const std::uint64_t generation = e.generation();
  listing(e, json::object());
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.generation(), generation);
  // A read must not mark the session as changed, or just listing the flags would make it look
  // unsaved.
  EXPECT_FALSE(e.maybe_dirty());
  EXPECT_TRUE(e.journal.empty());
  EXPECT_TRUE(e.undo_stack().empty());
}

}  // namespace view_more_test
}  // namespace
}  // namespace dravelin::cmd
