// The demo session: its structure (tracks, clips, sources, mixer, notes,
// markers, edit state, identifiers), a hash of its synthesized audio, the
// stored copy, the engine over it and the template of `session.new`.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <nlohmann/json.hpp>
#include <thread>
#include <fmt/format.h>
#include <algorithm>
#include <map>
#include <tuple>

#include "demo/demo.hpp"
#include "dsp/catalog.hpp"

namespace dravelin::demo {
namespace {

// The session is expensive to build; the tests share one.
const model::Session& demo() {
  // A local static is built on the first call and kept until the program ends. It is const, so a
  // test that wants to change something has to take its own copy.
  static const model::Session s = build_demo_session();
  return s;
}

const model::Track& track(const model::Session& s, std::string_view name) {
  const model::Track* t = s.track_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  return *t;
}

// FNV-1a over the bit patterns of the samples, channel after channel.
std::uint64_t audio_hash(const model::DecodedAudio& audio) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const auto& channel : audio.channels)
    for (float v : channel) {
      // Hashing the bits instead of the value makes the smallest rounding change visible, and even
      // tells 0.0 from -0.0.
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int i = 0; i < 4; ++i) {
        // Shifting takes the lowest byte first whatever the byte order of the machine, so the hash
        // does not depend on it.
        h ^= (bits >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ULL;
      }
    }
  return h;
}

using Rgb = model::Rgb;

