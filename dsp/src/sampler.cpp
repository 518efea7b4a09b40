/*
 * Plays one loaded sample through a fixed set of voices, each with its own position, step and
 * envelope. Note calls only queue events; process hands them to handle_event, which starts or
 * releases voices, and then mixes the sounding voices frame by frame. Parameters are turned by
 * derive into one settings struct that note starts and the loop logic both read. The voices read
 * through cached channel views that stay valid because source_ holds the sample, so replacing it
 * first silences the voices and drops the views.
 */
#include "dsp/sampler.hpp"

#include "dsp/catalog.hpp"
#include "inst_util.hpp"

#include <cmath>

namespace dravelin::dsp {

namespace {

namespace sm {
enum Index : std::size_t {
  kRootNote,
  kTranspose,
  kFineTune,
  kKeyTrack,
  kKeyLow,
  kKeyHigh,
  kVelLow,
  kVelHigh,
  kVelocity,
  kAttack,
  kDecay,
  kSustain,
  kRelease,
  kPlayMode,
  kStart,
  kLoopMode,
  kLoopStart,
  kLoopEnd,
  kLevel,
};
}  // namespace sm

constexpr double kMaxStep = 256.0;
constexpr double kMaxTail = 1e9;

std::uint8_t round_clamped(float v, int lo, int hi) noexcept {
  const float r = std::isfinite(v) ? std::round(v) : float(lo);
  // The inner clamp comes before the cast because converting an out-of-range float to int is
  // undefined: 300 becomes 256 and then hi.
  return std::uint8_t(std::clamp(int(std::clamp(r, -1.0f, 256.0f)), lo, hi));
}

double fraction(float percent) noexcept {
  const double f = double(percent) / 100.0;
  return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

}  // namespace

Sampler::Sampler() : values_(builtin_info(Builtin::Sampler).params) {
  level_ = SmoothedParam(1.0f);
  derive();
  level_.snap();
}

const PluginInfo& Sampler::info() const noexcept { return builtin_info(Builtin::Sampler); }

void Sampler::derive() noexcept {
  const auto p = [this](std::size_t i) { return values_.at(i); };
  SamplerSettings s;
  s.root_note = round_clamped(p(sm::kRootNote), 0, 127);
  const std::uint8_t kl = round_clamped(p(sm::kKeyLow), 0, 127);
  const std::uint8_t kh = round_clamped(p(sm::kKeyHigh), 0, 127);
  // Limits given in the wrong order are swapped: low 72 and high 60 accept keys 60 to 72.
  s.key_low = std::min(kl, kh);
  s.key_high = std::max(kl, kh);
  const std::uint8_t vl = round_clamped(p(sm::kVelLow), 1, 127);
  const std::uint8_t vh = round_clamped(p(sm::kVelHigh), 1, 127);
  s.vel_low = std::min(vl, vh);
  s.vel_high = std::max(vl, vh);

  s.tuning = double(p(sm::kTranspose)) + double(p(sm::kFineTune)) / 100.0;
  s.key_track = p(sm::kKeyTrack) >= 0.5f;
  s.one_shot = std::round(p(sm::kPlayMode)) == 1.0f;
  const float mode = std::round(p(sm::kLoopMode));
  s.loop_mode = mode == 1.0f ? LoopMode::Forward : mode == 2.0f ? LoopMode::PingPong : LoopMode::Off;

  s.start = fraction(p(sm::kStart));
  const double a = fraction(p(sm::kLoopStart));
  const double b = fraction(p(sm::kLoopEnd));
  s.loop_start = std::min(a, b);
  s.loop_end = std::max(a, b);

  const float sens = p(sm::kVelocity) / 100.0f;
  s.velocity_sens = std::isnan(sens) ? 0.0f : std::clamp(sens, 0.0f, 1.0f);
  // Sounding voices see new loop settings at their next advance, but keep the step and gain they
  // were given at note-on.
  settings_ = s;

  env_ = AdsrCoeffs::make(p(sm::kAttack), p(sm::kDecay), p(sm::kSustain), p(sm::kRelease), rate_);
  env_.sustain = std::max(p(sm::kSustain) / 100.0f, 0.0f);
  level_.set_target(db_to_gain(p(sm::kLevel)));
}

// Cuts voices off at once, with no release stage.
void Sampler::idle_all() noexcept { voices_.fill(SamplerVoice{}); }

void Sampler::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  level_.coeff = smoothing_coeff(0.02, rate_);
  // A source without a usable rate plays as if recorded at the output rate.
  if (!source_ || !(source_->sample_rate() > 0.0f) || !std::isfinite(source_->sample_rate())) source_rate_ = rate_;
  derive();
  idle_all();
  events_.clear();
  level_.snap();
}

void Sampler::reset() noexcept {
  idle_all();
  events_.clear();
  level_.snap();
}

bool Sampler::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  derive();
  return true;
}

