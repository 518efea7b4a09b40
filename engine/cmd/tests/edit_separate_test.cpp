// Separate and heal run through the engine: cuts at the selection, on the
// grid (and its one-pass cutter against one cut per position), healing and
// what it must not join; the rows that answer "unsupported" for now; and the
// refusals, which leave session, undo stack and clipboard alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "cmd/edit_joins.hpp"
#include "cmd/edit_separate.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::layout;
using testing::midi;
using testing::note;

// Only the separate rows are loaded, so these engines know no other commands. The static keeps one
// table for all tests, which also lets the row test index into it.
const std::vector<engine::CommandSpec>& separate_rows() {
  static const std::vector<engine::CommandSpec> r = cmd::edit_separate_rows();
  return r;
}

// The session comes in by value, so the tests keep their own copy to compare with after an undo.
Engine separate_engine(model::Session s) { return Engine::with_commands(std::move(s), separate_rows()); }

model::GridValue samples_grid(std::int64_t n) { return model::GridValue{model::grid::Samples{n}}; }

// ---------------------------------------------------------------------------
// The rows

TEST(EditSeparateTable, Rows) {
  // `unavailable` is the text the row gives as its disabled reason. It differs between rows:
  // cutting at the selection and healing ask for anything selected, the others for an edit
  // selection.
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::vector<std::string_view> menu;
    std::string_view params;
    std::string_view unavailable;  // the check's reason on a session without a selection
  };
  // clang-format off
  const Row expected[] = {
      {"edit.separate", "At Selection", "Cmd+E", {"Edit", "Separate"}, "{tracks?, at?|start/end}",
       "nothing is selected"},
      {"edit.separate_on_grid", "On Grid", {}, {"Edit", "Separate"}, "{tracks?, start?, end?}",
       "make an edit selection first"},
      {"edit.separate_at_transients", "At Transients", {}, {"Edit", "Separate"}, "{sensitivity?: 0..1}",
       "make an edit selection first"},
      {"edit.heal", "Heal Separation", "Cmd+H", {"Edit"}, "{tracks?, start?, end?}", "nothing is selected"},
      {"edit.strip_silence", "Strip Silence", "Cmd+U", {"Edit"},
       "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}",
       "make an edit selection first"},
      {"edit.consolidate", "Consolidate", "Alt+Shift+3", {"Edit"}, "{tracks?, start?, end?}",
       "make an edit selection first"},
  };
  // clang-format on
  ASSERT_EQ(separate_rows().size(), std::size(expected));
  Engine e = separate_engine(base_session());
  // Rows are matched by index, so this checks their order as well as their contents. The size
  // assertion above keeps the index inside `expected`.
  for (std::size_t i = 0; i < separate_rows().size(); ++i) {
    const engine::CommandSpec& r = separate_rows()[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(r.id, expected[i].id);
    EXPECT_EQ(r.label, expected[i].label);
    EXPECT_EQ(r.shortcut, expected[i].shortcut);
    EXPECT_EQ(r.menu, expected[i].menu);
    EXPECT_EQ(r.params, expected[i].params);
    EXPECT_TRUE(r.journaled);
    EXPECT_TRUE(r.undoable);
    EXPECT_FALSE(r.view);
    // info() evaluates the row against this engine, whose session has no tracks and no selection,
    // so every row must report itself as disabled.
    EXPECT_EQ(r.info(e).disabled_reason, std::string(expected[i].unavailable));
  }
}

