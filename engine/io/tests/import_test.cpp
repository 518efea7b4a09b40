/*
 * Writes small WAV files into a temporary folder, imports them with the file.import_audio command
 * on an engine started from a known session, and compares the JSON reply with the session that
 * results. Refused imports are checked by comparing the session before and after, so a half-done
 * import would show. The later tests call resample_buffer and add_audio_source directly, without
 * an engine, to pin the limits, path numbering and id rules. Ids come from one counter per
 * session, which is why a first import into an empty session can be checked against fixed numbers.
 */
#include "io/import.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::tone;
using testing::write_wav;
namespace fs = std::filesystem;

// The rate decides whether an import converts: files written at the same rate keep their frame
// count, so the tests can compare lengths exactly.
model::Session session_at(std::uint32_t rate) {
  model::Session s;
  s.sample_rate = rate;
  return s;
}

// The id must belong to a track of the session, since the lookup is dereferenced unchecked. The
// reference is into the snapshot current at the call, so fetch it again after a command that edits
// the session.
const model::Track& track_of(const engine::Engine& e, std::uint64_t id) { return *e.session().track_by_id(id); }

// Files are taken from `paths` first and `path` last, so the tracks come out as b, c, a. The
// number 3 in `paths` is not a string and is passed over without failing the import, and the
// negative `at` is held to 0.
TEST(ImportAudio, FilesComeFromPathsThenPathAndStartAtZeroOrAt) {
  TempDir dir;
  for (const char* n : {"a.wav", "b.wav", "c.wav"}) write_wav(dir / n, tone(1, 48000, 100));
  engine::Engine e(session_at(48000));
  auto r = e.execute("file.import_audio", json{{"path", (dir / "a.wav").string()},
                                               {"paths", {(dir / "b.wav").string(), 3, (dir / "c.wav").string()}},
                                               {"at", -5000}});
  ASSERT_TRUE(r) << r.error().display();
  const auto& imported = (*r)["imported"];
  ASSERT_EQ(imported.size(), 3u);
  const model::Session& s = e.session();
  ASSERT_EQ(s.tracks.size(), 3u);
  const char* order[] = {"b", "c", "a"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.tracks[i]->name, order[i]);
    const auto& clip = s.tracks[i]->playlists[0].clips.at(0);
    EXPECT_EQ(clip.start, 0);
    EXPECT_EQ(clip.length, 100);
    EXPECT_EQ(clip.name, order[i]);
    EXPECT_EQ(imported[i]["track"], s.tracks[i]->id);
    EXPECT_EQ(imported[i]["clip"], clip.id);
    EXPECT_EQ(imported[i]["channels"], 1);
    EXPECT_EQ(imported[i]["frames"], 100);
  }
  // The default nlohmann object keeps its keys sorted, so the dumped text is stable. The numbers
  // show the order in which ids are handed out for a file: source 1, track 2, clip 3.
  EXPECT_EQ(imported[0].dump(), R"({"channels":1,"clip":3,"frames":100,"source":1,"track":2})");
  EXPECT_EQ(s.sources[0].path, (dir / "b.wav").string());
  EXPECT_TRUE(s.sources[0].unsaved);
  // Three files in one command make one undo entry, so a single undo takes the whole import back.
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Audio...");

  // A positive `at` is used as given. The name `a` is already held by a track of the first import,
  // so the new track becomes `a 1`.
  auto at = e.execute("file.import_audio", json{{"path", (dir / "a.wav").string()}, {"at", 480}});
  ASSERT_TRUE(at);
  EXPECT_EQ(s.tracks.size(), 3u);  // the reference above is to the old snapshot
  EXPECT_EQ(e.session().tracks.back()->name, "a 1");
  EXPECT_EQ(e.session().tracks.back()->playlists[0].clips[0].start, 480);
}

