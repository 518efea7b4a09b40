// Offline renders into new sources and their commands: consolidation of a
// track range, the render of a clip's gain and effects, the commit of a
// track onto a new audio track, and the preparation of tracks for
// destructive punch. The new audio is compared with the renderer's own
// renders of the session before the command.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/render_sources.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "mix/offline.hpp"
#include "mix/transport.hpp"

namespace dravelin::render_sources_test {

using edit::testing::audio;
using edit::testing::bad;
using edit::testing::expect_undo_restores;
using edit::testing::kSource;
using edit::testing::midi;
using edit::testing::run;
using engine::Engine;
using nlohmann::json;
using model::ChannelFormat;
using model::TrackKind;

constexpr std::size_t kSourceFrames = 48000;

// A stereo source whose samples differ at every position and per channel.
model::AudioBuffer ramp(std::size_t channels) {
  model::AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(channels, std::vector<float>(kSourceFrames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < kSourceFrames; ++i)
      b.channels[c][i] = 0.5f * float(i % 997) / 997.0f + 0.01f * float(c + 1);
  return b;
}

// The edit fixtures' session, its source 1 loaded with the ramp.
model::Session session_with_audio(std::size_t channels = 2) {
  model::Session s = edit::testing::base_session();
  s.sources.front().channels = std::uint16_t(channels);
  s.sources.front().frames = kSourceFrames;
  s.source_audio[kSource] = model::share_audio(ramp(channels));
  return s;
}

std::uint64_t add_track(model::Session& s, std::vector<model::Clip> clips, TrackKind kind = TrackKind::Audio,
                        std::string name = "T", ChannelFormat format = ChannelFormat::Stereo) {
  const std::uint64_t id = *s.add_track(kind, format, std::move(name));
  s.track_by_id_mut(id)->playlists.at(0).clips = std::move(clips);
  return id;
}

const std::vector<model::Clip>& clips_of(const model::Session& s, std::uint64_t track) {
  return s.track_by_id(track)->active()->clips;
}

const model::Source* source(const model::Session& s, std::uint64_t id) {
  for (const model::Source& src : s.sources)
    if (src.id == id) return &src;
  return nullptr;
}

std::uint64_t source_of(const model::Clip& c) { return std::get<model::content::Audio>(c.content).source; }

std::vector<std::vector<float>> audio_of(const model::Session& s, std::uint64_t source) {
  return s.source_audio.at(source)->to_buffer().channels;
}

void expect_near(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want,
                 float tolerance = 1e-6f) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << "channel " << c;
    for (std::size_t i = 0; i < got[c].size(); ++i)
      ASSERT_NEAR(got[c][i], want[c][i], tolerance) << "channel " << c << " frame " << i;
  }
}

bool silent(const std::vector<std::vector<float>>& channels) {
  return std::ranges::all_of(channels,
                             [](const auto& c) { return std::ranges::all_of(c, [](float v) { return v == 0.0f; }); });
}

// A refusal through `execute`: its text, and nothing changed or recorded.
void expect_refused(const model::Session& s, std::string_view id, const json& params, const std::string& message) {
  Engine e(s);
  auto r = e.execute(id, params);
  ASSERT_FALSE(r.has_value()) << id << " " << params.dump();
  EXPECT_EQ(r.error().display(), message);
  EXPECT_EQ(e.session(), s);
  EXPECT_TRUE(e.undo_stack().empty());
}

// ---- Consolidate ------------------------------------------------------------

// The range holds exactly one clip of new audio, which sounds as the track
// did there: gaps, partial clips, clip gain and fades included.
TEST(Consolidate, OneClipOfTheRangeAsItSounded) {
  model::Session s = session_with_audio();
  model::Clip faded = audio(2, 600, 400, 3000);
  faded.gain_db = -6.0f;
  faded.fade_in = model::Fade{100, model::FadeShape::Linear, 0.0f};
  const std::uint64_t t = add_track(s, {audio(1, 0, 300, 100), faded, audio(3, 1500, 500)});
  const model::Session before = s;
  Engine e(s);
  EXPECT_EQ(run(e, "edit.consolidate", {{"tracks", {t}}, {"start", 200}, {"end", 1200}}), json({{"consolidated", 1}}));

  const auto& clips = clips_of(e.session(), t);
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].length, 200);  // cut at the range start
  const model::Clip& made = clips[1];
  EXPECT_EQ(made.name, "T_consolidated");
  EXPECT_EQ(made.start, 200);
  EXPECT_EQ(made.length, 1000);
  EXPECT_EQ(made.gain_db, 0.0f);
  EXPECT_EQ(made.fade_in, edit::reset_fade());
  EXPECT_EQ(std::get<model::content::Audio>(made.content).offset, 0);
  EXPECT_EQ(clips[2].id, 3u);
  const model::Source* src = source(e.session(), source_of(made));
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->name, "T_consolidated");
  EXPECT_TRUE(src->unsaved);
  EXPECT_EQ(src->frames, 1000u);
  expect_near(audio_of(e.session(), src->id), mix::render_track_range(before, t, 200, 1200));
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Consolidate");
  expect_undo_restores(e, before);
}

