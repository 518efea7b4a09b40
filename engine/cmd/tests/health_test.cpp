// The audio health check on sessions made to trigger each issue code: the
// records, their order, the counts and ends of the result, and that the
// command changes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmd/health.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd::health {
namespace {

using nlohmann::json;

// The source id that clips from audio_clip() refer to unless told otherwise. one_clip() files both
// the source record and the loaded audio under it.
constexpr std::uint64_t kSource = 50;

// Makes one silent channel per entry, with that many frames: {100, 90} gives channels of uneven
// length, {0, 100} an empty first channel and {} a buffer with no channels. Silence will do
// because the check looks at lengths and rates, not at the signal.
model::SharedAudio audio(std::vector<std::size_t> lengths, std::uint32_t rate = 48000) {
  model::AudioBuffer b;
  for (std::size_t n : lengths) b.channels.emplace_back(n, 0.0f);
  b.sample_rate = rate;
  return model::share_audio(std::move(b));
}

// `length` counts samples on the timeline and `offset` frames in the source. Nothing is validated
// here, so tests can build clips with a zero length, a negative offset or a NaN stretch.
model::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length, std::int64_t offset = 0,
                       double stretch = 1.0, std::uint64_t source = kSource) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.stretch = stretch;
  c.content = model::content::Audio{source, offset};
  return c;
}

// One audio track holding the clip, with a source record and the given audio.
model::Session one_clip(model::Clip clip, std::optional<model::SharedAudio> loaded, bool record = true) {
  model::Session s;
  // Starts the id counter above kSource and the small clip ids used in these tests, so that the
  // track's id does not coincide with one of them.
  s.next_id = 100;
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
  s.track_by_id_mut(t)->playlists[0].clips = {std::move(clip)};
  // The record and the loaded audio are stored apart, and either can be absent without the other.
  // The record supplies the path shown in an issue; the audio supplies the rate and the channel
  // lengths.
  if (record) s.sources.push_back({kSource, "vox", "Audio Files/vox.wav", 1, 100, 48000});
  // There are two ways to have no audio: nullopt leaves the entry out of the map, while an empty
  // SharedAudio stores an entry that holds null. Both are expected to be reported as
  // `unavailable_audio`.
  if (loaded) s.source_audio[kSource] = *loaded;
  return s;
}

// Keeps the order and any repeats, so a comparison with a list of codes also checks the order in
// which the issues were found.
std::vector<std::string> codes(const json& result) {
  std::vector<std::string> out;
  for (const json& i : result["issues"]) out.push_back(i["code"]);
  return out;
}

// Calls the function directly on a temporary engine, past the registry, which the last test
// covers. The session is taken by value, so callers can go on using theirs.
json check(model::Session s) { return audio_health(engine::Engine(std::move(s)), json::object()); }

