// The second edit table run through the engine: special cut, copy and paste,
// Play Timeline, Duplicate and Extend, the selection moves and the playlist
// copies; their refusals, their undo steps, and that a command changing
// nothing leaves no undo step behind.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cmd/edit_more.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::edit {
namespace {

using engine::Clipboard;
using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::cutoff;
using testing::pan;
using testing::volume;
using testing::expect_undo_restores;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::layout;
using testing::midi;
using testing::note;
using testing::notes_of;

// Built once and shared, so the table tests look at the same rows that the engines below are
// created from.
const std::vector<engine::CommandSpec>& more_rows() {
  static const std::vector<engine::CommandSpec> r = cmd::edit_more_specs();
  return r;
}

Engine more_engine(model::Session s) { return Engine::with_commands(std::move(s), more_rows()); }

// Runs a command that is expected to fail and returns its message. If it succeeds after all, the
// failure is recorded with the command id and an empty string comes back, so the error is never
// read from a result that holds none.
std::string refusal(Engine& e, std::string_view id, const json& params = json::object()) {
  auto r = e.execute(id, params);
  EXPECT_FALSE(r.has_value()) << id;
  return r ? std::string() : r.error().display();
}

// Undoes the newest step and checks that it restores the session exactly.

// ---------------------------------------------------------------------------
// The table

TEST(EditMoreTable, RowsInOrderWithTheirUndoFlags) {
  struct Row {
    std::string_view id;
    bool undoable;
    std::optional<std::string_view> shortcut;
  };
  // clang-format off
  const Row expected[] = {
      {"edit.cut_pan_automation", true, {}},         {"edit.cut_plugin_automation", true, {}},
      {"edit.copy_all_automation", false, {}},       {"edit.copy_pan_automation", false, {}},
      {"edit.copy_plugin_automation", false, {}},    {"edit.copy_clip_gain", false, {}},
      {"edit.paste_clip_gain", true, {}},            {"edit.copy_clip_effects", false, {}},
      {"edit.cut_clip_effects", true, {}},           {"edit.clear_clip_effects", true, {}},
      {"edit.paste_clip_effects", true, {}},         {"edit.paste_merge_midi", true, {}},
      {"edit.paste_merge_markers", true, {}},        {"edit.paste_to_current_automation", true, {}},
      {"edit.play_timeline", false, {}},             {"edit.duplicate_extend", true, {}},
      {"edit.extend_up_to_members", false, {}},      {"edit.extend_down_to_members", false, {}},
      {"edit.marker_lane_move_up", false, {}},       {"edit.marker_lane_move_down", false, {}},
      {"edit.marker_lane_extend_up", false, {}},     {"edit.marker_lane_extend_down", false, {}},
      {"edit.space_clips", true, {}},                {"edit.snap_next", true, {}},
      {"edit.snap_previous", true, {}},
      {"edit.copy_to_target_playlist", true, "Alt+Shift+Up"},
      {"edit.copy_to_duplicate_playlist", true, {}}, {"edit.move_to_target_playlist", true, "Alt+Shift+T"},
      {"edit.move_to_new_playlist", true, "Alt+Shift+N"},
      {"edit.move_to_duplicate_playlist", true, {}},
      {"edit.tce_to_timeline", true, {}},
      {"edit.automation_coalesce_volume_to_clip_gain", true, {}},
      {"edit.automation_coalesce_clip_gain_to_volume", true, {}},
      {"edit.automation_trim_to_all", true, {}},
      {"edit.automation_glide_to_all", true, {}},
      {"edit.automation_glide_pan", true, {}},
  };
  // clang-format on
  ASSERT_EQ(more_rows().size(), std::size(expected));
  // Rows are compared by index, so moving a row fails here even when nothing else about it
  // changed. The size check above keeps the index inside both lists.
  for (std::size_t i = 0; i < more_rows().size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(more_rows()[i].id, expected[i].id);
    EXPECT_EQ(more_rows()[i].undoable, expected[i].undoable);
    EXPECT_EQ(more_rows()[i].shortcut, expected[i].shortcut);
    // These two hold for the whole table: each command is written to the journal, including those
    // without an undo step, and none is marked as a view command.
    EXPECT_TRUE(more_rows()[i].journaled);
    EXPECT_FALSE(more_rows()[i].view);
  }
}

// The base session has no selection and the engine starts with nothing on the clipboard, so each
// command is stopped by the first condition it needs. Play Timeline and the marker lane commands
// need neither and must run.
TEST(EditMoreTable, AvailabilityRefusals) {
  struct Case {
    std::string_view id;
    std::string_view reason;  // empty: available
  };
  const Case cases[] = {
      {"edit.cut_pan_automation", "make an edit selection first"},
      {"edit.copy_clip_gain", "make an edit selection first"},
      {"edit.paste_clip_gain", "no clip gain has been copied"},
      {"edit.copy_clip_effects", "nothing is selected"},
      {"edit.paste_clip_effects", "no clip effects have been copied"},
      {"edit.paste_merge_midi", "the clipboard is empty"},
      {"edit.paste_merge_markers", "no markers on the clipboard"},
      {"edit.paste_to_current_automation", "no automation has been copied"},
      {"edit.duplicate_extend", "make an edit selection first"},
      {"edit.extend_up_to_members", "nothing is selected"},
      {"edit.move_to_new_playlist", "make an edit selection first"},
      {"edit.play_timeline", ""},
      {"edit.marker_lane_extend_down", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A new engine for each case keeps one command from supplying the selection or clipboard
    // content that the next one is expected to lack.
    Engine e = more_engine(base_session());
    auto r = e.execute(c.id, json::object());
    if (c.reason.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), fmt::format("`{}` is not available: {}", c.id, c.reason));
    }
  }
}