// MIDI tracks merge their MIDI, audio tracks render; both count.
TEST(Consolidate, MidiAndAudioTracksTogether) {
  model::Session s = session_with_audio();
  const std::uint64_t a = add_track(s, {audio(1, 0, 500)}, TrackKind::Audio, "A");
  const std::uint64_t m = add_track(s, {midi(2, 0, 500, {edit::testing::note(0, 4)})}, TrackKind::Midi, "M");
  s.edit.selected_tracks = {a, m};
  s.edit.selection = {0, 1000};
  Engine e(s);
  EXPECT_EQ(run(e, "edit.consolidate"), json({{"consolidated", 2}}));
  ASSERT_EQ(clips_of(e.session(), a).size(), 1u);
  EXPECT_EQ(clips_of(e.session(), a)[0].name, "A_consolidated");
  ASSERT_EQ(clips_of(e.session(), m).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<model::content::Midi>(clips_of(e.session(), m)[0].content));
}

// What the core leaves alone: no change, no source, false.
TEST(Consolidate, NothingToDo) {
  model::Clip movie = audio(1, 0, 1000);
  movie.content = model::content::Video{7, 0};
  struct Case {
    std::string_view name;
    TrackKind kind;
    std::vector<model::Clip> clips;
    std::int64_t start, end;
  };
  const Case cases[] = {
      // A Video track has no sound: consolidating it would replace the movie
      // with a silent audio clip.
      {"a video track", TrackKind::Video, {movie}, 0, 1000},
      {"a MIDI track", TrackKind::Midi, {midi(1, 0, 1000)}, 0, 1000},
      {"an instrument track", TrackKind::Instrument, {midi(1, 0, 1000)}, 0, 1000},
      {"an empty range", TrackKind::Audio, {audio(1, 0, 1000)}, 500, 500},
      {"a range wholly before 0", TrackKind::Audio, {audio(1, 0, 1000)}, -500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = session_with_audio();
    const std::uint64_t t = add_track(s, c.clips, c.kind);
    const model::Session before = s;
    Engine e(s);
    auto r = edit::consolidate(e, "edit.consolidate", t, c.start, c.end);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_EQ(e.session(), before);
  }
  Engine e(session_with_audio());
  EXPECT_FALSE(*edit::consolidate(e, "edit.consolidate", 999, 0, 100));
}

TEST(Consolidate, ARangeBeforeZeroStartsAtZero) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  Engine e(s);
  ASSERT_TRUE(*edit::consolidate(e, "edit.consolidate", t, -300, 400));
  const auto& clips = clips_of(e.session(), t);
  EXPECT_EQ(clips[0].start, 0);
  EXPECT_EQ(clips[0].length, 400);
  EXPECT_EQ(clips[0].name, "T_consolidated");
}

TEST(Consolidate, Refusals) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  const std::uint64_t mono = add_track(s, {audio(2, 0, 1000)}, TrackKind::Audio, "Mono", ChannelFormat::Mono);
  expect_refused(s, "edit.consolidate", {{"tracks", {t}}, {"start", 500}, {"end", 500}},
                 bad("edit.consolidate", "selection is empty"));
  // 2^29 samples over two channels at 48 kHz: 268435456 frames, 5592 s.
  expect_refused(s, "edit.consolidate", {{"tracks", {t}}, {"start", 0}, {"end", 268435457}},
                 bad("edit.consolidate", "selection is too long to consolidate on `T` (at most 5592 s)"));
  expect_refused(s, "edit.consolidate", {{"tracks", {mono}}, {"start", 0}, {"end", 536870913}},
                 bad("edit.consolidate", "selection is too long to consolidate on `Mono` (at most 11185 s)"));
  // The refusal undoes the MIDI merged before it.
  const std::uint64_t m = add_track(s, {midi(3, 0, 1000)}, TrackKind::Midi, "M");
  expect_refused(s, "edit.consolidate", {{"tracks", {m, t}}, {"start", 0}, {"end", 268435457}},
                 bad("edit.consolidate", "selection is too long to consolidate on `T` (at most 5592 s)"));
  // The caller's identifier names the error.
  Engine e(s);
  auto r = edit::consolidate(e, "options.prepare_dpe_tracks", t, 0, 268435457);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            bad("options.prepare_dpe_tracks", "selection is too long to consolidate on `T` (at most 5592 s)"));
}

// ---- Clip renders -----------------------------------------------------------

constexpr std::uint64_t kClip = 10;

// A clip with gain, envelope, fades and clip effects on a stereo track.
model::Session clip_session(const std::function<void(model::Clip&)>& change = {}) {
  model::Session s = session_with_audio();
  model::Clip c = audio(kClip, 1000, 2000, 500);
  c.gain_db = -3.0f;
  c.gain_env = {{0, 0.0f}, {1000, -6.0f}, {2000, 2.0f}};
  c.fade_in = model::Fade{200, model::FadeShape::Linear, 0.0f};
  c.fade_out = model::Fade{300, model::FadeShape::SCurve, 0.0f};
  if (change) change(c);
  add_track(s, {audio(1, 0, 800), c});
  s.edit.values["clip_fx.10.gain"] = -4.0;
  s.edit.selected_clips = {kClip};
  return s;
}

const model::Clip& clip_in(const model::Session& s) { return *s.find_clip(kClip); }

