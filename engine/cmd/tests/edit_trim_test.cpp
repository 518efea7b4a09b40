// The trim commands run through the engine: every limit a trim stops at (the
// range, the insertion point, the neighbours, the audio file and the
// timeline's origin), their rows, undo steps and refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_trim.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::clip_at;
using testing::layout;
using testing::midi;
using testing::note;
using testing::notes_of;
using testing::kSourceFrames;

const std::vector<engine::CommandSpec>& trim_rows() {
  // Built once and returned by reference: the row test compares an iterator from one call with
  // `end()` from another, which is valid only while both calls give the same vector. It holds the
  // complete edit table, not just the trim rows.
  static const std::vector<engine::CommandSpec> r = cmd::edit_specs();
  return r;
}

Engine trim_engine(model::Session s) { return Engine::with_commands(std::move(s), trim_rows()); }

// Throws `std::bad_variant_access` for a clip without audio content, so check `holds_alternative`
// first, as `run_table` does.
std::int64_t offset_of(const model::Clip& c) { return std::get<model::content::Audio>(c.content).offset; }

// ---------------------------------------------------------------------------
// Rows

TEST(EditTrimRows, TextsChecksAndFlagsInTableOrder) {
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::string_view summary;
  };
  const Row expected[] = {
      {"edit.trim_to_selection", "To Selection", "Cmd+T", "{tracks?, start?, end?}"},
      {"edit.trim_start_to_insertion", "Start to Insertion", "Alt+Shift+7", "{tracks?, at?}"},
      {"edit.trim_end_to_insertion", "End to Insertion", "Alt+Shift+8", "{tracks?, at?}"},
      {"edit.trim_to_file_boundaries", "To File Boundaries", std::nullopt, "{clips?}"},
      {"edit.trim_to_fill_selection", "To Fill Selection", std::nullopt, "{}"},
  };
  const auto order = cmd::edit_order();
  // Position in `edit_order()` of the row checked before this one. The test looks at relative
  // order, so other rows may stand between two trim rows.
  std::size_t last = 0;
  for (const Row& r : expected) {
    SCOPED_TRACE(r.id);
    const auto it = std::ranges::find(trim_rows(), r.id, &engine::CommandSpec::id);
    ASSERT_NE(it, trim_rows().end());
    EXPECT_EQ(it->label, r.label);
    EXPECT_EQ(it->shortcut, r.shortcut);
    EXPECT_EQ(it->params, r.summary);
    EXPECT_EQ(it->menu, (std::vector<std::string_view>{"Edit", "Trim"}));
    EXPECT_TRUE(it->journaled);
    EXPECT_TRUE(it->undoable);
    EXPECT_FALSE(it->view);
    const std::size_t at = std::size_t(std::ranges::find(order, r.id) - order.begin());
    EXPECT_GE(at, last);
    last = at;
  }
}

TEST(EditTrimRows, AvailabilityWithoutASelection) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"edit.trim_to_selection", "make an edit selection first"},
      {"edit.trim_start_to_insertion", "nothing is selected"},
      {"edit.trim_end_to_insertion", "nothing is selected"},
      {"edit.trim_to_file_boundaries", "nothing is selected"},
      {"edit.trim_to_fill_selection", "make an edit selection first"},
  };
  for (const auto& [id, reason] : cases) {
    // With no selection and no parameters the command has nothing to work on. The text is `is not
    // available`, unlike the `bad parameters` one that wrong arguments get.
    Engine e = trim_engine(base_session());
    auto r = e.execute(id, json::object());
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().display(), fmt::format("`{}` is not available: {}", id, reason));
  }
}

// ---------------------------------------------------------------------------
// Before and after

struct EditTrimCase {
  std::string_view name;
  std::vector<model::Clip> clips;
  std::string_view id;
  json params;  // "tracks" added unless present
  std::uint64_t trimmed;
  std::vector<C> after;
  // MIDI clips have no entry, so this can be shorter than `after`. Moving a clip's start by n
  // samples moves its offset by n as well, and an end trim leaves the offset alone; that keeps the
  // audio at its place on the timeline.
  std::vector<std::int64_t> offsets;  // of the audio clips after, in order
};