TEST(ImportAudio, RefusalsLeaveTheSessionAsItWas) {
  TempDir dir;
  write_wav(dir / "ok.wav", tone(2, 48000, 64));
  write_wav(dir / "empty.wav", tone(2, 48000, 0));
  testing::spit(dir / "junk.wav", "RIFF but not really a wave file at all");
  fs::create_directory(dir / "folder");
  const std::string d = dir.path().string();
  // Bad parameters are reported with the command's name, a path that can't be opened as a regular
  // file with its full path, and a file without audio with its file name alone. The last three
  // cases put a good file first, so a refusal must also leave nothing of that file behind.
  const struct {
    json params;
    std::string expected;
  } cases[] = {
      {json::object(), "bad parameters for `file.import_audio`: `path` or `paths` required"},
      {json{{"paths", json::array()}}, "bad parameters for `file.import_audio`: `path` or `paths` required"},
      {json::array({"x"}), "bad parameters for `file.import_audio`: `path` or `paths` required"},
      {json{{"path", d + "/ok.wav"}, {"new_tracks", false}},
       "bad parameters for `file.import_audio`: `new_tracks: false` needs `track` or a selected audio track"},
      {json{{"path", d + "/ok.wav"}, {"track", "Nope"}},
       "bad parameters for `file.import_audio`: no track named `Nope`"},
      {json{{"paths", {d + "/ok.wav", d + "/folder"}}}, d + "/folder: not a regular file"},
      {json{{"paths", {d + "/ok.wav", d + "/empty.wav"}}}, "empty.wav: no audio"},
      {json{{"paths", {d + "/ok.wav", d + "/missing.wav"}}}, d + "/missing.wav: No such file or directory"},
  };
  // A new engine for each case keeps one refusal from affecting the next. The session is compared
  // by value with the snapshot taken before the command.
  for (const auto& c : cases) {
    engine::Engine e(session_at(48000));
    const auto before = e.session_ptr();
    auto r = e.execute("file.import_audio", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected) << c.params.dump();
    EXPECT_EQ(e.session(), *before);
    EXPECT_TRUE(e.undo_stack().empty());
  }
  // A file that fails to decode half-way through a list: the first file's
  // track, source and clip are gone again.
  engine::Engine e(session_at(48000));
  auto r = e.execute("file.import_audio", json{{"paths", {d + "/ok.wav", d + "/junk.wav"}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("junk.wav: ")) << r.error().display();
  EXPECT_TRUE(e.session().tracks.empty());
  EXPECT_TRUE(e.session().sources.empty());
  EXPECT_TRUE(e.session().source_audio.empty());
  // The id counter goes back too: the ids given to ok.wav are free again, so the next import
  // starts at 1 as if nothing had run.
  EXPECT_EQ(e.session().next_id, 1u);
}

TEST(ImportAudio, TrackFormatFollowsTheChannelCount) {
  using K = model::ChannelFormat::Kind;
  // Channel counts 1 to 8 each have a format of their own. Ten channels have none and fall back to
  // a stereo track, while the source and its audio still keep all ten.
  const struct {
    std::size_t channels;
    K kind;
  } cases[] = {{1, K::Mono},       {2, K::Stereo},     {3, K::Lcr},        {4, K::Quad},   {5, K::Surround50},
               {6, K::Surround51}, {7, K::Surround70}, {8, K::Surround71}, {10, K::Stereo}};
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path p = dir / ("f" + std::to_string(c.channels) + ".wav");
    write_wav(p, tone(c.channels, 48000, 32));
    engine::Engine e(session_at(48000));
    auto r = e.execute("file.import_audio", json{{"path", p.string()}});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(e.session().tracks.at(0)->format.kind, c.kind) << c.channels;
    EXPECT_EQ(e.session().sources.at(0).channels, c.channels);
    // The audio map is keyed by source id, and the source gets the first id of an empty session,
    // 1.
    EXPECT_EQ(e.session().source_audio.at(1)->num_channels(), c.channels);
  }
}

TEST(ImportAudio, OntoAChosenOrSelectedTrack) {
  TempDir dir;
  write_wav(dir / "x.wav", tone(1, 48000, 50));
  model::Session s = session_at(48000);
  const auto midi = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Kind::Mono, "Keys");
  const auto audio = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Gtr");
  // With `new_tracks` false and no `track`, the selection is searched for an audio track: the MIDI
  // track and the unknown id 999 are skipped and the third entry is used.
  s.edit.selected_tracks = {midi, 999, audio};
  engine::Engine e(s);
  auto r = e.execute("file.import_audio", json{{"path", (dir / "x.wav").string()}, {"new_tracks", false}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["imported"][0]["track"], audio);
  EXPECT_EQ(e.session().tracks.size(), 2u);
  EXPECT_EQ(track_of(e, audio).playlists[0].clips.size(), 1u);

  // A named track takes every file whatever its kind.
  auto onto = e.execute("file.import_audio", json{{"path", (dir / "x.wav").string()}, {"track", "Keys"}});
  ASSERT_TRUE(onto) << onto.error().display();
  EXPECT_EQ(track_of(e, midi).playlists[0].clips.size(), 1u);

  // The MIDI track that took a file when named is not accepted through the selection, so with it
  // alone selected the import has no target and is refused.
  model::Session only_midi = s;
  only_midi.edit.selected_tracks = {midi};
  engine::Engine m(only_midi);
  EXPECT_FALSE(m.execute("file.import_audio", json{{"path", (dir / "x.wav").string()}, {"new_tracks", false}}));
}

TEST(ImportAudio, A44100FileInA48000SessionIsConvertedWhole) {
  TempDir dir;
  const model::AudioBuffer in = tone(2, 44100, 44100, 1000.0, 0.8);
  audio_io::BwfInfo bwf;
  bwf.time_reference = 441000;  // ten seconds at 44.1 kHz
  write_wav(dir / "take.wav", in, bwf);
  engine::Engine e(session_at(48000));
  auto r = e.execute("file.import_audio", json{{"path", (dir / "take.wav").string()}});
  ASSERT_TRUE(r) << r.error().display();
  const model::Source& src = e.session().sources.at(0);
  EXPECT_EQ(src.sample_rate, 48000u);
  // One second stays one second: 44100 frames times 48000/44100 is 48000. The time reference
  // counts samples as well and must be scaled by the same ratio, or the take would move on the
  // timeline.
  EXPECT_EQ(src.frames, 48000u);
  EXPECT_EQ(src.time_reference, 480000u);  // ten seconds at 48 kHz
  EXPECT_EQ(src.format, model::FileFormat::Wav);
  EXPECT_EQ((*r)["imported"][0]["frames"], 48000);
  EXPECT_EQ(e.session().tracks[0]->playlists[0].clips[0].length, 48000);
  const auto& audio = *e.session().source_audio.at(src.id);
  EXPECT_EQ(audio.sample_rate, 48000u);
  // The content is the same tone at the new rate (channel 1 at 1 kHz,
  // channel 2 at 2 kHz), away from the ends.
  const model::AudioBuffer want = tone(2, 48000, 48000, 1000.0, 0.8);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(audio.channels[c].size(), 48000u);
    double worst = 0;
    // The first and last 200 frames are left out because a resampling filter has no full set of
    // neighbours there. The bound of 3e-3 is under half a percent of the 0.8 amplitude, so a shift
    // of even one sample would fail.
    for (std::size_t i = 200; i < 47800; ++i)
      worst = std::max(worst, double(std::fabs(audio.channels[c][i] - want.channels[c][i])));
    EXPECT_LT(worst, 3e-3) << "channel " << c;
  }
}