// The clip plays the new audio plainly and sounds exactly as before: the
// gain, envelope and effects are in the audio, the fades still act on it.
TEST(ClipGainRender, BakesGainEnvelopeAndEffectsAndKeepsTheFades) {
  const model::Session before = clip_session();
  const std::uint64_t track = before.tracks[0]->id;
  Engine e(before);
  EXPECT_EQ(run(e, "clip.gain_render"), json({{"rendered", 1}}));

  const model::Clip& c = clip_in(e.session());
  const model::Clip& old = clip_in(before);
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_TRUE(c.gain_env.empty());
  EXPECT_EQ(c.stretch, 1.0);
  EXPECT_EQ(std::get<model::content::Audio>(c.content).offset, 0);
  EXPECT_EQ(c.name, old.name);
  EXPECT_EQ(c.start, old.start);
  EXPECT_EQ(c.length, old.length);
  EXPECT_EQ(c.fade_in, old.fade_in);
  EXPECT_EQ(c.fade_out, old.fade_out);
  const model::Source* src = source(e.session(), source_of(c));
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->name, "clip 10_gain");
  EXPECT_EQ(src->frames, 2000u);
  // The effects are in the audio now: left in place they would sound twice.
  EXPECT_FALSE(e.session().edit.values.contains("clip_fx.10.gain"));
  // Apart from the fades (whose gain the renderer interpolates in chunks
  // together with the envelope's before, and alone after), the same sound.
  const auto without_fades = [&](model::Session copy) {
    for (model::Clip& c : copy.track_by_id_mut(track)->active()->clips) c.fade_in.len = c.fade_out.len = 0;
    return mix::render_track_range(copy, track, 0, 3500);
  };
  expect_near(without_fades(e.session()), without_fades(before));
  expect_undo_restores(e, before);
}

// A muted clip's audio is rendered, and the clip stays muted.
TEST(ClipGainRender, AMutedClipKeepsItsAudio) {
  const model::Session muted = clip_session([](model::Clip& c) { c.muted = true; });
  const model::Session playing = clip_session();
  Engine a(muted);
  Engine b(playing);
  run(a, "clip.gain_render");
  run(b, "clip.gain_render");
  const auto& got = audio_of(a.session(), source_of(clip_in(a.session())));
  EXPECT_FALSE(silent(got));
  expect_near(got, audio_of(b.session(), source_of(clip_in(b.session()))), 0.0f);
  EXPECT_TRUE(clip_in(a.session()).muted);
}

// Bypassed effects were not applied: they stay, with their bypass.
TEST(ClipGainRender, BypassedEffectsStay) {
  model::Session s = clip_session();
  s.edit.flags.insert("clip_fx.bypass.10");
  Engine e(s);
  run(e, "clip.gain_render");
  EXPECT_EQ(e.session().edit.values.at("clip_fx.10.gain"), -4.0);
  EXPECT_TRUE(e.session().edit.flags.contains("clip_fx.bypass.10"));
}

TEST(ClipGainRender, TwoRendersMakeTwoSourcesTheSecondFromTheFirst) {
  Engine e(clip_session());
  run(e, "clip.gain_render");
  const std::uint64_t first = source_of(clip_in(e.session()));
  const auto first_audio = audio_of(e.session(), first);
  run(e, "clip.gain_render");
  const std::uint64_t second = source_of(clip_in(e.session()));
  EXPECT_NE(first, second);
  EXPECT_EQ(e.session().sources.size(), 3u);
  expect_near(audio_of(e.session(), second), first_audio, 0.0f);
}

// MIDI clips and ids of no clip are skipped; a stretched clip comes back
// unstretched.
TEST(ClipGainRender, SkipsWhatIsNotAudio) {
  model::Session s = clip_session([](model::Clip& c) { c.stretch = 2.0; });
  add_track(s, {midi(20, 0, 1000)}, TrackKind::Midi, "M");
  const model::Session before = s;
  Engine e(s);
  EXPECT_EQ(run(e, "clip.gain_render", {{"clips", {20, 999}}}), json({{"rendered", 0}}));
  EXPECT_EQ(e.session(), before);
  EXPECT_EQ(run(e, "clip.gain_render", {{"clips", {20, kClip}}}), json({{"rendered", 1}}));
  EXPECT_EQ(clip_in(e.session()).stretch, 1.0);
}

TEST(ClipGainRender, Refusals) {
  // A stereo clip longer than 268435456 frames; the first clip of the list
  // is restored too.
  model::Session s = clip_session([](model::Clip& c) { c.length = 268435457; });
  model::Clip other = audio(30, 0, 100);
  add_track(s, {other}, TrackKind::Audio, "Other", ChannelFormat::Mono);
  expect_refused(s, "clip.gain_render", {{"clips", {30, kClip}}},
                 bad("clip.gain_render", "`clip 10` is too long to render (at most 5592 s)"));
  expect_refused(s, "clip.effects_render", {{"clips", {kClip}}},
                 bad("clip.effects_render", "`clip 10` is too long to render (at most 5592 s)"));
  expect_refused(s, "clip.gain_render", {{"clips", 10}},
                 bad("clip.gain_render", "`clips` must be an array of clip ids"));
}