void run_table(const std::vector<EditTrimCase>& cases) {
  for (const EditTrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    s.edit.selected_tracks = {t};
    Engine e = trim_engine(s);
    json params = c.params;
    // The file boundary and fill commands go by clips, so they get no `tracks`. The others get the
    // track just built unless the case names its own.
    if (c.id != "edit.trim_to_file_boundaries" && c.id != "edit.trim_to_fill_selection" && !params.contains("tracks"))
      params["tracks"] = {t};
    EXPECT_EQ(run(e, c.id, params), (json{{"trimmed", c.trimmed}}));
    EXPECT_EQ(layout(e.session(), t), c.after);
    std::vector<std::int64_t> offsets;
    for (const model::Clip& clip : active_playlist(e.session(), t)->clips)
      if (std::holds_alternative<model::content::Audio>(clip.content)) offsets.push_back(offset_of(clip));
    EXPECT_EQ(offsets, c.offsets);
    // One step under the command's label, which brings the session back;
    // none when nothing changed.
    if (e.session() == s) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
      continue;
    }
    // One step even when several clips were trimmed, as in the case where two clips cross 700.
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, std::ranges::find(trim_rows(), c.id, &engine::CommandSpec::id)->label);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s);
  }
}

TEST(EditTrim, ToSelectionAndToTheInsertionPoint) {
  // Worked numbers: a clip from 0 to 1000 with offset 100 becomes 200 to 800 with offset 100 + 200
  // = 300. A clip wholly outside the range is kept as it is, not removed, and an edit lock does
  // not prevent a trim. Cutting the start of a clip at 100 with offset 50 to 400 gives offset 50 +
  // 300 = 350. A position exactly on the clip's edge trims nothing, and neither does an empty
  // range.
  const json range = {{"start", 200}, {"end", 800}};
  // clang-format off
  run_table({
      {"both sides stick out", {audio(1, 0, 1000, 100)}, "edit.trim_to_selection", range, 1, {{1, 200, 600}}, {300}},
      {"inside and outside clips stay",
       {audio(1, 0, 300), audio(2, 400, 100), audio(3, 900, 100)},
       "edit.trim_to_selection",
       range,
       1,
       {{1, 200, 100}, {2, 400, 100}, {3, 900, 100}},
       {200, 0, 0}},
      {"empty range", {audio(1, 0, 1000)}, "edit.trim_to_selection", {{"start", 500}}, 0, {{1, 0, 1000}}, {0}},
      {"edit-locked clip is trimmed",
       {testing::edit_locked(audio(1, 100, 1000))},
       "edit.trim_to_selection",
       range,
       1,
       {{1, 200, 600}},
       {100}},
      {"start to a position inside", {audio(1, 100, 900, 50)}, "edit.trim_start_to_insertion", {{"at", 400}}, 1,
       {{1, 400, 600}}, {350}},
      {"start at a clip start", {audio(1, 400, 600)}, "edit.trim_start_to_insertion", {{"at", 400}}, 0,
       {{1, 400, 600}}, {0}},
      {"end to a position inside", {audio(1, 100, 900, 50), audio(2, 400, 1000)}, "edit.trim_end_to_insertion",
       {{"at", 700}}, 2, {{1, 100, 600}, {2, 400, 300}}, {50, 0}},
      {"end at a clip end", {audio(1, 100, 600)}, "edit.trim_end_to_insertion", {{"at", 700}}, 0, {{1, 100, 600}},
       {0}},
  });
  // clang-format on
}

TEST(EditTrim, InsertionPointDefaultsToTheSelectionStart) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  s.edit.selected_tracks = {t};
  // With no `at` given, the cut falls at 300, the start of this range. Had its end been used, the
  // clip would be 900 long.
  s.edit.selection = {300, 900};
  Engine e = trim_engine(s);
  EXPECT_EQ(run(e, "edit.trim_end_to_insertion"), (json{{"trimmed", 1}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 300}}));
}

