/*
 * Runs the `file.export_clip_groups` and `file.import_clip_groups` commands through an engine and
 * checks both the files on disk and the resulting session. Exports start from a small two-track
 * session, and the written document is parsed back and compared value by value. Imports read
 * either such an export or a document built for the case, then look at sources, tracks, clip
 * positions and selection. Refusal cases compare the error text and check what must have stayed as
 * it was. Temporary folders keep the tests apart.
 */
#include "io/clip_groups.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_io/audio_io.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io_test_support.hpp"
#include "model/group_file.hpp"

namespace dravelin::io {
namespace clip_groups_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::write_wav;

// A clip of a source with every position field set, so that a rate change
// shows in each of them.
model::Clip audio_clip(std::uint64_t id, std::uint64_t source, std::int64_t start, std::int64_t length) {
  // The position values differ from one another (offset 10, sync point 50, fades 100 and 200,
  // envelope point 300), so a field scaled twice or mixed up with another gives a wrong number.
  // `loop_id` is an identifier and must come through a rate change as 777. The envelope point
  // stays at 300 even for callers that ask for a clip only 100 long.
  model::Clip c;
  c.id = id;
  c.name = fmt::format("clip {}", id);
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{source, 10};
  c.fade_in = {100, model::FadeShape::Linear, 0.0f};
  c.fade_out = {200, model::FadeShape::SCurve, 0.5f};
  c.gain_env = {{0, -3.0f}, {300, 2.0f}};
  c.sync_point = 50;
  c.loop_id = 777;
  return c;
}

// A session at `rate` with tracks A and B: A holds clips 101 and 102, B
// clip 103, all on the mono source "Kick"; B also holds MIDI clip 104.
struct Exported {
  model::Session session;
  // Kept beside the session because the exported file name and the key in the document's audio map
  // are both built from this id.
  std::uint64_t source = 0;
};

// Clip positions are fixed sample counts; `rate` changes just the session rate and the tone. The
// earliest clip starts at 48000, which leaves a non-zero origin for an export to subtract.
Exported two_track_session(std::uint32_t rate) {
  Exported out;
  model::Session& s = out.session;
  s.sample_rate = rate;
  out.source = *add_audio_source(s, "Kick", testing::tone(1, rate, 4800), std::nullopt, model::FileFormat::Wav);
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "A");
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "B");
  auto& la = s.track_by_id_mut(a)->playlists[0].clips;
  la.push_back(audio_clip(101, out.source, 48000, 1000));
  la.push_back(audio_clip(102, out.source, 50000, 1000));
  auto& lb = s.track_by_id_mut(b)->playlists[0].clips;
  lb.push_back(audio_clip(103, out.source, 96000, 48000));
  model::Clip midi;
  midi.id = 104;
  midi.start = 60000;
  midi.length = 500;
  midi.content = model::content::Midi{};
  lb.push_back(midi);
  // Clip 103 at 96000 was pushed before the MIDI clip at 60000, so the playlist has to be put back
  // in start order.
  s.track_by_id_mut(b)->playlists[0].sort_clips();
  // The clip ids 101 to 104 were set by hand, so the counter is moved past them to keep later ids
  // from colliding.
  s.next_id = 1000;
  return out;
}

// Uses EXPECT because the ASSERT macros need a function returning void. A document that fails to
// parse yields an empty group, so callers check the lane count with ASSERT before indexing.
model::GroupFile read_group(const fs::path& p) {
  auto g = model::GroupFile::from_json(testing::slurp(p));
  EXPECT_TRUE(g) << (g ? "" : g.error());
  return g ? *g : model::GroupFile{};
}

// A document with the given audio entries and one lane of one clip per
// entry, written to `path`.
void write_group(const fs::path& path, std::uint32_t rate, const std::map<std::uint64_t, std::string>& audio) {
  // Each clip takes its entry's key as both clip id and source id, and the map's ascending order
  // sets the clip order. The lane is added even when `audio` is empty.
  model::GroupFile g;
  g.sample_rate = rate;
  g.audio = audio;
  g.lanes.emplace_back();
  for (const auto& [id, _] : audio) g.lanes.back().push_back(audio_clip(id, id, 0, 100));
  testing::spit(path, g.to_json());
}