// The effect settings and the bypass go, rendered or not; fades stay
// within the clip.
TEST(ClipEffectsRender, ClearsTheEffectsOfEveryTargetClip) {
  model::Session s = clip_session([](model::Clip& c) { c.fade_out.len = 5000; });
  add_track(s, {midi(20, 0, 1000)}, TrackKind::Midi, "M");
  s.edit.values["clip_fx.20.eq.gain_1"] = 3.0;
  s.edit.flags.insert("clip_fx.bypass.20");
  s.edit.values["clip_fx.11.gain"] = 1.0;  // another clip's
  Engine e(s);
  EXPECT_EQ(run(e, "clip.effects_render", {{"clips", {kClip, 20}}}), json({{"rendered", 1}}));
  const auto& edit = e.session().edit;
  EXPECT_FALSE(edit.values.contains("clip_fx.10.gain"));
  EXPECT_FALSE(edit.values.contains("clip_fx.20.eq.gain_1"));
  EXPECT_FALSE(edit.flags.contains("clip_fx.bypass.20"));
  EXPECT_EQ(edit.values.at("clip_fx.11.gain"), 1.0);
  EXPECT_EQ(clip_in(e.session()).gain_db, 0.0f);
  EXPECT_EQ(clip_in(e.session()).fade_in.len, 200);
  EXPECT_EQ(clip_in(e.session()).fade_out.len, 2000);
  EXPECT_EQ(run(e, "clip.effects_render", {{"clips", json::array()}}), json({{"rendered", 0}}));
}

// ---- Track commit -----------------------------------------------------------

// The track through its inserts onto a new track right after it, carrying
// its strip (volume, pan, mute, output, sends); the committed track retires.
TEST(TrackCommit, RendersOntoANewTrackRightAfterIt) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 2000, 500, 700)}, TrackKind::Audio, "Gtr");
  const std::uint64_t after = add_track(s, {}, TrackKind::Audio, "Next");
  model::Mixer& m = s.track_by_id_mut(t)->mixer;
  m.volume_db = -5.0f;
  m.pan = {-0.5f, 0.5f};
  m.mute = true;
  m.output = model::route::Bus{77};
  m.sends[2] = model::SendSlot{};
  m.sends[2]->level_db = -12.0f;
  m.inserts[0] = engine::new_insert("gain");
  m.inserts[0]->params["gain"] = -6.0f;
  const model::Session before = s;
  Engine e(s);
  const json result = run(e, "track.commit", {{"tracks", {t}}});
  ASSERT_EQ(result["tracks"].size(), 1u);
  const std::uint64_t made = result["tracks"][0];

  const model::Session& now = e.session();
  ASSERT_EQ(now.tracks.size(), 3u);
  EXPECT_EQ(now.tracks[0]->id, t);
  EXPECT_EQ(now.tracks[1]->id, made);
  EXPECT_EQ(now.tracks[2]->id, after);
  const model::Track& fresh = *now.track_by_id(made);
  EXPECT_EQ(fresh.name, "Gtr.cm");
  EXPECT_EQ(fresh.kind, TrackKind::Audio);
  EXPECT_EQ(fresh.format, ChannelFormat::Stereo);
  EXPECT_EQ(fresh.mixer.volume_db, -5.0f);
  EXPECT_EQ(fresh.mixer.output, m.output);
  EXPECT_EQ(fresh.mixer.sends, m.sends);
  EXPECT_EQ(fresh.mixer.pan, (std::vector<float>{-0.5f, 0.5f}));
  EXPECT_TRUE(fresh.mixer.mute);
  EXPECT_FALSE(fresh.mixer.inserts[0].has_value());
  ASSERT_EQ(fresh.active()->clips.size(), 1u);
  const model::Clip& c = fresh.active()->clips[0];
  EXPECT_EQ(c.name, "Gtr.cm");
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.length, 2500 + 96000);  // two seconds of tail
  expect_near(audio_of(now, source_of(c)), mix::render_track_offline(before, t, 0, 2500 + 96000), 0.0f);
  const model::Track& old = *now.track_by_id(t);
  EXPECT_TRUE(old.hidden);
  EXPECT_TRUE(old.inactive);
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Commit...");
  expect_undo_restores(e, before);
}

// The main mix of a session bounced over [0, frames).
std::vector<std::vector<float>> bounce_mix(const model::Session& s, std::int64_t frames) {
  mix::OfflineRender render(s, mix::OfflineRender::Kind::Main, 0, 0, frames, 1024);
  std::vector<std::vector<float>> out(render.channel_count());
  while (auto block = render.next(s))
    for (std::size_t c = 0; c < out.size(); ++c)
      out[c].insert(out[c].end(), block->channels[c].begin(),
                    block->channels[c].begin() + std::ptrdiff_t(block->frames));
  return out;
}

