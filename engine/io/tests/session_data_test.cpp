/*
 * Imports the tracks of a stored session into an open one and checks what they refer to
 * afterwards. `write_other_session` puts a 44.1 kHz session and one audio file in a temporary
 * folder, and the command then runs on an engine that usually holds the 48 kHz session of
 * `open_session_48k`. Times have to scale by 48000/44100, and references to sources, busses and
 * tracks have to lead to things in the open session. Old and new ids can be told apart, because
 * the open session counts from 1000 and the stored one stays below that.
 */
#include "io/session_data.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace session_data_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using K = model::ChannelFormat::Kind;

constexpr std::string_view kCommand = "file.import_session_data";

// The numbers scale without a remainder: 4410 frames at 44100 are a tenth of a second, or 4800 at
// 48000, and the time reference of 441000 is ten seconds, or 480000.
model::Source stored_source(std::uint64_t id, std::string name, std::string path) {
  model::Source s;
  s.id = id;
  s.name = std::move(name);
  s.path = std::move(path);
  s.channels = 1;
  s.frames = 4410;
  s.sample_rate = 44100;
  s.time_reference = 441000;
  return s;
}

model::Clip clip_on(std::uint64_t id, model::ClipContent content, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  c.content = std::move(content);
  return c;
}

// The other session, at 44.1 kHz: "Audio 1" (two clips on the kick, one on
// a missing file, in folder "Band", routed to bus FX, with volume
// automation), "MIDI 1" (an instrument sampling the kick, a VCA master that
// stays behind), the folder "Band", a movie track and the Master. Written
// beside "Audio Files/kick.wav".
void write_other_session(const fs::path& dir) {
  model::Session o;
  o.sample_rate = 44100;
  fs::create_directories(dir / "Audio Files");
  testing::write_wav(dir / "Audio Files" / "kick.wav", testing::tone(1, 44100, 4410));
  // No clip or instrument uses source 9, so an import must leave it out, while source 3 is used by
  // both.
  o.sources = {stored_source(3, "kick", "Audio Files/kick.wav"), stored_source(4, "gone", "/nowhere/gone.wav"),
               stored_source(9, "unused", "Audio Files/kick.wav")};
  model::VideoSource movie;
  movie.id = 5;
  movie.name = "movie";
  movie.path = "Video Files/m.mov";
  o.videos = {movie};
  o.busses = {model::Bus{6, "FX", K::Stereo}};
  // The hand-written ids in this function go no higher than 99, so the tracks added from here on
  // cannot clash with them.
  o.next_id = 100;
  const auto band = *o.add_track(model::TrackKind::Folder, K::Stereo, "Band");
  const auto vca = *o.add_track(model::TrackKind::Vca, K::Mono, "Lead");
  const auto audio = *o.add_track(model::TrackKind::Audio, K::Mono, "Audio 1");
  const auto midi = *o.add_track(model::TrackKind::Instrument, K::Stereo, "MIDI 1");
  const auto video = *o.add_track(model::TrackKind::Video, K::Stereo, "Picture");
  (void)o.add_track(model::TrackKind::Master, K::Stereo, "Master");
  model::Track& a = *o.track_by_id_mut(audio);
  model::Clip first = clip_on(20, model::content::Audio{3, 100}, 44100, 4410);
  first.fade_in.len = 441;
  first.fade_out.len = 882;
  first.gain_env = {{0, 0.0f}, {882, -6.0f}};
  first.sync_point = 2205;
  first.group = 50;
  first.loop_id = 51;
  model::Clip second = clip_on(21, model::content::Audio{3, 0}, 88200, 4410);
  second.group = 50;
  a.playlists[0].clips = {first, second, clip_on(22, model::content::Audio{4, 0}, 176400, 441)};
  a.folder = band;
  a.mixer.output = model::route::Bus{6};
  // No bus has id 99, so this send already leads nowhere in the stored session.
  a.mixer.sends[0] = model::SendSlot{.target = model::route::Bus{99}};
  model::AutomationLane lane;
  lane.param = model::auto_param::Volume{};
  lane.points = {{0, 0.0f}, {88200, -10.0f}};
  a.automation.push_back(lane);
  model::Track& m = *o.track_by_id_mut(midi);
  // The sampler names its audio by source id, a reference outside the clips that has to be
  // remapped as well.
  m.instrument = model::Insert{.plugin = "sampler", .sample = 3};
  m.mixer.vca = vca;
  o.track_by_id_mut(video)->playlists[0].clips = {clip_on(23, model::content::Video{5, 441}, 0, 44100)};
  testing::spit(dir / "other.dravel", *o.to_json());
}

// The open session: 48 kHz, a bus "fx" and a Master.
model::Session open_session_48k() {
  // Each call builds an equal session, which lets the tests compare the engine's session with a
  // fresh one to show that nothing changed.
  model::Session s;
  s.sample_rate = 48000;
  // An id below 1000 found after an import would be one copied over from the stored session
  // without remapping.
  s.next_id = 1000;
  (void)s.ensure_bus("fx", K::Stereo);
  (void)s.add_track(model::TrackKind::Master, K::Stereo, "Master");
  return s;
}