TEST(EditSeparateTable, TheRowsReachTheRegistry) {
  // Looks the ids up in the engine's registry instead of in `separate_rows()`, so a table that is
  // correct by itself but was not registered fails here. The last id is not among the six rows
  // tested above.
  for (const std::string_view id : {"edit.separate", "edit.separate_on_grid", "edit.separate_at_transients",
                                    "edit.heal", "edit.strip_silence", "edit.consolidate", "edit.copy_audio_as_midi"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(engine::find_command(id), nullptr);
  }
  const engine::CommandSpec* midi_row = engine::find_command("edit.copy_audio_as_midi");
  ASSERT_NE(midi_row, nullptr);
  EXPECT_EQ(midi_row->label, "Audio as MIDI");
  // Unlike the six rows above, this one makes no undo step.
  EXPECT_FALSE(midi_row->undoable);
}

// ---------------------------------------------------------------------------
// Separate

struct SeparateCase {
  // One cut command and its outcome. `cuts` counts the clips that were cut, not the positions: one
  // position inside a crossfade counts twice, and a position on a clip edge or in a gap counts
  // zero.
  std::string_view name;
  std::vector<model::Clip> clips;
  json params;
  std::uint64_t cuts;
  std::vector<C> after;
};

// The edges of a range are cut in order, start first: 200 splits clip 1 and makes clip 100, then
// 700 splits clip 100 and makes clip 101. Cutting the end first would swap the two ids. The left
// part keeps the old id in each case.
TEST(EditSeparate, CutsAtTheSelectionEdgesOrTheInsertionPoint) {
  // New ids start at 100 (set below).
  const SeparateCase cases[] = {
      {"a range inside one clip makes three parts, new ids in order",
       {audio(1, 0, 1000)},
       {{"start", 200}, {"end", 700}},
       2,
       {{1, 0, 200}, {100, 200, 500}, {101, 700, 300}}},
      {"an empty range cuts at the insertion point",
       {audio(1, 0, 1000)},
       {{"start", 400}, {"end", 400}},
       1,
       {{1, 0, 400}, {100, 400, 600}}},
      {"`at` on a clip start cuts nothing",
       {audio(1, 0, 500), audio(2, 500, 500)},
       {{"at", 500}},
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"`at` wins over the range",
       {audio(1, 0, 1000)},
       {{"at", 300}, {"start", 100}, {"end", 900}},
       1,
       {{1, 0, 300}, {100, 300, 700}}},
      {"edges in gaps and on boundaries cut nothing",
       {audio(1, 100, 100), audio(2, 300, 100)},
       {{"start", 200}, {"end", 300}},
       0,
       {{1, 100, 100}, {2, 300, 100}}},
      {"a crossfade is cut in both clips, the first taking the higher id",
       {audio(1, 0, 600), audio(2, 400, 600, 400)},
       {{"at", 500}},
       2,
       {{1, 0, 500}, {2, 400, 100}, {100, 500, 500}, {101, 500, 100}}},
  };
  for (const SeparateCase& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    // Set after the track is added, as adding it may take ids too. The copy on the next line
    // includes this counter, so the undo check also requires the counter to go back to 100.
    s.next_id = 100;
    const model::Session before = s;
    Engine e = separate_engine(s);
    // The parameters are copied and completed here because the track id is known only after
    // add_track(). The braces make a one-element array, the form that `tracks` requires.
    json params = c.params;
    params["tracks"] = {t};
    EXPECT_EQ(run(e, "edit.separate", params), json({{"separated", c.cuts}}));
    EXPECT_EQ(layout(e.session(), t), c.after);
    // One undo step, none when nothing was cut.
    if (e.session() == before) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
      continue;
    }
    // However many cuts a command made, they form a single undo step, so one undo has to bring
    // back the whole session. The size is asserted first because the next line reads element 0.
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack()[0].label, "At Selection");
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), before);
  }
}

TEST(EditSeparate, EveryListedTrackAndTheSelectionAsDefault) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 1000)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {midi(2, 0, 1000, {note(0, 10), note(20, 10)})}, model::TrackKind::Midi, "B");
  s.next_id = 100;
  // The command below gets no parameters, so both the tracks and the range have to come from the
  // session's own selection.
  s.edit.selected_tracks = {a, b};
  s.edit.selection = {250, 750};
  Engine e = separate_engine(s);
  // Two edges on two tracks give four cuts. The ids show that one track is finished before the
  // next begins: A takes 100 and 101, B takes 102 and 103.
  EXPECT_EQ(run(e, "edit.separate"), json({{"separated", 4}}));
  EXPECT_EQ(layout(e.session(), a), (std::vector<C>{{1, 0, 250}, {100, 250, 500}, {101, 750, 250}}));
  EXPECT_EQ(layout(e.session(), b), (std::vector<C>{{2, 0, 250}, {102, 250, 500}, {103, 750, 250}}));
  // The parts keep playing the material where it was.
  const model::Clip& right = testing::clip_at(e.session(), a, 2);
  // Each part must read its source from where it was cut: the last part starts 750 samples into a
  // clip that began at offset 0, so its offset is 750. Without that shift it would replay the
  // beginning of the file.
  EXPECT_EQ(std::get<model::content::Audio>(right.content).offset, 750);
}

// ---------------------------------------------------------------------------
// Separate on grid