TEST(AudioHealth, CodesOfOneClip) {
  using Codes = std::vector<std::string>;
  // A clip fits when its offset plus length divided by stretch does not pass the shortest channel.
  // With 100 frames, length 200 at stretch 2 needs 100 and fits, while 202 needs 101 and does not;
  // offset 50 with length 50 fits, offset 51 does not. A zero stretch is reported and then counted
  // as 1, so length 101 gives both `invalid_clip` and `source_bounds`.
  struct Case {
    std::string_view what;
    model::Clip clip;
    std::optional<model::SharedAudio> audio;
    bool record;
    // Codes in the order of the checks. A buffer without playable frames ends them: in the case
    // with channels {0, 100}, the offset -5 and the zero stretch go unreported after
    // `empty_audio`. In the last case the length is 0, yet offset 100 already lies past the
    // shortest channel of 90 frames, so `source_bounds` still follows `invalid_clip`.
    Codes expected;
  };
  // clang-format off
  const Case cases[] = {
      {"healthy", audio_clip(1, 0, 100), audio({100}), true, {}},
      {"one frame short", audio_clip(1, 0, 100), audio({99}), true, {"source_bounds"}},
      {"stretched within bounds", audio_clip(1, 0, 200, 0, 2.0), audio({100}), true, {}},
      {"stretched past the end", audio_clip(1, 0, 202, 0, 2.0), audio({100}), true, {"source_bounds"}},
      {"offset inside", audio_clip(1, 0, 50, 50), audio({100}), true, {}},
      {"offset past the end", audio_clip(1, 0, 50, 51), audio({100}), true, {"source_bounds"}},
      {"negative offset", audio_clip(1, 0, 10, -1), audio({100}), true, {"source_bounds"}},
      {"zero stretch counts as 1", audio_clip(1, 0, 100, 0, 0.0), audio({100}), true, {"invalid_clip"}},
      {"zero stretch past the end", audio_clip(1, 0, 101, 0, 0.0), audio({100}), true, {"invalid_clip", "source_bounds"}},
      {"NaN stretch", audio_clip(1, 0, 10, 0, std::nan("")), audio({100}), true, {"invalid_clip"}},
      {"infinite stretch", audio_clip(1, 0, 10, 0, std::numeric_limits<double>::infinity()), audio({100}), true,
       {"invalid_clip"}},
      {"negative stretch", audio_clip(1, 0, 10, 0, -2.0), audio({100}), true, {"invalid_clip"}},
      {"zero length", audio_clip(1, 0, 0), audio({100}), true, {"invalid_clip"}},
      {"not loaded", audio_clip(1, 0, 10), std::nullopt, true, {"unavailable_audio"}},
      {"null buffer", audio_clip(1, 0, 10), model::SharedAudio{}, true, {"unavailable_audio"}},
      {"no record, not loaded", audio_clip(1, 0, 10), std::nullopt, false, {"missing_source", "unavailable_audio"}},
      {"no record, loaded", audio_clip(1, 0, 10), audio({100}), false, {"missing_source"}},
      {"other rate", audio_clip(1, 0, 10), audio({100}, 44100), true, {"sample_rate_mismatch"}},
      {"no channels", audio_clip(1, 0, 10), audio({}), true, {"empty_audio"}},
      {"empty channel ends the checks", audio_clip(1, 0, 10, -5, 0.0), audio({0, 100}, 44100), true,
       {"sample_rate_mismatch", "empty_audio"}},
      {"uneven channels, bounds by the shortest", audio_clip(1, 0, 95), audio({100, 90}), true,
       {"uneven_channels", "source_bounds"}},
      {"uneven channels within the shortest", audio_clip(1, 0, 90), audio({90, 100, 95}), true, {"uneven_channels"}},
      {"everything at once", audio_clip(1, 0, 0, 100, 0.0), audio({100, 90}, 96000), true,
       {"sample_rate_mismatch", "uneven_channels", "invalid_clip", "source_bounds"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const json r = check(one_clip(c.clip, c.audio, c.record));
    EXPECT_EQ(codes(r), c.expected) << c.what;
    // The flag and the count must both agree with the list of issues, so no case needs to state
    // them separately.
    EXPECT_EQ(r["healthy"], c.expected.empty()) << c.what;
    EXPECT_EQ(r["issue_count"], c.expected.size()) << c.what;
    EXPECT_EQ(r["audio_clips"], 1) << c.what;
    for (const json& issue : r["issues"]) EXPECT_EQ(issue["message"], message_for(issue["code"].get<std::string>()));
  }
}

TEST(AudioHealth, IssueRecordsAndMessages) {
  // With neither a record nor loaded audio, one clip yields two issues. The missing record is also
  // why `path` is null in the expected entry.
  model::Session s = one_clip(audio_clip(7, 0, 10), std::nullopt, false);
  // Gives the playlist a name different from the track's, so that swapping the two fields in the
  // record would show.
  s.track_by_id_mut(s.tracks[0]->id)->playlists[0].name = "Vox.main";
  const json missing = check(s);
  ASSERT_EQ(missing["issues"].size(), 2u);
  EXPECT_EQ(missing["issues"][0],
            (json{{"code", "missing_source"},
                  {"message", "Source metadata is missing. Reimport the audio and replace this clip."},
                  {"track", "Vox"},
                  {"track_id", s.tracks[0]->id},
                  {"playlist", "Vox.main"},
                  {"active", true},
                  {"clip", "clip 7"},
                  {"clip_id", 7},
                  {"source_id", kSource},
                  {"path", nullptr}}));
  EXPECT_EQ(missing["issues"][1]["message"],
            "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it.");

  // Here the record exists and just the audio is absent, so the issue can name the file to
  // restore.
  const json unloaded = check(one_clip(audio_clip(7, 0, 10), std::nullopt));
  EXPECT_EQ(unloaded["issues"][0]["path"], "Audio Files/vox.wav");

  // The wording is pinned as part of the result. A code that is not known gives an empty text and
  // no failure.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {kInvalidSampleRate, "Session sample rate is zero. Set a valid rate in Session Setup before playback."},
      {kSampleRateMismatch,
       "Loaded audio differs from the session sample rate. Reimport it to convert to the session rate."},
      {kEmptyAudio, "Loaded audio has no playable frames. Reimport a valid audio file."},
      {kUnevenChannels,
       "Loaded audio channels have different lengths. Reimport a valid audio file; bounds below use the shortest "
       "channel."},
      {kInvalidClip, "Clip length or stretch is invalid. Replace this clip."},
      {kSourceBounds,
       "Clip extends outside the loaded audio; part will be silent. Trim the clip or replace its source."},
      {"no_such_code", ""},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(message_for(code), text) << code;
}

TEST(AudioHealth, SessionLevelIssueAndEmptySessions) {
  model::Session zero;
  zero.sample_rate = 0;
  const json r = check(zero);
  // The whole object is compared, so an added or dropped key fails as well. With a rate of 0 the
  // end cannot be turned into seconds and is null. The session-level issue uses `Session` as its
  // track and has no playlist, clip or source keys.
  EXPECT_EQ(r, (json{{"audio_clips", 0},
                     {"active_audio_end_samples", 0},
                     {"active_audio_end_seconds", nullptr},
                     {"issue_count", 1},
                     {"healthy", false},
                     {"issues",
                      {{{"code", "invalid_sample_rate"},
                        {"track", "Session"},
                        {"message", message_for(kInvalidSampleRate)},
                        {"active", true}}}},
                     {"scope",
                      "All playlists; loaded audio availability and clip bounds only. Does not check files "
                      "on disk, signal levels, plugins or routing."}}));

  // The clip checks run after the session-level issue.
  model::Session zero_with_clip = one_clip(audio_clip(1, 0, 10), audio({100}));
  zero_with_clip.sample_rate = 0;
  // The mismatch comes from comparing the audio's 48000 with the session's 0; a zero rate does not
  // stop the clips from being examined.
  EXPECT_EQ(codes(check(zero_with_clip)), (std::vector<std::string>{"invalid_sample_rate", "sample_rate_mismatch"}));

  // MIDI and video clips are neither counted nor examined.
  model::Session other;
  const std::uint64_t t = *other.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Notes");
  model::Clip midi = audio_clip(1, 0, 10);
  midi.content = model::content::Midi{};
  // A length of 0, an offset of -5 and a source without a record would each raise an issue on an
  // audio clip. That nothing is reported shows that the kind of content is looked at first.
  model::Clip video = audio_clip(2, 0, 0);
  video.content = model::content::Video{99, -5};
  other.track_by_id_mut(t)->playlists[0].clips = {midi, video};
  const json none = check(other);
  EXPECT_EQ(none["healthy"], true);
  EXPECT_EQ(none["issues"], json::array());
  EXPECT_EQ(none["audio_clips"], 0);
  EXPECT_EQ(none["active_audio_end_samples"], 0);
  // The type is checked separately because a json integer 0 compares equal to 0.0 and would pass
  // the next line.
  EXPECT_TRUE(none["active_audio_end_seconds"].is_number_float());
  EXPECT_EQ(none["active_audio_end_seconds"], 0.0);
}

TEST(AudioHealth, AllPlaylistsAndTheActiveEnd) {
  model::Session s;
  s.sample_rate = 48000;
  s.sources.push_back({kSource, "vox", "Audio Files/vox.wav", 1, 1000000, 48000});
  s.source_audio[kSource] = audio({1000000});
  const std::uint64_t a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "A");
  const std::uint64_t b = *s.add_track(model::TrackKind::Aux, model::ChannelFormat::Mono, "B");
  {
    model::Track& t = *s.track_by_id_mut(a);
    // Clip 1 ends at 24000 and clip 2 at 96000 + 24000 = 120000. The offset of clip 2 lies far
    // beyond the 1000000 source frames, so it is reported, but it still sets the end of the active
    // audio.
    t.playlists[0].clips = {audio_clip(1, 0, 24000), audio_clip(2, 96000, 24000, 2000000)};
    // Ends at 900000 on the timeline, but an inactive playlist must not move the end. Its clips
    // are still examined: from offset 999999 just one source frame is left for a length of 400000.
    t.playlists.push_back({"take 2", {audio_clip(3, 500000, 400000, 999999)}});  // inactive, reaches further
  }
  {
    model::Track& t = *s.track_by_id_mut(b);
    t.playlists[0].clips = {audio_clip(4, -50, 10)};  // ends before 0
    t.playlists.push_back({"B.2", {audio_clip(5, 0, 10)}});
    // Makes `B.2` the active playlist, so clip 4 sits on an inactive one and clip 5, ending at 10,
    // counts towards the end without reaching 120000.
    t.active_playlist = 1;
  }
  const json r = check(s);
  // Counts the clips of both tracks over all four playlists, whether active or not.
  EXPECT_EQ(r["audio_clips"], 5);
  EXPECT_EQ(r["active_audio_end_samples"], 120000);
  // 120000 samples at 48000 per second.
  EXPECT_DOUBLE_EQ(r["active_audio_end_seconds"].get<double>(), 2.5);
  ASSERT_EQ(r["issues"].size(), 2u);
  EXPECT_EQ(r["issues"][0]["clip_id"], 2);
  EXPECT_EQ(r["issues"][0]["active"], true);
  EXPECT_EQ(r["issues"][1]["clip_id"], 3);
  EXPECT_EQ(r["issues"][1]["playlist"], "take 2");
  EXPECT_EQ(r["issues"][1]["active"], false);
  EXPECT_EQ(r["issues"][1]["code"], "source_bounds");

  // Negative ends alone leave the end at 0.
  model::Session early = one_clip(audio_clip(1, -100, 10), audio({100}));
  // The clip ends at -90. The end is never reported below 0, even when no clip reaches that far.
  EXPECT_EQ(check(early)["active_audio_end_samples"], 0);
}

TEST(AudioHealth, RunsThroughTheRegistryWithoutChangingAnything) {
  const engine::CommandSpec* row = engine::find_command("session.audio_health");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->label, "Session Audio Health");
  EXPECT_TRUE(row->menu.empty());
  // A command that just reports has nothing to undo or to replay, so none of the three flags may
  // be set.
  EXPECT_FALSE(row->journaled || row->undoable || row->view);

  engine::Engine e(one_clip(audio_clip(1, 0, 100), audio({99})));
  // A value that must outlive the command. If running the check cleared the merge key, this would
  // show it.
  e.merge_key = "drag";
  const auto generation = e.generation();
  // The address is kept as well as the generation, so a session replaced by an equal copy would be
  // noticed too.
  const model::Session* session = &e.session();
  // The parameter is one the command does not know; it is expected to run all the same.
  const auto r = e.execute("session.audio_health", {{"ignored", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(codes(*r), std::vector<std::string>{"source_bounds"});
  EXPECT_EQ(e.generation(), generation);
  EXPECT_EQ(&e.session(), session);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.journal.empty());
  EXPECT_EQ(e.merge_key, "drag");
  EXPECT_FALSE(e.is_dirty());
}

}  // namespace
}  // namespace dravelin::cmd::health