// These refusals read "bad parameters for" where the availability ones read "is not available".
// Paste Merge Markers shows the difference: called bare on an empty clipboard it is unavailable,
// but with an "at" parameter it gets as far as the handler, whose message is longer.
TEST(EditMoreTable, HandlerRefusalsLeaveTheSessionAlone) {
  model::Session s = base_session();
  const std::uint64_t t =
      add_track(s, {audio(1, 0, 1000), audio(2, 2000, 200), audio(3, 2100, 200)}, model::TrackKind::Audio, "Gtr");
  // A selected track and a real selection are stored, so that the commands called here do not fail
  // merely for lack of one.
  s.edit.selected_tracks = {t};
  s.edit.selection = {0, 500};
  const model::Session before = s;
  // Start and end given as parameters take precedence over the stored selection of 0 to 500, which
  // is why equal values are reported as an empty selection.
  const json empty_range = {{"tracks", {t}}, {"start", 100}, {"end", 100}};
  struct Case {
    std::string_view id;
    json params;
    std::string_view message;
    // Optional preparation for rows that need more than the shared session. A target value of 0
    // names the main playlist. For Duplicate and Extend, Shuffle has to open a gap at 2150, which
    // lies inside the overlap of clips 2 and 3 from 2100 to 2200.
    std::function<void(Engine&)> setup = {};
  };
  const Case cases[] = {
      {"edit.cut_pan_automation", empty_range, "the selection is empty"},
      {"edit.cut_plugin_automation", empty_range, "the selection is empty"},
      {"edit.copy_all_automation", empty_range, "the selection is empty"},
      {"edit.copy_pan_automation", empty_range, "the selection is empty"},
      {"edit.copy_plugin_automation", empty_range, "the selection is empty"},
      {"edit.copy_clip_gain", empty_range, "the selection is empty"},
      {"edit.duplicate_extend", empty_range, "the selection is empty"},
      {"edit.copy_to_target_playlist", empty_range, "the selection is empty"},
      {"edit.copy_to_duplicate_playlist", empty_range, "the selection is empty"},
      {"edit.move_to_target_playlist", empty_range, "the selection is empty"},
      {"edit.move_to_new_playlist", empty_range, "the selection is empty"},
      {"edit.move_to_duplicate_playlist", empty_range, "the selection is empty"},
      {"edit.copy_pan_automation", {{"tracks", {999}}}, "unknown track 999"},
      {"edit.copy_clip_effects", {{"clips", json::array()}}, "select a clip"},
      {"edit.cut_clip_effects", {{"clips", json::array()}}, "select a clip"},
      {"edit.clear_clip_effects", {{"clips", json::array()}}, "select a clip"},
      {"edit.paste_clip_effects", {{"clips", json::array()}}, "select a clip"},
      {"edit.copy_clip_effects", {{"clips", {1}}}, "the clip has no clip effects"},
      {"edit.cut_clip_effects", {{"clips", {1}}}, "the clip has no clip effects"},
      {"edit.paste_merge_markers", {{"at", 0}}, "no markers on the clipboard (copy a range that contains markers)"},
      {"edit.paste_to_current_automation",
       {{"tracks", {t}}, {"param", "loudness"}},
       "unknown automation param `loudness`"},
      {"edit.copy_to_target_playlist",
       {{"tracks", {t}}},
       "designate a target playlist first (Track \u203a Designate as Target Playlist)"},
      {"edit.move_to_target_playlist",
       {{"tracks", {t}}},
       "designate a target playlist first (Track \u203a Designate as Target Playlist)"},
      {"edit.copy_to_target_playlist",
       {{"tracks", {t}}},
       "the target playlist is the main playlist",
       [t](Engine& e) { e.session_mut().edit.values[fmt::format("playlist.target.{}", t)] = 0; }},
      {"edit.duplicate_extend",
       {{"tracks", {t}}, {"start", 1900}, {"end", 2150}},
       "can't make room inside a crossfade",
       [](Engine& e) { e.session_mut().edit.edit_mode = model::EditMode::Shuffle; }},
      {"edit.paste_merge_midi",
       {{"tracks", {t}}},
       "the clipboard holds audio or video clips of a session that is no longer open: copy them again",
       [](Engine& e) {
         // The clips are marked as coming from media outside this session. Ids in them could not
         // be resolved here, so the paste must refuse before it places anything.
         Clipboard board;
         board.clips = {{audio(5, 0, 10)}};
         board.foreign_media = true;
         e.clipboard = board;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    Engine e = more_engine(before);
    if (c.setup) c.setup(e);
    // Taken after the setup, because some setups change the session themselves; comparing with the
    // state before them would fail for the wrong reason.
    const model::Session ready = e.session();
    const std::size_t steps = e.undo_stack().size();
    EXPECT_EQ(refusal(e, c.id, c.params), fmt::format("bad parameters for `{}`: {}", c.id, c.message));
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
  }
}

// ---------------------------------------------------------------------------
// Automation

struct AutomationSession {
  // Pan climbs in a straight line from -1 at 0 to 1 at 1000, so its value at x is -1 + x / 500.
  // Volume has one point at 500, and the plug-in lane exists without points, which lets the tests
  // tell an empty lane from a missing one.
  model::Session s = base_session();
  std::uint64_t t = 0;
  AutomationSession() {
    t = add_track(s, {});
    model::Track& track = *s.track_by_id_mut(t);
    track.lane_or_insert(pan()).points = {{0, -1.0f}, {1000, 1.0f}};
    track.lane_or_insert(volume()).points = {{500, -6.0f}};
    track.lane_or_insert(cutoff());  // no points
    s.edit.selected_tracks = {t};
  }
};

// The copied range has no pan point inside it, so both points are computed at its edges: -1 + 200
// / 500 = -0.6 at the start and -1 + 399 / 500 = -0.202 at the last sample. The end is exclusive,
// hence 199 and not 200, and times are relative to the range start.
TEST(AutomationClipboard, CopiesTheKindOfLaneWithEdgeValues) {
  AutomationSession a;
  Engine e = more_engine(a.s);
  const json r = run(e, "edit.copy_pan_automation", {{"start", 200}, {"end", 400}});
  EXPECT_EQ(r, (json{{"lanes", 1}, {"length", 200}}));
  const Clipboard& board = *e.clipboard;
  EXPECT_TRUE(board.automation_only);
  EXPECT_EQ(board.length, 200);
  EXPECT_EQ(board.grid_offset, 200);  // the sixteenth-note grid line before 200 is 0
  // The clipboard keeps one entry per copied track in both lists, so the clips list has an entry
  // for the track even in an automation-only copy.
  ASSERT_EQ(board.clips.size(), 1u);
  ASSERT_EQ(board.automation.size(), 1u);
  ASSERT_EQ(board.automation[0].size(), 1u);
  const model::AutomationLane& lane = board.automation[0][0];
  EXPECT_EQ(lane.param, pan());
  ASSERT_EQ(lane.points.size(), 2u);
  EXPECT_EQ(lane.points[0].at, 0);
  EXPECT_NEAR(lane.points[0].value, -0.6f, 1e-5);
  EXPECT_EQ(lane.points[1].at, 199);
  EXPECT_NEAR(lane.points[1].value, -0.202f, 1e-5);
  EXPECT_TRUE(e.undo_stack().empty());

  // The count is 2 for pan and volume. The plug-in lane has no points and is not counted, which is
  // also why the plug-in copy succeeds with 0 lanes.
  EXPECT_EQ(run(e, "edit.copy_all_automation", {{"start", 200}, {"end", 600}})["lanes"], 2);
  EXPECT_EQ(run(e, "edit.copy_plugin_automation", {{"start", 200}, {"end", 600}})["lanes"], 0);
}

TEST(AutomationClipboard, CutRemovesThePointsAndUndoRestores) {
  AutomationSession a;
  Engine e = more_engine(a.s);
  // The range covers the pan point at 0 and the volume point at 500, but a pan cut may remove just
  // the first. The pan point at 1000 lies beyond the end and stays, and no new point appears at
  // the cut edge.
  run(e, "edit.cut_pan_automation", {{"start", 0}, {"end", 600}});
  const model::Track& t = *e.session().track_by_id(a.t);
  EXPECT_EQ(t.lane(pan())->points, (std::vector<model::AutomationPoint>{{1000, 1.0f}}));
  EXPECT_EQ(t.lane(volume())->points.size(), 1u);
  expect_undo_restores(e, a.s);
}

TEST(AutomationClipboard, PasteToCurrentAutomationCyclesAndRescales) {
  model::Session s = base_session();
  std::vector<std::uint64_t> tracks;
  // Five tracks, of which the first three get a volume lane. Their last points are 0, 4 and 8 dB,
  // so each source can be recognised after the paste.
  for (int i = 0; i < 5; ++i) tracks.push_back(add_track(s, {}));
  for (int i = 0; i < 3; ++i)
    s.track_by_id_mut(tracks[std::size_t(i)])->lane_or_insert(volume()).points = {{0, -144.0f}, {999, float(4 * i)}};
  Engine e = more_engine(s);
  run(e, "edit.copy_all_automation", {{"tracks", {tracks[0], tracks[1], tracks[2]}}, {"start", 0}, {"end", 1000}});
  const model::Session before = e.session();

  const json r = run(e, "edit.paste_to_current_automation", {{"tracks", tracks}, {"at", 2000}});
  // Three copied lanes are dealt out over five tracks in turn, so tracks 3 and 4 receive lanes 0
  // and 1 again. Two points on each of five tracks make 10.
  EXPECT_EQ(r, (json{{"points", 10}}));
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const std::vector<model::AutomationPoint> pasted = {
        {0, -144.0f}, {999, float(4 * (k % 3))}, {2000, -144.0f}, {2999, float(4 * (k % 3))}};
    if (k < 3) {
      EXPECT_EQ(e.session().track_by_id(tracks[k])->lane(volume())->points, pasted);
    } else {
      // The last two tracks had no volume lane before, so they hold the pasted pair alone, without
      // the earlier points at 0 and 999.
      const std::vector<model::AutomationPoint> only(pasted.begin() + 2, pasted.end());
      EXPECT_EQ(e.session().track_by_id(tracks[k])->lane(volume())->points, only);
    }
  }
  expect_undo_restores(e, before);

  // Volume (-144..12 dB) onto pan (-1..1) is rescaled; onto a plug-in
  // parameter the numbers stay.
  s.track_by_id_mut(tracks[0])->lane(volume())->points = {{0, -144.0f}, {999, 12.0f}};
  // A second engine is needed because the lane was changed in the local session, and the first
  // engine works on its own copy.
  Engine f = more_engine(s);
  run(f, "edit.copy_all_automation", {{"tracks", {tracks[0]}}, {"start", 0}, {"end", 1000}});
  run(f, "edit.paste_to_current_automation", {{"tracks", {tracks[3]}}, {"at", 0}, {"param", "pan"}});
  run(f, "edit.paste_to_current_automation", {{"tracks", {tracks[4]}}, {"at", 0}, {"param", "plugin:a:cutoff"}});
  // The two copied values are the ends of the volume scale, so they must land exactly on the ends
  // of the pan scale: -144 becomes -1 and 12 becomes 1.
  EXPECT_EQ(f.session().track_by_id(tracks[3])->lane(pan())->points,
            (std::vector<model::AutomationPoint>{{0, -1.0f}, {999, 1.0f}}));
  EXPECT_EQ(f.session().track_by_id(tracks[4])->lane(cutoff())->points,
            (std::vector<model::AutomationPoint>{{0, -144.0f}, {999, 12.0f}}));
}

// ---------------------------------------------------------------------------
// Clip gain

TEST(ClipGainClipboard, CopiesTheTotalGainAndPastesItAsACurve) {
  model::Session s = base_session();
  model::Clip source = audio(1, 0, 1000);
  // The envelope falls by 0.02 dB per sample. At 200 that gives -4 dB, and at 699, the last sample
  // of the copied range, -13.98 dB, stored at offset 499.
  source.gain_env = {{0, 0.0f}, {1000, -20.0f}};
  const std::uint64_t t = add_track(s, {source, audio(2, 3000, 1000)});
  s.edit.selected_tracks = {t};
  Engine e = more_engine(s);
  EXPECT_EQ(run(e, "edit.copy_clip_gain", {{"start", 200}, {"end", 700}}), (json{{"length", 500}, {"points", 2}}));
  const std::vector<model::GainPoint> copied = {{0, -4.0f}, {499, -13.98f}};
  ASSERT_EQ(e.clipboard->clip_gain.size(), 1u);
  ASSERT_EQ(e.clipboard->clip_gain[0].size(), 2u);
  EXPECT_EQ(e.clipboard->clip_gain[0][0], copied[0]);
  EXPECT_NEAR(e.clipboard->clip_gain[0][1].db, copied[1].db, 1e-4);
  EXPECT_TRUE(e.clipboard->automation.empty());

  const model::Session before = e.session();
  // Clip 2 starts at 3000, so pasting at 3200 puts the curve at offsets 200 to 699 inside it. The
  // points at 0, 199, 700 and 1000 frame it, which keeps the old level outside the pasted part;
  // without the pair at 199 and 700 the envelope would slope into the curve and out of it.
  EXPECT_EQ(run(e, "edit.paste_clip_gain", {{"at", 3200}}), (json{{"clips", 1}}));
  const model::Clip& pasted = testing::clip_at(e.session(), t, 1);
  EXPECT_EQ(pasted.gain_db, 0.0f);
  ASSERT_EQ(pasted.gain_env.size(), 6u);
  const std::vector<std::int64_t> times = {0, 199, 200, 699, 700, 1000};
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(pasted.gain_env[i].offset, times[i]);
  EXPECT_EQ(pasted.gain_env[2].db, -4.0f);
  expect_undo_restores(e, before);
}

TEST(ClipGainClipboard, FlatCurvesBecomeClipGainAndValuesAreClamped) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 100), audio(2, 1000, 100)});
  s.edit.selected_tracks = {t};
  struct Case {
    std::vector<model::GainPoint> copied;
    float gain_db;
    std::vector<model::GainPoint> env;
  };
  // The clipboard length of 100 equals the clip length, so the paste replaces the whole curve and
  // needs no framing points. Two equal points collapse into a plain gain of -3 dB with no
  // envelope. In the second row 50 is held to 36 and -200 to -144.
  const Case cases[] = {
      {{{0, -3.0f}, {99, -3.0f}}, -3.0f, {}},
      {{{0, 50.0f}, {50, -200.0f}}, 0.0f, {{0, 36.0f}, {50, -144.0f}}},
  };
  for (const Case& c : cases) {
    Engine e = more_engine(s);
    // The curve is put on the clipboard by hand, because that allows gains outside the range the
    // paste accepts.
    Clipboard board;
    board.clip_gain = {c.copied};
    board.length = 100;
    e.clipboard = board;
    run(e, "edit.paste_clip_gain", {{"at", 1000}});
    const model::Clip& clip = testing::clip_at(e.session(), t, 1);
    EXPECT_EQ(clip.gain_db, c.gain_db);
    EXPECT_EQ(clip.gain_env, c.env);
  }
}

