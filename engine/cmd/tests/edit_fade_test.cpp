// The fade commands run through the engine: crossfades and single fades from
// the range, the exact clip form, removing fades (and the overlaps they
// leave), fades to the insertion point, their rows, undo steps and refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_fade.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using model::FadeShape;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::kSourceFrames;

const std::vector<engine::CommandSpec>& fade_rows() {
  // The whole edit table is used rather than the fade rows alone, since the tests look up labels
  // in it and run against the same rows.
  static const std::vector<engine::CommandSpec> r = cmd::edit_specs();
  return r;
}

Engine fade_engine(model::Session s) { return Engine::with_commands(std::move(s), fade_rows()); }

std::string_view label_of(std::string_view id) {
  // The id must be one of the table's: the search result is used without a comparison with the
  // end.
  return std::ranges::find(fade_rows(), id, &engine::CommandSpec::id)->label;
}

// A clip as the tables write it: placement, source offset, fade lengths.
struct F {
  std::uint64_t id = 0;
  // A table entry may stop early, and the fields left out are 0. Shape and curvature are not part
  // of this form, so tests that care about them compare the whole fade.
  std::int64_t start = 0, length = 0, offset = 0, in = 0, out = 0;
  bool operator==(const F&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of `F`.
void PrintTo(const F& f, std::ostream* os) {
  *os << "#" << f.id << " " << f.start << "+" << f.length << " @" << f.offset << " in " << f.in << " out " << f.out;
}

std::vector<F> faded(const model::Session& s, std::uint64_t track) {
  std::vector<F> out;
  for (const model::Clip& c : active_playlist(s, track)->clips) {
    // Only audio content has a source offset; a clip of another kind is written with 0.
    const auto* a = std::get_if<model::content::Audio>(&c.content);
    out.push_back(F{c.id, c.start, c.length, a ? a->offset : 0, c.fade_in.len, c.fade_out.len});
  }
  return out;
}

model::Clip with_fades(model::Clip c, std::int64_t in, std::int64_t out, FadeShape shape = FadeShape::Linear) {
  // Linear with a curvature of 0.25 differs from what the command writes by default, equal power
  // with 0, so a fade that was left alone can be told from one that was written again.
  c.fade_in = model::Fade{in, shape, 0.25f};
  c.fade_out = model::Fade{out, shape, 0.25f};
  return c;
}

// ---------------------------------------------------------------------------
// Rows

TEST(EditFadeRows, TextsChecksAndFlags) {
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::string_view summary, unavailable;
  };
  const Row expected[] = {
      {"edit.fades_create", "Create...", "Cmd+F",
       "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?} or {clip: id, side: "
       "in|out, length: samples, shape?, curvature?: -1..1}",
       "make an edit selection first"},
      {"edit.fades_delete", "Delete", std::nullopt, "{tracks?, start?, end?}", "nothing is selected"},
      {"edit.fade_to_start", "Fade to Start", "Cmd+Ctrl+D", "{}", "nothing is selected"},
      {"edit.fade_to_end", "Fade to End", "Cmd+Ctrl+G", "{}", "nothing is selected"},
  };
  const auto order = cmd::edit_order();
  std::size_t last = 0;
  for (const Row& r : expected) {
    SCOPED_TRACE(r.id);
    const auto it = std::ranges::find(fade_rows(), r.id, &engine::CommandSpec::id);
    // The checks below read through the iterator, so the test must stop when the row is not found.
    ASSERT_NE(it, fade_rows().end());
    EXPECT_EQ(it->label, r.label);
    EXPECT_EQ(it->shortcut, r.shortcut);
    EXPECT_EQ(it->params, r.summary);
    EXPECT_EQ(it->menu, (std::vector<std::string_view>{"Edit", "Fades"}));
    EXPECT_TRUE(it->journaled);
    EXPECT_TRUE(it->undoable);
    EXPECT_FALSE(it->view);
    // The position in the edit order may not go down from one row to the next, so the four rows
    // keep the order of the table above.
    const std::size_t at = std::size_t(std::ranges::find(order, r.id) - order.begin());
    EXPECT_GE(at, last);
    last = at;
    // Nothing is selected and no parameter is passed, so the availability check refuses before the
    // parameters are looked at.
    Engine e = fade_engine(base_session());
    auto refused = e.execute(r.id, json::object());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), fmt::format("`{}` is not available: {}", r.id, r.unavailable));
  }
}

// ---------------------------------------------------------------------------
// Before and after