// A commit frees the processing and keeps the sound: whatever the strip
// does after the inserts goes on on the new track, so the mix after the
// commit is the mix before it.
TEST(TrackCommit, TheMixSoundsTheSameAfterTheCommit) {
  using model::auto_param::Mute;
  using model::auto_param::Pan;
  using model::auto_param::Plugin;
  using model::auto_param::SendLevel;
  using model::auto_param::Volume;
  struct Case {
    const char* what;
    ChannelFormat format;
    std::function<void(model::Session&, model::Track&, std::uint64_t other, std::uint64_t bus)> set;
  };
  const auto lane = [](model::AutoParam param, std::vector<model::AutomationPoint> points) {
    return model::AutomationLane{param, std::move(points)};
  };
  const auto send = [](model::Track& t, std::uint64_t bus, bool pre) {
    model::SendSlot slot;
    slot.target = model::route::Bus{bus};
    slot.level_db = -3.0f;
    slot.pan = 0.4f;
    slot.pre_fader = pre;
    t.mixer.sends[1] = slot;
  };
  const Case cases[] = {
      {"mono pan", ChannelFormat::Mono, [](auto&, model::Track& t, auto, auto) { t.mixer.pan = {0.5f}; }},
      {"stereo pans", ChannelFormat::Stereo,
       [](auto&, model::Track& t, auto, auto) {
         t.mixer.pan = {-0.3f, 0.8f};
       }},
      {"volume automation", ChannelFormat::Stereo,
       [&](auto&, model::Track& t, auto, auto) {
         t.mixer.volume_db = -4.0f;
         t.automation.push_back(lane(Volume{}, {{500, -20.0f}, {3000, 2.0f}, {5000, -9.0f}}));
       }},
      {"trim automation", ChannelFormat::Stereo,
       [&](auto&, model::Track& t, auto, auto) {
         t.mixer.volume_db = 10.0f;
         t.automation.push_back(lane(Plugin{255, "trim"}, {{0, 6.0f}, {4000, -6.0f}}));
       }},
      {"mono pan automation", ChannelFormat::Mono,
       [&](auto&, model::Track& t, auto, auto) {
         t.automation.push_back(lane(Pan{0}, {{100, -1.0f}, {5000, 1.0f}}));
       }},
      {"stereo pan automation", ChannelFormat::Stereo,
       [&](auto&, model::Track& t, auto, auto) {
         t.automation.push_back(lane(Pan{0}, {{0, 0.5f}, {4000, -1.0f}}));
         t.automation.push_back(lane(Pan{1}, {{1000, 1.0f}, {6000, 0.0f}}));
       }},
      {"mute automation", ChannelFormat::Stereo,
       [&](auto&, model::Track& t, auto, auto) {
         t.automation.push_back(lane(Mute{}, {{0, 0.0f}, {2048, 1.0f}, {4096, 0.0f}}));
       }},
      {"send automation", ChannelFormat::Mono,
       [&](auto&, model::Track& t, auto, std::uint64_t bus) {
         send(t, bus, false);
         t.automation.push_back(lane(SendLevel{1}, {{0, -40.0f}, {5000, 0.0f}}));
       }},
      {"pre-fader send", ChannelFormat::Stereo,
       [&](auto&, model::Track& t, auto, std::uint64_t bus) {
         send(t, bus, true);
         t.mixer.volume_db = -30.0f;
       }},
      {"muted", ChannelFormat::Stereo, [](auto&, model::Track& t, auto, auto) { t.mixer.mute = true; }},
      {"solo elsewhere", ChannelFormat::Stereo,
       [](model::Session& s, auto&, std::uint64_t other, auto) { s.track_by_id_mut(other)->mixer.solo = true; }},
      {"soloed", ChannelFormat::Mono, [](auto&, model::Track& t, auto, auto) { t.mixer.solo = true; }},
      {"VCA", ChannelFormat::Stereo,
       [&](model::Session& s, model::Track& t, auto, auto) {
         t.mixer.vca = s.tracks.back()->id;  // the VCA track, added last
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = session_with_audio();
    s.edit.delay_compensation = true;
    const std::uint64_t t =
        add_track(s, {audio(1, 0, 3000), audio(2, 3500, 2500, 900)}, TrackKind::Audio, "Bass", c.format);
    const std::uint64_t other = add_track(s, {audio(3, 200, 5000, 300)}, TrackKind::Audio, "Drums");
    const std::uint64_t bus = *s.ensure_bus("FX", ChannelFormat::Stereo);
    const std::uint64_t ret = add_track(s, {}, TrackKind::Aux, "Return");
    s.track_by_id_mut(ret)->mixer.input = model::route::Bus{bus};
    const std::uint64_t vca = add_track(s, {}, TrackKind::Vca, "VCA");
    s.track_by_id_mut(vca)->mixer.volume_db = -5.0f;
    s.track_by_id_mut(vca)->automation.push_back(lane(Volume{}, {{1000, 0.0f}, {4000, -12.0f}}));
    model::Track& track = *s.track_by_id_mut(t);
    track.mixer.inserts[0] = engine::new_insert("gain");
    track.mixer.inserts[0]->params["gain"] = -2.0f;
    track.mixer.trim_db = 1.5f;
    c.set(s, *s.track_by_id_mut(t), other, bus);
    constexpr std::int64_t kFrames = 7000;
    const auto before = bounce_mix(s, kFrames);
    Engine e(s);
    ASSERT_EQ(run(e, "track.commit", {{"track", t}})["tracks"].size(), 1u);
    const auto after = bounce_mix(e.session(), kFrames);
    ASSERT_FALSE(silent(before));
    expect_near(after, before, 1e-6f);
  }
}

// The new track plays every channel of the render: the committed track's
// format when the counts agree, else stereo.
TEST(TrackCommit, TheNewTrackTakesTheFormatOfTheRender) {
  struct Case {
    ChannelFormat format;
    ChannelFormat made;
    std::size_t channels;
  };
  const Case cases[] = {
      {ChannelFormat::Mono, ChannelFormat::Mono, 1},
      {ChannelFormat::Stereo, ChannelFormat::Stereo, 2},
      {ChannelFormat::Lcr, ChannelFormat::Lcr, 3},
      {ChannelFormat::Surround51, ChannelFormat::Surround51, 6},
      {ChannelFormat::ambisonics(4), ChannelFormat::Stereo, 2},  // rendered as a stereo fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.label());
    model::Session s = session_with_audio(c.format.channels() > 16 ? 2 : c.format.channels());
    const std::uint64_t t = add_track(s, {audio(1, 0, 100)}, TrackKind::Audio, "T", c.format);
    Engine e(s);
    const json result = run(e, "track.bounce", {{"track", t}});
    ASSERT_EQ(result["tracks"].size(), 1u);
    const model::Track& fresh = *e.session().track_by_id(result["tracks"][0]);
    EXPECT_EQ(fresh.format, c.made);
    const auto& rendered = audio_of(e.session(), source_of(fresh.active()->clips.at(0)));
    EXPECT_EQ(rendered.size(), c.channels);
    EXPECT_FALSE(silent(rendered));
  }
}

// Tracks of the other kinds and tracks without clips are passed over.
TEST(TrackCommit, PassesOverWhatHasNothingToCommit) {
  model::Session s = session_with_audio();
  const std::uint64_t armed = add_track(s, {audio(1, 0, 100)}, TrackKind::Audio, "A");
  std::vector<std::uint64_t> skipped;
  for (const TrackKind k : {TrackKind::Midi, TrackKind::Vca, TrackKind::Master, TrackKind::Video})
    skipped.push_back(add_track(s, {audio(2, 0, 100)}, k, "X"));
  skipped.push_back(add_track(s, {}, TrackKind::Audio, "Empty"));
  skipped.push_back(add_track(s, {audio(3, -200, 100)}, TrackKind::Audio, "Before zero"));
  Engine none(s);
  EXPECT_EQ(run(none, "track.commit", {{"tracks", skipped}}), json({{"tracks", json::array()}}));
  EXPECT_EQ(none.session(), s);
  std::vector<std::uint64_t> all = skipped;
  all.insert(all.begin() + 2, armed);
  Engine e(s);
  EXPECT_EQ(run(e, "track.commit", {{"tracks", all}})["tracks"].size(), 1u);
}

// Behind the Master track, where new tracks are first added before it.
TEST(TrackCommit, TheNewTrackFollowsATrackAfterTheMaster) {
  model::Session s = session_with_audio();
  add_track(s, {}, TrackKind::Master, "Master");
  const std::uint64_t t = add_track(s, {audio(1, 0, 100)}, TrackKind::Audio, "Late");
  std::swap(s.tracks[0], s.tracks[1]);
  ASSERT_EQ(s.tracks.back()->id, t);
  Engine e(s);
  const std::uint64_t made = run(e, "track.commit", {{"track", t}})["tracks"][0];
  EXPECT_EQ(e.session().tracks.back()->id, made);
  EXPECT_EQ(e.session().tracks[e.session().tracks.size() - 2]->id, t);
}

TEST(TrackCommit, BounceAndCommitMakeTheSameTracks) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 300)});
  Engine a(s);
  Engine b(s);
  run(a, "track.commit", {{"track", t}});
  run(b, "track.bounce", {{"track", t}});
  // The same session, the audio compared by its samples.
  model::Session left = a.session();
  model::Session right = b.session();
  const std::uint64_t made = left.sources.back().id;
  expect_near(audio_of(left, made), audio_of(right, made), 0.0f);
  left.source_audio.clear();
  right.source_audio.clear();
  EXPECT_EQ(left, right);
  EXPECT_EQ(b.undo_stack().at(0).label, "Bounce...");
}