// ---------------------------------------------------------------------------
// Clip effects

TEST(ClipEffectsClipboard, CopyCutClearAndPaste) {
  // Clip 12 is there because its keys begin with the same characters as those of clip 1. A removal
  // that matched "clip_fx.1" without the following dot would take its mix value as well.
  model::Session s = base_session();
  add_track(s, {audio(1, 0, 10), audio(2, 100, 10), audio(3, 200, 10), audio(12, 300, 10)});
  s.edit.values["clip_fx.1.mix"] = 0.5;
  s.edit.values["clip_fx.1.drive"] = 2.0;
  s.edit.values["clip_fx.12.mix"] = 9.0;
  s.edit.flags.insert("clip_fx.bypass.1");
  s.edit.flags.insert("clip_fx.bypass.3");
  Engine e = more_engine(s);
  // Clips are put on the clipboard first so that the copy has something to replace; otherwise the
  // check that it is empty of clips would prove nothing.
  Clipboard full;
  full.clips = {{audio(7, 0, 10)}};
  e.clipboard = full;

  // Clip 2 has no effects, so both copied values come from clip 1. They are held without the clip
  // id, ordered by name, which is what allows them to be pasted onto another clip.
  EXPECT_EQ(run(e, "edit.copy_clip_effects", {{"clips", {1, 2}}}), (json{{"clips", 2}, {"copied", 2}, {"removed", 0}}));
  const std::vector<std::pair<std::string, double>> copied = {{"drive", 2.0}, {"mix", 0.5}};
  EXPECT_EQ(e.clipboard->clip_effects, copied);
  EXPECT_TRUE(e.clipboard->clips.empty());  // the whole clipboard was replaced
  EXPECT_EQ(e.session(), s);
  EXPECT_TRUE(e.undo_stack().empty());

  run(e, "edit.paste_clip_effects", {{"clips", {2}}});
  EXPECT_EQ(e.session().edit.values.at("clip_fx.2.drive"), 2.0);
  // Clip 1 was bypassed, but the paste brings over the effect values alone and does not bypass
  // clip 2.
  EXPECT_FALSE(e.session().edit.flags.contains("clip_fx.bypass.2"));
  // Undo returns the session to its starting state, so each following step begins with the same
  // effects. The clipboard is not part of that state and keeps its content.
  expect_undo_restores(e, s);

  // The cut removes the two values and the bypass flag too, but "removed" counts the values only.
  // Clip 12 must keep its own.
  EXPECT_EQ(run(e, "edit.cut_clip_effects", {{"clips", {1}}}), (json{{"clips", 1}, {"copied", 2}, {"removed", 2}}));
  EXPECT_FALSE(e.session().edit.values.contains("clip_fx.1.mix"));
  EXPECT_EQ(e.session().edit.values.at("clip_fx.12.mix"), 9.0);
  EXPECT_FALSE(e.session().edit.flags.contains("clip_fx.bypass.1"));
  expect_undo_restores(e, s);

  // Clip 3 has a bypass flag and no values, so "removed" is 0 while the flag still goes. The
  // "copied" figure of 2 matches what the earlier cut left on the clipboard, since this clip had
  // nothing to copy.
  EXPECT_EQ(run(e, "edit.clear_clip_effects", {{"clips", {3}}}), (json{{"clips", 1}, {"copied", 2}, {"removed", 0}}));
  EXPECT_FALSE(e.session().edit.flags.contains("clip_fx.bypass.3"));
  expect_undo_restores(e, s);
}