struct Case {
  std::string_view name;
  std::vector<model::Clip> clips;
  std::string_view id;
  json params;  // "tracks" is added for the range forms
  // What the command returns. It is compared apart from the clips because it is a count: a
  // crossfade is 1 although two clips get a fade.
  json result;
  std::vector<F> after;
};

void run_table(const std::vector<Case>& cases, std::int64_t insertion = 0) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.clips);
    s.edit.selected_tracks = {t};
    // An empty selection serves as the insertion point. The fades to start and end read it, while
    // the range cases pass at least their own start.
    s.edit.selection = {insertion, insertion};
    Engine e = fade_engine(s);
    json params = c.params;
    // The clip form refuses a track list, and the fades to start and end work here on the selected
    // tracks, so the key is added for the other calls alone.
    if (!params.contains("clip") && c.id != "edit.fade_to_start" && c.id != "edit.fade_to_end") params["tracks"] = {t};
    EXPECT_EQ(run(e, c.id, params), c.result);
    EXPECT_EQ(faded(e.session(), t), c.after);
    // Cases that expect 0 fades or deletions end here: an unchanged session must not leave an undo
    // step.
    if (e.session() == s) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing changed: no step
      continue;
    }
    // One command makes one step, however many fades it wrote, and a single undo must bring back
    // the whole session, including clip lengths and offsets that a crossfade changed.
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, label_of(c.id));
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s);
  }
}

TEST(EditFade, CrossfadesAndSingleFadesFromTheRange) {
  // The boundary is at 1000, in the middle of this range. The left clip is extended by 200 to
  // 1200; the right one starts 200 earlier at 800, so its offset goes from 5000 to 4800. Both
  // fades are then 400 long. A clip that cannot be extended keeps its edge and fades only over its
  // own 200 samples of the range.
  const json around_boundary = {{"start", 800}, {"end", 1200}};
  const json one = {{"fades", 1}};
  // A clip of 1000 samples from this offset ends exactly at the last frame of the source, so
  // nothing is left to extend it with.
  const std::int64_t end_of_file = std::int64_t(kSourceFrames) - 1000;
  // In the gap case the range 800..1700 covers the end at 1000 and the start at 1500, so each clip
  // gets its own fade of 200 and the count is 2. In the last case clip 1 lies wholly inside
  // 0..1400 and gets none, while clip 2 fades in from its start at 1000 to 1400.
  run_table({
      {"material on both sides: the fades cover the range",
       {audio(1, 0, 1000), audio(2, 1000, 1000, 5000)},
       "edit.fades_create",
       around_boundary,
       one,
       {{1, 0, 1200, 0, 0, 400}, {2, 800, 1200, 4800, 400, 0}}},
      {"right clip at the start of its file stays put",
       {audio(1, 0, 1000), audio(2, 1000, 1000, 0)},
       "edit.fades_create",
       around_boundary,
       one,
       {{1, 0, 1200, 0, 0, 400}, {2, 1000, 1000, 0, 200, 0}}},
      {"left clip at the end of its file is not extended",
       {audio(1, 0, 1000, end_of_file), audio(2, 1000, 1000, 5000)},
       "edit.fades_create",
       around_boundary,
       one,
       {{1, 0, 1000, end_of_file, 0, 200}, {2, 800, 1200, 4800, 400, 0}}},
      {"a gap: a fade-out and a fade-in",
       {audio(1, 0, 1000), audio(2, 1500, 1000)},
       "edit.fades_create",
       {{"start", 800}, {"end", 1700}},
       {{"fades", 2}},
       {{1, 0, 1000, 0, 0, 200}, {2, 1500, 1000, 0, 200, 0}}},
      {"a clip inside the range and one covering it get none",
       {audio(1, 100, 200), audio(2, 1000, 1000), audio(3, 2500, 100)},
       "edit.fades_create",
       {{"start", 0}, {"end", 1400}},
       one,
       {{1, 100, 200, 0, 0, 0}, {2, 1000, 1000, 0, 400, 0}, {3, 2500, 100, 0, 0, 0}}},
  });
}

