/*
 * Synthesises drum hits from decaying sine tones, filtered noise and clusters of square waves.
 * Notes wait in events_ until process plays them: handle_event maps the key to a kind, trigger
 * picks a voice and sets its envelopes, and render_voice produces one sample at a time until the
 * voice fades and frees itself. Tuning and decay parameters are read at trigger, so changing them
 * affects later hits, while the level glides for all voices together. Filters and sample counts
 * depend on the rate and are renewed by prepare.
 */
#include "dsp/drum_synth.hpp"

#include "dsp/catalog.hpp"
#include "inst_util.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace dravelin::dsp {

namespace {

namespace ds {
// Positions in the parameter list of the DrumSynth catalog entry. The order must match that list,
// because values_ is read by these numbers.
enum Index : std::size_t {
  kLevel,
  kKickTune,
  kKickDecay,
  kSnareTune,
  kSnareSnappy,
  kSnareDecay,
  kHatDecay,
  kOpenHatDecay,
  kTomTune,
  kTomDecay,
  kCymbalDecay,
};
}  // namespace ds

// Six square waves that render_voice averages. They are not multiples of one another, which gives
// a metallic clang instead of a clear pitch. Hats run them 1.9 times higher, so 400 Hz becomes 760
// Hz.
constexpr std::array<float, 6> kMetalHz = {263.0f, 400.0f, 421.0f, 474.0f, 587.0f, 845.0f};
// Staggered starts keep the waves from all switching together at the beginning of a hit.
constexpr std::array<float, 6> kMetalStartPhases = {0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f};
// An envelope at or below this, 80 dB under full level, counts as silent.
constexpr float kEndLevel = 0.0001f;

std::size_t kind_index(DrumKind k) noexcept { return std::size_t(k); }

float seconds_factor(double seconds, float rate) noexcept { return decay_factor(seconds, rate); }
float ms_factor(float ms, float rate) noexcept { return decay_factor(double(ms) / 1000.0, rate); }

// The kind (and a tom's base frequency) that a drum key plays.
struct KeyMap {
  // Free marks a key that plays nothing.
  DrumKind kind = DrumKind::Free;
  float base = 0.0f;
};

// The keys follow the General MIDI drum map, with several keys sharing one sound: 35 and 36 both
// play the kick. Other keys return the default, which handle_event drops.
KeyMap map_key(std::uint8_t key) noexcept {
  switch (key) {
    // clang-format off
    case 35: case 36: return {DrumKind::Kick};
    case 37: case 39: return {DrumKind::Clap};
    case 38: case 40: return {DrumKind::Snare};
    case 41: case 43: return {DrumKind::Tom, 82.0f};
    case 45: return {DrumKind::Tom, 110.0f};
    case 47: case 48: return {DrumKind::Tom, 147.0f};
    case 50: return {DrumKind::Tom, 196.0f};
    case 42: case 44: return {DrumKind::ClosedHat};
    case 46: return {DrumKind::OpenHat};
    case 49: case 57: return {DrumKind::Crash};
    case 51: case 59: return {DrumKind::Ride};
    // clang-format on
    default: return {};
  }
}

bool is_metal(DrumKind k) noexcept {
  return k == DrumKind::ClosedHat || k == DrumKind::OpenHat || k == DrumKind::Crash || k == DrumKind::Ride;
}

}  // namespace

DrumSynth::DrumSynth() : values_(builtin_info(Builtin::DrumSynth).params) {
  // A separate non-zero seed per voice makes voices that sound together differ in their noise:
  // voice 0 starts from 48879, voice 1 from 49856.
  for (std::size_t i = 0; i < kVoices; ++i) voices_[i].noise.state = std::uint32_t(48879 + 977 * i);
  level_ = SmoothedParam(db_to_gain(-6.0f));
  design_filters();
}

const PluginInfo& DrumSynth::info() const noexcept { return builtin_info(Builtin::DrumSynth); }