// A new engine for each call, so nothing imported for one case can affect the next.
std::string import_refusal(const fs::path& doc) {
  engine::Engine e;
  return testing::refusal(e, "file.import_clip_groups", json{{"path", doc.string()}});
}

}  // namespace clip_groups_test

using namespace clip_groups_test;

// A name without an extension gets `.dvgrp`, and an existing extension is kept whatever it is.
// `.hidden` counts as having none, because a leading dot starts a name rather than an extension.
// The folder name then drops the extension and the leading dot and turns `:` into `_`.
TEST(ClipGroupNames, DocumentPathAndAudioFolder) {
  const struct {
    const char* requested;
    const char* document;
    const char* folder;
  } cases[] = {
      {"groups/drums", "groups/drums.dvgrp", "drums Audio"},
      {"take.final", "take.final", "take Audio"},
      {".hidden", ".hidden.dvgrp", "hidden Audio"},
      {"Drums.json", "Drums.json", "Drums Audio"},
      {"a/b:c", "a/b:c.dvgrp", "b_c Audio"},
  };
  for (const auto& c : cases) {
    // The folder name is derived from the completed document path, not from the requested one, so
    // both calls are checked as a chain.
    const fs::path doc = clip_groups::document_path(c.requested);
    EXPECT_EQ(doc, fs::path(c.document)) << c.requested;
    EXPECT_EQ(clip_groups::audio_folder_name(doc), c.folder) << c.requested;
  }
}

// Clips are requested as 103, 102, 999, 101. Lanes follow track order, so A's clips form lane 0
// although a clip of B was named first; within a lane the requested order holds.
TEST(ClipGroupExport, LanesByTrackOneFilePerSourceStartsFromTheGroup) {
  TempDir dir;
  // `source` is a separate member, so it stays usable after the session is moved into the engine.
  auto [session, source] = two_track_session(48000);
  engine::Engine e(std::move(session));
  const std::string path = (dir / "groups" / "drums").string();
  fs::create_directories(dir / "groups");
  // Ids naming nothing are passed over; the lane keeps the order given.
  const json r = testing::run(e, "file.export_clip_groups", json{{"path", path}, {"clips", {103, 102, 999, 101}}});
  // The count covers the three clips found, not the four ids given, and the path comes back as
  // requested, without the added extension.
  EXPECT_EQ(r, (json{{"clips", 3}, {"path", path}}));
  const model::GroupFile g = read_group(dir / "groups" / "drums.dvgrp");
  EXPECT_EQ(g.format, "dravelin.clipgroup");
  EXPECT_EQ(g.version, 1u);
  EXPECT_EQ(g.sample_rate, 48000u);
  // The group starts at 48000, where clip 101 starts, and ends with clip 103 at 96000 + 48000 =
  // 144000, which gives 96000.
  EXPECT_EQ(g.length, 96000);
  ASSERT_EQ(g.lanes.size(), 2u);
  ASSERT_EQ(g.lanes[0].size(), 2u);
  // Clip 102 comes first as requested, although it starts later: 50000 - 48000 = 2000 against 0
  // for clip 101.
  EXPECT_EQ(g.lanes[0][0].id, 102u);
  EXPECT_EQ(g.lanes[0][0].start, 2000);
  EXPECT_EQ(g.lanes[0][1].start, 0);
  EXPECT_EQ(g.lanes[1][0].start, 48000);
  EXPECT_EQ(g.lanes[1][0].loop_id, 777u);
  // The path is relative to the document's folder, and the source id in the file name ties it to
  // the map key.
  const std::string rel = fmt::format("drums Audio/Kick_{}.wav", source);
  EXPECT_EQ(g.audio, (std::map<std::uint64_t, std::string>{{source, rel}}));
  EXPECT_EQ(testing::listing(dir / "groups" / "drums Audio"),
            std::set<std::string>{fmt::format("Kick_{}.wav", source)});
  auto decoded = audio_io::decode(*read_input_file(dir / "groups" / rel), "wav");
  ASSERT_TRUE(decoded);
  // The file holds the whole 4800-frame source, not just the stretch that one of the clips uses.
  EXPECT_EQ(decoded->buffer.frames(), 4800u);
  EXPECT_FALSE(fs::exists(dir / "groups" / "drums.dvgrp.tmp"));
}