TEST(EditFade, ShapeTextsAndCurvature) {
  // The texts differ in case and contain underscores, spaces and hyphens, even in the middle of a
  // word: all of these are ignored when a shape is looked up.
  const std::pair<std::string_view, FadeShape> shapes[] = {
      {"linear", FadeShape::Linear},           {"Equal_Power", FadeShape::EqualPower},   {"S Curve", FadeShape::SCurve},
      {"EXPONENTIAL", FadeShape::Exponential}, {"log-arithmic", FadeShape::Logarithmic},
  };
  for (const auto& [text, shape] : shapes) {
    SCOPED_TRACE(text);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 1000, 1000, 5000)});
    Engine e = fade_engine(s);
    run(e, "edit.fades_create", {{"tracks", {t}}, {"start", 800}, {"end", 1200}, {"shape", text}});
    const auto& clips = active_playlist(e.session(), t)->clips;
    // A fade made from a range has a curvature of 0; only the clip form accepts another value, as
    // the call below does.
    EXPECT_EQ(clips[0].fade_out, (model::Fade{400, shape, 0.0f}));
    EXPECT_EQ(clips[1].fade_in, (model::Fade{400, shape, 0.0f}));
    run(e, "edit.fades_create", {{"clip", 1}, {"side", "in"}, {"length", 50}, {"shape", text}, {"curvature", -0.5}});
    EXPECT_EQ(active_playlist(e.session(), t)->clips[0].fade_in, (model::Fade{50, shape, -0.5f}));
  }
}

TEST(EditFade, ClipFormSetsOneFadeExactly) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {with_fades(audio(1, 0, 1000), 30, 40)});
  Engine e = fade_engine(s);  // nothing selected: the clip key lets the command run
  // The 5000 samples asked for are reduced to the clip's 1000 rather than refused. Without a shape
  // the fade becomes equal power.
  EXPECT_EQ(run(e, "edit.fades_create", {{"clip", 1}, {"side", "in"}, {"length", 5000}}), (json{{"fades", 1}}));
  const model::Clip& c = active_playlist(e.session(), t)->clips[0];
  EXPECT_EQ(c.fade_in, (model::Fade{1000, FadeShape::EqualPower, 0.0f}));  // at most the clip
  EXPECT_EQ(c.fade_out, (model::Fade{40, FadeShape::Linear, 0.25f}));      // the other side untouched
  // A curvature of 1 is still allowed, and may be written as an integer. The fade-out of 300 is
  // set in full although the fade-in already covers the whole clip: the clip form does not weigh
  // one side against the other.
  EXPECT_EQ(run(e, "edit.fades_create", {{"clip", 1}, {"side", "out"}, {"length", 300}, {"curvature", 1}}),
            (json{{"fades", 1}}));
  EXPECT_EQ(active_playlist(e.session(), t)->clips[0].fade_out, (model::Fade{300, FadeShape::EqualPower, 1.0f}));
  // The clip form makes one undo step per call, under the same label as the range form.
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Create...", "Create..."}));
}

// The overlap 800..1200 is cut at its middle, 1000. Clip 1 shrinks to 1000 samples; clip 2 starts
// 200 later, so its offset goes from 4800 to 5000. One clip of the pair in the range is enough for
// the cut, but only clips in the range lose their fades: with 1500..1600 clip 1 keeps its fade-out
// of 400. The result counts the clips in the range, not the fades, so clip 3 with two fades counts
// as 1.
TEST(EditFade, DeleteResetsFadesAndCutsTheOverlapsItTouches) {
  // Clips 1 and 2 crossfade over 800..1200; clip 3 has fades of its own.
  const std::vector<model::Clip> clips = {
      with_fades(audio(1, 0, 1200), 0, 400),
      with_fades(audio(2, 800, 1200, 4800), 400, 0),
      with_fades(audio(3, 5000, 1000), 100, 100),
  };
  // clang-format off
  run_table({
      // The crossfade lies outside the range: its overlap and its fades stay.
      {"crossfade outside the range",
       clips,
       "edit.fades_delete",
       {{"start", 4000}, {"end", 6000}},
       {{"deleted", 1}},
       {{1, 0, 1200, 0, 0, 400}, {2, 800, 1200, 4800, 400, 0}, {3, 5000, 1000, 0, 0, 0}}},
      {"range over the right clip of the crossfade: cut at the middle",
       clips,
       "edit.fades_delete",
       {{"start", 1500}, {"end", 1600}},
       {{"deleted", 1}},
       {{1, 0, 1000, 0, 0, 400}, {2, 1000, 1000, 5000, 0, 0}, {3, 5000, 1000, 0, 100, 100}}},
      {"range over the whole crossfade",
       clips,
       "edit.fades_delete",
       {{"start", 0}, {"end", 3000}},
       {{"deleted", 2}},
       {{1, 0, 1000, 0, 0, 0}, {2, 1000, 1000, 5000, 0, 0}, {3, 5000, 1000, 0, 100, 100}}},
      {"an empty range takes the clip under the position",
       clips,
       "edit.fades_delete",
       {{"start", 5500}},
       {{"deleted", 1}},
       {{1, 0, 1200, 0, 0, 400}, {2, 800, 1200, 4800, 400, 0}, {3, 5000, 1000, 0, 0, 0}}},
      {"nothing in the range", clips, "edit.fades_delete", {{"start", 3000}, {"end", 4000}}, {{"deleted", 0}},
       {{1, 0, 1200, 0, 0, 400}, {2, 800, 1200, 4800, 400, 0}, {3, 5000, 1000, 0, 100, 100}}},
  });
  // clang-format on
}