bool Sampler::set_sample(SharedSampleSource source) {
  idle_all();
  // The views point into the old source, so they are cleared before it is let go. If the new
  // source is null or has no channels, length_ stays 0 and notes are ignored.
  source_channels_.fill({});
  source_channel_count_ = 0;
  length_ = 0;
  source_rate_ = rate_;
  if (source) {
    source_channel_count_ = source->channel_count();
    if (source_channel_count_ != 0) length_ = source->frames();
    const float r = source->sample_rate();
    if (std::isfinite(r) && r > 0.0f) source_rate_ = std::min(r, kMaxRate);
    const std::size_t cached = std::min(source_channel_count_, kMaxChannels);
    for (std::size_t c = 0; c < cached; ++c)
      if (auto ch = source->channel(c)) source_channels_[c] = *ch;
  }
  source_ = std::move(source);  // the old source is released here
  return true;
}

std::size_t Sampler::tail() const noexcept {
  double n = double(values_.at(sm::kRelease)) * 0.001 * double(rate_);
  if (!(std::isfinite(n) && n > 0.0)) n = 0.0;
  // A one-shot note ignores its key release, so the sample's length is added in output samples:
  // 44100 frames at 44100 Hz count as 48000 at an output rate of 48000.
  if (settings_.one_shot) n += double(rate_) * double(length_) / double(source_rate_);
  if (!std::isfinite(n)) n = kMaxTail;
  return detail::to_samples(std::min(n, kMaxTail));
}

void Sampler::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  events_.note_on(offset, key, velocity);
}

void Sampler::note_off(std::size_t offset, std::uint8_t key) noexcept { events_.note_off(offset, key); }

void Sampler::all_notes_off() noexcept { events_.all_notes_off(); }

std::size_t Sampler::active_voices() const noexcept {
  std::size_t n = 0;
  for (const auto& v : voices_) n += v.idle() ? 0 : 1;
  return n;
}

void Sampler::handle_event(const InstrumentEvent& e) noexcept {
  using Kind = InstrumentEvent::Kind;
  // Matches held voices only. Voices already released are left alone, and so are one-shot voices,
  // which start with held false.
  const auto release_key = [this](std::uint8_t key) {
    for (auto& v : voices_)
      if (v.held && v.key == key) {
        v.held = false;
        if (!v.idle()) v.stage = EnvStage::Release;
      }
  };
  const std::uint8_t key = std::min<std::uint8_t>(e.key, 127);
  switch (e.kind) {
    case Kind::NoteOff: release_key(key); return;
    case Kind::AllNotesOff:
      // Unlike a key release, this also reaches one-shot voices.
      for (auto& v : voices_) {
        v.held = false;
        if (!v.idle()) v.stage = EnvStage::Release;
      }
      return;
    case Kind::NoteOn: break;
    default: return;
  }
  // By MIDI convention, a note-on with velocity 0 is a note-off.
  if (e.velocity == 0) {
    release_key(key);
    return;
  }

  const SamplerSettings& s = settings_;
  const std::uint8_t vel = std::min<std::uint8_t>(e.velocity, 127);
  if (vel < s.vel_low || vel > s.vel_high || key < s.key_low || key > s.key_high || length_ == 0) return;
  const double d = s.key_track ? double(key) - s.root_note : 0.0;
  // Source frames per output frame: an octave above the root, with a 44100 Hz source and 48000 Hz
  // output, gives 2 x 0.91875 = 1.8375.
  const double step = std::exp2((d + s.tuning) / 12.0) * double(source_rate_) / double(rate_);
  if (!(std::isfinite(step) && step > 0.0)) return;
  // A repeated key releases its earlier voice. This follows the range checks, so a rejected note
  // releases nothing.
  if (!s.one_shot) release_key(key);

  SamplerVoice* chosen = nullptr;
  for (auto& v : voices_)
    if (v.idle()) {
      chosen = &v;
      break;
    }
  if (!chosen) {
    chosen = &voices_[0];
    // With no idle voice, one is taken over: a voice no longer held goes before a held one, and
    // between equals the lower envelope loses. On a tie the earlier voice is taken.
    for (std::size_t i = 1; i < kVoices; ++i) {
      SamplerVoice& v = voices_[i];
      if (v.held != chosen->held) {
        if (!v.held) chosen = &v;
      } else if (v.envelope < chosen->envelope) {
        chosen = &v;
      }
    }
  }

  const double len = double(length_);
  SamplerVoice v;
  // Scaling by the last index lets a start of 100 percent land on the final frame instead of past
  // it.
  v.position = s.start * (len - 1.0);
  v.step = std::min(step, kMaxStep);
  v.envelope = 0.0f;
  v.stage = EnvStage::Attack;
  // Sensitivity blends between full gain and velocity: 0.5 with velocity 64 gives 0.252 + 0.5,
  // about 0.752.
  v.gain = float(vel) * s.velocity_sens / 127.0f + (1.0f - s.velocity_sens);
  v.key = key;
  v.held = !s.one_shot;
  v.forward = true;
  // A loop needs at least one frame and a start before its end; a voice starting later plays on to
  // the end of the sample.
  v.looping =
      s.loop_mode != LoopMode::Off && s.loop_end * len - s.loop_start * len >= 1.0 && v.position < s.loop_end * len;
  *chosen = v;
}