TEST(Demo, SessionSettingsAndIdentifiers) {
  const model::Session& s = demo();
  EXPECT_EQ(s.name, "Midnight Groove");
  EXPECT_EQ(s.format_version, 1u);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.bit_depth, model::BitDepthSetting::Int24);
  EXPECT_EQ(s.frame_rate, model::FrameRate::Fps30);
  // At 104 beats per minute and 48000 Hz a beat is 27692.31 samples and a 4/4 bar 110769.23.
  // Positions in the tests come either from these exact lengths or from a beat cut to 27692
  // samples, which makes a bar of 110768.
  EXPECT_EQ(s.tempo.tempos, (std::vector<model::TempoEvent>{{0, 104.0}}));
  EXPECT_EQ(s.tempo.meters, (std::vector<model::MeterEvent>{{0, 4, 4}}));
  EXPECT_EQ(s.outputs, std::vector<model::OutputPath>{model::Session::default_output_path()});
  EXPECT_EQ(s.busses, (std::vector<model::Bus>{{1, "Verb", model::ChannelFormat::Stereo}}));
  // Bus, sources, tracks, clips and markers share one run of identifiers. The tests here use each
  // of 1 to 32 once, the last for the Outro marker, so 33 is the next free one. Adding an object
  // early in the build moves the identifiers after it.
  EXPECT_EQ(s.next_id, 33u);

  struct Expected {
    std::string_view name;
    std::uint64_t id;
    model::TrackKind kind;
    model::ChannelFormat format;
    Rgb color;
    float volume;
    // One value for a mono track, two for a stereo track, left then right.
    std::vector<float> pan;
  };
  using K = model::TrackKind;
  using F = model::ChannelFormat;
  const Expected tracks[] = {
      {"Kick", 3, K::Audio, F::Mono, {222, 104, 72}, -3.0f, {0.0f}},
      {"Snare", 6, K::Audio, F::Mono, {230, 152, 62}, -4.0f, {0.0f}},
      {"Hats", 9, K::Audio, F::Mono, {222, 196, 72}, -10.0f, {0.35f}},
      {"Bass", 12, K::Audio, F::Mono, {150, 98, 206}, -5.0f, {0.0f}},
      {"Pad", 15, K::Audio, F::Stereo, {94, 170, 214}, -8.0f, {-1.0f, 1.0f}},
      {"Keys", 23, K::Instrument, F::Stereo, {80, 190, 168}, -9.0f, {-1.0f, 1.0f}},
      {"Lead", 24, K::Instrument, F::Stereo, {196, 86, 168}, -12.0f, {-1.0f, 1.0f}},
      {"Verb", 27, K::Aux, F::Stereo, {130, 150, 170}, -4.0f, {-1.0f, 1.0f}},
      {"Master 1", 28, K::Master, F::Stereo, {140, 140, 140}, 0.0f, {-1.0f, 1.0f}},
  };
  // A wrong count must end the test here, because the loop indexes both lists with the same i. The
  // order of the tracks is checked along with their values.
  ASSERT_EQ(s.tracks.size(), std::size(tracks));
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const model::Track& t = *s.tracks[i];
    EXPECT_EQ(t.name, tracks[i].name);
    EXPECT_EQ(t.id, tracks[i].id) << t.name;
    EXPECT_EQ(t.kind, tracks[i].kind) << t.name;
    EXPECT_EQ(t.format, tracks[i].format) << t.name;
    EXPECT_EQ(t.color, tracks[i].color) << t.name;
    EXPECT_EQ(t.mixer.volume_db, tracks[i].volume) << t.name;
    EXPECT_EQ(t.mixer.pan, tracks[i].pan) << t.name;
    EXPECT_EQ(t.playlists.size(), 1u) << t.name;
  }

  ASSERT_EQ(s.markers.size(), 4u);
  // Starts are whole bars of exact length, rounded once at the end: 4 * 110769.23 gives 443077, 12
  // bars give 1329231 and 20 bars give 2215385. Multiplying an already rounded bar of 110769 by 4
  // would give 443076.
  const std::tuple<std::string_view, std::uint64_t, std::int64_t> markers[] = {
      {"Intro", 29, 0}, {"Verse", 30, 443077}, {"Chorus", 31, 1329231}, {"Outro", 32, 2215385}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& [name, id, at] = markers[i];
    EXPECT_EQ(s.markers[i].name, name);
    EXPECT_EQ(s.markers[i].id, id);
    // Marker numbers count from 1, the list index from 0.
    EXPECT_EQ(s.markers[i].number, i + 1);
    EXPECT_EQ(s.markers[i].kind, model::MarkerKind::Marker);
    EXPECT_EQ(s.markers[i].start, at);
    // These markers are points, not ranges, so the end repeats the start.
    EXPECT_EQ(s.markers[i].end, at);
  }

  // Starts from the defaults and sets only what the demo changes, so the comparison also requires
  // the remaining fields to be at their defaults.
  model::EditState edit;
  // 3 is the identifier of the Kick track.
  edit.selected_tracks = {3};
  // An empty selection four bars in, counted with the whole-sample beat: 16 * 27692 = 443072. That
  // is five samples before the Verse marker at 443077, so the two numbers are not interchangeable.
  edit.selection = {443072, 443072};
  // At this zoom the 2754432 samples of a source span 1400 pixels. The value is compared exactly,
  // so it needs all its digits.
  edit.zoom.samples_per_px = 1967.4514285714286;
  edit.main_counter = model::TimeFormat::BarsBeats;
  EXPECT_EQ(s.edit, edit);
}

