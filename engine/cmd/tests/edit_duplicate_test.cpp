// Duplicate, repeat, repeat to fill, shift, insert silence, copy to a new
// playlist and mute, run through the engine: the sessions they leave, their
// undo steps, and their refusals, which leave session, undo stack and
// clipboard as they were.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_duplicate.hpp"
#include "cmd/edit_more.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::edit {
namespace {

using engine::Clipboard;
using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::expect_undo_restores;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::layout;

// This group's rows, and the special copies of the second table (whose
// clipboards Repeat to Fill must cope with).
const std::vector<engine::CommandSpec>& duplicate_rows() {
  // The lambda runs on the first call only. Later calls return a reference to the same table,
  // which lives until the program ends.
  static const std::vector<engine::CommandSpec> r = [] {
    std::vector<engine::CommandSpec> all = cmd::edit_duplicate_rows();
    // Repeat to Fill is also tested after `edit.copy_clip_gain`, which is not one of the group's
    // own seven rows, so the second table has to be in the engine too.
    for (engine::CommandSpec& spec : cmd::edit_more_specs()) all.push_back(std::move(spec));
    return all;
  }();
  return r;
}

// The session comes in by value and is moved on, so a test can pass its fixture's session and
// still hold the original to compare with the engine's state after an undo.
Engine duplicate_engine(model::Session s) { return Engine::with_commands(std::move(s), duplicate_rows()); }

// One track holding the clips, selected, with the selection and `next_id` 100.
struct OneTrack {
  model::Session s = base_session();
  std::uint64_t t = 0;
  // The clips are placed before `next_id` is set. Without a second argument the selection is the
  // default range, and tests that rely on this pass their own range to the command.
  explicit OneTrack(std::vector<model::Clip> clips, model::Range selection = {}) {
    t = add_track(s, std::move(clips), model::TrackKind::Audio, "Gtr");
    // Clips of the fixtures have small ids, so an id from 100 up in an expected layout marks a
    // clip the command made, and its number shows the order in which ids were taken. A test that
    // adds more tracks afterwards sets this again.
    s.next_id = 100;
    s.edit.selected_tracks = {t};
    s.edit.selection = selection;
  }
};

// A clipboard of one track entry.
Clipboard board_of(std::vector<model::Clip> clips, std::int64_t length) {
  // The outer list has one entry even when `clips` is empty, which is not the same as a clipboard
  // without entries: the first still makes passes in Repeat to Fill, the second makes none. The
  // length is given apart from the clips, so it can be 0 or reach past the last clip.
  Clipboard b;
  b.clips = {std::move(clips)};
  b.automation = {{}};
  b.length = length;
  return b;
}

// ---------------------------------------------------------------------------
// The rows

TEST(EditDuplicateRows, IdentifiersLabelsShortcutsMenusAndChecks) {
  struct Row {
    std::string_view id, label, shortcut;
    std::vector<std::string_view> menu;
    std::string_view summary;
    std::string_view unavailable;  // the reason on an empty engine
  };
  // clang-format off
  const Row expected[] = {
      {"edit.paste_repeat_to_fill", "Repeat to Fill Selection", "Cmd+Alt+V", {"Edit", "Paste Special"}, "{}",
       "the clipboard is empty"},
      {"edit.duplicate", "Duplicate", "Cmd+D", {"Edit"}, "{tracks?, start?, end?}", "make an edit selection first"},
      {"edit.repeat", "Repeat...", "Alt+R", {"Edit"}, "{count: n}", "make an edit selection first"},
      {"edit.shift", "Shift...", "Alt+H", {"Edit"}, "{by: samples|{seconds}, later?: bool}",
       "make an edit selection first"},
      {"edit.insert_silence", "Insert Silence", "Cmd+Shift+E", {"Edit"}, "{tracks?, start?, end?}",
       "make an edit selection first"},
      {"edit.copy_to_new_playlist", "New Playlist", "Alt+Shift+Down", {"Edit", "Copy Selection to..."}, "{}",
       "make an edit selection first"},
      {"edit.mute_clips", "Mute", "Cmd+M", {"Edit"}, "{clips?}", "nothing is selected"},
  };
  // clang-format on
  const std::vector<engine::CommandSpec> got = cmd::edit_duplicate_rows();
  // This must stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Row& want = expected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got[i].id, want.id);
    EXPECT_EQ(got[i].label, want.label);
    EXPECT_EQ(got[i].shortcut, std::optional<std::string_view>(want.shortcut));
    EXPECT_EQ(got[i].menu, want.menu);
    EXPECT_EQ(got[i].params, want.summary);
    EXPECT_TRUE(got[i].journaled);
    EXPECT_TRUE(got[i].undoable);
    EXPECT_FALSE(got[i].view);
    // A new engine per row, with no selection, no selected clips and nothing copied. Together with
    // the empty parameters this makes the availability check refuse, so the message says "is not
    // available" rather than "bad parameters".
    Engine e = duplicate_engine(base_session());
    auto r = e.execute(want.id, json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), fmt::format("`{}` is not available: {}", want.id, want.unavailable));
  }
}

