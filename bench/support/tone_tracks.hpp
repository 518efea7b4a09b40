#pragma once
// The mix benchmarks' session: stereo audio tracks, each playing one clip of
// its own decaying tone, optionally through an EQ and a compressor, either
// at their defaults or at settings a mix engineer would use.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/session.hpp"

namespace bench_support {

// A decaying tone with a little noise, different for every track `t`,
// peaking at `peak` (0.01 is -40 dBFS, 0.5 is -6 dBFS).
inline dravelin::model::AudioBuffer track_signal(std::size_t t, std::size_t frames, std::uint32_t rate,
                                                 float peak = 0.01f) {
  dravelin::model::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(2, std::vector<float>(frames));
  std::uint32_t s = 0x9E3779B9u * std::uint32_t(t + 1);
  // Sine by rotation: no libm call per sample.
  const double w = 2.0 * 3.141592653589793 * (110.0 + 17.0 * double(t)) / rate;
  double c = 1.0, d = 0.0;
  const double cw = std::cos(w), sw = std::sin(w);
  for (std::size_t i = 0; i < frames; ++i) {
    const double nc = c * cw - d * sw;
    d = c * sw + d * cw;
    c = nc;
    if ((i & 4095) == 0) {  // keep the rotation on the unit circle
      const double r = 1.0 / std::sqrt(c * c + d * d);
      c *= r, d *= r;
    }
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const float noise = 0.2f * peak * (float(s >> 8) / 8388608.0f - 1.0f);
    const float env = peak * float(1.0 - double(i % 12000) / 24000.0);
    b.channels[0][i] = env * float(d) + noise;
    b.channels[1][i] = env * float(c) - noise;
  }
  return b;
}

// The inserts of every track: none; an EQ 7-Band and a Compressor at their
// defaults; or the two at working settings (EQ: high-pass on, low shelf
// +3 dB, mid -4 dB; Compressor: threshold -24 dB, ratio 3, attack 5 ms),
// which on material at -6 dBFS take none of the processors' short paths.
enum class Inserts { None, Defaults, Working };

// Adds a track per source to `session` (sources numbered from 1, tracks from
// 100, clips from 1000), each clip `frames` long at `clip_gain_db`, its
// fader at `volume_db`.
inline void add_tone_tracks(dravelin::model::Session& session, const std::vector<dravelin::model::SharedAudio>& sources,
                            std::size_t frames, Inserts inserts, float volume_db = 0.0f, float clip_gain_db = 0.0f) {
  using namespace dravelin;
  for (std::size_t t = 0; t < sources.size(); ++t) {
    const std::uint64_t source = t + 1;
    session.source_audio[source] = sources[t];
    auto track = model::Track::create(100 + t, "T", model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, {});
    model::Clip clip;
    clip.id = 1000 + t;
    clip.length = std::int64_t(frames);
    clip.content = model::content::Audio{source, 0};
    clip.gain_db = clip_gain_db;
    track.playlists[0].clips.push_back(clip);
    track.mixer.volume_db = volume_db;
    if (inserts != Inserts::None) {
      model::Insert eq;
      eq.plugin = "eq_7band";
      model::Insert comp;
      comp.plugin = "compressor";
      if (inserts == Inserts::Working) {
        eq.params = {{"hpf_on", 1.0f}, {"low_shelf_gain", 3.0f}, {"mid_gain", -4.0f}};
        comp.params = {{"threshold", -24.0f}, {"ratio", 3.0f}, {"attack", 5.0f}};
      }
      track.mixer.inserts[0] = eq;
      track.mixer.inserts[1] = comp;
    }
    session.tracks.emplace_back(std::move(track));
  }
}

}  // namespace bench_support
