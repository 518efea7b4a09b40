// Shared engine routines, the JSON names of edit-state values and the target
// collectors of the edit and clip commands.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "engine/targets.hpp"
#include "engine/value_names.hpp"
#include "test_session.hpp"

namespace dravelin::engine {
namespace {

using nlohmann::json;
using testing::add_track;
using testing::audio_clip;
using Ids = std::vector<std::uint64_t>;

// Reduces clips to their ids, keeping order and repeats, so that a test can compare both in one
// expectation.
Ids ids_of(const std::vector<model::Clip>& clips) {
  Ids out;
  for (const auto& c : clips) out.push_back(c.id);
  return out;
}

TEST(Routines, TransportJson) {
  Engine e;
  e.position = 4800;
  e.recording = true;
  EXPECT_EQ(transport_json(e), (json{{"playing", false}, {"position", 4800}, {"recording", true}}));
  // A json object keeps its keys in ascending order, so the text comes out the same whatever order
  // the fields were filled in.
  EXPECT_EQ(transport_json(e).dump(), R"({"playing":false,"position":4800,"recording":true})");
}

// Two separate orders exist, and a name may be in one but not the other: "timecode2" has rank 3
// and no sort key. The lookup minds letter case, so "Markers" is unknown.
TEST(Routines, RulerOrders) {
  EXPECT_EQ(ruler_rank("markers"), 10u);
  EXPECT_EQ(ruler_sort_key("markers"), 7u);
  EXPECT_EQ(ruler_rank("timecode2"), 3u);
  EXPECT_EQ(ruler_sort_key("timecode2"), std::nullopt);
  EXPECT_EQ(ruler_rank("Markers"), std::nullopt);

  using Names = std::vector<std::string>;
  const struct {
    Names start;
    const char* shown;
    // Picks the order. Names without a place in it go last by rank but first by sort key, so
    // adding "X" to markers and bars_beats puts it at the end in one case and at the front in the
    // other.
    bool by_rank;
    // Showing a ruler sorts the whole list and drops repeats, also of a name already shown or
    // unknown: Y, Y, markers plus min_secs by rank gives min_secs, markers, Y. Unknown names keep
    // their order among themselves, as Y and Z do.
    Names result;
  } cases[] = {
      {{"markers", "bars_beats"}, "X", true, {"bars_beats", "markers", "X"}},
      {{"markers", "bars_beats"}, "X", false, {"X", "bars_beats", "markers"}},
      {{"key", "markers"}, "chords", true, {"key", "chords", "markers"}},
      {{"key", "markers"}, "chords", false, {"markers", "key", "chords"}},
      {{"markers2", "tempo", "tempo"}, "tempo", true, {"tempo", "markers2"}},
      {{"Y", "markers", "Z"}, "min_secs", false, {"Y", "Z", "min_secs", "markers"}},
      {{"Y", "Y", "markers"}, "min_secs", true, {"min_secs", "markers", "Y"}},
  };
  for (const auto& c : cases) {
    // Both functions change the list in place, so they get a copy of the row's constant one.
    Names rulers = c.start;
    if (c.by_rank) {
      show_ruler_by_rank(rulers, c.shown);
    } else {
      show_ruler_by_sort_key(rulers, c.shown);
    }
    EXPECT_EQ(rulers, c.result) << c.shown << (c.by_rank ? " by rank" : " by key");
  }
  Names rulers = {"a", "b", "a", "c"};
  // Both occurrences of "a" go, and the others keep their order.
  hide_ruler(rulers, "a");
  EXPECT_EQ(rulers, (Names{"b", "c"}));
}

TEST(Routines, ClipListsById) {
  // Id 1 appears twice, which the checks below need: clip lists are matched by id, not by
  // position.
  std::vector<model::Clip> clips = {audio_clip(1, 0, 1), audio_clip(2, 0, 1), audio_clip(1, 5, 1), audio_clip(3, 0, 1)};
  // The listed part follows the order of the clips and not that of the ids asked for: 3, 1 still
  // gives 1, 1, 3.
  auto [listed, others] = clip::partition_by_ids(clips, Ids{3, 1});
  EXPECT_EQ(ids_of(listed), (Ids{1, 1, 3}));
  EXPECT_EQ(ids_of(others), (Ids{2}));
  // Removes both clips with this id, not just the first.
  clip::remove_clip(clips, 1);
  EXPECT_EQ(ids_of(clips), (Ids{2, 3}));
  std::vector<model::Clip> empty;
  clip::remove_clip(empty, 1);
  EXPECT_TRUE(empty.empty());

  for (std::int64_t length : {0, -5, 1, 700}) {
    const model::Clip c = clip::new_clip(9, "n", 100, length, model::content::Audio{4, 0});
    // A length below 1 is raised to 1, so 0 and -5 both give a clip of one sample.
    EXPECT_EQ(c.length, std::max<std::int64_t>(length, 1));
    EXPECT_EQ(c.fade_in, (model::Fade{0, model::FadeShape::EqualPower, 0.0f}));
    EXPECT_EQ(c.stretch, 1.0);
    EXPECT_FALSE(c.group || c.loop_id || c.color || c.muted || c.edit_locked || c.time_locked);
  }
  const model::Insert ins = new_insert("compressor");
  EXPECT_EQ(ins.plugin, "compressor");
  EXPECT_EQ(ins.preset, "<factory default>");
  EXPECT_TRUE(ins.active);
  EXPECT_FALSE(ins.bypass || ins.state || ins.sample);
  EXPECT_TRUE(ins.params.empty());
}

TEST(Routines, EarliestClipStart) {
  model::Session s;
  // The two clips with the earliest starts are locked, one in time and one for editing; either
  // lock is enough to be passed over.
  model::Clip locked = audio_clip(1, 10, 5);
  locked.time_locked = true;
  model::Clip edit_locked = audio_clip(2, 20, 5);
  edit_locked.edit_locked = true;
  // Clips 3 and 4 start together at 30 so that the tie rule shows.
  add_track(s, "A", {locked, edit_locked, audio_clip(3, 30, 5), audio_clip(4, 30, 5), audio_clip(5, 50, 5)});
  const model::Clip* none = nullptr;
  const struct {
    Ids ids;
    std::uint64_t best;  // 0: the initial pair
    std::int64_t start;
  } cases[] = {
      {{1, 5, 3}, 3, 30},  // the earliest is locked: the earliest unlocked one
      {{4, 3}, 4, 30},     // equal starts: the one found first stays
      {{1, 2}, 0, 1000},   // only locked clips: the initial pair
      {{99}, 0, 1000},     // an unknown id contributes nothing
  };
  for (const auto& c : cases) {
    // The pair passed in is both the starting value and the fallback: a clip replaces it when it
    // starts strictly earlier. For ids 4, 3 clip 4 replaces 1000 with 30, and clip 3, also at 30,
    // then doesn't replace clip 4.
    auto [start, clip] = earliest_clip_start(c.ids, s, {1000, none});
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(clip ? clip->id : 0, c.best);
  }
}

TEST(Routines, CountFadesCreated) {
  model::Session s;
  const auto a = add_track(s, "A", {audio_clip(1, 0, 1000), audio_clip(2, 1000, 1000)});  // butt at 1000
  const auto b = add_track(s, "B", {audio_clip(3, 950, 1000)});                           // starts in the range
  const auto c = add_track(s, "C", {audio_clip(4, 0, 5000)});                             // covers the range
  // Id 99 belongs to no track and is skipped without stopping the tracks after it.
  const Ids tracks = {a, 99, b, c};
  // The butt on track A counts once although it changes two clips, the clip starting on B counts
  // once, and C adds nothing: 2 in all.
  EXPECT_EQ(count_fades_created(tracks, s, 900, 1100, model::FadeShape::Linear), 2u);
  const auto& pa = s.track_by_id(a)->playlists[0].clips;
  // The fades reach from the edge of the range to the butt: 1000 - 900 = 100 for the fade out, and
  // 1100 - 1000 = 100 for the fade in.
  EXPECT_EQ(pa[0].fade_out.len, 100);
  EXPECT_EQ(pa[1].fade_in.len, 100);
  EXPECT_EQ(pa[1].fade_in.shape, model::FadeShape::Linear);
  // From the clip's start at 950 to the range end at 1100.
  EXPECT_EQ(s.track_by_id(b)->playlists[0].clips[0].fade_in.len, 150);
  EXPECT_EQ(s.track_by_id(c)->playlists[0].clips[0].fade_in.len, 0);
  EXPECT_EQ(count_fades_created(tracks, s, 1100, 1100, model::FadeShape::Linear), 0u);  // empty range
  EXPECT_EQ(count_fades_created({}, s, 0, 100, model::FadeShape::Linear), 0u);
}

TEST(Routines, NearestSnapPoint) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The largest unsigned distance, equal to that between the smallest and the largest int64.
  constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
  const std::array<std::int64_t, 3> positions = {100, 300, std::numeric_limits<std::int64_t>::max()};
  using Cands = std::vector<std::optional<std::size_t>>;
  using Best = std::pair<std::uint64_t, std::int64_t>;
  const struct {
    // Indices into `positions`, not positions themselves; an empty one stands for no candidate.
    Cands candidates;
    std::int64_t target;
    // Distance first, then position. A candidate must be strictly nearer to replace it, so for
    // target 200 the positions 100 and 300, both 100 away, leave the one listed first.
    Best initial;
    Best result;
  } cases[] = {
      {{0, 1}, 200, {500, -1}, {100, 100}},  // equal distance: the earlier candidate
      {{1, 0}, 200, {500, -1}, {100, 300}},
      {{0, 1}, 290, {500, -1}, {10, 300}},
      {{std::nullopt, 7, 1}, 0, {500, -1}, {300, 300}},  // absent and out-of-range indices skipped
      {{}, 0, {500, -1}, {500, -1}},
      {{0}, 0, {100, -1}, {100, -1}},     // not strictly nearer than the initial pair
      {{2}, kMin, {kFar, 2}, {kFar, 2}},  // the widest distance does not overflow
      {{2}, kMin + 1, {kFar, 2}, {kFar - 1, std::numeric_limits<std::int64_t>::max()}},
  };
  // Distances have to be unsigned: from kMin to the last position is 2^64 - 1, which a signed
  // 64-bit value can't hold. That equals kFar and so doesn't win, while from kMin + 1 it is one
  // less and does.
  for (const auto& c : cases) EXPECT_EQ(nearest_snap_point(c.candidates, positions, c.target, c.initial), c.result);
}

TEST(Routines, ClipGroupSources) {
  // The name is the last part of the path, with a trailing slash ignored. A path that yields no
  // name, such as "/" or "a/..", falls back to "clip group", and so does one that isn't valid
  // UTF-8, since the byte 0xff can't occur there.
  EXPECT_EQ(clip_group_source_name("/group/audio/kick.wav"), "kick.wav");
  EXPECT_EQ(clip_group_source_name("snare.wav"), "snare.wav");
  EXPECT_EQ(clip_group_source_name("dir/name/"), "name");
  EXPECT_EQ(clip_group_source_name("/"), "clip group");
  EXPECT_EQ(clip_group_source_name("a/.."), "clip group");
  EXPECT_EQ(clip_group_source_name(std::string("bad\xff.wav")), "clip group");

  // Maps an old source id to an index in the list of new ids. Index 2 is past the end of the two
  // new ids, so source 99 is left out of the result, while 7 takes 500 and 40 takes 501.
  const std::map<std::uint64_t, std::size_t> positions = {{40, 1}, {7, 0}, {99, 2}};
  EXPECT_EQ(clip_group_source_map(positions, Ids{500, 501}),
            (std::map<std::uint64_t, std::uint64_t>{{7, 500}, {40, 501}}));
}

TEST(Routines, MemoryByteSource) {
  std::vector<std::uint8_t> bytes(10);
  // Each byte equals its own offset, so a read can be checked by arithmetic: byte i of the buffer
  // must be offset + i.
  for (std::uint8_t i = 0; i < 10; ++i) bytes[i] = i;
  const MemoryByteSource src(bytes);
  const MemoryByteSource shared = src;
  EXPECT_EQ(shared.len(), 10u);
  EXPECT_FALSE(shared.is_empty());
  EXPECT_TRUE(MemoryByteSource({}).is_empty());
  // clang-format off
  const struct {
    // An empty read is allowed at the end, offset 10, but not beyond it at 11. The two huge
    // offsets would wrap when the length is added, the second to 1, and would then look in range;
    // so the bounds can't be tested on a plain sum.
    std::uint64_t offset;
    std::size_t length;
    bool ok;
  } cases[] = {
      {6, 4, true}, {0, 10, true}, {10, 0, true}, {11, 0, false}, {10, 1, false}, {9, 2, false},
      {std::numeric_limits<std::uint64_t>::max(), 1, false}, {std::numeric_limits<std::uint64_t>::max() - 2, 4, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The filler is a value the source doesn't contain, so a partial write by a failed read would
    // show. The buffer's size is also the length asked for.
    std::vector<std::uint8_t> buffer(c.length, 0xee);
    auto r = shared.read_exact_at(buffer, c.offset);
    ASSERT_EQ(r.has_value(), c.ok) << c.offset << "+" << c.length;
    if (c.ok) {
      for (std::size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], c.offset + i);
    } else {
      EXPECT_EQ(r.error().text, "read past end of byte source");
      EXPECT_EQ(r.error().kind, video::IoError::Kind::UnexpectedEof);
      EXPECT_EQ(buffer, std::vector<std::uint8_t>(c.length, 0xee));  // untouched
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ValueNames, EnumerationsUseTheStoredNames) {
  EXPECT_EQ(tool_name(model::Tool::Zoom), "Zoom");
  EXPECT_EQ(tool_name(model::Tool::Smart), "Smart");
  EXPECT_EQ(edit_mode_name(model::EditMode::GridRelative), "GridRelative");
  EXPECT_EQ(bit_depth_name(model::BitDepthSetting::Float32), "Float32");
  EXPECT_EQ(marker_kind_name(model::MarkerKind::None), "None");
  EXPECT_EQ(time_format_name(model::TimeFormat::FeetFrames), "FeetFrames");
  // A grid value becomes an object whose single key names the kind and whose value holds its data,
  // a nested object for notes and a bare number for the others.
  EXPECT_EQ(grid_value_json(model::GridValue{model::grid::Note{model::NoteValue::Eighth, true, false}}),
            json::parse(R"({"Note": {"value": "Eighth", "dotted": true, "triplet": false}})"));
  EXPECT_EQ(grid_value_json(model::GridValue{model::grid::Seconds{0.5}}), json::parse(R"({"Seconds": 0.5})"));
  EXPECT_EQ(grid_value_json(model::GridValue{model::grid::Frames{2}}), json::parse(R"({"Frames": 2})"));
  EXPECT_EQ(grid_value_json(model::GridValue{model::grid::Samples{-3}}), json::parse(R"({"Samples": -3})"));
  EXPECT_EQ(track_height_json(model::TrackHeight::fit(200)), json::parse(R"({"Fit": 200})"));
  EXPECT_EQ(track_height_json(model::TrackHeight::custom(90)), json::parse(R"({"Custom": 90})"));
  // Heights that carry a number use the same one-key form, while a preset is just its name as a
  // string.
  EXPECT_EQ(track_height_json(model::TrackHeight::preset(model::TrackHeight::Kind::Jumbo)), "Jumbo");
}

TEST(ValueNames, EditStateJson) {
  model::EditState ed;
  ed.sub_counter.reset();
  // JSON has no infinity or NaN. The checks below ask for null in the returned object itself, so
  // the replacement happens before any text is written.
  ed.zoom.samples_per_px = std::numeric_limits<double>::infinity();
  ed.values["x"] = std::nan("");
  ed.values["y"] = 2.5;
  const json j = edit_state_json(ed);
  // Counts the top-level keys, so adding or removing a field of the edit state's JSON has to
  // change this number too.
  EXPECT_EQ(j.size(), 42u);
  EXPECT_TRUE(j["sub_counter"].is_null());
  EXPECT_TRUE(j["zoom_toggle"].is_null());
  EXPECT_TRUE(j["zoom"]["samples_per_px"].is_null());
  EXPECT_EQ(j["zoom"]["presets"], json::parse("[64.0, 256.0, 1024.0, 4096.0, 16384.0]"));
  EXPECT_EQ(j["values"], json::parse(R"({"x": null, "y": 2.5})"));
  EXPECT_EQ(j["tool"], "Smart");
  EXPECT_EQ(j["main_counter"], "MinSecs");
  EXPECT_EQ(j["selection"], json::parse(R"({"start": 0, "end": 0})"));
  EXPECT_EQ(j["grid"], json::parse(R"({"Note": {"value": "Sixteenth", "dotted": false, "triplet": false}})"));
  EXPECT_EQ(j["flags"].front(), "view.clip.gain_line");  // ascending order
  EXPECT_EQ(j["countoff_bars"], 2);
  // Keys come out in ascending byte order.
  std::string previous;
  // Starts from an empty string, which sorts before any key, and the strict comparison then checks
  // each neighbouring pair.
  for (const auto& [key, value] : j.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  // The set form, against the null seen above: the heights become a list of [track id, height]
  // pairs and not an object keyed by id.
  ed.zoom_toggle = model::ZoomToggle{512.0, 30, {{4, model::TrackHeight::fit(120)}}};
  EXPECT_EQ(edit_state_json(ed)["zoom_toggle"],
            json::parse(R"({"heights": [[4, {"Fit": 120}]], "samples_per_px": 512.0, "scroll": 30})"));
}

// ---------------------------------------------------------------------------

TEST(Targets, TrackCollectors) {
  model::Session s;
  const std::uint64_t a = add_track(s, "A");
  const std::uint64_t b = add_track(s, "B");
  const std::uint64_t c = add_track(s, "C");
  s.track_by_id_mut(b)->hidden = true;
  s.track_by_id_mut(c)->height = model::TrackHeight::preset(model::TrackHeight::Kind::Large);
  EXPECT_EQ(track::visible_track_ids(s), (Ids{a, c}));
  // The ids are given as c, b, a, but the result is in session order and lacks the hidden b.
  const auto heights = view::zoom_toggle_tracks(s, Ids{c, b, a});
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_EQ(heights[0].first, a);
  EXPECT_EQ(heights[1], (std::pair{c, model::TrackHeight::preset(model::TrackHeight::Kind::Large)}));
  // Returns positions in the session's track list and not ids, in the order asked for: c is at 2
  // and a at 0, and the unknown 99 is dropped.
  EXPECT_EQ(edit::extend_selection_tracks(s, Ids{c, 99, a}), (std::vector<std::size_t>{2, 0}));
}

TEST(Targets, SelectTargetsFollowActiveEditGroups) {
  auto group = [](Ids members, bool edit, bool active) {
    model::Group g;
    g.members = std::move(members);
    g.edit = edit;
    g.active = active;
    return g;
  };
  // The third group isn't an edit group and the fourth isn't active, so neither 4 nor 5 may turn
  // up when track 1 is selected.
  const std::vector<model::Group> groups = {group({1, 2}, true, true), group({2, 3}, true, true),
                                            group({1, 4}, false, true), group({1, 5}, true, false)};
  // Track 2 is in two groups, and the members of both are appended without removing repeats, so 2
  // appears twice. A track in no group, like 9, isn't returned on its own account.
  EXPECT_EQ(edit::select_targets(groups, Ids{2}), (Ids{1, 2, 2, 3}));
  EXPECT_EQ(edit::select_targets(groups, Ids{1}), (Ids{1, 2}));
  EXPECT_TRUE(edit::select_targets(groups, Ids{9}).empty());
}

TEST(Targets, RangesAreHalfOpen) {
  const std::vector<model::AutomationPoint> points = {{10, 1.f}, {20, 2.f}, {30, 3.f}};
  EXPECT_EQ(edit::points_in_range(points, 10, 30), (std::vector<model::AutomationPoint>{{10, 1.f}, {20, 2.f}}));
  // The last argument is what gets subtracted, separate from the range start of 15: 20 and 30
  // become 10 and 20.
  EXPECT_EQ(edit::points_relative(points, 15, 31, 10), (std::vector<model::AutomationPoint>{{10, 2.f}, {20, 3.f}}));

  auto loc = [](std::uint64_t id, model::MarkerKind kind, std::int64_t start) {
    model::MemoryLocation m;
    m.id = id;
    m.kind = kind;
    m.start = start;
    m.end = start + 5;
    return m;
  };
  const std::vector<model::MemoryLocation> markers = {loc(1, model::MarkerKind::Marker, 100),
                                                      loc(2, model::MarkerKind::Selection, 150),
                                                      loc(3, model::MarkerKind::Marker, 200)};
  // The last argument shifts start and end alike: 100 - 40 = 60 and 105 - 40 = 65. The id is
  // copied unchanged.
  const auto copied = edit::copy_markers_in_range(markers, 100, 200, 40);
  ASSERT_EQ(copied.size(), 1u);  // the one at the range end and the selection are left out
  EXPECT_EQ(copied[0].id, 1u);
  EXPECT_EQ(copied[0].start, 60);
  EXPECT_EQ(copied[0].end, 65);
}

TEST(Targets, FillCopies) {
  model::Clip long_clip = audio_clip(1, 0, 400);
  // Chosen so that cutting the clip to 320 puts the sync point outside, while both fades still fit
  // singly.
  long_clip.sync_point = 350;
  long_clip.fade_in.len = 300;
  long_clip.fade_out.len = 50;
  model::Clip tail = audio_clip(2, 500, 100);
  model::Clip at_end = audio_clip(3, 700, 10);
  const std::vector<model::Clip> clips = {long_clip, tail, at_end};
  // Offset 300, fill end 1000: clips 1 and 2 fit, clip 3 starts exactly at the end.
  auto copies = edit::fill_copies(clips, 300, 1000);
  ASSERT_EQ(ids_of(copies), (Ids{1, 2}));
  EXPECT_EQ(copies[0].length, 400);
  EXPECT_EQ(copies[1].length, 100);
  copies = edit::fill_copies(clips, 300, 620);
  // With the offset, clip 1 runs from 300 and is cut at 620, leaving 320 samples; clip 2 would
  // start at 800 and is dropped.
  ASSERT_EQ(ids_of(copies), (Ids{1}));
  // The offset takes part in the limit alone; the copy keeps its original start.
  EXPECT_EQ(copies[0].start, 0);
  EXPECT_EQ(copies[0].length, 320);
  EXPECT_EQ(copies[0].sync_point, 0);  // outside the new length
  // Each fade is limited to the new length by itself: 300 and 50 both stay, although together they
  // exceed 320.
  EXPECT_EQ(copies[0].fade_in.len, 300);
  EXPECT_EQ(copies[0].fade_out.len, 50);
  copies = edit::fill_copies(clips, 0, 100);
  EXPECT_EQ(copies[0].length, 100);
  // Here the fade in is longer than the cut clip, so it shrinks from 300 to 100.
  EXPECT_EQ(copies[0].fade_in.len, 100);
}

TEST(Targets, Sets) {
  EXPECT_EQ(clip::collect_ids(Ids{5, 3, 5}), (std::set<std::uint64_t>{3, 5}));
  model::Session s;
  const std::uint64_t t = add_track(s, "A", {audio_clip(9, 0, 1), audio_clip(4, 5, 1)});
  // Clip 4 is on the second playlist too, so the set below must take in both playlists and hold
  // the id once.
  s.track_by_id_mut(t)->playlists.push_back({"alt", {audio_clip(7, 0, 1), audio_clip(4, 9, 1)}});
  s.sources.push_back({.id = 30});
  s.sources.push_back({.id = 12});
  EXPECT_EQ(clip::collect_clip_id_set(s), (std::set<std::uint64_t>{4, 7, 9}));
  EXPECT_EQ(edit::source_id_set(s), (std::set<std::uint64_t>{12, 30}));
  // The caller hands over a function that is given `yield` and calls it for each key; the set does
  // the ordering and drops the repeated pair.
  const auto keys = clip::collect_clip_key_set<std::pair<int, int>>([](auto yield) {
    yield({2, 1});
    yield({1, 5});
    yield({2, 1});
  });
  EXPECT_EQ(keys, (std::set<std::pair<int, int>>{{1, 5}, {2, 1}}));
  // The function gives a new start for an id, or nothing to leave that clip out, as for 4. The
  // pairs keep the order of the ids, and negative starts pass through unchanged.
  const auto moved = clip::quantize_targets(Ids{3, 4, 5}, [](std::uint64_t id) -> std::optional<std::int64_t> {
    if (id == 4) return std::nullopt;
    return std::int64_t(id) * -10;
  });
  EXPECT_EQ(moved, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{3, -30}, {5, -50}}));
}

}  // namespace
}  // namespace dravelin::engine