TEST(EditDuplicateRows, TakeTheirPlacesInTheEditTable) {
  std::vector<std::string_view> ids;
  for (const engine::CommandSpec& spec : cmd::edit_specs()) ids.push_back(spec.id);
  // An id that is not in the table gives the table's size, which is larger than each real
  // position.
  auto at = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // The presence of all seven has to be checked as well as their order: a missing right-hand id
  // would give the table's size and so pass the comparisons below.
  for (std::string_view id : {"edit.paste_repeat_to_fill", "edit.duplicate", "edit.repeat", "edit.shift",
                              "edit.insert_silence", "edit.mute_clips", "edit.copy_to_new_playlist"})
    EXPECT_LT(at(id), std::ptrdiff_t(ids.size())) << id;
  // Only the relative order is fixed here, so other commands may stand between these rows.
  EXPECT_LT(at("edit.duplicate"), at("edit.repeat"));
  EXPECT_LT(at("edit.repeat"), at("edit.shift"));
  EXPECT_LT(at("edit.shift"), at("edit.insert_silence"));
  EXPECT_LT(at("edit.mute_clips"), at("edit.copy_to_new_playlist"));
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditDuplicateRefusals, LeaveSessionUndoAndClipboardAlone) {
  // A crossfade over 2100..2200 and a time-locked clip at 3000.
  OneTrack f({audio(1, 0, 1000), audio(2, 2000, 200), audio(3, 2100, 200), testing::time_locked(audio(4, 3000, 500))},
             {0, 500});
  const std::uint64_t t = f.t;
  // Start and end are equal. Duplicate and Repeat refuse such a range, while Insert Silence and
  // Repeat to Fill accept it and report 0.
  const json empty = {{"tracks", {t}}, {"start", 700}, {"end", 700}};
  // The range ends at 2150, inside the overlap 2100..2200 of clips 2 and 3. In shuffle mode room
  // for the copy would have to open at that point, between two clips that sound together.
  const json crossfade = {{"tracks", {t}}, {"start", 1900}, {"end", 2150}};
  // The copy would need 1000 samples from 2000 on. Clip 3 ends at 2300 and would be pushed to
  // 3300, past the locked clip at 3000. The silence case with 2400..3100 has no clip to push, but
  // its gap of 700 would itself run past 3000.
  const json no_room = {{"tracks", {t}}, {"start", 1000}, {"end", 2000}};
  // Room is made for the new material only in shuffle mode, so the crossfade and locked clip
  // refusals need it. The other cases run in the mode of the base session.
  const auto shuffle = [](Engine& e) { e.session_mut().edit.edit_mode = model::EditMode::Shuffle; };
  struct Case {
    std::string_view id;
    json params;
    std::string_view message;
    // The default lets a case without special needs leave the setup out; the loop tests for an
    // empty function before it calls it.
    std::function<void(Engine&)> setup = {};
  };
  const Case cases[] = {
      {"edit.duplicate", empty, "selection is empty"},
      {"edit.repeat", empty, "selection is empty"},
      {"edit.shift", {{"clips", {1}}}, "`by` is required"},
      {"edit.shift", {{"by", "soon"}, {"clips", {1}}}, "cannot parse position `soon`"},
      {"edit.duplicate", crossfade, "can't make room inside a crossfade", shuffle},
      {"edit.repeat", crossfade, "can't make room inside a crossfade", shuffle},
      {"edit.insert_silence",
       {{"tracks", {t}}, {"start", 2150}, {"end", 2160}},
       "can't make room inside a crossfade",
       shuffle},
      {"edit.duplicate", no_room, "not enough room before a locked clip", shuffle},
      {"edit.repeat", no_room, "not enough room before a locked clip", shuffle},
      {"edit.insert_silence",
       {{"tracks", {t}}, {"start", 2400}, {"end", 3100}},
       "not enough room before a locked clip",
       shuffle},
      {"edit.duplicate", {{"tracks", {999}}}, "unknown track 999"},
      {"edit.insert_silence", {{"tracks", 3}}, "`tracks` must be an array of track ids or names"},
      {"edit.copy_to_new_playlist", {{"tracks", {"Bass"}}}, "unknown track \"Bass\""},
      {"edit.mute_clips", {{"clips", 1}}, "`clips` must be an array of clip ids"},
      {"edit.paste_repeat_to_fill",
       {{"start", 0}, {"end", 100}},
       "no tracks: pass `track`/`tracks` or select tracks",
       [](Engine& e) {
         e.clipboard = board_of({audio(7, 0, 50)}, 50);
         // The fixture selects its track, and the command falls back on the selected tracks when
         // none are passed, so they have to be cleared to reach this refusal.
         e.session_mut().edit.selected_tracks.clear();
       }},
      {"edit.paste_repeat_to_fill",
       {{"tracks", {t}}},
       "the clipboard holds audio or video clips of a session that is no longer open: copy them again",
       [](Engine& e) {
         Clipboard board = board_of({audio(7, 0, 50)}, 50);
         // The flag alone makes the difference: the same board without it is one that Repeat to
         // Fill can place.
         board.foreign_media = true;
         e.clipboard = board;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    Engine e = duplicate_engine(f.s);
    if (c.setup) c.setup(e);
    // The state to compare with is taken after the setup, since the setup itself changes the mode,
    // the selected tracks or the clipboard.
    const model::Session ready = e.session();
    const Clipboard board = *e.clipboard;
    const std::size_t steps = e.undo_stack().size();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    // The prefix shows that the command got past its availability check and refused because of its
    // parameters.
    EXPECT_EQ(r.error().display(), fmt::format("bad parameters for `{}`: {}", c.id, c.message));
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
    EXPECT_EQ(*e.clipboard, board);
  }
}

// ---------------------------------------------------------------------------
// Duplicate and repeat

TEST(Duplicate, PlacesTheCopyAtTheRangeEndAndMovesTheSelectionOntoIt) {
  struct Case {
    const char* name;
    model::EditMode mode;
    std::vector<C> after;
  };
  // The range 1000..3000 is 2000 long, so the copy covers 3000..5000 and takes id 100. In slip,
  // clip 2 (4000..5500) loses its first 1000 samples, and the 500 that remain come from a cut and
  // get id 101. In shuffle, clip 2 moves from 4000 to 6000 whole and keeps its id.
  const Case cases[] = {
      {"slip overwrites what follows", model::EditMode::Slip, {{1, 1000, 2000}, {100, 3000, 2000}, {101, 5000, 500}}},
      {"shuffle moves what began at 3000 or later first",
       model::EditMode::Shuffle,
       {{1, 1000, 2000}, {100, 3000, 2000}, {2, 6000, 1500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneTrack f({audio(1, 1000, 2000), audio(2, 4000, 1500)}, {1000, 3000});
    f.s.edit.edit_mode = c.mode;
    Engine e = duplicate_engine(f.s);
    EXPECT_EQ(run(e, "edit.duplicate"), (json{{"clips", 1}}));
    EXPECT_EQ(layout(e.session(), f.t), c.after);
    // The selection moves on by its own length, so a second Duplicate would copy the copy and
    // place it at 5000.
    EXPECT_EQ(e.session().edit.selection, (model::Range{3000, 5000}));
    EXPECT_EQ(e.session().edit.selected_tracks, std::vector<std::uint64_t>{f.t});
    EXPECT_EQ(e.undo_stack().back().label, "Duplicate");
    expect_undo_restores(e, f.s);
  }
}

TEST(Duplicate, AutomationFollowingEditsIsCopiedTheLengthLater) {
  for (const bool follows : {false, true}) {
    SCOPED_TRACE(follows);
    OneTrack f({audio(1, 1000, 2000)}, {1000, 3000});
    // The range 1000..3000 excludes its end. The points at 1000 and 2999 are copied to 3000 and
    // 4999, while the point at 3000 is not a source (there is none at 5000) but lies where the
    // first copy lands.
    testing::volume_lane(f.s, f.t).points = {{500, -3.0f}, {1000, -6.0f}, {2999, -1.0f}, {3000, -12.0f}};
    f.s.edit.automation_follows_edit = follows;
    Engine e = duplicate_engine(f.s);
    run(e, "edit.duplicate", {{"tracks", {f.t}}, {"start", 1000}, {"end", 3000}});
    const std::vector<std::int64_t> expected = follows ? std::vector<std::int64_t>{500, 1000, 2999, 3000, 4999}
                                                       : std::vector<std::int64_t>{500, 1000, 2999, 3000};
    const model::AutomationLane& lane = e.session().track_by_id(f.t)->automation[0];
    EXPECT_EQ(testing::point_times(lane), expected);
    if (follows) {
      EXPECT_EQ(lane.points[3].value, -6.0f);  // the point at 3000 took the one at 1000
    }
  }
}

TEST(Repeat, CountIsRoundedAndHeldWithin1To999) {
  struct Case {
    json count;  // null: absent
    std::int64_t repeats;
  };
  // Halves round away from zero, so 2.5 gives 3. Values below 1 are raised to 1 and 5000 is
  // lowered to 999. Text and booleans are not read as numbers: "4" gives the default of 1, not 4.
  const Case cases[] = {
      {nullptr, 1}, {0, 1}, {-3, 1}, {2.5, 3}, {-2.5, 1}, {1.4, 1}, {5000, 999}, {"4", 1}, {true, 1}, {7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count.dump());
    OneTrack f({audio(1, 100, 100)}, {100, 200});
    Engine e = duplicate_engine(f.s);
    json params = json::object();
    // A null in the table stands for a call without the key, so it must not be passed on as a
    // value.
    if (!c.count.is_null()) params["count"] = c.count;
    EXPECT_EQ(run(e, "edit.repeat", params), (json{{"repeats", c.repeats}}));
    const std::vector<model::Clip>& clips = active_playlist(e.session(), f.t)->clips;
    // The original stays and the copies come on top, so 7 repeats leave 8 clips. The test must
    // stop here on a mismatch, because the loop below indexes up to `repeats`.
    ASSERT_EQ(clips.size(), std::size_t(c.repeats + 1));
    for (std::int64_t u = 0; u <= c.repeats; ++u) {
      // The range is as long as the clip, so the copies follow each other without gaps. The pass
      // with u = 0 checks the original at 100.
      EXPECT_EQ(clips[u].start, 100 + u * 100);
      EXPECT_EQ(clips[u].length, 100);
    }
    EXPECT_EQ(e.session().edit.selection, (model::Range{100, 200}));  // the selection stays
  }
}

TEST(Repeat, ShufflePushesTheLaterClipsOnceForEveryCopy) {
  OneTrack f({audio(1, 0, 100), audio(2, 100, 50)}, {0, 100});
  f.s.edit.edit_mode = model::EditMode::Shuffle;
  Engine e = duplicate_engine(f.s);
  EXPECT_EQ(run(e, "edit.repeat", {{"count", 3}}), (json{{"repeats", 3}}));
  // Clip 2 moves by all three lengths, from 100 to 400, and the copies fill 100..400 in front of
  // it. It is never cut, so ids 100 to 102 go to the copies alone.
  EXPECT_EQ(layout(e.session(), f.t),
            (std::vector<C>{{1, 0, 100}, {100, 100, 100}, {101, 200, 100}, {102, 300, 100}, {2, 400, 50}}));
  expect_undo_restores(e, f.s);
}

// ---------------------------------------------------------------------------
// Repeat to fill

TEST(RepeatToFill, PassesOfTheClipboardLengthTheLastCutAtTheRangeEnd) {
  OneTrack f({audio(1, 0, 2000)}, {0, 1000});
  const std::uint64_t t2 = add_track(f.s, {}, model::TrackKind::Audio, "Keys");
  // The fixture set this before the second track was added. Setting it again makes the ids in the
  // layouts below start at 100 whatever `add_track` has used.
  f.s.next_id = 100;
  f.s.edit.selected_tracks = {f.t, t2};
  // The clip starts 50 into a clipboard 300 long, so passes begin at 0, 300, 600 and 900 and the
  // copies at 50, 350, 650 and 950. The last would end at 1200 and is cut at 1000, which leaves 50
  // samples.
  model::Clip piece = audio(7, 50, 250, 4000);
  // The fade of 200 and the sync point at 150 fit the full 250 samples but not the 50 of the last
  // copy, so both have to be adjusted there.
  piece.fade_in = {200, model::FadeShape::Linear, 0.0f};
  piece.sync_point = 150;
  Engine e = duplicate_engine(f.s);
  e.clipboard = board_of({piece}, 300);
  // The last copy is shortened, and this snapshot shows that the change was made to the copy and
  // not to the clipboard's entry.
  const Clipboard board = *e.clipboard;

  // Four ids go to each pass: in the first, 100 is the copy on the first track, 101 and 102 come
  // from cutting the long clip at 50 and 300, and 103 is the copy on the second track. The piece
  // with id 101 lies under the copy and is gone, so that number is absent below.
  EXPECT_EQ(run(e, "edit.paste_repeat_to_fill"), (json{{"repeats", 4}}));
  // The one entry serves both tracks, pass by pass (the copy takes its id
  // first, then each cut of what lies under it takes one).
  EXPECT_EQ(layout(e.session(), t2),
            (std::vector<C>{{103, 50, 250}, {107, 350, 250}, {111, 650, 250}, {115, 950, 50}}));
  // Each copy overwrites what lay under it.
  // clang-format off
  EXPECT_EQ(layout(e.session(), f.t),
            (std::vector<C>{{1, 0, 50}, {100, 50, 250}, {102, 300, 50}, {104, 350, 250}, {106, 600, 50},
                            {108, 650, 250}, {110, 900, 50}, {112, 950, 50}, {114, 1000, 1000}}));
  // clang-format on
  const model::Clip& last = active_playlist(e.session(), t2)->clips.back();
  EXPECT_EQ(last.fade_in.len, 50);  // fades within the shortened length
  EXPECT_EQ(last.sync_point, 0);    // the sync point lay beyond it
  // The cut is at the end of the copy, so its beginning still plays from the same place in the
  // source.
  EXPECT_EQ(std::get<model::content::Audio>(last.content).offset, 4000);
  EXPECT_EQ(active_playlist(e.session(), t2)->clips.front().sync_point, 150);
  EXPECT_EQ(*e.clipboard, board);
  EXPECT_EQ(e.session().edit.selection, (model::Range{0, 1000}));
  EXPECT_EQ(e.undo_stack().back().label, "Repeat to Fill Selection");
  expect_undo_restores(e, f.s);
}

TEST(RepeatToFill, TracksBeyondTheEntriesTakeThemInTurn) {
  OneTrack f({}, {0, 100});
  std::vector<std::uint64_t> tracks = {f.t};
  for (const char* name : {"B", "C"}) tracks.push_back(add_track(f.s, {}, model::TrackKind::Audio, name));
  f.s.next_id = 100;
  Engine e = duplicate_engine(f.s);
  Clipboard board;
  // Two entries for three tracks: the third track has index 2 and takes entry 2 % 2 = 0, so it
  // gets the clip at 0 with length 100. The ids 100 to 102 follow the order of the tracks.
  board.clips = {{audio(7, 0, 100)}, {audio(8, 10, 20)}};
  board.length = 100;
  e.clipboard = board;
  EXPECT_EQ(run(e, "edit.paste_repeat_to_fill", {{"tracks", tracks}}), (json{{"repeats", 1}}));
  EXPECT_EQ(layout(e.session(), tracks[0]), (std::vector<C>{{100, 0, 100}}));
  EXPECT_EQ(layout(e.session(), tracks[1]), (std::vector<C>{{101, 10, 20}}));
  EXPECT_EQ(layout(e.session(), tracks[2]), (std::vector<C>{{102, 0, 100}}));
}

TEST(RepeatToFill, AZeroLengthClipboardStepsOneSampleAndStopsAfter10000Passes) {
  {
    OneTrack f({});
    Engine e = duplicate_engine(f.s);
    // The clip is one sample long, so copies placed one sample apart do not overwrite each other.
    // The range 10..15 then takes five passes.
    e.clipboard = board_of({audio(7, 0, 1)}, 0);
    EXPECT_EQ(run(e, "edit.paste_repeat_to_fill", {{"tracks", {f.t}}, {"start", 10}, {"end", 15}}),
              (json{{"repeats", 5}}));
    EXPECT_EQ(layout(e.session(), f.t),
              (std::vector<C>{{100, 10, 1}, {101, 11, 1}, {102, 12, 1}, {103, 13, 1}, {104, 14, 1}}));
  }
  // An entry without clips still makes passes; the cap ends them.
  OneTrack f({});
  Engine e = duplicate_engine(f.s);
  // The range of 20000 samples would take 20000 steps of one sample. The entry is there but holds
  // no clip, so the test can reach the cap without placing anything and the session must stay
  // equal.
  e.clipboard = board_of({}, 0);
  EXPECT_EQ(run(e, "edit.paste_repeat_to_fill", {{"tracks", {f.t}}, {"start", 0}, {"end", 20000}}),
            (json{{"repeats", kMaxFillPasses}}));
  // The result above is compared with the constant itself, so the number has to be fixed
  // separately.
  EXPECT_EQ(kMaxFillPasses, 10000u);
  EXPECT_EQ(e.session(), f.s);
}

TEST(RepeatToFill, NothingToRepeatMakesNoPasses) {
  // Without clip entries (a new engine, or a clipboard holding only clip
  // gain) a call that names its tracks or range passes the availability
  // check; it places nothing rather than dividing by the entry count.
  struct Case {
    const char* name;
    json params;
    std::function<void(Engine&)> setup;
  };
  OneTrack f({audio(1, 0, 1000)}, {0, 1000});
  const std::uint64_t t = f.t;
  // clang-format off
  const Case cases[] = {
      {"a new engine, tracks given", {{"tracks", {t}}}, [](Engine&) {}},
      {"a new engine, range given", {{"start", 0}, {"end", 500}}, [](Engine&) {}},
      {"after copying clip gain", {{"tracks", {t}}, {"start", 0}, {"end", 500}},
       [t](Engine& e) { run(e, "edit.copy_clip_gain", {{"tracks", {t}}, {"start", 0}, {"end", 1000}}); }},
      {"an empty range", {{"tracks", {t}}, {"start", 300}, {"end", 300}},
       [](Engine& e) { e.clipboard = board_of({audio(7, 0, 50)}, 50); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e = duplicate_engine(f.s);
    // One setup runs a command of its own, so the session, clipboard and undo count are read only
    // after it.
    c.setup(e);
    const model::Session ready = e.session();
    const Clipboard board = *e.clipboard;
    const std::size_t steps = e.undo_stack().size();
    // An empty range is no error here, unlike for Duplicate and Repeat: the call succeeds with 0
    // repeats and leaves no undo step.
    EXPECT_EQ(run(e, "edit.paste_repeat_to_fill", c.params), (json{{"repeats", 0}}));
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
    EXPECT_EQ(*e.clipboard, board);
  }
}

// ---------------------------------------------------------------------------
// Shift

TEST(Shift, MovesByAFixedDistanceOverwritingInEveryMode) {
  struct Case {
    const char* name;
    json params;
    model::EditMode mode;
    std::uint64_t moved;
    std::vector<C> after;
  };
  // Clip 3 is time-locked. Naming it with the others shows that it is passed over and not counted,
  // hence 2 moved out of 3.
  const std::vector<std::uint64_t> all = {1, 2, 3};
  // clang-format off
  const Case cases[] = {
      {"one second earlier, stopping at 0", {{"by", {{"seconds", 1}}}, {"later", false}, {"clips", all}},
       model::EditMode::Slip, 2, {{1, 0, 500}, {3, 50000, 100}, {2, 52000, 1000}}},
      {"later by default, overwriting in shuffle", {{"by", 89800}, {"clips", {1}}}, model::EditMode::Shuffle, 1,
       {{3, 50000, 100}, {1, 99800, 500}, {100, 100300, 700}}},
      {"a later that is not a boolean counts as later", {{"by", 10}, {"later", "no"}, {"clips", {2}}},
       model::EditMode::Slip, 1, {{1, 10000, 500}, {3, 50000, 100}, {2, 100010, 1000}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One second is 48000 samples here, so clip 2 goes from 100000 to 52000, while clip 1 at 10000
    // would fall below zero and stops at 0. Shifted 89800 later, clip 1 covers 99800..100300 and
    // takes the first 300 samples of clip 2, whose last 700 get id 100.
    OneTrack f({audio(1, 10000, 500), testing::time_locked(audio(3, 50000, 100)), audio(2, 100000, 1000)});
    f.s.edit.edit_mode = c.mode;
    Engine e = duplicate_engine(f.s);
    EXPECT_EQ(run(e, "edit.shift", c.params), (json{{"moved", c.moved}}));
    // The layout is in order of start, not of id, so clip 3 comes before clip 2 here and before
    // clip 1 in the shuffle case.
    std::vector<C> got = layout(e.session(), f.t);
    EXPECT_EQ(got, c.after);
    expect_undo_restores(e, f.s);
  }
}

// ---------------------------------------------------------------------------
// Insert silence

TEST(InsertSilence, ShuffleOpensAGapOtherModesEmptyTheRange) {
  struct Case {
    const char* name;
    model::EditMode mode;
    bool follows;
    std::vector<C> after;
    std::vector<std::int64_t> points;
  };
  // clang-format off
  const Case cases[] = {
      {"shuffle splits and moves the right part later", model::EditMode::Shuffle, false,
       {{1, 0, 500}, {100, 700, 500}, {2, 2200, 100}}, {400, 600, 2000}},
      {"shuffle moves automation that follows", model::EditMode::Shuffle, true,
       {{1, 0, 500}, {100, 700, 500}, {2, 2200, 100}}, {400, 800, 2200}},
      {"slip empties the range", model::EditMode::Slip, false, {{1, 0, 500}, {101, 700, 300}, {2, 2000, 100}},
       {400, 600, 2000}},
      {"grid removes automation that follows", model::EditMode::Grid, true,
       {{1, 0, 500}, {101, 700, 300}, {2, 2000, 100}}, {400, 2000}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The range 500..700 lies inside clip 1. In shuffle one cut at 500 is enough, and the right
    // half, id 100, moves to 700. In the other modes cuts at 500 and 700 make ids 100 and 101; the
    // piece with id 100 is the one removed, and 700..1000 remains.
    OneTrack f({audio(1, 0, 1000), audio(2, 2000, 100)}, {500, 700});
    // One point before the range, one inside and one after. When automation follows edits, shuffle
    // moves the last two by 200 to 800 and 2200, and grid drops the one at 600. Otherwise all
    // three stay.
    testing::volume_lane(f.s, f.t).points = {{400, 0.0f}, {600, -6.0f}, {2000, -3.0f}};
    f.s.edit.edit_mode = c.mode;
    f.s.edit.automation_follows_edit = c.follows;
    Engine e = duplicate_engine(f.s);
    // The result is the length of the range in each mode, even where nothing moved.
    EXPECT_EQ(run(e, "edit.insert_silence"), (json{{"inserted", 200}}));
    EXPECT_EQ(layout(e.session(), f.t), c.after);
    EXPECT_EQ(testing::point_times(e.session().track_by_id(f.t)->automation[0]), c.points);
    EXPECT_EQ(e.session().edit.selection, (model::Range{500, 700}));
    expect_undo_restores(e, f.s);
  }
}

TEST(InsertSilence, AnEmptyRangeChangesNothing) {
  OneTrack f({audio(1, 0, 1000)}, {500, 500});
  f.s.edit.edit_mode = model::EditMode::Shuffle;
  Engine e = duplicate_engine(f.s);
  // The mode is shuffle, yet with a length of 0 clip 1 is not even split at 500: the session stays
  // equal and no undo step is left.
  EXPECT_EQ(run(e, "edit.insert_silence", {{"tracks", {f.t}}}), (json{{"inserted", 0}}));
  EXPECT_EQ(e.session(), f.s);
  EXPECT_TRUE(e.undo_stack().empty());
}

// ---------------------------------------------------------------------------
// Copy to a new playlist

TEST(CopyToNewPlaylist, AddsANumberedPlaylistHoldingTheRangeAndMakesItActive) {
  OneTrack f({audio(1, 0, 1000), audio(2, 1500, 1000)}, {500, 2000});
  const std::uint64_t other = add_track(f.s, {audio(3, 0, 100)}, model::TrackKind::Audio, "Keys");
  // With the playlist that `add_track` made this gives ten, so the new one is the eleventh. That
  // checks a number of two digits beside the padded "02" of the other track.
  for (int i = 0; i < 9; ++i) f.s.track_by_id_mut(other)->playlists.push_back({});
  f.s.next_id = 100;
  Engine e = duplicate_engine(f.s);
  EXPECT_EQ(run(e, "edit.copy_to_new_playlist", {{"tracks", {f.t, other}}}), (json{{"tracks", 2}}));

  const model::Track& t = *e.session().track_by_id(f.t);
  ASSERT_EQ(t.playlists.size(), 2u);
  EXPECT_EQ(t.active_playlist, 1u);
  EXPECT_EQ(t.playlists[1].name, "Gtr.02");
  // The parts keep their place on the timeline and are cut to 500..2000: clip 1 gives 500..1000
  // and clip 2 gives 1500..2000. Both are new clips with new ids.
  EXPECT_EQ(layout(t.playlists[1].clips), (std::vector<C>{{100, 500, 500}, {101, 1500, 500}}));
  // Cutting 500 samples from the front moves the source offset on by the same 500.
  EXPECT_EQ(std::get<model::content::Audio>(t.playlists[1].clips[0].content).offset, 500);
  EXPECT_EQ(t.playlists[0], f.s.track_by_id(f.t)->playlists[0]);

  const model::Track& k = *e.session().track_by_id(other);
  ASSERT_EQ(k.playlists.size(), 11u);
  EXPECT_EQ(k.active_playlist, 10u);
  EXPECT_EQ(k.playlists[10].name, "Keys.11");
  // The only clip of this track, at 0..100, lies outside the range. The track still gets its
  // playlist and counts in the result.
  EXPECT_TRUE(k.playlists[10].clips.empty());
  // Two clips were copied, so only ids 100 and 101 were used; the playlists took none.
  EXPECT_EQ(e.session().next_id, 102u);
  expect_undo_restores(e, f.s);
}

TEST(CopyToNewPlaylist, AnEmptyRangeGivesAnEmptyPlaylist) {
  OneTrack f({audio(1, 0, 1000)}, {500, 500});
  Engine e = duplicate_engine(f.s);
  // An empty range is accepted here, and unlike in Insert Silence it does change the session.
  EXPECT_EQ(run(e, "edit.copy_to_new_playlist", {{"tracks", {f.t}}}), (json{{"tracks", 1}}));
  const model::Track& t = *e.session().track_by_id(f.t);
  ASSERT_EQ(t.playlists.size(), 2u);
  EXPECT_EQ(t.active_playlist, 1u);
  EXPECT_TRUE(t.playlists[1].clips.empty());
}

// ---------------------------------------------------------------------------
// Mute

TEST(MuteClips, MutesUnlessAllAreMutedThenUnmutes) {
  model::Clip muted = audio(1, 0, 100);
  muted.muted = true;
  OneTrack f({muted, audio(2, 200, 100)});
  // One clip is muted and one is not, so the first call mutes both. Only when all are muted does
  // the next call unmute them.
  f.s.edit.selected_clips = {1, 2};
  Engine e = duplicate_engine(f.s);
  // The session is read anew at each call, since the commands in between change it.
  auto states = [&] {
    std::vector<bool> out;
    for (const model::Clip& c : active_playlist(e.session(), f.t)->clips) out.push_back(c.muted);
    return out;
  };
  EXPECT_EQ(run(e, "edit.mute_clips"), (json{{"clips", 2}, {"muted", true}}));
  EXPECT_EQ(states(), (std::vector<bool>{true, true}));
  EXPECT_EQ(run(e, "edit.mute_clips"), (json{{"clips", 2}, {"muted", false}}));
  EXPECT_EQ(states(), (std::vector<bool>{false, false}));
  EXPECT_EQ(e.undo_stack().size(), 2u);
  EXPECT_EQ(e.undo_stack().back().label, "Mute");
  // Ids that name no clip: unmuted, nothing written.
  EXPECT_EQ(run(e, "edit.mute_clips", {{"clips", {77, 78}}}), (json{{"clips", 2}, {"muted", false}}));
  EXPECT_EQ(e.undo_stack().size(), 2u);
}

TEST(MuteClips, TheFirstClipWithTheIdOnTheActivePlaylistsCounts) {
  OneTrack f({audio(1, 0, 100)});
  model::Track& track = *f.s.track_by_id_mut(f.t);
  model::Clip hidden = audio(2, 0, 100);
  hidden.muted = true;
  // Id 2 exists only on this playlist, so the command finds no clip for it, though the id still
  // counts in the result.
  track.playlists.push_back({"alt", {hidden}});  // not active: ignored
  model::Clip twin = audio(1, 500, 100);
  add_track(f.s, {twin}, model::TrackKind::Audio, "Keys");  // the same id on a later track
  Engine e = duplicate_engine(f.s);
  EXPECT_EQ(run(e, "edit.mute_clips", {{"clips", {1, 2}}}), (json{{"clips", 2}, {"muted", true}}));
  EXPECT_TRUE(active_playlist(e.session(), f.t)->clips[0].muted);
  EXPECT_TRUE(e.session().track_by_id(f.t)->playlists[1].clips[0].muted);  // untouched
  // Of the two active clips with id 1, only the one on the earlier track is changed.
  EXPECT_FALSE(e.session().tracks[1]->active()->clips[0].muted);
}

}  // namespace
}  // namespace dravelin::edit