// Clip 104 has no audio and the samples behind clip 101 are gone. Both clips still get their
// lanes, but the audio map stays empty and no audio folder appears beside the document.
TEST(ClipGroupExport, MidiOnlyAndUnloadedAudioWriteNoFiles) {
  TempDir dir;
  auto [session, source] = two_track_session(48000);
  session.source_audio.clear();  // the media went missing
  engine::Engine e(std::move(session));
  testing::run(e, "file.export_clip_groups", json{{"path", (dir / "g").string()}, {"clips", {104, 101}}});
  const model::GroupFile g = read_group(dir / "g.dvgrp");
  ASSERT_EQ(g.lanes.size(), 2u);
  EXPECT_TRUE(g.audio.empty());
  EXPECT_EQ(testing::listing(dir.path()), std::set<std::string>{"g.dvgrp"});
}

TEST(ClipGroupExport, Refusals) {
  TempDir dir;
  TempDir root;
  // Read and write access are both granted, but for a folder other than `dir`, so the confined
  // case fails on where the path lies and not on a missing grant.
  auto roots = file_access::AutomationRoots::create(root.path().string(), root.path().string());
  ASSERT_TRUE(roots);
  const struct {
    json params;
    std::string message;
    bool confined;
  } cases[] = {
      {json{{"clips", {101}}}, "bad parameters for `file.export_clip_groups`: `path` required", false},
      {json{{"path", (dir / "g").string()}, {"clips", {5, 6}}},
       "bad parameters for `file.export_clip_groups`: no clips to export", false},
      {json{{"path", (dir / "g").string()}, {"clips", {101}}}, "", true},
  };
  for (const auto& c : cases) {
    engine::Engine e(two_track_session(48000).session);
    // `with_roots` confines the call made inside the lambda; the other cases run without roots.
    const std::string message =
        c.confined
            ? file_access::with_roots(*roots, [&] { return testing::refusal(e, "file.export_clip_groups", c.params); })
            : testing::refusal(e, "file.export_clip_groups", c.params);
    // The confined case is matched on one word of its message, so its `message` field is left
    // empty.
    if (c.confined)
      EXPECT_NE(message.find("automation"), std::string::npos) << message;
    else
      EXPECT_EQ(message, c.message);
  }
  // Checked after the loop, so it covers the three refusals together: none may leave a document or
  // an audio folder.
  EXPECT_TRUE(testing::listing(dir.path()).empty());
}

// Both files exist beforehand under the very names the export will use, so a write straight onto
// either target would destroy the earlier content.
TEST(ClipGroupExport, AFailedWriteKeepsTheEarlierFiles) {
  TempDir dir;
  auto [session, source] = two_track_session(48000);
  engine::Engine e(std::move(session));
  const fs::path audio = dir / "g Audio" / fmt::format("Kick_{}.wav", source);
  fs::create_directories(audio.parent_path());
  testing::spit(audio, "earlier take");
  testing::spit(dir / "g.dvgrp", "earlier group");
  // Returning an errno value makes that step fail and 0 lets it go on. Each temporary write fails
  // here as if the disk were full, and the hook stays in force until the test ends.
  fault::ScopedHook hook([](fault::Step step, const fs::path&) { return step == fault::Step::TempWrite ? ENOSPC : 0; });
  testing::refusal(e, "file.export_clip_groups", json{{"path", (dir / "g").string()}, {"clips", {101}}});
  EXPECT_EQ(testing::slurp(audio), "earlier take");
  EXPECT_EQ(testing::slurp(dir / "g.dvgrp"), "earlier group");
  // One entry means that the failed attempt left no temporary file next to the earlier take.
  EXPECT_EQ(testing::listing(audio.parent_path()).size(), 1u);
}