// ---------------------------------------------------------------------------
// Merging MIDI and markers

TEST(MergeMidi, MergesIntoMidiClipsAndPlacesTheRest) {
  model::Session s = base_session();
  const std::uint64_t t =
      add_track(s, {midi(1, 0, 2000, {note(0, 10, 60)}), midi(2, 3000, 1000)}, model::TrackKind::Midi, "Keys");
  // Sets the first id handed out to 100, so the layouts below can name the new clips exactly.
  s.next_id = 100;
  struct Case {
    const char* name;
    std::int64_t at;
    model::Clip pasted;
    json result;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"into the clip under the position, growing to the needed end", 1000, midi(9, 0, 1500, {note(10, 5, 64)}),
       {{"merged", 1}, {"placed", 0}}, {{1, 0, 2500}, {2, 3000, 1000}}},
      {"growing stops at the next clip", 1000, midi(9, 0, 3000), {{"merged", 1}, {"placed", 0}},
       {{1, 0, 3000}, {2, 3000, 1000}}},
      {"no MIDI clip under the position: placed", 2200, midi(9, 0, 500), {{"merged", 0}, {"placed", 1}},
       {{1, 0, 2000}, {100, 2200, 500}, {2, 3000, 1000}}},
      {"an audio clip is placed", 500, audio(9, 0, 100), {{"merged", 0}, {"placed", 1}},
       {{1, 0, 500}, {100, 500, 100}, {102, 600, 1400}, {2, 3000, 1000}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // In the first case the paste needs 1000 + 1500 = 2500, so clip 1 grows from 2000 to there. In
    // the second it would need 4000 but stops at 3000, where clip 2 begins. Position 2200 lies in
    // the gap, so a new clip is placed. Audio cannot merge into MIDI, so it cuts clip 1 into 0 to
    // 500 and 600 to 2000.
    SCOPED_TRACE(c.name);
    Engine e = more_engine(s);
    Clipboard board;
    board.clips = {{c.pasted}};
    e.clipboard = board;
    EXPECT_EQ(run(e, "edit.paste_merge_midi", {{"tracks", {t}}, {"at", c.at}}), c.result);
    EXPECT_EQ(layout(e.session(), t), c.after);
    expect_undo_restores(e, s);
  }
  Engine e = more_engine(s);
  Clipboard board;
  // The notes are listed out of order on purpose. Shifted by 40 ticks they become 40 and 50, and
  // the merged clip must hold them sorted after its own note.
  board.clips = {{midi(9, 0, 100, {note(10, 5, 64), note(0, 5, 62)})}};
  e.clipboard = board;
  run(e, "edit.paste_merge_midi", {{"tracks", {t}}, {"at", 1000}});  // 40 ticks into clip 1
  const std::vector<model::Note> merged = {note(0, 10, 60), note(40, 5, 62), note(50, 5, 64)};
  EXPECT_EQ(notes_of(testing::clip_at(e.session(), t, 0)), merged);
}

TEST(MergeMidi, AnOverlappingNeighbourNeverShortensTheTarget) {
  // Clip 2 starts inside clip 1: growing "up to the next clip" would cut
  // clip 1 back to 500 and hide the notes just merged at 800.
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {midi(1, 0, 1000), midi(2, 500, 1000)}, model::TrackKind::Midi);
  Engine e = more_engine(s);
  Clipboard board;
  // Pasted at 800, this clip would need room to 1200, past the target's end at 1000, so the
  // growing step really is reached. The note itself lasts 5 ticks, or 125 samples, and ends at 925
  // inside the target.
  board.clips = {{midi(9, 0, 400, {note(0, 5)})}};
  e.clipboard = board;
  EXPECT_EQ(run(e, "edit.paste_merge_midi", {{"tracks", {t}}, {"at", 800}}), (json{{"merged", 1}, {"placed", 0}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 1000}, {2, 500, 1000}}));
  EXPECT_EQ(notes_of(testing::clip_at(e.session(), t, 0)).size(), 1u);
}