// A track listed many times is committed once; an insert that the render
// bypassed for non-finite output is named in a warning.
TEST(TrackCommit, RepeatsCommitOnceAndDisabledInsertsWarn) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 300)}, TrackKind::Audio, "Keys");
  Engine e(s);
  const json result = run(e, "track.commit", {{"tracks", std::vector<std::uint64_t>(100, t)}});
  EXPECT_EQ(result.at("tracks").size(), 1u);
  EXPECT_FALSE(result.contains("warnings"));
  EXPECT_EQ(e.session().tracks.size(), s.tracks.size() + 1);
  EXPECT_EQ(e.session().sources.size(), s.sources.size() + 1);

  model::AudioBuffer broken = ramp(2);
  broken.channels[1][50] = std::numeric_limits<float>::infinity();
  s.source_audio[kSource] = model::share_audio(std::move(broken));
  model::Insert gain;
  gain.plugin = "gain";
  s.track_by_id_mut(t)->mixer.inserts[1] = gain;
  Engine faulty(s);
  EXPECT_EQ(run(faulty, "track.commit", {{"track", t}})["warnings"],
            json({"insert 1 on `Keys` (gain) put out invalid audio and was bypassed for the rest of the render"}));
}

// The main mix of a session from 0 to `end`, as a bounce renders it.
std::vector<std::vector<float>> main_mix(const model::Session& s, std::int64_t end) {
  std::vector<std::vector<float>> out(2);
  mix::OfflineRender render(s, mix::OfflineRender::Kind::Main, 0, 0, end, 1024);
  while (auto block = render.next(s))
    for (std::size_t c = 0; c < out.size() && c < block->channels.size(); ++c)
      out[c].insert(out[c].end(), block->channels[c].begin(),
                    block->channels[c].begin() + std::ptrdiff_t(block->frames));
  return out;
}