TEST(EditSeparateOnGrid, CutsAtEveryGridLineOfTheRange) {
  // The range is half open. With a line every 100 samples, 0..1000 holds ten lines, but the one at
  // 0 is the start of the clip and cuts nothing, which leaves nine. In the gap case only 100 and
  // 500 fall inside a clip; 200, 300 and 400 fall between them.
  const SeparateCase cases[] = {
      {"lines inside the clip", {audio(1, 0, 1000)}, {{"start", 0}, {"end", 1000}}, 9, {}},
      {"only the lines in [start, end)",
       {audio(1, 0, 1000)},
       {{"start", 250}, {"end", 500}},
       2,
       {{1, 0, 300}, {100, 300, 100}, {101, 400, 600}}},
      {"an empty range gives no lines", {audio(1, 0, 1000)}, {{"start", 500}, {"end", 500}}, 0, {{1, 0, 1000}}},
      {"lines in a gap cut nothing",
       {audio(1, 0, 150), audio(2, 450, 100)},
       {{"start", 0}, {"end", 600}},
       2,
       {{1, 0, 100}, {100, 100, 50}, {2, 450, 50}, {101, 500, 50}}},
  };
  for (const SeparateCase& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    s.next_id = 100;
    // The command takes no grid spacing as a parameter; it uses the session's grid.
    s.edit.grid = samples_grid(100);
    const model::Session before = s;
    Engine e = separate_engine(s);
    json params = c.params;
    params["tracks"] = {t};
    EXPECT_EQ(run(e, "edit.separate_on_grid", params), json({{"separated", c.cuts}}));
    // An empty `after` means that the layout is not compared, only the number of cuts. The case
    // that leaves it empty is the first one, with nine cuts.
    if (!c.after.empty()) {
      EXPECT_EQ(layout(e.session(), t), c.after);
    }
    if (e.session() == before) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
      continue;
    }
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack()[0].label, "On Grid");
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), before);
  }
}

