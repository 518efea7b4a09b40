// Clearing clips and audio files from the session.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/clip_clear.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::C;
using edit::testing::run;
using engine::Engine;
using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

// The length of 100000 frames exceeds that of the clips cut from it here. The name matters because
// the refusal messages quote it.
model::Source source(std::uint64_t id, std::string name) {
  model::Source s;
  s.id = id;
  s.name = std::move(name);
  s.frames = 100000;
  s.channels = 1;
  s.sample_rate = 48000;
  return s;
}

// Sources: 1 "take" (clips 1 and 2), 2 "drums" (clip 3, and clip 4 on
// track A's inactive playlist), 3 "kick" (the sample of instrument track
// I's sampler), 4 "loop" (the sample of a sampler in an insert slot of A;
// `two_samplers` makes it I's sample too), 5 "spare" (unused). Every source
// has loaded audio. Clip 6 is a MIDI clip.
struct Bin {
  model::Session session;
  std::uint64_t a = 0, b = 0, i = 0;
  Bin() {
    // The first pair is spelled out to fix the element type; the others can then be plain braces.
    for (auto [id, name] : {std::pair{1, "take"}, {2, "drums"}, {3, "kick"}, {4, "loop"}, {5, "spare"}}) {
      session.sources.push_back(source(id, name));
      model::AudioBuffer buf;
      buf.channels = {std::vector<float>(8, 0.25f)};
      buf.sample_rate = 48000;
      session.source_audio[id] = model::share_audio(buf);
    }
    // Lies above the ids written by hand, so ids handed out from here cannot collide with them.
    session.next_id = 50;
    // The last argument of `audio` is the source id, which ties clip 1 to source 1 and clip 3 to
    // source 2.
    a = add_track(session, {audio(1, 0, 1000, 0, 1), audio(3, 2000, 1000, 0, 2)}, model::TrackKind::Audio, "A");
    session.track_by_id_mut(a)->playlists.push_back(model::Playlist{"alt", {audio(4, 0, 500, 0, 2)}});
    b = add_track(session, {audio(2, 0, 1000, 0, 1), edit::testing::midi(6, 2000, 100)}, model::TrackKind::Audio, "B");
    i = add_track(session, {}, model::TrackKind::Instrument, "I");
    session.track_by_id_mut(i)->instrument = model::Insert{.plugin = "sampler", .sample = 3};
    session.track_by_id_mut(a)->mixer.inserts[2] = model::Insert{.plugin = "sampler", .sample = 4};
    // An insert without a sample, which clearing a sampler's file must leave alone.
    session.track_by_id_mut(b)->mixer.inserts[0] = model::Insert{.plugin = "compressor"};
    // This is what `clip.clear` works on when it gets no lists. Clip 1 also plays source 1 but is
    // left out on purpose.
    session.edit.selected_clips = {6, 2};
    session.edit.selected_sources = {5, 1};
  }
  // Source 4 then has two users, and source 3 has none.
  void two_samplers() { session.track_by_id_mut(i)->instrument->sample = 4; }
};

Ids source_ids(const model::Session& s) {
  Ids out;
  for (const model::Source& src : s.sources) out.push_back(src.id);
  return out;
}

Ids audio_ids(const model::Session& s) {
  Ids out;
  for (const auto& [id, audio] : s.source_audio) out.push_back(id);
  return out;
}