// A VCA member commits as if no VCA controlled it, whatever the VCA's level,
// mute or automation; the committed track joins the VCA in its place, so
// the mix sounds as before.
TEST(TrackCommit, AVcaMemberCommitsAsIfNoVcaControlledIt) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)}, TrackKind::Audio, "Gtr");
  s.track_by_id_mut(t)->mixer.volume_db = -3.0f;
  s.track_by_id_mut(t)->mixer.inserts[0] = engine::new_insert("gain");
  s.track_by_id_mut(t)->mixer.inserts[0]->params["gain"] = -6.0f;
  const std::uint64_t vca = add_track(s, {}, TrackKind::Vca, "VCA");
  Engine plain(s);
  const std::uint64_t plain_made = run(plain, "track.commit", {{"track", t}})["tracks"][0];
  const auto reference = audio_of(plain.session(), source_of(clips_of(plain.session(), plain_made).at(0)));
  ASSERT_FALSE(silent(reference));

  const struct {
    const char* name;
    std::function<void(model::Track&)> set;
  } cases[] = {
      {"at 0 dB", [](model::Track&) {}},
      {"at -20 dB", [](model::Track& v) { v.mixer.volume_db = -20.0f; }},
      {"muted", [](model::Track& v) { v.mixer.mute = true; }},
      {"automated",
       [](model::Track& v) {
         v.lane_or_insert(model::auto_param::Volume{}).points = {{0, -30.0f}, {800, 6.0f}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session member = s;
    member.track_by_id_mut(t)->mixer.vca = vca;
    c.set(*member.track_by_id_mut(vca));
    const std::int64_t end = 1000 + 96000;
    const auto before = main_mix(member, end);
    Engine e(member);
    const std::uint64_t made = run(e, "track.commit", {{"track", t}})["tracks"][0];
    const model::Track& fresh = *e.session().track_by_id(made);
    EXPECT_EQ(fresh.mixer.vca, std::optional<std::uint64_t>(vca));
    expect_near(audio_of(e.session(), source_of(fresh.active()->clips.at(0))), reference);
    expect_near(main_mix(e.session(), end), before);
  }
}

// The render runs on for as long as the chain says it rings: a long reverb
// is committed whole, and the committed track sounds as the track did over
// all of it.
TEST(TrackCommit, TheRenderRunsOnForTheChainsLongestTail) {
  model::Session s = session_with_audio();
  const std::uint64_t t = add_track(s, {audio(1, 0, 4800)}, TrackKind::Audio, "Room");
  s.track_by_id_mut(t)->mixer.inserts[1] = engine::new_insert("room_reverb");
  s.track_by_id_mut(t)->mixer.inserts[1]->params["decay"] = 4.0f;
  s.track_by_id_mut(t)->mixer.inserts[1]->params["mix"] = 100.0f;
  // A bypassed insert's tail does not count.
  s.track_by_id_mut(t)->mixer.inserts[2] = engine::new_insert("room_reverb");
  s.track_by_id_mut(t)->mixer.inserts[2]->params["decay"] = 20.0f;
  s.track_by_id_mut(t)->mixer.inserts[2]->bypass = true;
  // (10 ms pre-delay + 1.3 x 4 s + 0.1 s) x 48000.
  const std::int64_t tail = 254880;
  Engine e(s);
  const std::uint64_t made = run(e, "track.commit", {{"track", t}})["tracks"][0];
  const model::Clip& c = clips_of(e.session(), made).at(0);
  EXPECT_NEAR(double(c.length), double(4800 + tail), 1.0);
  const auto after = main_mix(e.session(), c.length);
  expect_near(after, main_mix(s, c.length));
  // What rings past the old two-second cut is there.
  float late = 0.0f;
  for (const auto& ch : after)
    for (std::size_t i = 4800 + 96000; i < ch.size(); ++i) late = std::max(late, std::fabs(ch[i]));
  EXPECT_GT(late, 1e-5f);
}

TEST(TrackCommit, Refusals) {
  model::Session s = session_with_audio();
  const std::uint64_t fine = add_track(s, {audio(1, 0, 100)}, TrackKind::Audio, "Fine");
  // Stereo: 268435456 frames at most, two seconds of tail included.
  const std::uint64_t late = add_track(s, {audio(2, 268435456 - 96000, 1)}, TrackKind::Audio, "Late");
  // A mono track counts as two channels.
  const std::uint64_t mono =
      add_track(s, {audio(3, 268435456 - 96000, 1)}, TrackKind::Audio, "Mono", ChannelFormat::Mono);
  const std::string too_long = bad("track.commit", "`Late` is too long to commit (at most 5592 s)");
  expect_refused(s, "track.commit", {{"tracks", {fine, late}}}, too_long);
  expect_refused(s, "track.bounce", {{"tracks", {late}}}, too_long);
  expect_refused(s, "track.commit", {{"tracks", {mono}}},
                 bad("track.commit", "`Mono` is too long to commit (at most 5592 s)"));
  expect_refused(s, "track.bounce", {{"tracks", {999}}}, bad("track.commit", "unknown track 999"));
  // An inactive track renders nothing: committing it would only add silence.
  model::Session off = s;
  off.track_by_id_mut(fine)->inactive = true;
  const std::string inactive =
      bad("track.commit", "`Fine` is inactive and renders nothing: make it active to commit it");
  expect_refused(off, "track.commit", {{"track", fine}}, inactive);
  expect_refused(off, "track.bounce", {{"tracks", {fine, late}}}, inactive);
  // A committed track is inactive: a second commit is refused the same way.
  Engine twice(s);
  run(twice, "track.commit", {{"track", fine}});
  expect_refused(twice.session(), "track.commit", {{"track", fine}}, inactive);
  s.edit.selected_tracks.clear();
  expect_refused(s, "track.commit", {{"tracks", json::array()}},
                 bad("track.commit", "no tracks: pass `track`/`tracks` or select tracks"));
}

// ---- Destructive-punch preparation -----------------------------------------

// Each record-armed audio track becomes one clip from 0 to a second past
// its last clip, at most to the session's end.
TEST(PrepareDpeTracks, ConsolidatesTheArmedAudioTracks) {
  model::Session s = session_with_audio();
  const std::uint64_t a = add_track(s, {audio(1, 0, 1000)}, TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(2, 1000, 99000)}, TrackKind::Audio, "B");
  const std::uint64_t c = add_track(s, {audio(3, 0, 500)}, TrackKind::Audio, "C");
  const std::uint64_t m = add_track(s, {midi(4, 0, 500)}, TrackKind::Midi, "M");
  for (const std::uint64_t t : {a, b, m}) s.track_by_id_mut(t)->mixer.record_arm = true;
  const model::Session before = s;
  Engine e(s);
  EXPECT_EQ(run(e, "options.prepare_dpe_tracks"), json({{"prepared", 2}}));
  const auto one_clip = [&](std::uint64_t t) {
    const auto& clips = clips_of(e.session(), t);
    EXPECT_EQ(clips.size(), 1u);
    return edit::testing::C{0, clips.at(0).start, clips.at(0).length};
  };
  EXPECT_EQ(one_clip(a), (edit::testing::C{0, 0, 1000 + 48000}));
  EXPECT_EQ(one_clip(b), (edit::testing::C{0, 0, 100000}));  // the session's end
  EXPECT_EQ(clips_of(e.session(), c)[0].id, 3u);             // not armed
  EXPECT_EQ(clips_of(e.session(), m)[0].id, 4u);             // not audio
  EXPECT_TRUE(e.session().edit.flags.contains("options.dpe_prepared"));
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Prepare DPE Tracks");
  expect_undo_restores(e, before);

  // A given track wins over the armed ones; one without clips becomes a
  // second of silence.
  model::Session empty = session_with_audio();
  add_track(empty, {audio(1, 0, 48000)}, TrackKind::Audio, "Full");
  const std::uint64_t bare = add_track(empty, {}, TrackKind::Audio, "Bare");
  Engine f(empty);
  EXPECT_EQ(run(f, "options.prepare_dpe_tracks", {{"track", bare}}), json({{"prepared", 1}}));
  EXPECT_EQ(clips_of(f.session(), bare).at(0).length, 48000);
  EXPECT_TRUE(silent(audio_of(f.session(), source_of(clips_of(f.session(), bare).at(0)))));
}

TEST(PrepareDpeTracks, Refusals) {
  model::Session s = session_with_audio();
  const std::uint64_t a = add_track(s, {audio(1, 0, 1000)}, TrackKind::Audio, "A");
  const std::uint64_t m = add_track(s, {midi(2, 0, 500)}, TrackKind::Midi, "M");
  s.track_by_id_mut(a)->mixer.record_arm = true;
  const std::string none = bad("options.prepare_dpe_tracks", "record-enable (or pass) the audio tracks to prepare");
  expect_refused(s, "options.prepare_dpe_tracks", {{"tracks", json::array()}}, none);
  expect_refused(s, "options.prepare_dpe_tracks", {{"tracks", {m}}}, none);
  expect_refused(s, "options.prepare_dpe_tracks", {{"tracks", {999}}},
                 bad("options.prepare_dpe_tracks", "unknown track 999"));
  model::Session early = session_with_audio();
  const std::uint64_t e = add_track(early, {audio(1, -1000, 1000)}, TrackKind::Audio, "E");
  expect_refused(early, "options.prepare_dpe_tracks", {{"track", e}},
                 bad("options.prepare_dpe_tracks", "there is no audio to prepare"));
}

}  // namespace dravelin::render_sources_test