// Both ends of a marker move by the insertion point: 0 to 100 becomes 1000 to 1100, and 500
// becomes 1500. Ruler, comments and colour are carried over, while the track link is dropped, so
// an id from the copied session cannot point at some other track here.
TEST(MergeMarkers, AddsEachMarkerOnceAtTheInsertionPoint) {
  model::Session s = base_session();
  Engine e = more_engine(s);
  Clipboard board;
  model::MemoryLocation a;
  a.name = "Verse";
  a.start = 0;
  a.end = 100;
  a.ruler = 2;
  a.comments = "from the copy";
  a.color = model::Rgb{1, 2, 3};
  a.track = 77;
  model::MemoryLocation b;
  b.name = "Hit";
  b.start = 500;
  b.end = 500;
  board.markers = {a, b};
  e.clipboard = board;

  EXPECT_EQ(run(e, "edit.paste_merge_markers", {{"at", 1000}}), (json{{"added", 2}}));
  const auto& markers = e.session().markers;
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].name, "Verse");
  EXPECT_EQ(markers[0].start, 1000);
  EXPECT_EQ(markers[0].end, 1100);
  EXPECT_EQ(markers[0].ruler, 2);
  EXPECT_EQ(markers[0].comments, "from the copy");
  EXPECT_EQ(markers[0].color, a.color);
  EXPECT_FALSE(markers[0].track.has_value());
  EXPECT_EQ(markers[1].start, 1500);

  // The second paste at the same position finds both markers already present. Since nothing is
  // added, neither the undo stack nor the generation may move.
  const std::size_t steps = e.undo_stack().size();
  const std::uint64_t generation = e.generation();
  EXPECT_EQ(run(e, "edit.paste_merge_markers", {{"at", 1000}}), (json{{"added", 0}}));
  EXPECT_EQ(e.undo_stack().size(), steps);
  EXPECT_EQ(e.generation(), generation);
  // One undo has to remove both markers, which shows that the first paste was a single step and
  // the second left none.
  expect_undo_restores(e, s);
}