TEST(Demo, SourcesAndAudioClips) {
  const model::Session& s = demo();
  const std::tuple<std::string_view, std::uint64_t, std::uint16_t> sources[] = {
      {"Kick", 2, 1}, {"Snare", 5, 1}, {"Hats", 8, 1}, {"Bass", 11, 1}, {"Pad", 14, 2}};
  ASSERT_EQ(s.sources.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& [name, id, channels] = sources[i];
    const model::Source& src = s.sources[i];
    // Compares the whole source record at once; a new field in model::Source has to be given its
    // expected value here or match its default.
    EXPECT_EQ(src, (model::Source{id, std::string(name), fmt::format("Audio Files/{}.wav", name), channels, 2754432,
                                  48000, model::FileFormat::Wav, 0, true}));
    const model::DecodedAudio& audio = *s.source_audio.at(id);
    EXPECT_EQ(audio.sample_rate, 48000u);
    EXPECT_EQ(audio.channels.size(), channels);
    // The decoded audio must be as long as the source record says, in both channels of the pad
    // too.
    for (const auto& c : audio.channels) EXPECT_EQ(c.size(), 2754432u);
  }
  // Five entries were found by identifier above, so an equal count rules out audio without a
  // source.
  EXPECT_EQ(s.source_audio.size(), 5u);

  // (id, start, end) of every clip; each plays its source from its own timeline position.
  using Piece = std::tuple<std::uint64_t, std::int64_t, std::int64_t>;
  // The pieces of a track touch: each starts where the one before it ends, for example Kick at
  // 1329231 and 2215385. The cuts lie on exact bar positions, 886154 being bar 8 and 1772308 bar
  // 16.
  const std::pair<std::string_view, std::vector<Piece>> clips[] = {
      {"Kick", {{4, 443077, 1329231}, {18, 1329231, 2215385}, {20, 2215385, 2682432}}},
      {"Snare", {{7, 443077, 1329231}, {17, 1329231, 2215385}, {19, 2215385, 2682432}}},
      {"Hats", {{10, 0, 2682432}}},
      {"Bass", {{13, 443077, 886154}, {21, 886154, 1772308}, {22, 1772308, 2682432}}},
      {"Pad", {{16, 0, 2682432}}},
  };
  for (const auto& [name, pieces] : clips) {
    const model::Track& t = track(s, name);
    const auto& list = t.playlists[0].clips;
    ASSERT_EQ(list.size(), pieces.size()) << name;
    // A track, its clips and its source carry the same name, so the name from the table is enough
    // to find the source.
    const std::uint64_t source = std::ranges::find(s.sources, name, &model::Source::name)->id;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const model::Clip& c = list[i];
      const auto& [id, start, end] = pieces[i];
      EXPECT_EQ(c.id, id) << name;
      EXPECT_EQ(c.name, name);
      EXPECT_EQ(c.start, start) << name << " " << id;
      EXPECT_EQ(c.start + c.length, end) << name << " " << id;
      const auto& audio = std::get<model::content::Audio>(c.content);
      EXPECT_EQ(audio.source, source) << name;
      EXPECT_EQ(audio.offset, start) << name << " " << id;
      EXPECT_EQ(c.fade_in, model::Fade{}) << name << " " << id;
      const bool last = i + 1 == list.size();
      // Only the last piece fades, since inner cuts have to join without a dip. The fade takes
      // half a second and begins at 2682432 - 24000 = 2658432, which is 24 bars of 110768 samples.
      const model::Fade fade_out = last ? model::Fade{24000, model::FadeShape::SCurve, 0.0f} : model::Fade{};
      EXPECT_EQ(c.fade_out, fade_out) << name << " " << id;
      EXPECT_EQ(c.gain_db, 0.0f);
      EXPECT_TRUE(c.gain_env.empty());
      EXPECT_EQ(c.stretch, 1.0);
      EXPECT_FALSE(c.muted || c.edit_locked || c.time_locked || c.group || c.loop_id || c.color);
    }
  }
}