TEST(EditFade, FadesToTheInsertionPoint) {
  // At 1500, in the middle of clip 1 (1000..2000), both commands give a fade of 500: 1500 - 1000
  // from the start and 2000 - 1500 to the end. At 1000 the distance from the start is 0, so no
  // fade is written.
  const std::vector<model::Clip> clips = {audio(1, 1000, 1000), audio(2, 3000, 1000)};
  // clang-format off
  run_table({{"from the start", clips, "edit.fade_to_start", json::object(), {{"fades", 1}},
              {{1, 1000, 1000, 0, 500, 0}, {2, 3000, 1000, 0, 0, 0}}},
             {"to the end", clips, "edit.fade_to_end", json::object(), {{"fades", 1}},
              {{1, 1000, 1000, 0, 0, 500}, {2, 3000, 1000, 0, 0, 0}}}},
            1500);
  // clang-format on
  run_table({{"at a clip start: no fade",
              clips,
              "edit.fade_to_start",
              json::object(),
              {{"fades", 0}},
              {{1, 1000, 1000, 0, 0, 0}, {2, 3000, 1000, 0, 0, 0}}}},
            1000);
  // Clip 1 ends at 2000 and clip 2 starts at 3000, so no clip lies under 2500. That is a result of
  // 0, not a refusal.
  run_table({{"between clips: no fade",
              clips,
              "edit.fade_to_end",
              json::object(),
              {{"fades", 0}},
              {{1, 1000, 1000, 0, 0, 0}, {2, 3000, 1000, 0, 0, 0}}}},
            2500);
}