// An unknown name is recorded as a failure and answered with an empty track, static so that the
// returned reference outlives the call.
const model::Track& named(const model::Session& s, std::string_view name) {
  const model::Track* t = s.track_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  static const model::Track none;
  return t ? *t : none;
}

}  // namespace session_data_test

using namespace session_data_test;

TEST(SessionDataImport, TracksComeAcrossAt48kHzFrom44k1) {
  TempDir dir;
  write_other_session(dir.path());
  engine::Engine e(open_session_48k());
  // Without a `tracks` parameter the import takes the five tracks other than the Master, and the
  // open session keeps its own Master as the sixth.
  const json r = testing::run(e, kCommand, json{{"path", (dir / "other.dravel").string()}});
  const model::Session& s = e.session();
  // Band, Lead, Audio 1, MIDI 1, Picture before the Master.
  ASSERT_EQ(s.tracks.size(), 6u);
  EXPECT_EQ(s.tracks.back()->kind, model::TrackKind::Master);
  EXPECT_EQ(r["tracks"].size(), 5u);
  EXPECT_EQ(s.edit.selected_tracks, r["tracks"].get<std::vector<std::uint64_t>>());
  EXPECT_EQ(r["sources"], 2);
  EXPECT_EQ(r["missing"], (json{"/nowhere/gone.wav"}));
  ASSERT_FALSE(e.notices().empty());
  EXPECT_EQ(e.notices().back(), "missing media: /nowhere/gone.wav");

  // The kick is loaded at 48 kHz; the missing file is still a source.
  ASSERT_EQ(s.sources.size(), 2u);
  const model::Source& kick = s.sources[0];
  // The relative path is resolved against the folder of the stored session.
  EXPECT_EQ(kick.path, (dir / "Audio Files" / "kick.wav").string());
  EXPECT_EQ(kick.sample_rate, 48000u);
  EXPECT_EQ(kick.frames, 4800u);
  // The file holds 4410 frames at 44100 but the buffer in memory 4800 at 48000, so the file no
  // longer stands for this audio and the source is marked unsaved.
  EXPECT_TRUE(kick.unsaved);
  EXPECT_EQ(kick.time_reference, 480000u);
  EXPECT_TRUE(s.source_audio.contains(kick.id));
  // Nothing was converted for the missing file, so its time reference must stay in step with the
  // rate stored beside it.
  EXPECT_FALSE(s.sources[1].unsaved);
  EXPECT_EQ(s.sources[1].time_reference, 441000u);
  EXPECT_EQ(s.sources[1].sample_rate, 44100u);

  const model::Track& audio = named(s, "Audio 1");
  const auto& clips = audio.playlists[0].clips;
  ASSERT_EQ(clips.size(), 3u);
  const model::Clip& first = clips[0];
  EXPECT_EQ(first.start, 48000);
  EXPECT_EQ(first.length, 4800);
  // The offset does not scale evenly: 100 * 48000 / 44100 is 108.84, which is rounded to 109 and
  // not cut to 108.
  EXPECT_EQ(std::get<model::content::Audio>(first.content), (model::content::Audio{kick.id, 109}));
  EXPECT_EQ(first.fade_in.len, 480);
  EXPECT_EQ(first.fade_out.len, 960);
  EXPECT_EQ(first.gain_env.back().offset, 960);
  EXPECT_EQ(first.sync_point, 2400);
  EXPECT_EQ(clips[1].start, 96000);
  EXPECT_EQ(std::get<model::content::Audio>(clips[2].content).source, s.sources[1].id);
  EXPECT_EQ(audio.automation.at(0).points.back().at, 96000);
  // Ids shared by copied clips are the open session's own now.
  ASSERT_TRUE(first.group && first.loop_id);
  // The first two clips shared group 50, so they must share the new id too; the loop id was a
  // different one and has to stay different.
  EXPECT_EQ(first.group, clips[1].group);
  EXPECT_GE(*first.group, 1000u);
  EXPECT_GE(*first.loop_id, 1000u);
  EXPECT_NE(*first.group, *first.loop_id);
  EXPECT_EQ(audio.folder, named(s, "Band").id);
  // FX finds the bus "fx"; a bus that is not there routes nowhere.
  ASSERT_EQ(s.busses.size(), 1u);
  EXPECT_EQ(audio.mixer.output, model::Route(model::route::Bus{s.busses[0].id}));
  // The send keeps its slot and loses only its target.
  EXPECT_EQ(audio.mixer.sends[0]->target, model::Route(model::route::None{}));

  const model::Track& midi = named(s, "MIDI 1");
  // The instrument and the clips must end up on the same new source, not on two copies of the
  // kick.
  EXPECT_EQ(midi.instrument->sample, kick.id);
  EXPECT_EQ(midi.mixer.vca, named(s, "Lead").id);

  // The movie comes along under a new id.
  ASSERT_EQ(s.videos.size(), 1u);
  EXPECT_EQ(s.videos[0].path, (dir / "Video Files" / "m.mov").string());
  const model::Clip& picture = named(s, "Picture").playlists[0].clips.at(0);
  EXPECT_EQ(std::get<model::content::Video>(picture.content), (model::content::Video{s.videos[0].id, 480}));

  // A single undo takes back the whole import.
  testing::run(e, "edit.undo", json::object());
  EXPECT_EQ(e.session(), open_session_48k());
}