TEST(Demo, MixerInsertsSendsAndAutomation) {
  const model::Session& s = demo();
  // Expected parameters come from the plugin catalogue and not from numbers copied into the test.
  // The name has to exist there, because the lookup result is used directly.
  auto defaults = [](std::string_view plugin) {
    std::map<std::string, float> out;
    for (const dsp::ParamInfo& p : dsp::find_plugin(plugin)->params) out[p.id] = p.default_value;
    return out;
  };
  // clang-format off
  const std::pair<std::string_view, std::vector<std::string_view>> inserts[] = {
      {"Kick", {"eq_7band", "compressor"}}, {"Snare", {}}, {"Hats", {}}, {"Bass", {"compressor", "saturator"}},
      {"Pad", {"chorus"}}, {"Keys", {}}, {"Lead", {}}, {"Verb", {"plate_reverb"}}, {"Master 1", {"maximizer"}},
  };
  // clang-format on
  for (const auto& [name, plugins] : inserts) {
    const model::Mixer& m = track(s, name).mixer;
    ASSERT_EQ(m.inserts.size(), 10u);
    // Visits all ten slots, so for Kick slots 0 and 1 must match and slots 2 to 9 must be empty.
    for (std::size_t slot = 0; slot < 10; ++slot) {
      if (slot >= plugins.size()) {
        EXPECT_FALSE(m.inserts[slot].has_value()) << name << " " << slot;
        continue;
      }
      ASSERT_TRUE(m.inserts[slot].has_value()) << name << " " << slot;
      const model::Insert& insert = *m.inserts[slot];
      EXPECT_EQ(insert.plugin, plugins[slot]);
      EXPECT_EQ(insert.params, defaults(plugins[slot])) << plugins[slot];
      // Without this line, a plugin with no parameters in the catalogue would let the comparison
      // above pass on two empty maps.
      EXPECT_FALSE(insert.params.empty());
      EXPECT_EQ(insert.preset, "<factory default>");
      EXPECT_TRUE(insert.active);
      EXPECT_FALSE(insert.bypass);
    }
  }
  for (std::string_view name : {"Keys", "Lead"}) {
    const model::Track& t = track(s, name);
    ASSERT_TRUE(t.instrument.has_value()) << name;
    EXPECT_EQ(t.instrument->plugin, "subtractive_synth");
    EXPECT_EQ(t.instrument->params, defaults("subtractive_synth"));
  }
  // An unknown name is not an error: the insert keeps the name and has no parameters.
  EXPECT_EQ(builtin_insert("not_built_in").params.size(), 0u);
  EXPECT_EQ(builtin_insert("not_built_in").plugin, "not_built_in");

  // An empty level means the track has no send at all, which is different from a send at 0 dB.
  const std::pair<std::string_view, std::optional<float>> sends[] = {
      {"Kick", {}},     {"Snare", -10.0f}, {"Hats", {}}, {"Bass", {}},     {"Pad", -8.0f},
      {"Keys", -12.0f}, {"Lead", -6.0f},   {"Verb", {}}, {"Master 1", {}},
  };
  for (const auto& [name, level] : sends) {
    const model::Mixer& m = track(s, name).mixer;
    // Only the first slot may hold a send, so the rest are checked before the level decides about
    // slot 0.
    for (std::size_t slot = 1; slot < m.sends.size(); ++slot) EXPECT_FALSE(m.sends[slot].has_value()) << name;
    if (!level) {
      EXPECT_FALSE(m.sends[0].has_value()) << name;
      continue;
    }
    // Target and level are set on a default slot, so any other setting of the send must be at its
    // default.
    model::SendSlot expected;
    expected.target = model::route::Bus{1};
    expected.level_db = *level;
    ASSERT_TRUE(m.sends[0].has_value()) << name;
    EXPECT_EQ(*m.sends[0], expected) << name;
  }
  // Closes the path of the reverb: the sends above feed bus 1, this track takes bus 1 as its
  // input, and its output goes to the main route. Changing the bus number in one place only would
  // leave the reverb without signal.
  EXPECT_EQ(track(s, "Verb").mixer.input, model::Route{model::route::Bus{1}});
  EXPECT_EQ(track(s, "Verb").mixer.output, model::Route{model::route::Main{}});

  for (const auto& t : s.tracks) {
    if (t->name != "Pad") {
      EXPECT_TRUE(t->automation.empty()) << t->name;
      continue;
    }
    ASSERT_EQ(t->automation.size(), 1u);
    const model::AutomationLane& lane = t->automation[0];
    EXPECT_EQ(lane.param, model::AutoParam{model::auto_param::Volume{}});
    EXPECT_TRUE(lane.enabled);
    // The points lie at 0, 4, 20 and 24 bars of 110768 samples. The two middle ones hold -8 dB,
    // the same level as the Pad fader in the first test.
    EXPECT_EQ(lane.points,
              (std::vector<model::AutomationPoint>{{0, -30.0f}, {443072, -8.0f}, {2215360, -8.0f}, {2658432, -24.0f}}));
    EXPECT_EQ(t->mixer.automation_mode, model::AutomationMode::Read);
  }
}