TEST(EditFade, InsertionFadesSkipTracksWithoutAClipThere) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 1000, 1000)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(2, 5000, 1000)}, model::TrackKind::Audio, "B");
  const std::uint64_t c = add_track(s, {audio(3, 1200, 1000)}, model::TrackKind::Audio, "C");
  // The middle track has no clip at 1500. It is passed over without stopping the command, so the
  // track after it still gets its fade, and the result is 2.
  s.edit.selected_tracks = {a, b, c};
  s.edit.selection = {1500, 1500};
  Engine e = fade_engine(s);
  EXPECT_EQ(run(e, "edit.fade_to_end"), (json{{"fades", 2}}));
  EXPECT_EQ(faded(e.session(), a), (std::vector<F>{{1, 1000, 1000, 0, 0, 500}}));
  EXPECT_EQ(faded(e.session(), b), (std::vector<F>{{2, 5000, 1000, 0, 0, 0}}));
  // Clip 3 covers 1200..2200, so its fade runs the 700 samples from 1500 to the end. Each track's
  // length comes from its own clip.
  EXPECT_EQ(faded(e.session(), c), (std::vector<F>{{3, 1200, 1000, 0, 0, 700}}));
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditFade, RefusalsLeaveSessionUndoAndClipboardAlone) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 3000, 1000)});
  // A clip without length (only a damaged document has one).
  s.track_by_id_mut(t)->playlists[0].clips.push_back(audio(3, 6000, 0));
  // Only the range and a clip are selected, no track, so calls that name no track reach the "no
  // tracks" refusal.
  s.edit.selection = {100, 500};
  s.edit.selected_clips = {1};  // the table is available without a key that skips its check
  // A request in clip form that is valid as it stands. The cases change or add one key each, so
  // the refusal can be traced to that key.
  const json clip = {{"clip", 1}, {"side", "in"}, {"length", 10}};
  // The base is taken by value, so a changed copy is returned and the shared request stays valid
  // for the next case.
  auto with = [&](json base, std::string_view key, json value) {
    base[key] = std::move(value);
    return base;
  };
  struct Refusal {
    std::string_view id;
    json params;
    // The command name in the message. It is not always the id that was run: both fades to the
    // insertion point refuse as `edit.fade_to`.
    std::string_view under;
    std::string message;
  };
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  const std::string bad_curvature = "curvature must be a finite number from -1 to 1";
  const std::string bad_length = "length must be a positive sample count";
  const std::string bad_side = "side must be in or out";
  const std::string with_range = "clip fades cannot also specify tracks or an edit range";
  // The range 200..600 lies inside clip 1 and 1500..2500 in the gap between the clips, so neither
  // covers an edge. In the clip form 10.0 is refused as a length although it is whole, and "In" as
  // a side although shape names ignore case. A range key is refused for being there, even with 0
  // or an empty list.
  const Refusal cases[] = {
      {"edit.fades_create", {{"tracks", {t}}, {"shape", "round"}}, "edit.fades_create", "unknown fade shape"},
      {"edit.fades_create", with(clip, "shape", "round"), "edit.fades_create", "unknown fade shape"},
      {"edit.fades_create",
       {{"tracks", {t}}, {"start", 800}, {"end", 1200}, {"curvature", 0.5}},
       "edit.fades_create",
       "curvature requires a clip and side"},
      {"edit.fades_create", {{"start", 0}, {"end", 10}}, "edit.fades_create", no_tracks},
      {"edit.fades_create",
       {{"tracks", {t}}, {"start", false}},
       "edit.fades_create",
       "`start` must be samples, {seconds}, or a time string"},
      {"edit.fades_create",
       {{"tracks", {t}}, {"start", 200}, {"end", 600}},
       "edit.fades_create",
       "the selection must cover a clip start, end or the boundary between two clips"},
      {"edit.fades_create",
       {{"tracks", {t}}, {"start", 1500}, {"end", 2500}},
       "edit.fades_create",
       "the selection must cover a clip start, end or the boundary between two clips"},
      {"edit.fades_create", with(clip, "curvature", 1.5), "edit.fades_create", bad_curvature},
      {"edit.fades_create", with(clip, "curvature", "soft"), "edit.fades_create", bad_curvature},
      {"edit.fades_create", with(clip, "curvature", true), "edit.fades_create", bad_curvature},
      {"edit.fades_create", with(clip, "start", 0), "edit.fades_create", with_range},
      {"edit.fades_create", with(clip, "tracks", json::array()), "edit.fades_create", with_range},
      {"edit.fades_create", with(clip, "clip", -1), "edit.fades_create", "clip must be an id"},
      {"edit.fades_create", with(clip, "clip", "one"), "edit.fades_create", "clip must be an id"},
      {"edit.fades_create", {{"side", "in"}, {"length", 10}}, "edit.fades_create", "clip must be an id"},
      {"edit.fades_create", with(clip, "side", "In"), "edit.fades_create", bad_side},
      {"edit.fades_create", {{"clip", 1}, {"length", 10}}, "edit.fades_create", bad_side},
      {"edit.fades_create", with(clip, "length", 0), "edit.fades_create", bad_length},
      {"edit.fades_create", with(clip, "length", 10.0), "edit.fades_create", bad_length},
      {"edit.fades_create", {{"clip", 1}, {"side", "out"}}, "edit.fades_create", bad_length},
      {"edit.fades_create", with(clip, "clip", 999), "edit.fades_create", "clip not found"},
      {"edit.fades_create", with(clip, "clip", 3), "edit.fades_create", "clip has no length"},
      {"edit.fades_create", with(clip, "shape", 2), "edit.fades_create", "shape must be a fade shape name"},
      {"edit.fades_delete", {{"tracks", json::array()}}, "edit.fades_delete", no_tracks},
      {"edit.fades_delete",
       {{"tracks", {t}}, {"end", "later"}, {"start", 0}},
       "edit.fades_delete",
       "cannot parse position `later`"},
      {"edit.fade_to_start", {{"tracks", json::array()}}, "edit.fade_to", no_tracks},
      {"edit.fade_to_end", {{"track", "nobody"}}, "edit.fade_to", "no track named `nobody`"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    Engine e = fade_engine(s);
    // With one step on the stack, the count of 1 below would show a refusal that cleared the stack
    // as well as one that added a step.
    run(e, "edit.fades_create", {{"clip", 2}, {"side", "out"}, {"length", 5}});  // one step to keep
    e.clipboard = engine::Clipboard::create(e.session(), 0, 10);
    // Taken after the step and the copy above, so the comparison covers only what the refused call
    // does.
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