TEST(SessionDataImport, ChosenTracksByNameAndReferencesThatStayBehind) {
  TempDir dir;
  write_other_session(dir.path());
  engine::Engine e(open_session_48k());
  const std::string path = (dir / "other.dravel").string();
  // Names match regardless of case, and the number 5 is skipped because only strings name tracks,
  // which leaves two tracks.
  const json r = testing::run(e, kCommand, json{{"path", path}, {"tracks", {"audio 1", 5, "MIDI 1"}}});
  EXPECT_EQ(r["tracks"].size(), 2u);
  const model::Session& s = e.session();
  // The folder and the VCA master stayed behind: no reference to them.
  EXPECT_EQ(named(s, "Audio 1").folder, std::nullopt);
  EXPECT_EQ(named(s, "MIDI 1").mixer.vca, std::nullopt);
  // Both tracks use the kick, which is brought in once; the missing file is the second source.
  EXPECT_EQ(r["sources"], 2);
  // Without a bus of that name the route makes one like the other session's.
  engine::Engine bare;
  testing::run(bare, kCommand, json{{"path", path}, {"tracks", {"Audio 1"}}});
  ASSERT_EQ(bare.session().busses.size(), 1u);
  EXPECT_EQ(bare.session().busses[0].name, "FX");
  EXPECT_EQ(bare.session().busses[0].format, model::ChannelFormat(K::Stereo));
  EXPECT_EQ(named(bare.session(), "Audio 1").mixer.output,
            model::Route(model::route::Bus{bare.session().busses[0].id}));
  // A second import gets new names and sources of its own.
  const json again = testing::run(e, kCommand, json{{"path", path}, {"tracks", {"Audio 1"}}});
  // The name is taken, so a number follows it. The sources go from 2 to 4 because a second import
  // does not reuse those of the first.
  EXPECT_EQ(e.session().track_by_id(again["tracks"][0])->name, "Audio 1 1");
  EXPECT_EQ(e.session().sources.size(), 4u);
  EXPECT_NE(named(e.session(), "Audio 1 1").playlists[0].clips[0].group,
            named(e.session(), "Audio 1").playlists[0].clips[0].group);
}

TEST(SessionDataImport, RelativeMediaResolveAgainstTheWorkingFolderForAPlainName) {
  TempDir dir;
  write_other_session(dir.path());
  testing::in_folder(dir.path(), [] {
    engine::Engine e(open_session_48k());
    const json r = testing::run(e, kCommand, json{{"path", "other.dravel"}, {"tracks", {"Audio 1"}}});
    // A bare file name has no folder part to put in front, so the media path keeps its relative
    // form.
    EXPECT_EQ(e.session().sources[0].path, "Audio Files/kick.wav");
    EXPECT_EQ(r["missing"].size(), 1u);
  });
}

TEST(SessionDataImport, Refusals) {
  TempDir dir;
  write_other_session(dir.path());
  testing::spit(dir / "junk.dravel", "{\"tracks\": 3}");
  const std::string path = (dir / "other.dravel").string();
  const std::string bad = "bad parameters for `file.import_session_data`: ";
  // Only the start of each message is compared, since the last row stops where the system's error
  // text begins. Numbers in the list are skipped, so `{1, 2}` leaves nothing to import, while one
  // unknown name refuses the whole command.
  const struct {
    json params;
    std::string message;
  } cases[] = {
      {json{{"path", ""}}, bad + "`path` required"},
      {json{{"path", path}, {"tracks", {"Drums"}}}, bad + "`" + path + "` has no track named `Drums`"},
      {json{{"path", path}, {"tracks", json::array()}}, bad + "nothing to import"},
      {json{{"path", path}, {"tracks", {1, 2}}}, bad + "nothing to import"},
      {json{{"path", (dir / "junk.dravel").string()}}, (dir / "junk.dravel").string() + ": not a Dravelin session"},
      {json{{"path", (dir / "none.dravel").string()}}, (dir / "none.dravel").string() + ": "},
  };
  for (const auto& c : cases) {
    engine::Engine e(open_session_48k());
    const std::string message = testing::refusal(e, kCommand, c.params);
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    EXPECT_EQ(e.session(), open_session_48k());
  }
}

}  // namespace dravelin::io