// ---------------------------------------------------------------------------
// Selection commands

TEST(PlayTimeline, QueuesLocateAndPlayWithoutTouchingTheSession) {
  struct Case {
    model::Range timeline, selection;
    std::int64_t start, end;
  };
  // An empty timeline selection falls back to the edit selection; a filled one wins even though
  // the edit selection is set as well.
  const Case cases[] = {{{0, 0}, {1000, 5000}, 1000, 5000}, {{200, 300}, {1000, 5000}, 200, 300}};
  for (const Case& c : cases) {
    model::Session s = base_session();
    s.edit.timeline_selection = c.timeline;
    s.edit.selection = c.selection;
    Engine e = more_engine(s);
    const std::uint64_t generation = e.generation();
    EXPECT_EQ(run(e, "edit.play_timeline"), (json{{"end", c.end}, {"start", c.start}}));
    // The order counts: the locate has to come before the play request, or playback would begin at
    // the old position. The command leaves both in the engine's queue, from which they are taken
    // here.
    const std::vector<engine::TransportRequest> queued = {engine::TransportRequest::locate(c.start),
                                                          engine::TransportRequest::of(engine::TransportKind::Play)};
    EXPECT_EQ(e.take_transport_requests(), queued);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.journal.size(), 1u);
  }
}