TEST(Demo, MidiParts) {
  const model::Session& s = demo();
  const model::Track& keys = track(s, "Keys");
  const model::Track& lead = track(s, "Lead");
  ASSERT_EQ(keys.playlists[0].clips.size(), 1u);
  ASSERT_EQ(lead.playlists[0].clips.size(), 1u);
  const model::Clip& k = keys.playlists[0].clips[0];
  const model::Clip& l = lead.playlists[0].clips[0];
  // The clip covers 20 exact bars from the Verse marker. The lead below covers 8 bars from the
  // Chorus marker and ends at 1329231 + 886154 = 2215385, where the Outro begins.
  EXPECT_EQ(std::tuple(k.id, k.name, k.start, k.length), std::tuple(25u, std::string("Keys"), 443077, 2215385));
  EXPECT_EQ(std::tuple(l.id, l.name, l.start, l.length), std::tuple(26u, std::string("Lead"), 1329231, 886154));
  for (const model::Clip* c : {&k, &l}) {
    EXPECT_EQ(c->fade_in, model::Fade{});
    EXPECT_EQ(c->fade_out, model::Fade{});
    EXPECT_TRUE(std::get<model::content::Midi>(c->content).sequence.ctrls.empty());
  }

  const auto& key_notes = std::get<model::content::Midi>(k.content).sequence.notes;
  // 20 bars with three hits of three notes each make 180.
  ASSERT_EQ(key_notes.size(), 180u);
  // Bar 0 of the clip: the upper three notes of chord 0 on three hits.
  const std::vector<model::Note> first_bar = {
      {60, 92, 64, 0, 0, 920},    {64, 92, 64, 0, 0, 920},    {69, 92, 64, 0, 0, 920},
      {60, 92, 64, 0, 1440, 920}, {64, 92, 64, 0, 1440, 920}, {69, 92, 64, 0, 1440, 920},
      {60, 92, 64, 0, 2880, 920}, {64, 92, 64, 0, 2880, 920}, {69, 92, 64, 0, 2880, 920},
  };
  EXPECT_EQ(std::vector<model::Note>(key_notes.begin(), key_notes.begin() + 9), first_bar);
  // Chord 1 is 53, 57, 60, 65. The lowest note is left out, so the bar opens with 57.
  EXPECT_EQ(key_notes[9].pitch, 57) << "bar 1 plays chord 1";
  // Bar 19 plays chord 19 mod 4 = 3, whose top note is 67. A bar is 3840 ticks and the third hit
  // falls 2880 ticks into it.
  EXPECT_EQ(key_notes.back(), (model::Note{67, 92, 64, 0, 19 * 3840 + 2880, 920}));
  // Notes are ordered by start and then by pitch; the checks by index above rely on it.
  EXPECT_TRUE(std::ranges::is_sorted(key_notes, {}, [](const model::Note& n) { return std::pair(n.start, n.pitch); }));

  const auto& lead_notes = std::get<model::content::Midi>(l.content).sequence.notes;
  ASSERT_EQ(lead_notes.size(), 20u);
  EXPECT_EQ(lead_notes[0], (model::Note{76, 100, 64, 0, 0, 1410}));
  EXPECT_EQ(lead_notes[9], (model::Note{74, 100, 64, 0, 11520, 3810}));
  // The ten-note phrase is played twice, the second time four bars later: 4 * 3840 = 15360 ticks.
  // Only the start may differ.
  for (std::size_t i = 0; i < 10; ++i) {
    model::Note again = lead_notes[i];
    again.start += 15360;
    EXPECT_EQ(lead_notes[i + 10], again) << i;
  }
}