// The ratio is 96000 / 48000 = 2. It applies to lengths, offsets, fades, envelope points and the
// sync point, but not to the insertion point, which is already in session samples.
TEST(ClipGroupImport, RoundTripFrom48To96kHzDoublesEveryPosition) {
  TempDir dir;
  engine::Engine from(two_track_session(48000).session);
  testing::run(from, "file.export_clip_groups", json{{"path", (dir / "g").string()}, {"clips", {101, 103}}});

  model::Session target;
  target.sample_rate = 96000;
  target.next_id = 5000;
  engine::Engine e(std::move(target));
  const json r = testing::run(e, "file.import_clip_groups", json{{"path", (dir / "g.dvgrp").string()}, {"at", 1000}});
  const model::Session& s = e.session();
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0].sample_rate, 96000u);
  // The audio is resampled as well: 4800 frames become 9600, so the doubled clip offsets still
  // point at the same sound.
  EXPECT_EQ(s.sources[0].frames, 9600u);
  EXPECT_TRUE(s.sources[0].unsaved);
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0]->name, "Clip Group");
  // The plain name is already taken by the first new track, so the second one gets a number.
  EXPECT_EQ(s.tracks[1]->name, "Clip Group 1");
  EXPECT_EQ(s.tracks[0]->format, model::ChannelFormat::Kind::Mono);
  ASSERT_EQ(r["clips"].size(), 2u);
  // The new clips become the selection, in the same order as in the reply.
  EXPECT_EQ(s.edit.selected_clips, r["clips"].get<std::vector<std::uint64_t>>());
  const model::Clip& a = s.tracks[0]->playlists[0].clips.at(0);
  const model::Clip& b = s.tracks[1]->playlists[0].clips.at(0);
  EXPECT_EQ(a.start, 1000);
  // Clip 103 lies 96000 - 48000 = 48000 into the group; doubled that is 96000, and the insertion
  // point of 1000 is added unscaled.
  EXPECT_EQ(b.start, 1000 + 96000);
  EXPECT_EQ(a.length, 2000);
  EXPECT_EQ(b.length, 96000);
  EXPECT_EQ(std::get<model::content::Audio>(a.content), (model::content::Audio{s.sources[0].id, 20}));
  EXPECT_EQ(a.fade_in.len, 200);
  EXPECT_EQ(a.fade_out.len, 400);
  EXPECT_EQ(a.fade_out.shape, model::FadeShape::SCurve);
  EXPECT_EQ(a.gain_env, (std::vector<model::GainPoint>{{0, -3.0f}, {600, 2.0f}}));
  EXPECT_EQ(a.sync_point, 100);
  EXPECT_EQ(a.loop_id, 777u);
  ASSERT_TRUE(a.group);
  EXPECT_EQ(a.group, b.group);
  // The two clips share one group id, which must be an id of its own and not borrowed from a
  // member.
  EXPECT_NE(*a.group, a.id);
  EXPECT_NE(*a.group, b.id);
  // One undo step takes it all back.
  testing::run(e, "edit.undo", json::object());
  EXPECT_TRUE(e.session().tracks.empty());
  EXPECT_TRUE(e.session().sources.empty());
}

// Zero cannot serve as a divisor for a rate ratio, so it is read as the session's own rate and
// positions stay unchanged. The session and the WAV file are both at 44100, so the audio needs no
// conversion either.
TEST(ClipGroupImport, ARateOfZeroIsTheSessionRate) {
  TempDir dir;
  write_wav(dir / "x.wav", testing::tone(2, 44100, 441));
  write_group(dir / "g.dvgrp", 0, {{7, "x.wav"}});
  model::Session target;
  target.sample_rate = 44100;
  engine::Engine e(std::move(target));
  testing::run(e, "file.import_clip_groups", json{{"path", (dir / "g.dvgrp").string()}, {"at", 0}});
  const model::Clip& c = e.session().tracks.at(0)->playlists[0].clips.at(0);
  EXPECT_EQ(c.length, 100);
  EXPECT_EQ(c.fade_in.len, 100);
  // The envelope point lies beyond the clip's end at 100 and is kept, not cut off.
  EXPECT_EQ(c.gain_env.back().offset, 300);
  // The new track takes its format from the two-channel source.
  EXPECT_EQ(e.session().tracks[0]->format, model::ChannelFormat::Kind::Stereo);
}

TEST(ClipGroupImport, AudioWithoutLanesAddsSourcesAndSelectsNothing) {
  TempDir dir;
  write_wav(dir / "x.wav", testing::tone(1, 48000, 10));
  model::GroupFile g;
  g.sample_rate = 48000;
  g.audio = {{4, "x.wav"}};
  testing::spit(dir / "g.dvgrp", g.to_json());
  model::Session s;
  // An earlier selection is set so that the test can tell clearing it from never touching it.
  s.edit.selected_clips = {42};
  engine::Engine e(std::move(s));
  // The reply still carries `clips`, as an empty array, when no clip was added.
  EXPECT_EQ(testing::run(e, "file.import_clip_groups", json{{"path", (dir / "g.dvgrp").string()}}),
            (json{{"clips", json::array()}}));
  EXPECT_EQ(e.session().sources.size(), 1u);
  EXPECT_TRUE(e.session().tracks.empty());
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
}