// In the first case the selection names clips 6 and 2, and `with_clips` adds clip 1 because it
// plays source 1, which makes 3 clips and 2 sources. Ids listed twice count once: `{2, 1, 2}`
// clears 2 clips. Where a list is passed, the selection is not used to fill in the other one, so
// clearing clip 3 removes no source.
TEST(ClipClear, RemovesClipsAndFiles) {
  struct Case {
    json params;
    json result;
    std::vector<C> a, a_alt, b;
    Ids sources;  // left, with their audio
    Ids selected_clips, selected_sources;
  };
  const std::vector<C> a_all = {{1, 0, 1000}, {3, 2000, 1000}}, alt_all = {{4, 0, 500}},
                       b_all = {{2, 0, 1000}, {6, 2000, 100}};
  // clang-format off
  const Case cases[] = {
      // The Clip List selection: clips 6 and 2, sources 5 and 1; clip 1 uses
      // source 1 but is not selected, so `with_clips` is needed.
      {{{"with_clips", true}}, {{"clips", 3}, {"sources", 2}}, {{3, 2000, 1000}}, alt_all, {}, {2, 3, 4},
       {}, {}},
      {{{"clips", {3}}}, {{"clips", 1}, {"sources", 0}}, {{1, 0, 1000}}, alt_all, b_all, {1, 2, 3, 4, 5},
       {6, 2}, {5, 1}},
      {{{"sources", {5}}}, {{"clips", 0}, {"sources", 1}}, a_all, alt_all, b_all, {1, 2, 3, 4}, {6, 2}, {1}},
      // Both users of source 1 are listed: no `with_clips` needed.
      {{{"clips", {2, 1, 2}}, {"sources", {1}}}, {{"clips", 2}, {"sources", 1}}, {{3, 2000, 1000}}, alt_all,
       {{6, 2000, 100}}, {2, 3, 4, 5}, {6}, {5}},
      // The clip on the inactive playlist goes with its file.
      {{{"sources", {2}}, {"with_clips", true}}, {{"clips", 2}, {"sources", 1}}, {{1, 0, 1000}}, {}, b_all,
       {1, 3, 4, 5}, {6, 2}, {5, 1}},
      // A sampler's sample: with `with_clips` the file goes and the sampler
      // keeps no sample (checked below).
      {{{"sources", {3, 4}}, {"with_clips", true}}, {{"clips", 0}, {"sources", 2}}, a_all, alt_all, b_all,
       {1, 2, 5}, {6, 2}, {5, 1}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Bin bin;
    Engine e(bin.session);
    EXPECT_EQ(run(e, "clip.clear", c.params), c.result) << c.params;
    const model::Session& s = e.session();
    const model::Track& a = *s.track_by_id(bin.a);
    EXPECT_EQ(edit::testing::layout(a.playlists[0].clips), c.a) << c.params;
    EXPECT_EQ(edit::testing::layout(a.playlists[1].clips), c.a_alt) << c.params;
    EXPECT_EQ(edit::testing::layout(s, bin.b), c.b) << c.params;
    EXPECT_EQ(source_ids(s), c.sources) << c.params;
    // The loaded audio must leave together with its source, so both lists of ids have to match.
    EXPECT_EQ(audio_ids(s), c.sources) << c.params;
    // Cleared ids drop out of the selection, and the remaining ones keep their order.
    EXPECT_EQ(s.edit.selected_clips, c.selected_clips) << c.params;
    EXPECT_EQ(s.edit.selected_sources, c.selected_sources) << c.params;
    // The table clears sources 3 and 4 together or not at all, so this one flag serves both
    // samplers.
    const bool kept = std::ranges::find(c.sources, 3) != c.sources.end();
    using Sample = std::optional<std::uint64_t>;
    EXPECT_EQ(s.track_by_id(bin.i)->instrument->sample, kept ? Sample(3) : std::nullopt) << c.params;
    EXPECT_EQ(a.mixer.inserts[2]->sample, kept ? Sample(4) : std::nullopt) << c.params;
    EXPECT_EQ(e.undo_stack().back().label, "Clear Clips");
    ASSERT_TRUE(e.undo());
    // One undo must bring back everything the command touched, including the samplers' samples and
    // the selection.
    EXPECT_EQ(e.session(), bin.session);
  }
}

// The cases also fix the order of the checks: `clips` is checked before `sources`, so a bad
// `clips` list is reported even when `sources` is bad too. Among several unknown ids the lowest is
// named, 42 out of 99 and 42. An explicit empty list does not fall back to the selection. Usage
// counts leave out clips that are cleared in the same call: source 1 has two users, but with clip
// 2 listed the message says 1.
TEST(ClipClear, Refusals) {
  Bin bin;
  constexpr std::string_view kPrefix = "bad parameters for `clip.clear`: ";
  const auto msg = [&](std::string_view text) { return std::string(kPrefix) + std::string(text); };
  // clang-format off
  const std::vector<testing::Refusal> cases = {
      {"clip.clear", {{"clips", 3}}, msg("`clips` must be an array of ids")},
      {"clip.clear", {{"clips", {3, -1}}, {"sources", "x"}}, msg("`clips` must be an array of ids")},
      {"clip.clear", {{"clips", {3.5}}}, msg("`clips` must be an array of ids")},
      {"clip.clear", {{"clips", {3}}, {"sources", json::array({json::array({1})})}}, msg("`sources` must be an array of ids")},
      {"clip.clear", {{"clips", {99, 3, 42}}, {"sources", {77}}}, msg("no clip with id 42")},
      {"clip.clear", {{"sources", {77, 5, 70}}}, msg("no audio file with id 70")},
      {"clip.clear", {{"clips", json::array()}}, msg("nothing to clear: pass `clips` or `sources`, or select them in "
                                                     "the Clip List")},
      {"clip.clear", {{"sources", {5, 1}}}, msg("`take` is used by 2 clips on the timeline; pass `with_clips: true` "
                                                "to remove them too")},
      {"clip.clear", {{"sources", {1}}, {"clips", {2}}},
       msg("`take` is used by 1 clip on the timeline; pass `with_clips: true` to remove them too")},
      // The inactive playlist counts; the text "true" is not `true`.
      {"clip.clear", {{"sources", {2}}, {"clips", {3}}, {"with_clips", "true"}},
       msg("`drums` is used by 1 clip on the timeline; pass `with_clips: true` to remove them too")},
      {"clip.clear", {{"sources", {3}}}, msg("`kick` is the sample of 1 sampler; pass `with_clips: true` to remove "
                                             "it anyway")},
  };
  // clang-format on
  testing::expect_refusals(bin.session, cases);

  // A selection naming a clip that no longer exists.
  Bin gone;
  // Clip 6 exists and 8 does not. An outdated selection is refused just like a wrong id passed by
  // the caller, and clip 6 is not cleared on its own.
  gone.session.edit.selected_clips = {6, 8};
  const testing::Refusal stale[] = {{"clip.clear", json::object(), msg("no clip with id 8")}};
  testing::expect_refusals(gone.session, stale);
}

TEST(ClipClear, ASamplerKeepsItsSampleFile) {
  // An instrument and an insert slot play source 4.
  Bin bin;
  bin.two_samplers();
  const testing::Refusal cases[] = {
      {"clip.clear",
       {{"sources", {4}}},
       "bad parameters for `clip.clear`: `loop` is the sample of 2 samplers; pass `with_clips: true` to remove it "
       "anyway"},
  };
  testing::expect_refusals(bin.session, cases);
  Engine e(bin.session);
  // With `with_clips` both samplers lose their sample but stay in place. They are not clips, so
  // the count of clips is 0.
  EXPECT_EQ(run(e, "clip.clear", {{"sources", {4}}, {"with_clips", true}}), (json{{"clips", 0}, {"sources", 1}}));
  EXPECT_EQ(e.session().track_by_id(bin.i)->instrument->sample, std::nullopt);
  EXPECT_EQ(e.session().track_by_id(bin.a)->mixer.inserts[2]->sample, std::nullopt);
  EXPECT_EQ(e.session().track_by_id(bin.b)->mixer.inserts[0], bin.session.track_by_id(bin.b)->mixer.inserts[0]);
}

// Without parameters and with nothing selected the command is refused as unavailable, not for bad
// parameters. Passing `sources` works even though the selection is still empty.
TEST(ClipClear, AvailabilityIsTheClipListSelection) {
  Bin bin;
  bin.session.edit.selected_clips.clear();
  bin.session.edit.selected_sources.clear();
  Engine e(bin.session);
  auto r = e.execute("clip.clear", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`clip.clear` is not available: select clips or files in the Clip List");
  EXPECT_EQ(run(e, "clip.clear", {{"sources", {5}}}), (json{{"clips", 0}, {"sources", 1}}));
}

}  // namespace
}  // namespace dravelin::cmd