// Catmull-Rom interpolation over four frames. The position must not be negative, since it is cast
// to an index; advance ensures this by ending such voices. The first frame stands in for its
// missing predecessor, and frames past the end read as 0.
float Sampler::read(std::span<const float> ch, double position) const noexcept {
  const auto at = [&](std::size_t i) { return i < ch.size() ? ch[i] : 0.0f; };
  const auto i = std::size_t(position);
  const float t = float(position - double(i));
  const float x0 = at(i);
  float value = x0;
  if (t != 0.0f) {
    const float xm1 = at(i == 0 ? 0 : i - 1);
    const float x1 = at(i + 1);
    const float x2 = at(i + 2);
    value = x0 + t * (0.5f * (x1 - xm1) +
                      t * ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) + t * (1.5f * (x0 - x1) + 0.5f * (x2 - xm1))));
  }
  return std::isfinite(value) ? value : 0.0f;
}

void Sampler::advance(SamplerVoice& v) noexcept {
  v.position += v.forward ? v.step : -v.step;
  const SamplerSettings& s = settings_;
  const double len = double(length_);
  const double S = s.loop_start * len;
  const double E = s.loop_end * len;
  const bool loops = v.looping && s.loop_mode != LoopMode::Off && E - S >= 1.0;
  if (loops) {
    if (s.loop_mode == LoopMode::PingPong) {
      if (v.forward && v.position >= E) {
        // Reflects the overshoot: with E at 100, position 101.5 becomes 98.5. The bound at S
        // covers a step longer than the loop.
        v.position = std::max(E - (v.position - E), S);
        v.forward = false;
      } else if (!v.forward && v.position <= S) {
        v.position = std::min(S + (S - v.position), E);
        v.forward = true;
      }
    } else if (v.position >= E) {
      // fmod copes with steps of several loop lengths: with S = 20 and E = 100, position 183
      // becomes 23.
      v.position = S + std::fmod(v.position - S, E - S);
    }
  } else if (std::isnan(v.position) || v.position >= len) {
    v = SamplerVoice{};
    return;
  }
  // Also ends a voice that was moving backwards when looping was switched off, once it passes the
  // first frame.
  if (!std::isfinite(v.position) || v.position < 0.0) v = SamplerVoice{};
}

void Sampler::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = handled == 0 ? 0 : block_length(buffers, handled, frames);
  // Voices add to the buffer, so it has to start silent.
  for (std::size_t c = 0; c < handled; ++c) std::fill_n(buffers[c].begin(), n, 0.0f);
  const bool have_source = source_ != nullptr;
  const bool mono = source_channel_count_ == 1;

  run_instrument_events(
      events_.queue(), scratch_, n, [this](const InstrumentEvent& e) { handle_event(e); },
      [&](std::size_t i) {
        // Stepped once per frame, outside the voice loop, so that the glide does not depend on how
        // many voices sound.
        const float level = level_.step();
        for (auto& v : voices_) {
          if (v.idle()) continue;
          const float env = step_adsr(v.envelope, v.stage, env_);
          if (v.idle()) {
            v = SamplerVoice{};
            continue;
          }
          if (have_source) {
            const float scale = env * v.gain * level;
            for (std::size_t c = 0; c < handled; ++c) {
              // A mono source goes to all handled outputs. Otherwise channels pair up by index,
              // and outputs beyond the source's channels stay silent.
              const std::size_t sc = mono ? 0 : c;
              if (sc >= source_channel_count_ || sc >= kMaxChannels) continue;
              buffers[c][i] += read(source_channels_[sc], v.position) * scale;
            }
          }
          // Comes after the read, so the start frame itself is played.
          advance(v);
        }
      });
}

}  // namespace dravelin::dsp