TEST(ResampleBuffer, RefusesBeforeConvertingAndNeverCuts) {
  // The estimate is made on the converted size.
  EXPECT_FALSE(resample_buffer(tone(2, 24000, 1000), 48000, 3999));
  auto fits = resample_buffer(tone(2, 24000, 1000), 48000, 4000);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->frames(), 2000u);
  EXPECT_EQ(fits->sample_rate, 48000u);
  // Equal rates: the buffer as it was.
  auto same = resample_buffer(tone(1, 48000, 10), 48000, 100);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, tone(1, 48000, 10));
  // A rate of 0 counts as 1 for the estimate.
  model::AudioBuffer zero = tone(1, 48000, 10);
  zero.sample_rate = 0;
  // Ten frames at a rate of 1 become 10 x 48000 = 480000 samples, above the limit of 100000,
  // though the input itself is tiny.
  EXPECT_FALSE(resample_buffer(zero, 48000, 100000));
  // Within the sample limit but longer than one converted channel may be:
  // refused, where a silent cut would have lost the end of the file.
  model::AudioBuffer longest;
  longest.sample_rate = 8000;
  longest.channels.assign(1, std::vector<float>(3'000'000, 0.0f));  // 2.88e8 frames at 768 kHz
  EXPECT_FALSE(resample_buffer(std::move(longest), 768000, kImportSampleLimit));
}