// Entry paths must be relative, contain no `..` and still lie in the group folder once links are
// resolved. An absolute path is refused even when it points inside, and `take..wav` is refused
// although its dots are part of a file name.
TEST(ClipGroupImport, EntryPathsThatLeaveTheGroupFolderAreRefused) {
  TempDir outside;
  write_wav(outside / "x.wav", testing::tone(1, 48000, 10));
  TempDir dir;
  // The document sits one level down in `g`, so that `../x.wav` names a place outside the group
  // folder but still within the temporary one.
  fs::create_directories(dir / "g" / "X Audio");
  write_wav(dir / "g" / "X Audio" / "in.wav", testing::tone(1, 48000, 10));
  fs::create_symlink(outside / "x.wav", dir / "g" / "X Audio" / "out.wav");
  fs::create_symlink(outside.path(), dir / "g" / "X Audio" / "away");
  const std::string inside_absolute = (dir / "g" / "X Audio" / "in.wav").string();
  const std::string cases[] = {
      "../x.wav",        (outside / "x.wav").string(), inside_absolute,       "X Audio/take..wav",
      "X Audio/out.wav", "X Audio/away/x.wav",         "X Audio/../../x.wav",
  };
  for (const std::string& rel : cases) {
    write_group(dir / "g" / "x.dvgrp", 48000, {{1, rel}});
    // `take..wav` was never created, yet the message is about the path and not a missing file: the
    // path check comes first.
    EXPECT_EQ(import_refusal(dir / "g" / "x.dvgrp"),
              "bad parameters for `file.import_clip_groups`: audio path escapes the group folder: " + rel);
  }
}

TEST(ClipGroupImport, OneFileNamedTwiceIsOneSource) {
  TempDir dir;
  fs::create_directories(dir / "X Audio");
  write_wav(dir / "X Audio" / "a.wav", testing::tone(1, 48000, 10));
  // A relative link target is resolved from the link's own folder, so `b.wav` leads to the `a.wav`
  // beside it.
  fs::create_symlink("a.wav", dir / "X Audio" / "b.wav");
  // Three entries reach one file: directly, through a link and with a leading `./`. Comparing the
  // path strings would give three sources.
  write_group(dir / "x.dvgrp", 48000, {{1, "X Audio/a.wav"}, {2, "X Audio/b.wav"}, {3, "./X Audio/a.wav"}});
  engine::Engine e;
  const json r = testing::run(e, "file.import_clip_groups", json{{"path", (dir / "x.dvgrp").string()}});
  ASSERT_EQ(e.session().sources.size(), 1u);
  EXPECT_EQ(e.session().sources[0].name, "a");
  // Merging the sources drops no clips; the three clips are pointed at the one source that
  // remains.
  EXPECT_EQ(r["clips"].size(), 3u);
  for (const model::Clip& c : e.session().tracks.at(0)->playlists[0].clips)
    EXPECT_EQ(std::get<model::content::Audio>(c.content).source, e.session().sources[0].id);
}

