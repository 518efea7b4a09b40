/*
 * Builds the example song by synthesizing its audio, laying it out as clips on tracks, adding MIDI
 * parts, and then setting up mixing, automation, markers and the opening view. Everything goes
 * through one session object, and the ids returned by the early steps are what the later ones use
 * to reach tracks and the reverb bus, so the order of the build matters. Musical positions come
 * from the session's tempo map, while the automation points and the initial selection use the
 * fixed sample grid. Callers get either a fresh build or a copy of a session built once and kept
 * for the process.
 */
#include "demo/demo.hpp"

#include "cmd/placement.hpp"
#include "io/import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/arith.hpp"
#include "demo_audio.hpp"
#include "dsp/catalog.hpp"
#include "engine/routines.hpp"

namespace dravelin::demo {

namespace {

constexpr std::string_view kOtherRate =
    "the demo session exists at 48000 Hz only; leave out `sample_rate` or set it to 48000 (asked for {} Hz)";

constexpr std::int64_t kClipTail = 72000;  // the clips end 1.5 s before the end of the audio
constexpr std::int64_t kFadeOut = 24000;   // 0.5 s
// Grid positions at 0, 4, 20 and 24 bars of 110768 samples, for example 4 * 110768 = 443072. Each
// pairs with the level at the same index below, so both arrays must keep the same length, and a
// change to `kBeat` or `kBars` has to be carried over here by hand.
constexpr std::int64_t kAutomationAt[] = {0, 443072, 2215360, 2658432};
constexpr float kAutomationDb[] = {-30.0f, -8.0f, -8.0f, -24.0f};

// The next identifier of the session. A new session cannot run out of them;
// were it ever to, the demo would hold a 0 id rather than stop the program.
std::uint64_t next_id(model::Session& s) { return s.take_id().value_or(0); }

// `bar` counts from 1 here, unlike the 0-based bars taken by `add_audio_track` and
// `add_midi_part`, which add 1 before converting.
std::int64_t bar_start(const model::TempoMap& tempo, std::int64_t bar) {
  return tempo.bbt_to_sample(model::BarBeatTick{bar, 1, 0}, kSampleRate);
}

// The demo's audio enters the session as every new audio does.
std::expected<std::uint64_t, std::string> add_unsaved_source(model::Session& s, std::string name,
                                                             model::AudioBuffer audio) {
  return io::add_audio_source(s, name, std::move(audio), std::nullopt, model::FileFormat::Wav);
}

// Clip placement and splitting are the edit core's.
void place_on_empty(model::Session& s, std::uint64_t track, model::Clip clip) {
  (void)edit::place_clip(s, track, std::move(clip));
}
void split_audio_at(model::Session& s, std::uint64_t track, std::int64_t at) { (void)edit::split_at(s, track, at); }

model::Clip plain_clip(std::uint64_t id, std::string name, std::int64_t start, std::int64_t length,
                       model::ClipContent content) {
  model::Clip c;
  c.id = id;
  c.name = std::move(name);
  c.start = start;
  // Keeps a clip at least one sample long, even when the caller's length comes out as zero or
  // negative.
  c.length = std::max<std::int64_t>(length, 1);
  c.content = std::move(content);
  return c;
}

// The id must belong to a track already in the session, as the lookup result is dereferenced
// directly.
model::Track& track(model::Session& s, std::uint64_t id) { return *s.track_by_id_mut(id); }

// Notes are ordered by start, with pitch and the other fields settling ties, so the result does
// not depend on the order they were generated in. Controller events compare by tick alone, and the
// stable sort keeps those on the same tick in their existing order.
void sort_sequence(model::Sequence& seq) {
  std::ranges::stable_sort(seq.notes, [](const model::Note& a, const model::Note& b) {
    return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
           std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
  });
  std::ranges::stable_sort(seq.ctrls,
                           [](const model::CtrlEvent& a, const model::CtrlEvent& b) { return a.tick < b.tick; });
}

// Takes the start first, whereas `model::Note` is filled pitch first; mind the order when adding
// notes.
model::Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch, std::uint8_t velocity) {
  return model::Note{pitch, velocity, 64, 0, start, length};
}

// Twenty bars of 3840 ticks, with the four chords taking turns, one a bar. The hits at 0, 1440 and
// 2880 fall on beat 1, halfway through beat 2 and on beat 4. Bar index 5, for instance, uses chord
// 1 and starts at tick 19200. The inner loop begins at 1, so the first entry of a chord is not
// played here.
model::Sequence keys_notes() {
  model::Sequence seq;
  for (std::int64_t q = 0; q < 20; ++q) {
    const auto& chord = detail::kChords[std::size_t(q % 4)];
    for (std::int64_t hit : {0, 1440, 2880})
      for (std::size_t k = 1; k < chord.size(); ++k) seq.notes.push_back(note(q * 3840 + hit, 920, chord[k], 92));
  }
  sort_sequence(seq);
  return seq;
}

// The phrase is written as start, length and pitch, and each note stops 30 ticks before the next.
// The last one ends at 11520 + 3810 = 15330, just inside the four bars of 15360 ticks, so the
// repeat starts without overlap. Two passes fill the eight bars given to the lead part.
model::Sequence lead_notes() {
  // clang-format off
  constexpr std::array<std::tuple<std::int64_t, std::int64_t, std::uint8_t>, 10> kPhrase = {{
      {0, 1410, 76}, {1440, 450, 74}, {1920, 930, 72}, {2880, 930, 74}, {3840, 1890, 76},
      {5760, 930, 79}, {6720, 930, 77}, {7680, 2850, 76}, {10560, 930, 72}, {11520, 3810, 74},
  }};
  // clang-format on
  model::Sequence seq;
  for (std::int64_t repeat : {0, 15360})
    for (const auto& [tick, length, pitch] : kPhrase) seq.notes.push_back(note(repeat + tick, length, pitch, 100));
  sort_sequence(seq);
  return seq;
}

// A MIDI clip over `count` bars from the 0-based bar `first`, played through
// the built-in subtractive synth.
void add_midi_part(model::Session& s, std::uint64_t track_id, std::int64_t first, std::int64_t count,
                   std::size_t palette, float volume_db, model::Sequence notes) {
  // Both ends are converted from bar positions and then subtracted, so the clip ends exactly where
  // the tempo map puts the following bar instead of accumulating the rounding of single bars.
  const std::int64_t start = bar_start(s.tempo, first + 1);
  const std::int64_t end = bar_start(s.tempo, first + 1 + count);
  const std::uint64_t id = next_id(s);
  const std::string name = track(s, track_id).name;
  place_on_empty(s, track_id, plain_clip(id, name, start, end - start, model::content::Midi{std::move(notes)}));
  model::Track& t = track(s, track_id);
  t.instrument = builtin_insert("subtractive_synth");
  // The index is used as it is, without the wrap-around of `add_audio_track`, so it must lie
  // within the palette.
  t.color = model::TRACK_PALETTE[palette];
  t.mixer.volume_db = volume_db;
}

// The send is taken after the fader, so the track's volume also scales what reaches the reverb.
model::SendSlot reverb_send(std::uint64_t bus, float level_db) {
  model::SendSlot send;
  send.target = model::route::Bus{bus};
  send.level_db = level_db;
  send.pan = 0.0f;
  send.mute = false;
  send.pre_fader = false;
  send.follow_main_pan = true;
  return send;
}

// `session` stays null until the call guarded by `once` has filled it, and is const from then on,
// so concurrent readers can copy it without a lock.
struct Cell {
  std::once_flag once;
  std::unique_ptr<const model::Session> session;
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

std::expected<std::uint64_t, std::string> add_audio_track(model::Session& session, std::string name,
                                                          std::vector<std::vector<float>> channels,
                                                          std::int64_t first_bar, std::size_t palette,
                                                          const AudioTrackContext& context) {
  // Counted before the move below, which hands the channel data over to the audio buffer.
  const std::size_t channel_count = channels.size();
  model::AudioBuffer audio{std::move(channels), context.sample_rate};
  auto source = add_unsaved_source(session, name, std::move(audio));
  // A failure at any step returns its message at once; whatever earlier steps added stays in the
  // session.
  if (!source) return source;
  auto id = session.add_track(model::TrackKind::Audio, model::ChannelFormat::for_channel_count(channel_count), name);
  if (!id) return id;
  track(session, *id).color = model::TRACK_PALETTE[palette % model::TRACK_PALETTE.size()];
  const std::int64_t start = context.tempo.bbt_to_sample(model::BarBeatTick{first_bar + 1, 1, 0}, context.sample_rate);
  auto clip_id = session.take_id();
  if (!clip_id) return clip_id;
  // At 48000 Hz the tail is 72000 samples, so the clip ends at 2754432 - 72000 = 2682432. The
  // fade-out of 24000 samples then begins at 2658432, exactly where the 24 bars of the grid end.
  // The clip's start also serves as its position in the source, which keeps the audio aligned with
  // the timeline.
  const auto tail = std::int64_t(1.5 * context.rate);
  model::Clip c =
      plain_clip(*clip_id, std::move(name), start, std::max<std::int64_t>(context.buffer_length - start - tail, 1),
                 model::content::Audio{*source, start});
  c.fade_out = model::Fade{std::int64_t(0.5 * context.rate), model::FadeShape::SCurve, 0.0f};
  place_on_empty(session, *id, std::move(c));
  return id;
}

model::Insert builtin_insert(std::string_view plugin) {
  model::Insert insert = engine::new_insert(std::string(plugin));
  // An unknown processor gives a null pointer here, and the insert is returned as the engine made
  // it.
  if (const dsp::PluginInfo* info = dsp::find_plugin(plugin))
    for (const dsp::ParamInfo& p : info->params) insert.params[p.id] = p.default_value;
  return insert;
}

model::Session build_demo_session() {
  model::Session s;
  s.name = std::string(kSessionName);
  (void)s.tempo.set_tempo(0, kTempo);

  detail::DemoAudio audio = detail::synthesize();

  // The sends and the input of the Verb track both name this bus, and that is what connects them,
  // so it has to exist before either is set.
  const std::uint64_t verb_bus = s.ensure_bus("Verb", model::ChannelFormat::Stereo).value_or(0);

  // Holds a copy of the tempo map, so it must be made after the tempo is set; a later tempo change
  // would not reach the clips placed through it.
  const AudioTrackContext context{kSampleRate, s.tempo, kBufferLength, double(kSampleRate)};
  auto audio_track = [&](std::string name, std::vector<std::vector<float>> channels, std::int64_t bar,
                         std::size_t palette) {
    return add_audio_track(s, std::move(name), std::move(channels), bar, palette, context).value_or(0);
  };
  // Bars are 0-based in these calls, so 4 means the start of bar 5. The buffers are moved out of
  // `audio`, so each can be used only once. The pad alone passes two channels and becomes a stereo
  // track.
  const std::uint64_t kick = audio_track("Kick", {std::move(audio.kick)}, 4, 7);
  const std::uint64_t snare = audio_track("Snare", {std::move(audio.snare)}, 4, 6);
  const std::uint64_t hats = audio_track("Hats", {std::move(audio.hats)}, 0, 5);
  const std::uint64_t bass = audio_track("Bass", {std::move(audio.bass)}, 4, 10);
  const std::uint64_t pad = audio_track("Pad", {std::move(audio.pad_left), std::move(audio.pad_right)}, 0, 1);

  using TrackBar = std::pair<std::uint64_t, std::int64_t>;
  // These bars count from 1. The kick clip, which starts at bar 5, becomes three clips starting at
  // bars 5, 13 and 21, with the cuts on the Chorus and Outro markers.
  for (const auto& [t, bar] : {TrackBar{snare, 13}, TrackBar{kick, 13}, TrackBar{snare, 21}, TrackBar{kick, 21},
                               TrackBar{bass, 9}, TrackBar{bass, 17}})
    split_audio_at(s, t, bar_start(s.tempo, bar));

  const std::uint64_t keys =
      s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys").value_or(0);
  const std::uint64_t lead =
      s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Lead").value_or(0);
  // The keys run from bar 5 to the end of bar 24, and the lead covers bars 13 to 20, the length of
  // the chorus. The bar counts must match the lengths of the generated sequences.
  add_midi_part(s, keys, 4, 20, 2, -9.0f, keys_notes());
  add_midi_part(s, lead, 12, 8, 9, -12.0f, lead_notes());

  const std::uint64_t verb = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb").value_or(0);
  {
    model::Track& t = track(s, verb);
    t.mixer.input = model::route::Bus{verb_bus};
    t.mixer.inserts.at(0) = builtin_insert("plate_reverb");
    t.mixer.volume_db = -4.0f;
    t.color = model::TRACK_PALETTE[12];
  }

  using TrackDb = std::pair<std::uint64_t, float>;
  for (const auto& [t, level] :
       {TrackDb{snare, -10.0f}, TrackDb{pad, -8.0f}, TrackDb{keys, -12.0f}, TrackDb{lead, -6.0f}})
    track(s, t).mixer.sends.at(0) = reverb_send(verb_bus, level);

  for (const auto& [t, volume] : {TrackDb{kick, -3.0f}, TrackDb{snare, -4.0f}, TrackDb{hats, -10.0f},
                                  TrackDb{bass, -5.0f}, TrackDb{pad, -8.0f}}) {
    model::Mixer& m = track(s, t).mixer;
    m.volume_db = volume;
    // A single pan value marks a mono track: the hats sit at 0.35 and the others in the centre.
    // The stereo pad keeps the pans it was created with.
    if (m.pan.size() == 1) m.pan = {t == hats ? 0.35f : 0.0f};
  }

  {
    model::Mixer& m = track(s, kick).mixer;
    m.inserts.at(0) = builtin_insert("eq_7band");
    m.inserts.at(1) = builtin_insert("compressor");
  }
  {
    model::Mixer& m = track(s, bass).mixer;
    m.inserts.at(0) = builtin_insert("compressor");
    m.inserts.at(1) = builtin_insert("saturator");
  }
  track(s, pad).mixer.inserts.at(0) = builtin_insert("chorus");

  {
    // The lane's points go from -30 dB at the start to -8 dB at bar 5, stay there until 20 bars
    // have passed, and reach -24 dB at the end. The middle level equals the pad's fader setting
    // above.
    model::AutomationLane& lane = track(s, pad).lane_or_insert(model::AutoParam{model::auto_param::Volume{}});
    for (std::size_t i = 0; i < std::size(kAutomationAt); ++i) lane.set_point(kAutomationAt[i], kAutomationDb[i]);
    lane.enabled = true;
  }

  const std::uint64_t master =
      s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Master").value_or(0);
  track(s, master).mixer.inserts.at(0) = builtin_insert("maximizer");

  using NameBar = std::pair<std::string_view, std::int64_t>;
  for (const auto& [name, bar] :
       {NameBar{"Intro", 1}, NameBar{"Verse", 5}, NameBar{"Chorus", 13}, NameBar{"Outro", 21}}) {
    const std::int64_t at = bar_start(s.tempo, bar);
    (void)s.add_marker(std::string(name), model::MarkerKind::Marker, at, at);
  }

  s.edit.selected_tracks = {kick};
  // An empty range, that is a cursor, at the start of bar 5 on the fixed grid.
  s.edit.selection = model::Range{4 * kBar, 4 * kBar};
  // Fits the whole song into 1400 pixels: 2754432 / 1400 is about 1967 samples per pixel.
  s.edit.zoom.samples_per_px = std::max(double(kBufferLength) / 1400.0, 1.0);
  s.edit.main_counter = model::TimeFormat::BarsBeats;
  return s;
}

model::Session demo_session() {
  Cell& c = cell();
  // Simultaneous first callers wait here until one of them has finished the build. If the build
  // throws, the flag stays unset and the next call tries again.
  std::call_once(c.once, [&c] { c.session = std::make_unique<const model::Session>(build_demo_session()); });
  return *c.session;
}

engine::Engine demo_engine() { return engine::Engine(demo_session()); }

std::expected<model::Session, std::string> template_session(std::string name,
                                                            std::optional<std::uint32_t> sample_rate) {
  // Checked before the costly build. No rate at all or 48000 passes, while 44100, for example,
  // returns the message with that number filled in.
  if (sample_rate && *sample_rate != kSampleRate)
    return std::unexpected(fmt::format(fmt::runtime(kOtherRate), *sample_rate));
  // Built anew instead of copied from the stored session, so renaming it concerns this result
  // alone.
  model::Session s = build_demo_session();
  s.name = std::move(name);
  return s;
}

}  // namespace dravelin::demo
