#pragma once
// The large session of the benchmarks: stereo audio tracks, each holding
// evenly spaced clips of one shared source.

#include <cstdint>
#include <string>
#include <vector>

#include "model/session.hpp"

namespace bench_support {

inline constexpr std::int64_t kGridClipLength = 48000;
inline constexpr std::int64_t kGridClipPitch = 60000;  // clip length plus a gap

// One channel of `frames` samples of reproducible noise at half scale, the
// `seed` choosing the sequence.
inline dravelin::model::AudioBuffer noise_audio(std::size_t frames, double sample_rate, std::uint32_t seed) {
  dravelin::model::AudioBuffer audio;
  audio.sample_rate = decltype(audio.sample_rate)(sample_rate);
  audio.channels.assign(1, std::vector<float>(frames));
  std::uint32_t x = seed;
  for (float& v : audio.channels[0]) {
    x = x * 1664525u + 1013904223u;
    v = float(std::int32_t(x)) / 2147483648.0f * 0.5f;
  }
  return audio;
}

inline dravelin::model::Session clip_grid_session(int tracks, int clips_per_track) {
  using namespace dravelin;
  model::Session s;
  model::Source src;
  src.id = 1;
  src.name = "take";
  src.frames = std::uint64_t(clips_per_track) * kGridClipPitch;
  src.channels = 2;
  s.sources.push_back(src);
  s.next_id = 10;
  for (int t = 0; t < tracks; ++t) {
    const std::uint64_t id =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Track " + std::to_string(t));
    auto& clips = s.track_by_id_mut(id)->playlists[0].clips;
    clips.reserve(std::size_t(clips_per_track));
    for (int i = 0; i < clips_per_track; ++i) {
      model::Clip c;
      c.id = *s.take_id();
      c.name = "clip " + std::to_string(c.id);
      c.start = i * kGridClipPitch;
      c.length = kGridClipLength;
      c.content = model::content::Audio{1, i * kGridClipPitch};
      clips.push_back(std::move(c));
    }
  }
  return s;
}

}  // namespace bench_support