TEST(ClipGroupImport, DocumentRefusalsLeaveTheSessionAlone) {
  TempDir dir;
  // These 10001 lanes hold no clip at all and are still refused as too many clips, so empty lanes
  // count towards the limit.
  std::string many = R"({"format":"dravelin.clipgroup","version":1,"sample_rate":48000,"length":0,"lanes":[)";
  for (int i = 0; i < 10001; ++i) many += i == 0 ? "[]" : ",[]";
  many += R"(],"audio":{}})";
  // `message` is a fragment to be found in the error, since the full text may contain the
  // temporary path. The second document differs from a valid format name by one trailing space, so
  // the name must match exactly.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"format":"dravelin.clipgroup","version":1,"sample_rate":1,"length":0,"lanes":[]})",
       "not a clip group file: missing field `audio`"},
      {R"({"format":"dravelin.clipgroup ","version":1,"sample_rate":1,"length":0,"lanes":[],"audio":{}})",
       "not a Dravelin clip group file"},
      {many, "clip group file has too many clips"},
      {R"({"format":"dravelin.clipgroup","version":1,"sample_rate":1,"length":0,"lanes":[],"audio":{"1":"nope.wav"}})",
       "nope.wav"},
      {R"({"format":"dravelin.clipgroup","version":1,"sample_rate":1,"length":0,"lanes":[],"audio":{"1":"bad.wav"}})",
       "bad.wav: "},
  };
  // The file opens and starts like a WAV but cannot be decoded, unlike `nope.wav`, which does not
  // exist.
  testing::spit(dir / "bad.wav", "RIFF but not really");
  for (const auto& c : cases) {
    testing::spit(dir / "x.dvgrp", c.text);
    model::Session s;
    (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Keep");
    // The session is copied in, not moved, because the original is needed for the comparison after
    // the refusal.
    engine::Engine e(s);
    const std::string message =
        testing::refusal(e, "file.import_clip_groups", json{{"path", (dir / "x.dvgrp").string()}});
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(e.session(), s);
  }
}

TEST(ClipGroupImport, LanesFillTracksFromTheFirstTargetThenNewOnes) {
  TempDir dir;
  write_wav(dir / "a.wav", testing::tone(1, 48000, 10));
  model::GroupFile g;
  g.sample_rate = 48000;
  g.audio = {{1, "a.wav"}};
  // With T2 as target, lanes 0 to 2 go to T2, T3 and T4, and lane 3 needs a new track. Lanes 1 and
  // 2 lose their clips but still use up their tracks, so later lanes keep their places.
  g.lanes.resize(4);
  g.lanes[0].push_back(audio_clip(1, 1, -50, 100));  // a negative start is the insertion point
  g.lanes[1].push_back(audio_clip(2, 9, 0, 100));    // no audio entry: dropped
  model::Clip video = audio_clip(3, 1, 0, 100);
  video.content = model::content::Video{1, 0};
  g.lanes[2].push_back(video);  // video: dropped
  g.lanes[3].push_back(audio_clip(4, 1, 200, 100));
  testing::spit(dir / "g.dvgrp", g.to_json());

  model::Session s;
  std::vector<std::uint64_t> ids;
  for (const char* n : {"T1", "T2", "T3", "T4"})
    ids.push_back(*s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, n));
  // Set to a value that would show in the clip positions if the given `at` were ignored in favour
  // of the playhead.
  s.edit.playhead = 777;
  engine::Engine e(std::move(s));
  const json r = testing::run(e, "file.import_clip_groups",
                              json{{"path", (dir / "g.dvgrp").string()}, {"track", "T2"}, {"at", -5}});
  ASSERT_EQ(r["clips"].size(), 2u);
  const model::Session& out = e.session();
  ASSERT_EQ(out.tracks.size(), 5u);
  // Both negatives are raised to zero: `at` -5 becomes 0, and the clip's start of -50 adds nothing
  // to it. Unclamped they would give -55.
  EXPECT_EQ(out.tracks[1]->playlists[0].clips.at(0).start, 0);
  EXPECT_TRUE(out.tracks[2]->playlists[0].clips.empty());
  EXPECT_TRUE(out.tracks[3]->playlists[0].clips.empty());
  EXPECT_EQ(out.tracks[4]->name, "Clip Group");
  // The clip's own start of 200 plus the insertion point of 0; an unclamped `at` would give 195.
  EXPECT_EQ(out.tracks[4]->playlists[0].clips.at(0).start, 200);

  // Without a target every lane gets a track, an empty one a MIDI track, and
  // the playhead is the insertion point.
  g.lanes = {{audio_clip(1, 1, 0, 100)}, {}};
  testing::spit(dir / "g.dvgrp", g.to_json());
  model::Session fresh;
  fresh.edit.playhead = 777;
  engine::Engine e2(std::move(fresh));
  testing::run(e2, "file.import_clip_groups", json{{"path", (dir / "g.dvgrp").string()}});
  ASSERT_EQ(e2.session().tracks.size(), 2u);
  EXPECT_EQ(e2.session().tracks[0]->playlists[0].clips.at(0).start, 777);
  EXPECT_EQ(e2.session().tracks[1]->kind, model::TrackKind::Midi);
}

}  // namespace dravelin::io