TEST(EditTrim, MidiNotesKeepTheirTimelinePositions) {
  // 1 tick = 25 samples: a start trim by 250 samples moves the notes back by 10 ticks.
  model::Session s = base_session();
  // The cut at 250 is tick 10 of the clip. The note at tick 5 starts before it and is dropped; the
  // one at tick 20 becomes tick 10 of the shorter clip and so stays at 250 + 10 * 25 = 500 samples
  // on the timeline.
  const std::uint64_t t = add_track(s, {midi(1, 0, 2000, {note(5, 10), note(20, 10)})}, model::TrackKind::Midi);
  Engine e = trim_engine(s);
  EXPECT_EQ(run(e, "edit.trim_to_selection", {{"tracks", {t}}, {"start", 250}, {"end", 1500}}), (json{{"trimmed", 1}}));
  const model::Clip& c = clip_at(e.session(), t, 0);
  EXPECT_EQ((C{c.id, c.start, c.length}), (C{1, 250, 1250}));
  ASSERT_EQ(notes_of(c).size(), 1u);
  EXPECT_EQ(notes_of(c)[0].start, 10);
}

// The file's start on the timeline is the clip's start minus its offset: 5000 - 2000 = 3000. A
// neighbour ending at 4000 holds the start there with offset 1000, and one starting at 10000
// limits the length to 10000 - 3000 = 7000. Neighbours that already overlap the clip have their
// edges inside it, and it stays as it is. Clips that cannot be extended and unknown ids are passed
// over without an error.
TEST(EditTrim, ToFileBoundariesAndToFillTheSelection) {
  // Signed, because lengths are derived from it by subtraction. The fill cases stop at the
  // tightest limit: a file starting at 1500 - 200 = 1300 outweighs the neighbour's end at 1200 and
  // the range's start at 1000, and the next clip at 2800 makes the length 1500. Audio that begins
  // at 5000, past a range ending at 3000, keeps one sample rather than becoming empty.
  const std::int64_t whole = std::int64_t(kSourceFrames);
  // clang-format off
  run_table({
      {"no neighbours: the whole file", {audio(1, 5000, 100, 2000)}, "edit.trim_to_file_boundaries",
       {{"clips", {1}}}, 1, {{1, 3000, whole}}, {0}},
      {"left neighbour ends inside the audio before",
       {audio(2, 0, 4000, 0, 7), audio(1, 5000, 100, 2000)},
       "edit.trim_to_file_boundaries",
       {{"clips", {1}}},
       1,
       {{2, 0, 4000}, {1, 4000, whole - 1000}},
       {0, 1000}},
      {"right neighbour stops the end",
       {audio(1, 5000, 100, 2000), audio(2, 10000, 100)},
       "edit.trim_to_file_boundaries",
       {{"clip", 1}},
       1,
       {{1, 3000, 7000}, {2, 10000, 100}},
       {0, 0}},
      {"overlapping neighbours do not shrink the clip",
       {audio(2, 4000, 1500), audio(1, 5000, 1000, 2000), audio(3, 5500, 1000)},
       "edit.trim_to_file_boundaries",
       {{"clips", {1}}},
       0,
       {{2, 4000, 1500}, {1, 5000, 1000}, {3, 5500, 1000}},
       {0, 2000, 0}},
      {"MIDI, missing source and unknown id are skipped",
       {midi(1, 0, 100), audio(2, 500, 100, 50, 9)},
       "edit.trim_to_file_boundaries",
       {{"clips", {1, 2, 77}}},
       0,
       {{1, 0, 100}, {2, 500, 100}},
       {50}},
      {"fill: grows to the range", {audio(1, 1500, 500, 1000)}, "edit.trim_to_fill_selection",
       {{"start", 1000}, {"end", 3000}, {"clips", {1}}}, 1, {{1, 1000, 2000}}, {500}},
      {"fill: the file's start and the neighbour stop it",
       {audio(2, 0, 1200, 0, 7), audio(1, 1500, 500, 200), audio(3, 2800, 100, 0, 7)},
       "edit.trim_to_fill_selection",
       {{"start", 1000}, {"end", 3000}, {"clips", {1}}},
       1,
       {{2, 0, 1200}, {1, 1300, 1500}, {3, 2800, 100}},
       {0, 0, 0}},
      {"fill: audio starting after the range leaves one sample", {audio(1, 5000, 100)},
       "edit.trim_to_fill_selection", {{"start", 1000}, {"end", 3000}, {"clips", {1}}}, 1, {{1, 5000, 1}}, {0}},
      {"fill: the clip under the insertion point by default", {audio(1, 0, 500, 1000)},
       "edit.trim_to_fill_selection", {{"start", 0}, {"end", 800}}, 1, {{1, 0, 800}}, {1000}},
  });
  // clang-format on
}