TEST(Demo, AudioHashes) {
  // The pairs are source identifier and hash, in the order kick, snare, hats, bass, pad. Even a
  // changed order of float operations can alter a hash, and so can a maths library that rounds
  // sin, exp or pow differently. A change to the noise alone touches only 5 and 8, and a longer or
  // additional snare hit also changes the hats, since both draw from the same sequence.
  const std::pair<std::uint64_t, std::uint64_t> expected[] = {
      {2, 0xf6926451098c0245ULL},  {5, 0x7266723caf4de689ULL},  {8, 0x3d78e1390f2401e8ULL},
      {11, 0x20936b8570c6bc70ULL}, {14, 0x86a3b19b05c4b111ULL},
  };
  for (const auto& [source, hash] : expected)
    EXPECT_EQ(audio_hash(*demo().source_audio.at(source)), hash) << "source " << source;
}

TEST(Demo, AudioContent) {
  const model::Session& s = demo();
  const auto& kick = s.source_audio.at(2)->channels[0];
  const auto& snare = s.source_audio.at(5)->channels[0];
  const auto& hats = s.source_audio.at(8)->channels[0];
  const auto& bass = s.source_audio.at(11)->channels[0];
  const auto& pad = s.source_audio.at(14)->channels;

  // The first four bars hold only hi-hats and pad.
  const std::size_t verse = 4 * kBar;
  for (const auto* part : {&kick, &snare, &bass})
    EXPECT_TRUE(std::all_of(part->begin(), part->begin() + verse, [](float v) { return v == 0.0f; }));
  // The kick can be tested on its very first sample because its click starts at full strength
  // there.
  EXPECT_NE(kick[verse], 0.0f);
  // The attack of the bass is exactly 0 on its first sample. After 100 samples it has reached
  // about 0.34, enough to tell the note from silence.
  EXPECT_NE(bass[verse + 100], 0.0f);
  EXPECT_NE(hats[1], 0.0f);
  EXPECT_NE(pad[0][1000], 0.0f);
  EXPECT_NE(pad[0][1000], pad[1][1000]) << "the channels are detuned apart";

  // The first kick hit of the verse, sample by sample.
  double phase = 0.0;
  // 200 samples cover the 64 samples of the click and a stretch of the plain sine after it. The
  // formula is written out again instead of calling the synthesizer, so a change there shows up
  // here. The first value is about (0.0207 + 0.3) * 0.9 = 0.289.
  for (std::size_t n = 0; n < 200; ++n) {
    const double t = double(n) / 48000.0;
    phase += 2.0 * std::numbers::pi * (110.0 * std::exp(-28.0 * t) + 48.0) / 48000.0;
    const float click = n < 64 ? float((64.0 - double(n)) / 64.0 * 0.3) : 0.0f;
    const float expected = (float(std::sin(phase)) * float(std::exp(-7.5 * t)) + click) * 0.9f;
    ASSERT_FLOAT_EQ(kick[verse + n], expected) << n;
  }

  // The first noise draw opens the first hi-hat hit of the song.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // Bar 0 has no snare, so the hat gets the first draw. On the first sample the decay is 1, the
  // hit's gain is 1 and the previous noise value is 0, which leaves only the factor 0.25. Dividing
  // by 16777216, which is 2^24, is exact, so plain equality works.
  EXPECT_EQ(hats[0], (float(x >> 40) / 16777216.0f * 2.0f - 1.0f) * 0.25f);

  // Fills fall in every fourth bar; closed hats in the intro, an open one from the verse.
  const std::size_t after_beat_four = 103845 + 1000;
  // Bar 6 has no fill. Its last snare hit starts at 83076 and lasts 14400 samples, so it is over
  // at 97476, well before this point at 104845.
  EXPECT_EQ(snare[6 * kBar + after_beat_four], 0.0f);
  EXPECT_NE(snare[7 * kBar + after_beat_four], 0.0f);
  // A closed hat lasts 2880 samples and an open one 16800, so 5000 samples after the last eighth
  // of the bar only the open one is heard.
  EXPECT_EQ(hats[7 * kEighth + 5000], 0.0f);
  EXPECT_NE(hats[4 * kBar + 7 * kEighth + 5000], 0.0f);

  // Nothing clips, and the tail after the last bar dies away.
  for (const model::Source& src : s.sources)
    for (const auto& c : s.source_audio.at(src.id)->channels) {
      // The finite check names the case of NaN and infinity outright; the limit of 1 applies to
      // each stem alone, not to their mix.
      EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return std::isfinite(v) && std::abs(v) < 1.0f; }))
          << src.name;
      // Exactly zero and not just quiet: hits and notes have fixed lengths and end before the
      // buffer does.
      EXPECT_EQ(c.back(), 0.0f) << src.name;
    }
}