// Each kind has two filters, the second being identity where one is enough. This must run again
// whenever rate_ changes, since the coefficients and the sample counts at the end depend on it.
void DrumSynth::design_filters() noexcept {
  const auto d = [this](FilterKind k, float f, float q) { return design_biquad(k, f, q, 0.0f, rate_); };
  const BiquadCoeffs id = BiquadCoeffs::identity();
  filters_[kind_index(DrumKind::Kick)] = {d(FilterKind::LowPass, 3000.0f, 0.7f), id};
  filters_[kind_index(DrumKind::Snare)] = {d(FilterKind::HighPass, 1200.0f, 0.7f),
                                           d(FilterKind::LowPass, 9000.0f, 0.7f)};
  filters_[kind_index(DrumKind::Tom)] = {d(FilterKind::LowPass, 4000.0f, 0.7f), id};
  filters_[kind_index(DrumKind::Clap)] = {d(FilterKind::BandPass, 1150.0f, 1.6f), id};
  // Hats and cymbals pass the same high-pass twice, which doubles its slope.
  const auto pair = [&](float f) {
    const BiquadCoeffs hp = d(FilterKind::HighPass, f, 0.7f);
    return KindFilters{hp, hp};
  };
  filters_[kind_index(DrumKind::ClosedHat)] = pair(7000.0f);
  filters_[kind_index(DrumKind::OpenHat)] = pair(6500.0f);
  filters_[kind_index(DrumKind::Crash)] = pair(4500.0f);
  filters_[kind_index(DrumKind::Ride)] = pair(5500.0f);

  // The time after which a voice may end on its tone alone: 2400 samples at 48000 Hz.
  min_samples_ = detail::to_samples(0.05 * double(rate_));
  const double spacing = double(rate_) * 0.011;
  // At least 1, because render_voice takes a remainder by this value. At 48000 Hz the bursts are
  // about 528 samples apart.
  clap_spacing_ = std::isfinite(spacing) ? std::max<std::uint64_t>(detail::to_samples(spacing), 1) : 1;
}

// Sounding voices are dropped because their decay factors and filters were made for the old rate.
void DrumSynth::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  level_.coeff = smoothing_coeff(0.02, rate_);
  level_.set_target(db_to_gain(values_.at(ds::kLevel)));
  level_.snap();
  design_filters();
  for (auto& v : voices_) v.kind = DrumKind::Free;
  events_.clear();
}

// Silences voices at once, where all_notes_off lets them fade.
void DrumSynth::reset() noexcept {
  for (auto& v : voices_) v.kind = DrumKind::Free;
  events_.clear();
  level_.snap();
}

// Renews the level target whichever id was set. The other parameters need no action, as trigger
// reads them for the next hit.
bool DrumSynth::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  level_.set_target(db_to_gain(values_.at(ds::kLevel)));
  return true;
}

// The longest sound a note can make: the longest of the decay parameters
// (NaN ones passed over), or the clap, whose 250 ms tail starts after two
// burst spacings, when that is longer.
std::size_t DrumSynth::tail() const noexcept {
  float ms = 0.0f;
  for (const ds::Index decay :
       {ds::kKickDecay, ds::kSnareDecay, ds::kHatDecay, ds::kOpenHatDecay, ds::kTomDecay, ds::kCymbalDecay})
    ms = std::fmax(ms, values_.at(decay));
  const double n = double(ms) / 1000.0 * double(rate_);
  const std::size_t longest = std::isfinite(n) ? detail::to_samples(n) : 0;
  // At 48000 Hz with a spacing of 528 this is 1056 + 12000 = 13056 samples, or 272 ms.
  const std::size_t clap = detail::to_samples(2.0 * double(clap_spacing_) + 0.25 * double(rate_));
  return std::max(longest, clap);
}

void DrumSynth::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  events_.note_on(offset, key, velocity);
}

void DrumSynth::all_notes_off() noexcept { events_.all_notes_off(); }

std::size_t DrumSynth::active_voices() const noexcept {
  std::size_t n = 0;
  for (const auto& v : voices_) n += v.free() ? 0 : 1;
  return n;
}

void DrumSynth::handle_event(const InstrumentEvent& e) noexcept {
  using Kind = InstrumentEvent::Kind;
  // Voices are faded, not cut. Taking the smaller factor means the faster decay wins, so a hit
  // that already dies sooner is not lengthened.
  if (e.kind == Kind::AllNotesOff) {
    const float fade = seconds_factor(0.03, rate_);
    for (auto& v : voices_) {
      v.tone_decay = std::min(v.tone_decay, fade);
      v.noise_decay = std::min(v.noise_decay, fade);
    }
    return;
  }
  // Note-offs are ignored because a drum rings out by itself, and a velocity of 0 counts as a
  // note-off, as in MIDI.
  if (e.kind != Kind::NoteOn || e.velocity == 0) return;
  const KeyMap m = map_key(e.key);
  if (m.kind == DrumKind::Free) return;
  // A closed hat chokes open hats that still ring, as the two cannot sound together on a real
  // hi-hat.
  if (m.kind == DrumKind::ClosedHat) {
    const float choke = seconds_factor(0.015, rate_);
    for (auto& v : voices_)
      if (v.kind == DrumKind::OpenHat) {
        v.tone_decay = std::min(v.tone_decay, choke);
        v.noise_decay = std::min(v.noise_decay, choke);
      }
  }
  trigger(m.kind, m.base, e.velocity);
}