// Audio whose file begins before the timeline's origin: the start stops at 0
// rather than going negative, with or without a range reaching below 0.
TEST(EditTrim, FileTrimsNeverStartBeforeZero) {
  // clang-format off
  run_table({
      {"file boundaries", {audio(1, 100, 200, 5000)}, "edit.trim_to_file_boundaries", {{"clips", {1}}}, 1,
       {{1, 0, std::int64_t(kSourceFrames) - 4900}}, {4900}},
      {"fill selection reaching below 0", {audio(1, 100, 200, 5000)}, "edit.trim_to_fill_selection",
       {{"start", -1000}, {"end", 500}, {"clips", {1}}}, 1, {{1, 0, 500}}, {4900}},
  });
  // clang-format on
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditTrim, RefusalsLeaveSessionUndoAndClipboardAlone) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  // An edit selection is present, so the cases fail on their parameters and not on availability.
  // No track is selected, so a case without `tracks` has none to fall back on.
  s.edit.selection = {100, 500};
  struct Refusal {
    std::string_view id;
    json params;
    // Command name printed in the message. The start and end trims both report as `edit.trim`,
    // which is not the id that was run.
    std::string_view under;
    std::string message;
  };
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  // One unknown track refuses the whole command although the valid `t` comes first in the list, so
  // clip 1 must stay untrimmed. An unknown clip id is treated differently: the file boundary
  // command skips it.
  const Refusal cases[] = {
      {"edit.trim_to_selection", {{"start", 0}, {"end", 10}}, "edit.trim_to_selection", no_tracks},
      {"edit.trim_to_selection",
       {{"tracks", {t}}, {"start", true}},
       "edit.trim_to_selection",
       "`start` must be samples, {seconds}, or a time string"},
      {"edit.trim_to_selection",
       {{"tracks", {t}}, {"start", 0}, {"end", "soon"}},
       "edit.trim_to_selection",
       "cannot parse position `soon`"},
      {"edit.trim_start_to_insertion", {{"at", 10}}, "edit.trim", no_tracks},
      {"edit.trim_end_to_insertion", {{"tracks", {t, 999}}}, "edit.trim", "unknown track 999"},
      {"edit.trim_end_to_insertion",
       {{"tracks", {t}}, {"at", json::array()}},
       "edit.trim",
       "`at` must be samples, {seconds}, or a time string"},
      {"edit.trim_to_fill_selection", {{"start", "x:y"}}, "edit.trim_to_fill_selection", "cannot parse position `x:y`"},
      {"edit.trim_to_fill_selection",
       {{"start", 0}, {"end", 10}, {"clips", 1}},
       "edit.trim_to_fill_selection",
       "`clips` must be an array of clip ids"},
      {"edit.trim_to_file_boundaries", {{"clip", "one"}}, "edit.trim_to_file_boundaries", "`clip` id required"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    Engine e = trim_engine(s);
    // Cuts clip 1 from 1000 to 900 samples. With one step on the stack beforehand, a size of 1
    // afterwards shows that the refusal neither added a step nor dropped one.
    run(e, "edit.trim_end_to_insertion", {{"tracks", {t}}, {"at", 900}});  // one step to keep
    e.clipboard = engine::Clipboard::create(e.session(), 0, 10);
    // Taken after the trim above, which has already changed the session, so `s` would no longer
    // match. The clipboard is copied by value as well, so that a change made in place would show.
    const model::Session before = e.session();
    const engine::Clipboard board = *e.clipboard;
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), fmt::format("bad parameters for `{}`: {}", c.under, c.message));
    EXPECT_EQ(e.session(), before);
    EXPECT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(*e.clipboard, board);
  }
}

}  // namespace
}  // namespace dravelin::edit