// At most the first 10 000 lines from the range start are cut, per track.
TEST(EditSeparateOnGrid, StopsAfterTenThousandLines) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 50'000)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(2, 0, 50'000)}, model::TrackKind::Audio, "B");
  s.next_id = 100;
  // A grid of one sample puts 39 999 lines in the range 1..40 000, well over the limit.
  s.edit.grid = samples_grid(1);
  Engine e = separate_engine(s);
  EXPECT_EQ(run(e, "edit.separate_on_grid", {{"tracks", {a, b}}, {"start", 1}, {"end", 40'000}}),
            json({{"separated", 20'000}}));
  // Each track gets the full 10 000 cuts, at 1 to 10 000, which makes 10 001 pieces. If the limit
  // were shared, the second track would be left in one piece and the total would be 10 000.
  for (const std::uint64_t t : {a, b}) {
    const std::vector<C> got = layout(e.session(), t);
    ASSERT_EQ(got.size(), 10'001u);
    EXPECT_EQ(got.front(), (C{t == a ? 1u : 2u, 0, 1}));
    EXPECT_EQ(got[9'999].start, 9'999);
    EXPECT_EQ(got.back().start, 10'000);  // the last line cut
    // What lies beyond the last cut stays one piece, from 10 000 to the clip's end at 50 000.
    EXPECT_EQ(got.back().length, 40'000);
  }
  // Each cut uses exactly one id: 100 + 20 000 = 20 100.
  EXPECT_EQ(e.session().next_id, 20'100u);
}

// The one-pass cutter gives what one `split_at` per position gives: the same
// pieces (fades, envelopes, offsets, MIDI), ids and order, crossfades and
// clips that start on a line included.
TEST(SplitAtEach, MatchesOneCutPerPosition) {
  // Built so that the cuts meet the awkward places: 100 falls inside the fade-in of 150, 999
  // inside the fade-out of 120, 450 and 999 hit envelope points exactly, and the sync point at 620
  // lies between the cuts at 450 and 700.
  model::Clip enveloped = audio(1, 0, 1000);
  enveloped.gain_env = {{0, -6.0f}, {450, 0.0f}, {999, -12.0f}};
  enveloped.fade_in = model::Fade{150, model::FadeShape::Linear, 0.0f};
  enveloped.fade_out = model::Fade{120, model::FadeShape::SCurve, 0.0f};
  enveloped.sync_point = 620;
  struct Case {
    std::string_view name;
    std::vector<model::Clip> clips;
    std::vector<std::int64_t> positions;
  };
  // In the crossfade case 500 and 1100 are also the starts of clips 4 and 5, and 1200 is the end
  // of clip 3. In the last case the positions are not sorted, so the ids must follow the order
  // given: the cut at 500 gets its id before the one at 300.
  const Case cases[] = {
      {"one clip with envelope, fades and sync point", {enveloped}, {100, 200, 300, 450, 700, 999}},
      {"crossfades and a clip starting on a line",
       {audio(2, 0, 600), audio(3, 300, 900, 300), audio(4, 500, 100), audio(5, 1100, 400, 50)},
       {100, 400, 500, 550, 1100, 1200, 1300}},
      {"equal starts", {audio(6, 0, 500), audio(7, 0, 300)}, {100, 200, 300, 400}},
      {"MIDI", {midi(8, 0, 4000, {note(0, 10), note(40, 10), note(90, 200)})}, {1000, 2000, 2500}},
      {"no line inside", {audio(9, 100, 100)}, {0, 100, 200, 300}},
      {"positions out of order", {audio(10, 0, 1000)}, {500, 300, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    s.next_id = 100;
    // Copied once the id counter is set, so both ways of cutting hand out ids from the same start
    // and the pieces can be compared with their ids.
    model::Session one_by_one = s;
    std::uint64_t expected = 0;
    // The reference result: each call sees the pieces left by the calls before it, and the counts
    // add up to what the one-pass cutter must return.
    for (const std::int64_t p : c.positions) expected += *split_at(one_by_one, t, p);
    auto got = split_at_each(s, t, c.positions);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
    EXPECT_EQ(layout(s, t), layout(one_by_one, t));
    // Equal pieces are not enough: an id taken but not used would make clips created later differ
    // between the two ways.
    EXPECT_EQ(s.next_id, one_by_one.next_id);
    const auto& got_clips = active_playlist(s, t)->clips;
    const auto& want_clips = active_playlist(one_by_one, t)->clips;
    ASSERT_EQ(got_clips.size(), want_clips.size());
    // Comparing clip by clip names the index of the first difference, which the comparison of the
    // whole sessions after it would not. The size assertion keeps the index valid for both lists.
    for (std::size_t i = 0; i < got_clips.size(); ++i) EXPECT_EQ(got_clips[i], want_clips[i]) << i;
    EXPECT_EQ(s, one_by_one);
  }
}

TEST(SplitAtEach, RunningOutOfIdsChangesNothing) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  // Three cuts need three new ids, and this close to the top of the range there are not that many
  // left.
  s.next_id = std::numeric_limits<std::uint64_t>::max() - 1;
  const model::Session before = s;
  const std::int64_t positions[] = {100, 200, 300};
  // The cutter must fail as a whole: the cuts for which ids were still available may not stay in
  // the session, nor may the counter have moved.
  EXPECT_FALSE(split_at_each(s, t, positions).has_value());
  EXPECT_EQ(s, before);
  // An unknown track is not an error: the call succeeds with zero cuts, even with the ids nearly
  // used up.
  EXPECT_EQ(*split_at_each(s, 999, positions), 0u);
}

// ---------------------------------------------------------------------------
// Heal

TEST(EditHeal, JoinsWhatASeparationCut) {
  // Nearly every property that a cut has to divide or copy gets a value other than the default, so
  // a join that loses one of them fails the final comparison. The file offset of 500 makes a wrong
  // offset visible too.
  model::Clip original = audio(1, 0, 1000, 500);
  original.fade_in = model::Fade{100, model::FadeShape::Linear, 0.0f};
  original.fade_out = model::Fade{200, model::FadeShape::EqualPower, 0.0f};
  original.gain_env = {{0, -3.0f}, {300, 0.0f}, {800, -9.0f}};
  original.gain_db = -2.0f;
  original.stretch = 1.5;
  original.muted = true;
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {original});
  s.next_id = 100;
  s.edit.selected_tracks = {t};
  // An empty range is an insertion point. Separate cuts there, and heal, run with the same
  // selection, looks for a joint at that place.
  s.edit.selection = {400, 400};
  Engine e = separate_engine(s);
  EXPECT_EQ(run(e, "edit.separate"), json({{"separated", 1}}));
  EXPECT_EQ(run(e, "edit.heal"), json({{"healed", 1}}));
  ASSERT_EQ(e.session().tracks[0]->active()->clips.size(), 1u);
  EXPECT_EQ(testing::clip_at(e.session(), t, 0), original);  // the left part's id, everything restored
  // Cutting and healing are two steps, although the clip ends up as it began. The heal step is the
  // later one, at index 1.
  ASSERT_EQ(e.undo_stack().size(), 2u);
  EXPECT_EQ(e.undo_stack()[1].label, "Heal Separation");
}

// The counterpart of SeparateCase for joins. `joins` counts the joints that were closed, so three
// pieces that become one count as two.
struct HealCase {
  std::string_view name;
  std::vector<model::Clip> clips;
  json params;
  std::uint64_t joins;
  std::vector<C> after;
};

// Changes a copy of a clip and returns it, so that the table below can state in place the single
// property in which a piece differs.
model::Clip with(model::Clip c, const std::function<void(model::Clip&)>& change) {
  change(c);
  return c;
}

TEST(EditHeal, JoinsOnlyPiecesThatPlayOnAsOne) {
  // The pieces of one clip cut at 500 (its envelope a ramp over 0..1000).
  model::Clip whole = audio(1, 0, 1000);
  whole.gain_env = {{0, 0.0f}, {1000, -10.0f}};
  // The cut is made with the same function that the commands are built on top of in spirit: real
  // halves, not hand-written ones, so the envelopes are what a cut leaves behind. The right half
  // gets id 2.
  auto [left, right] = *split_clip(whole, 500, 2, model::TempoMap{}, 48000);
  // An insertion point exactly on the joint at 500. Heal looks only a little way around such a
  // point: with the point at 502 the same joint is already out of reach.
  const json around = {{"start", 500}, {"end", 500}};
  // clang-format off
  const HealCase cases[] = {
      {"pieces of one cut", {left, right}, around, 1, {{1, 0, 1000}}},
      {"a chain over a range",
       {audio(1, 0, 300, 0), audio(2, 300, 300, 300), audio(3, 600, 300, 600)},
       {{"start", 0}, {"end", 1000}},
       2,
       {{1, 0, 900}}},
      {"outside the window around the insertion point",
       {audio(1, 0, 500), audio(2, 500, 500, 500)},
       {{"start", 502}, {"end", 502}},
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"gains differ",
       {audio(1, 0, 500), with(audio(2, 500, 500, 500), [](model::Clip& c) { c.gain_db = -1.0f; })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"MIDI", {midi(1, 0, 500), midi(2, 500, 500)}, around, 0, {{1, 0, 500}, {2, 500, 500}}},
      {"a gap", {audio(1, 0, 400), audio(2, 500, 500, 500)}, {{"start", 0}, {"end", 1000}}, 0,
       {{1, 0, 400}, {2, 500, 500}}},
      {"a jump in the file", {audio(1, 0, 500), audio(2, 500, 500, 600)}, around, 0, {{1, 0, 500}, {2, 500, 500}}},
      {"another source", {audio(1, 0, 500), audio(2, 500, 500, 500, 7)}, around, 0, {{1, 0, 500}, {2, 500, 500}}},
      // Joining would unmute, re-time or drop the envelope of the right part.
      {"the right part is muted",
       {audio(1, 0, 500), with(audio(2, 500, 500, 500), [](model::Clip& c) { c.muted = true; })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"stretches differ",
       {audio(1, 0, 500), with(audio(2, 500, 500, 500), [](model::Clip& c) { c.stretch = 2.0; })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"the right part's envelope was edited",
       {left, with(right, [](model::Clip& c) { c.gain_env[1].db = 6.0f; })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"a point added to the right part",
       {left, with(right, [](model::Clip& c) { c.gain_env.insert(c.gain_env.begin() + 1, {200, 3.0f}); })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"only the right part has an envelope",
       {audio(1, 0, 500), with(audio(2, 500, 500, 500), [](model::Clip& c) { c.gain_env = {{0, -6.0f}}; })},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"only the left part has an envelope, flat at 0 dB over the right part",
       {with(audio(1, 0, 500), [](model::Clip& c) { c.gain_env = {{0, -6.0f}, {400, 0.0f}}; }),
        audio(2, 500, 500, 500)},
       around,
       1,
       {{1, 0, 1000}}},
      {"the left part's envelope changed over the right part's span",
       {with(left, [](model::Clip& c) { c.gain_env.back().db = 0.0f; }), right},
       around,
       0,
       {{1, 0, 500}, {2, 500, 500}}},
  };
  // clang-format on
  for (const HealCase& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    const model::Session before = s;
    Engine e = separate_engine(s);
    json params = c.params;
    params["tracks"] = {t};
    // A refusal to join is not an error: the command succeeds and reports 0, and the pieces stay
    // as they were. In the chain case both joints close, and 0..900 ends up under id 1, that of
    // the leftmost piece.
    EXPECT_EQ(run(e, "edit.heal", params), json({{"healed", c.joins}}));
    EXPECT_EQ(layout(e.session(), t), c.after);
    if (e.session() == before) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
      continue;
    }
    // Reached only when something was joined; undo must then bring back the right part with its
    // own id and properties.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), before);
  }
}

// The joined clip keeps the left part's envelope, which is what both parts
// played: the gain is the same at every sample.
TEST(EditHeal, TheJoinedClipPlaysWhatThePartsPlayed) {
  model::Clip whole = audio(1, 0, 1000);
  // The point at 250 and the slope running across the cut at 600 make the gain differ from place
  // to place, so an envelope shifted by the length of a part would show.
  whole.gain_env = {{0, 0.0f}, {250, 4.0f}, {1000, -10.0f}};
  auto [left, right] = *split_clip(whole, 600, 2, model::TempoMap{}, 48000);
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {left, right});
  // Calls the function behind the command directly, with a range that reaches one sample to either
  // side of the joint.
  EXPECT_EQ(heal(s, t, 599, 601), 1u);
  const model::Clip& joined = testing::clip_at(s, t, 0);
  // Steps of 37 go from 0 to 999, the last sample, and pass the cut between 592 and 629, so both
  // parts are sampled.
  for (std::int64_t o = 0; o < 1000; o += 37) {
    const model::Clip& part = o < 600 ? left : right;
    // Gain is asked for by offset from the start of a clip, so the right part needs the cut
    // position taken off: offset 629 of the joined clip is offset 29 of the right part.
    const std::int64_t po = o < 600 ? o : o - 600;
    EXPECT_NEAR(joined.gain_at(o, {}, {}), part.gain_at(po, {}, {}), 1e-5) << o;
  }
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditSeparateRefusals, LeaveSessionUndoAndClipboardAlone) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  s.edit.selection = {100, 200};  // a range, but no selected tracks or clips
  struct Case {
    std::string_view id;
    json params;
    std::string message;
  };
  // Shared by three cases that pass a position but no tracks. The parameter gets them past the
  // availability check; the tracks then default to the selected ones, of which there are none.
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  // clang-format off
  const std::vector<Case> cases = {
      {"edit.separate", json::object(), "`edit.separate` is not available: nothing is selected"},
      {"edit.separate_on_grid", json::object(), "`edit.separate_on_grid` is not available: make an edit selection first"},
      {"edit.heal", json::object(), "`edit.heal` is not available: nothing is selected"},
      {"edit.separate", {{"at", 100}}, fmt::format("bad parameters for `edit.separate`: {}", no_tracks)},
      {"edit.separate_on_grid", {{"start", 0}}, fmt::format("bad parameters for `edit.separate_on_grid`: {}", no_tracks)},
      {"edit.heal", {{"end", 10}}, fmt::format("bad parameters for `edit.heal`: {}", no_tracks)},
      {"edit.separate", {{"tracks", {999}}}, "bad parameters for `edit.separate`: unknown track 999"},
      {"edit.heal", {{"tracks", "T"}}, "bad parameters for `edit.heal`: `tracks` must be an array of track ids or names"},
      {"edit.separate", {{"tracks", {t}}, {"at", true}},
       "bad parameters for `edit.separate`: `at` must be samples, {seconds}, or a time string"},
      {"edit.separate", {{"tracks", {t}}, {"start", "soon"}}, "bad parameters for `edit.separate`: cannot parse position `soon`"},
      {"edit.separate_on_grid", {{"tracks", {t}}, {"end", "later"}},
       "bad parameters for `edit.separate_on_grid`: cannot parse position `later`"},
      {"edit.heal", {{"tracks", {t}}, {"start", json::array()}},
       "bad parameters for `edit.heal`: `start` must be samples, {seconds}, or a time string"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = separate_engine(s);
    // Gives the undo stack a known size of one, so the check at the end notices a refusal that
    // adds a step as well as one that drops it.
    run(e, "edit.separate", {{"tracks", {t}}, {"at", 500}});  // one undo step to keep
    engine::Clipboard board;
    board.length = 42;
    e.clipboard = board;
    // Taken after the cut at 500, so the comparison is with the session as the refused command
    // found it.
    const model::Session before = e.session();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), before);
    EXPECT_EQ(e.undo_stack().size(), 1u);
    // Checked apart from the undo stack: a command that did its work and then rolled it back
    // through undo would leave a step to redo.
    EXPECT_TRUE(e.redo_stack().empty());
    EXPECT_EQ(*e.clipboard, board);
  }
}

}  // namespace
}  // namespace dravelin::edit