TEST(DuplicateExtend, PastesAfterTheSelectionAndExtendsIt) {
  struct Case {
    const char* name;
    model::EditMode mode;
    std::vector<C> after;
  };
  // The selection 1000 to 3000 is repeated at 3000 to 5000. In Slip that covers the first 1000
  // samples of clip 2, whose remaining 500 become clip 101 at 5000. In Shuffle clip 2 moves by the
  // selection length, from 4000 to 6000, and keeps its id and full length.
  const Case cases[] = {
      {"slip overwrites what follows", model::EditMode::Slip, {{1, 1000, 2000}, {100, 3000, 2000}, {101, 5000, 500}}},
      {"shuffle pushes it later", model::EditMode::Shuffle, {{1, 1000, 2000}, {100, 3000, 2000}, {2, 6000, 1500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, {audio(1, 1000, 2000), audio(2, 4000, 1500)});
    // The volume point lies inside the selection, so the duplicate has to bring a second one 2000
    // samples later, at 3500.
    testing::volume_lane(s, t).points = {{1500, -6.0f}};
    s.next_id = 100;
    s.edit.edit_mode = c.mode;
    s.edit.selected_tracks = {t};
    s.edit.selection = {1000, 3000};
    Engine e = more_engine(s);
    const json r = run(e, "edit.duplicate_extend");
    EXPECT_EQ(r, (json{{"clips", 1}, {"selection", {{"end", 5000}, {"start", 1000}}}}));
    EXPECT_EQ(layout(e.session(), t), c.after);
    // The edit and timeline selections both grow to cover the original and its copy, which lets
    // the command be repeated on the doubled range.
    EXPECT_EQ(e.session().edit.selection, (model::Range{1000, 5000}));
    EXPECT_EQ(e.session().edit.timeline_selection, (model::Range{1000, 5000}));
    EXPECT_EQ(testing::point_times(e.session().track_by_id(t)->automation[0]), (std::vector<std::int64_t>{1500, 3500}));
    expect_undo_restores(e, s);
  }
}

TEST(ExtendToMembers, FollowsFoldersInSessionOrder) {
  model::Session s = base_session();
  const std::uint64_t f1 = add_track(s, {}, model::TrackKind::Folder, "F1");
  const std::uint64_t m1 = add_track(s, {}, model::TrackKind::Audio, "M1");
  const std::uint64_t f2 = add_track(s, {}, model::TrackKind::Folder, "F2");
  const std::uint64_t m2 = add_track(s, {}, model::TrackKind::Audio, "M2");
  const std::uint64_t x = add_track(s, {}, model::TrackKind::Audio, "X");
  // F1 holds M1 and the folder F2, which in turn holds M2; X is outside. The nesting makes sure
  // that members of a folder within a folder are reached as well.
  s.track_by_id_mut(m1)->folder = f1;
  s.track_by_id_mut(f2)->folder = f1;
  s.track_by_id_mut(m2)->folder = f2;
  struct Case {
    const char* name;
    std::string_view id;
    std::vector<std::uint64_t> selected;
    std::vector<std::uint64_t> result;
  };
  // Going up from M1 selects its folder F1 and everything in it, while X has no folder and simply
  // stays. The results follow session order, not the order of the selection, as {f2, f1} shows.
  const Case cases[] = {
      {"up from a member", "edit.extend_up_to_members", {x, m1}, {f1, m1, f2, m2, x}},
      {"down from a folder", "edit.extend_down_to_members", {f2, f1}, {f1, m1, f2, m2}},
      {"down from a member adds nothing", "edit.extend_down_to_members", {m2}, {m2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session start = s;
    start.edit.selected_tracks = c.selected;
    Engine e = more_engine(start);
    const std::uint64_t generation = e.generation();
    EXPECT_EQ(run(e, c.id), (json{{"tracks", c.result}}));
    EXPECT_EQ(e.session().edit.selected_tracks, c.result);
    EXPECT_TRUE(e.undo_stack().empty());
    // Applies to the last row, where the selection is already what the command would produce, so
    // the generation must not advance.
    if (c.result == c.selected) {
      EXPECT_EQ(e.generation(), generation);
    }
  }
}

TEST(MarkerLanes, MovesAndExtendsTheBand) {
  struct Case {
    const char* name;
    std::optional<double> top, bottom;
    std::string_view id;
    std::int64_t new_top, new_bottom;
  };
  // A missing value counts as lane 1. Moving down collapses the band to the one lane below its
  // bottom, so 2 to 4 becomes 5 to 5. In the last row 9.7 is held to 5 and -3 to 1; the bottom is
  // then raised to the top at 5, and extending up gives 4 to 5.
  const Case cases[] = {
      {"missing values, move up", {}, {}, "edit.marker_lane_move_up", 1, 1},
      {"missing values, extend down", {}, {}, "edit.marker_lane_extend_down", 1, 2},
      {"a bottom below the top is raised to it first", 4, 2, "edit.marker_lane_extend_up", 3, 4},
      {"move down from 2..4", 2, 4, "edit.marker_lane_move_down", 5, 5},
      {"move down at the last lane stays", 5, 5, "edit.marker_lane_move_down", 5, 5},
      {"values outside 1..5 are held", 9.7, -3, "edit.marker_lane_extend_up", 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    // Left unset when the case has no value, which is different from storing lane 1: the command
    // has to supply the default itself and write both values back.
    if (c.top) s.edit.values["selection.marker_lane.top"] = *c.top;
    if (c.bottom) s.edit.values["selection.marker_lane.bottom"] = *c.bottom;
    Engine e = more_engine(s);
    const json r = run(e, c.id);
    EXPECT_EQ(r["lane"], json::array({c.new_top, c.new_bottom}));
    EXPECT_EQ(e.session().edit.values.at("selection.marker_lane.top"), double(c.new_top));
    EXPECT_EQ(e.session().edit.values.at("selection.marker_lane.bottom"), double(c.new_bottom));
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_FALSE(e.is_dirty());  // a selection move is no unsaved change
  }
}

TEST(MarkerLanes, ListsTheMarkersOfTheBandAtTheSelection) {
  model::Session s = base_session();
  // The marker is created first and its lane set afterwards, by searching for the id that
  // add_marker returned. Numbers follow the order of the calls, and the expected list refers to
  // them.
  auto add = [&](std::int64_t start, std::uint8_t ruler) {
    const std::uint64_t id = *s.add_marker("m", model::MarkerKind::Marker, start, start);
    for (auto& m : s.markers)
      if (m.id == id) m.ruler = ruler;
  };
  add(1000, 1);  // number 1
  add(1500, 2);  // 2
  add(3000, 2);  // 3: after the selection
  add(1000, 3);  // 4: lane outside the band
  s.edit.selection = {1000, 2000};
  // The bottom is not stored, so it is raised from 1 to the top at 2. Extending up then gives the
  // band 1 to 2, which takes in the first two markers; the third starts at 3000, after the
  // selection ends.
  s.edit.values["selection.marker_lane.top"] = 2;
  Engine e = more_engine(s);
  const json r = run(e, "edit.marker_lane_extend_up");
  EXPECT_EQ(r, (json{{"lane", {1, 2}}, {"markers", {1, 2}}}));
  // Already at the top: the second run changes nothing and leaves no trace.
  const std::uint64_t generation = e.generation();
  run(e, "edit.marker_lane_extend_up");
  EXPECT_EQ(e.generation(), generation);
}

TEST(SelectionToPlaylist, CopiesAndMovesIntoOtherPlaylists) {
  struct Case {
    const char* name;
    std::string_view id;
    model::EditMode mode;
    std::vector<C> main;
    std::vector<C> other;
    std::string other_name;
  };
  // clang-format off
  const Case cases[] = {
      {"move to a new playlist, slip leaves the gap", "edit.move_to_new_playlist", model::EditMode::Slip,
       {{1, 0, 1000}, {2, 2000, 1000}}, {{100, 1000, 1000}}, "Lead.02"},
      {"move to a new playlist, shuffle closes it", "edit.move_to_new_playlist", model::EditMode::Shuffle,
       {{1, 0, 1000}, {2, 1000, 1000}}, {{100, 1000, 1000}}, "Lead.02"},
      {"copy to a duplicate of the main playlist", "edit.copy_to_duplicate_playlist", model::EditMode::Slip,
       {{1, 0, 1000}, {3, 1000, 1000}, {2, 2000, 1000}}, {{100, 0, 1000}, {103, 1000, 1000}, {102, 2000, 1000}},
       "Lead.02"},
      {"move to the target playlist", "edit.move_to_target_playlist", model::EditMode::Slip,
       {{1, 0, 1000}, {2, 2000, 1000}}, {{9, 0, 100}, {100, 1000, 1000}}, "Alt"},
      {"copy to the target playlist", "edit.copy_to_target_playlist", model::EditMode::Shuffle,
       {{1, 0, 1000}, {3, 1000, 1000}, {2, 2000, 1000}}, {{9, 0, 100}, {100, 1000, 1000}}, "Alt"},
      {"move to a duplicate, shuffle", "edit.move_to_duplicate_playlist", model::EditMode::Shuffle,
       {{1, 0, 1000}, {2, 1000, 1000}}, {{100, 0, 1000}, {103, 1000, 1000}, {102, 2000, 1000}}, "Lead.02"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each case takes clip 3, the middle one at 1000 to 2000. Moving it leaves a gap in Slip,
    // while Shuffle closes the gap in the main playlist only: the duplicate keeps clip 102 at
    // 2000. Copying leaves the main playlist alone in either mode. The target playlist keeps its
    // own clip 9, and the new material lands at its original time.
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t =
        add_track(s, {audio(1, 0, 1000), audio(3, 1000, 1000), audio(2, 2000, 1000)}, model::TrackKind::Audio, "Lead");
    // This track is named in the command but must be passed over; the result lists the audio track
    // alone.
    const std::uint64_t aux = add_track(s, {}, model::TrackKind::Aux, "Bus");
    if (c.id.ends_with("to_target_playlist")) {
      s.track_by_id_mut(t)->playlists.push_back(model::Playlist{"Alt", {audio(9, 0, 100)}});
      // The target is stored per track as an index into its playlists, where 0 is the main one, so
      // 1 is the "Alt" playlist just added.
      s.edit.values[fmt::format("playlist.target.{}", t)] = 1;
    }
    s.next_id = 100;
    s.edit.edit_mode = c.mode;
    Engine e = more_engine(s);
    const json r = run(e, c.id, {{"tracks", {t, aux}}, {"start", 1000}, {"end", 2000}});
    EXPECT_EQ(r, (json{{"tracks", {{{"playlist", 1}, {"track", t}}}}}));
    const model::Track& track = *e.session().track_by_id(t);
    ASSERT_EQ(track.playlists.size(), 2u);
    // The main playlist stays active, so the material goes into the other playlist without that
    // one becoming the audible choice.
    EXPECT_EQ(track.active_playlist, 0u);
    EXPECT_EQ(layout(track.playlists[0].clips), c.main);
    EXPECT_EQ(layout(track.playlists[1].clips), c.other);
    EXPECT_EQ(track.playlists[1].name, c.other_name);
    expect_undo_restores(e, s);
  }
}

TEST(SelectionToPlaylist, AMissingTargetOnALaterTrackUndoesTheEarlierOnes) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 1000)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(2, 0, 1000)}, model::TrackKind::Audio, "B");
  // Track A has a valid target and is handled first; B has none. The refusal therefore arises
  // after A could already have been changed, and the session must still equal the starting one.
  s.track_by_id_mut(a)->playlists.push_back(model::Playlist{"A.02", {}});
  s.edit.values[fmt::format("playlist.target.{}", a)] = 1;
  Engine e = more_engine(s);
  const std::uint64_t generation = e.generation();
  EXPECT_EQ(refusal(e, "edit.copy_to_target_playlist", {{"tracks", {a, b}}, {"start", 0}, {"end", 500}}),
            "bad parameters for `edit.copy_to_target_playlist`: designate a target playlist first (Track \u203a "
            "Designate as Target Playlist)");
  EXPECT_EQ(e.session(), s);
  // Even the generation stays as it was, so nothing that watches it would see a change from the
  // refused command.
  EXPECT_EQ(e.generation(), generation);
}

// ---------------------------------------------------------------------------
// Commands that change nothing leave no undo step

TEST(NothingChanged, NoUndoStepNoGeneration) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  // The pan point at 5000 lies outside the selection of 0 to 1000, so the pan cut has a lane to
  // look at but no point to remove.
  s.track_by_id_mut(t)->lane_or_insert(pan()).points = {{5000, 0.5f}};
  s.edit.selected_tracks = {t};
  s.edit.selection = {0, 1000};
  struct Case {
    std::string_view id;
    json params;
  };
  const Case cases[] = {
      {"edit.cut_pan_automation", json::object()},        // no pan point inside
      {"edit.cut_plugin_automation", json::object()},     // no plug-in lane
      {"edit.clear_clip_effects", {{"clips", {1}}}},      // nothing to remove
      {"edit.paste_clip_effects", {{"clips", {1}}}},      // nothing copied, nothing held
      {"edit.paste_clip_gain", {{"at", 5000}}},           // no clip under the paste range
      {"edit.paste_to_current_automation", {{"at", 0}}},  // nothing copied
      {"edit.copy_to_target_playlist", {{"tracks", json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Engine e = more_engine(s);
    Clipboard board;
    // The clipboard holds clip gain and nothing else, so the effects and automation pastes find
    // nothing to use. The gain paste has data but covers 5000 to 5010, where the track has no
    // clip.
    board.clip_gain = {{{0, -6.0f}}};
    board.length = 10;
    e.clipboard = board;
    const std::uint64_t generation = e.generation();
    // The command has to succeed here; doing nothing is not a refusal. What is checked afterwards
    // is that the success leaves no undo step, no new generation and no unsaved change.
    run(e, c.id, c.params);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.generation(), generation);
    EXPECT_FALSE(e.maybe_dirty());
  }
}

}  // namespace
}  // namespace dravelin::edit