TEST(Demo, BuildIsDeterministic) {
  const model::Session again = build_demo_session();
  for (const model::Source& src : demo().sources)
    EXPECT_EQ(*again.source_audio.at(src.id), *demo().source_audio.at(src.id)) << src.name;
  model::Session a = again;
  model::Session b = demo();
  // The audio is already compared, so it is dropped and the equality below covers the rest of the
  // session. This works on copies, because the session from demo() is shared with the other tests.
  a.source_audio.clear();
  b.source_audio.clear();
  EXPECT_EQ(a, b);
}

TEST(Demo, StoredCopies) {
  model::Session first;
  model::Session second;
  // Two threads may ask for the stored session at the same moment and must get equal results. Each
  // writes only its own variable, and second is read only after the join.
  std::thread other([&] { second = demo_session(); });
  first = demo_session();
  other.join();
  EXPECT_EQ(first, second);

  // Edits at three depths, the session itself, a track and a track's mixer, to show that none of
  // them reaches the stored session through the copy.
  first.name = "Changed";
  first.tracks[0].mut().name = "Changed too";
  first.tracks[1].mut().mixer.volume_db = 6.0f;
  const model::Session third = demo_session();
  EXPECT_EQ(third, second);
  // Fixed names are checked as well, because third and second would also be equal if the edits had
  // leaked into both.
  EXPECT_EQ(third.name, "Midnight Groove");
  EXPECT_EQ(third.tracks[0]->name, "Kick");

  model::Session fresh = build_demo_session();
  model::Session stored = third;
  fresh.source_audio.clear();
  stored.source_audio.clear();
  // The stored session must match a fresh build in everything but the audio, which was removed
  // from both.
  EXPECT_EQ(fresh, stored);

  const engine::Engine e = demo_engine();
  EXPECT_FALSE(e.is_dirty());
  EXPECT_EQ(e.session().name, "Midnight Groove");
  EXPECT_TRUE(e.undo_stack().empty());
  // The saved state and the current one are compared as pointers: a new engine starts on the very
  // session it regards as saved.
  EXPECT_EQ(e.saved(), e.session_ptr());
}

TEST(Demo, TemplateOfNewSession) {
  // Without a requested rate the template is used at its own 48000 Hz.
  const auto named = template_session("Sunday", std::nullopt);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Sunday");
  EXPECT_EQ(named->sample_rate, 48000u);
  // Only the number of tracks and the next identifier are compared with the demo, so this does not
  // prove the two sessions equal.
  model::Session renamed = demo();
  renamed.name = "Sunday";
  EXPECT_EQ(named->tracks.size(), renamed.tracks.size());
  EXPECT_EQ(named->next_id, renamed.next_id);

  EXPECT_TRUE(template_session("At rate", 48000));
  // 47999 is there to show that a rate just beside 48000 is refused too, not rounded to it.
  for (std::uint32_t rate : {44100u, 96000u, 47999u}) {
    const auto refused = template_session("Other", rate);
    ASSERT_FALSE(refused) << rate;
    // The message has to name both the rate the template needs and the one that was asked for, so
    // rewording it is fine as long as both numbers stay.
    EXPECT_NE(refused.error().find("48000 Hz"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(std::to_string(rate)), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace dravelin::demo