TEST(AddAudioSource, GeneratedPathsTakeTheLowestFreeNumber) {
  // The plain name comes first, then -2, -3 and so on, and the first one not in use wins, so gaps
  // are filled. Paths are compared as whole text: `Bass-02` does not occupy `Bass-2`, and a
  // `Bass-1` has no effect on the numbering.
  const struct {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "Audio Files/Bass.wav"},
      {{"Audio Files/Bass.wav", "Audio Files/Bass-2.wav"}, "Audio Files/Bass-3.wav"},
      {{"Audio Files/Bass-2.wav"}, "Audio Files/Bass.wav"},
      {{"Audio Files/Bass.wav", "Audio Files/Bass-02.wav"}, "Audio Files/Bass-2.wav"},
      {{"Audio Files/Bass.wav", "Audio Files/Bass-1.wav"}, "Audio Files/Bass-2.wav"},
      {{"Audio Files/Bass.wav", "Audio Files/Bass-3.wav"}, "Audio Files/Bass-2.wav"},
  };
  for (const auto& c : cases) {
    model::Session s;
    for (const auto& p : c.existing) {
      model::Source src;
      src.id = s.next_id++;
      src.path = p;
      s.sources.push_back(src);
    }
    // Without a path of its own the source gets a generated one under `Audio Files/`. The name
    // drops the extension and stays `Bass` even when the path is numbered.
    auto id = add_audio_source(s, "Bass.wav", tone(1, 48000, 8), std::nullopt, model::FileFormat::Wav);
    ASSERT_TRUE(id);
    EXPECT_EQ(s.sources.back().path, c.expected);
    EXPECT_EQ(s.sources.back().name, "Bass");
  }
}

TEST(AddAudioSource, FillsTheRecordAndTheAudioMap) {
  model::Session s;
  s.sample_rate = 48000;
  s.next_id = 0;  // read as 1
  model::AudioBuffer b = tone(2, 24000, 100);
  // A given path is stored unchanged, and the name loses just its last extension, so `take.1.wav`
  // becomes `take.1`. The format is recorded as passed, whatever the path ends in. The 100 frames
  // at 24 kHz become 200 at the session's 48 kHz.
  auto id = add_audio_source(s, "take.1.wav", b, std::string("/takes/take.1.wav"), model::FileFormat::Flac);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  EXPECT_EQ(s.next_id, 2u);
  const model::Source& src = s.sources.at(0);
  EXPECT_EQ(src.name, "take.1");
  EXPECT_EQ(src.path, "/takes/take.1.wav");
  EXPECT_EQ(src.channels, 2);
  EXPECT_EQ(src.frames, 200u);
  EXPECT_EQ(src.sample_rate, 48000u);
  EXPECT_EQ(src.format, model::FileFormat::Flac);
  EXPECT_TRUE(src.unsaved);
  EXPECT_EQ(s.source_audio.at(1)->sample_rate, 48000u);

  model::AudioBuffer unknown_rate = tone(1, 48000, 5);
  unknown_rate.sample_rate = 0;  // taken as the session rate
  ASSERT_TRUE(add_audio_source(s, "x", unknown_rate, std::nullopt, model::FileFormat::Wav));
  // Still 5 frames, so nothing was converted. This differs from resample_buffer, which counts a
  // rate of 0 as 1 and would have stretched the buffer.
  EXPECT_EQ(s.sources.back().frames, 5u);
  EXPECT_EQ(s.source_audio.at(s.sources.back().id)->sample_rate, 48000u);

  // After the largest id the counter would wrap to 0, which is read as 1, an id this session
  // already uses. The call is refused instead, and the comparison with the full copy shows that
  // neither the source list, the audio map nor the counter was touched.
  s.next_id = std::numeric_limits<std::uint64_t>::max();
  const auto before = s;
  EXPECT_FALSE(add_audio_source(s, "y", tone(1, 48000, 5), std::nullopt, model::FileFormat::Wav));
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace dravelin::io