// Uses the first free voice. When all are busy it takes over the one with the lowest serial, which
// is the one started longest ago, and that hit stops at once.
void DrumSynth::trigger(DrumKind kind, float base, std::uint8_t velocity) noexcept {
  ++serial_;
  DrumVoice* v = nullptr;
  for (auto& candidate : voices_)
    if (candidate.free()) {
      v = &candidate;
      break;
    }
  if (!v) {
    v = &voices_[0];
    for (auto& candidate : voices_)
      if (candidate.serial < v->serial) v = &candidate;
  }

  // Zero is the one state a xorshift generator cannot leave, so it is replaced by a non-zero
  // constant.
  if (v->noise.next() == 0) v->noise.state = 2654435769u;
  // Carries the generator over the wipe on the next line, so a reused voice goes on with fresh
  // noise.
  const Xorshift32 noise = v->noise;
  *v = DrumVoice{};
  v->noise = noise;
  v->kind = kind;
  v->base_frequency = base;
  v->serial = serial_;
  // Velocities above 127 count as 127; 64 gives a gain of about 0.5.
  v->velocity_gain = float(std::min<int>(velocity, 127)) / 127.0f;
  v->tone_env = 1.0f;
  v->pitch_env = 1.0f;

  const auto p = [this](std::size_t i) { return values_.at(i); };
  // Semitones become a frequency ratio: +12 gives 2, -12 gives 0.5.
  const float kick_ratio = std::exp2(p(ds::kKickTune) / 12.0f);
  const float snare_ratio = std::exp2(p(ds::kSnareTune) / 12.0f);
  const float tom_ratio = std::exp2(p(ds::kTomTune) / 12.0f);
  const KindFilters& f = filters_[kind_index(kind)];
  v->filter1.set(f.f1);
  v->filter2.set(f.f2);

  switch (kind) {
    case DrumKind::Kick:
      // With the tuning at 0 the pitch drops from 170 Hz to 48 Hz.
      v->start_frequency = 170.0f * kick_ratio;
      v->end_frequency = 48.0f * kick_ratio;
      v->pitch_decay = seconds_factor(0.12, rate_);
      v->tone_decay = ms_factor(p(ds::kKickDecay), rate_);
      v->noise_env = 0.5f;
      v->noise_decay = seconds_factor(0.006, rate_);
      break;
    case DrumKind::Snare:
      v->start_frequency = 260.0f * snare_ratio;
      v->end_frequency = 185.0f * snare_ratio;
      v->pitch_decay = seconds_factor(0.04, rate_);
      v->tone_decay = ms_factor(0.6f * p(ds::kSnareDecay), rate_);
      // A snappy value of 50 gives 0.8, and even 0 leaves some noise at 0.3.
      v->noise_env = p(ds::kSnareSnappy) / 100.0f + 0.3f;
      v->noise_decay = ms_factor(p(ds::kSnareDecay), rate_);
      break;
    case DrumKind::Tom:
      // Key 45 has a base of 110 Hz, so untuned it starts at 176 Hz and settles at 110 Hz.
      v->start_frequency = 1.6f * base * tom_ratio;
      v->end_frequency = base * tom_ratio;
      v->pitch_decay = seconds_factor(0.18, rate_);
      v->tone_decay = ms_factor(p(ds::kTomDecay), rate_);
      v->noise_env = 0.15f;
      v->noise_decay = seconds_factor(0.01, rate_);
      break;
    case DrumKind::Clap:
      // For a clap, tone_env is the burst envelope, which render_voice raises to 1 at the first
      // sample, and noise_env is the tail.
      v->tone_env = 0.0f;
      v->tone_decay = seconds_factor(0.025, rate_);
      v->noise_env = 1.0f;
      v->noise_decay = seconds_factor(0.25, rate_);
      break;
    case DrumKind::ClosedHat:
      // For hats and cymbals tone_env shapes the whole sound, while noise_env is a fixed share of
      // noise that render_voice does not decay.
      v->tone_decay = v->noise_decay = ms_factor(p(ds::kHatDecay), rate_);
      v->noise_env = 0.6f;
      break;
    case DrumKind::OpenHat:
      v->tone_decay = v->noise_decay = ms_factor(p(ds::kOpenHatDecay), rate_);
      v->noise_env = 0.6f;
      break;
    case DrumKind::Crash:
      v->tone_decay = v->noise_decay = ms_factor(p(ds::kCymbalDecay), rate_);
      v->noise_env = 0.9f;
      break;
    case DrumKind::Ride:
      v->tone_decay = v->noise_decay = ms_factor(0.6f * p(ds::kCymbalDecay), rate_);
      v->noise_env = 0.25f;
      break;
    case DrumKind::Free: break;
  }
  if (is_metal(kind)) v->metal_phases = kMetalStartPhases;
}

// Returns one sample and advances the voice by one frame. The voice frees itself after its last
// sample has been computed, so that sample is still heard.
float DrumSynth::render_voice(DrumVoice& v) noexcept {
  float out = 0.0f;
  bool done = false;
  switch (v.kind) {
    case DrumKind::Kick:
    case DrumKind::Tom:
    case DrumKind::Snare: {
      v.pitch_env *= v.pitch_decay;
      // Slides from start to end as pitch_env falls from 1 towards 0: an untuned kick at 0.5 is at
      // 48 + 122 * 0.5 = 109 Hz.
      const float freq = v.end_frequency + (v.start_frequency - v.end_frequency) * v.pitch_env;
      // Adding up the phase, instead of deriving it from the time, keeps the wave free of jumps
      // while the frequency slides.
      v.phase = detail::frac(v.phase + freq / rate_);
      const float tone = std::sin(detail::kTwoPi * v.phase);
      float noise = v.filter1.run(v.noise.uniform());
      // Kick and tom have identity as their second filter, so they skip it.
      if (v.kind == DrumKind::Snare) {
        noise = v.filter2.run(noise);
        out = tone * v.tone_env * 0.6f + noise * v.noise_env * 0.7f;
      } else {
        out = noise * v.noise_env + tone * v.tone_env;
      }
      v.tone_env *= v.tone_decay;
      v.noise_env *= v.noise_decay;
      break;
    }
    case DrumKind::Clap: {
      const std::uint64_t n = v.samples;
      const std::uint64_t b = clap_spacing_;
      float burst = 0.0f;
      if (n < 3 * b) {
        // Restarts the burst at samples 0, b and 2b, which gives three claps; with b = 528 they
        // fall at 0, 528 and 1056.
        if (n % b == 0) v.tone_env = 1.0f;
        burst = v.tone_env;
      }
      // The tail joins at the third burst. Its envelope starts to decay there too, so it begins at
      // full strength.
      const float tail = n >= 2 * b ? 0.6f * v.noise_env : 0.0f;
      const float noise = v.filter1.run(v.noise.uniform());
      const float env = std::isnan(tail) ? burst : std::max(burst, tail);
      out = 2.0f * env * noise;
      v.tone_env *= v.tone_decay;
      if (n >= 2 * b) v.noise_env *= v.noise_decay;
      break;
    }
    case DrumKind::ClosedHat:
    case DrumKind::OpenHat:
    case DrumKind::Crash:
    case DrumKind::Ride: {
      const float ratio = (v.kind == DrumKind::ClosedHat || v.kind == DrumKind::OpenHat) ? 1.9f : 1.0f;
      float metal = 0.0f;
      for (std::size_t i = 0; i < 6; ++i) {
        v.metal_phases[i] = detail::frac(v.metal_phases[i] + ratio * kMetalHz[i] / rate_);
        metal += v.metal_phases[i] < 0.5f ? 1.0f : -1.0f;
      }
      // Keeps the sum of six values of +1 or -1 within -1 to 1.
      metal /= 6.0f;
      const float mix = v.noise_env;
      // More noise lowers the metal part by half as much: a hat's 0.6 gives 0.6 noise and 0.7
      // metal, a ride's 0.25 gives 0.25 and 0.875.
      const float signal = v.noise.uniform() * mix + (1.0f - mix * 0.5f) * metal;
      out = v.filter2.run(v.filter1.run(signal)) * v.tone_env;
      v.tone_env *= v.tone_decay;
      break;
    }
    case DrumKind::Free: return 0.0f;
  }

  ++v.samples;
  if (v.kind == DrumKind::Clap) {
    // The tail decides here, because tone_env falls and is raised again between bursts.
    done = v.samples >= 3 * clap_spacing_ && v.noise_env <= kEndLevel;
  } else {
    // Once the tone is silent the voice ends after 50 ms, or sooner if its noise is silent as
    // well.
    done = v.tone_env <= kEndLevel && (v.samples >= min_samples_ || v.noise_env * v.noise_decay <= kEndLevel);
  }
  const float result = out * v.velocity_gain;
  if (done) v.kind = DrumKind::Free;
  return result;
}

void DrumSynth::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  // With no channel to write to, no frames are rendered.
  const std::size_t n = handled == 0 ? 0 : block_length(buffers, handled, frames);
  run_instrument_events(
      events_.queue(), scratch_, n, [this](const InstrumentEvent& e) { handle_event(e); },
      [&](std::size_t i) {
        float mix = 0.0f;
        for (auto& v : voices_)
          if (!v.free()) mix += render_voice(v);
        // The level steps once per frame even when no voice sounds, so a glide takes the same time
        // in silence.
        const float out = mix * 0.5f * level_.step();
        // Overwrites whatever the buffers held and gives each handled channel the same mono
        // signal.
        for (std::size_t c = 0; c < handled; ++c) buffers[c][i] = out;
      });
}

}  // namespace dravelin::dsp
