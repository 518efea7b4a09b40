#pragma once
// The session the Edit window's benchmarks draw: 64 audio tracks of 500
// one-second clips over one shared sine source, 39 points tall, zoomed so
// that about 40 clips of a row are in view in a 1920 x 1080 window.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"

namespace edit_bench_session {

inline constexpr std::size_t kTracks = 64;
inline constexpr std::size_t kClips = 500;
inline constexpr std::int64_t kClipLength = 48000;  // one second
inline constexpr float kWidth = 1920, kHeight = 1080;

// Clip k of track t (counted from 0) has the id 100000 + t * 500 + k.
inline dravelin::model::Session bench_session() {
  namespace model = dravelin::model;
  model::Session s;
  model::AudioBuffer audio;
  audio.sample_rate = 48000;
  audio.channels.assign(1, std::vector<float>(std::size_t(kClipLength) * 4));
  for (std::size_t i = 0; i < audio.channels[0].size(); ++i)
    audio.channels[0][i] = 0.8f * float(std::sin(2 * std::numbers::pi * double(i) / 480.0)) *
                           float(0.5 + 0.5 * std::sin(double(i) / 9000.0));
  s.source_audio[1] = model::share_audio(std::move(audio));
  for (std::size_t t = 0; t < kTracks; ++t) {
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    model::Track& track = *s.track_by_id_mut(*id);
    track.height = model::TrackHeight::custom(39);
    auto& clips = track.playlists[0].clips;
    for (std::size_t k = 0; k < kClips; ++k) {
      model::Clip c;
      c.id = 100000 + t * kClips + k;
      c.start = std::int64_t(k) * kClipLength;
      c.length = kClipLength;
      c.content = model::content::Audio{1, std::int64_t(k % 3) * kClipLength};
      clips.push_back(c);
    }
  }
  const auto geometry = dravelin::ui::edit_window::frame_geometry(s, {0, 0, kWidth, kHeight});
  s.edit.zoom.samples_per_px = 40.0 * double(kClipLength) / double(geometry.canvas.width());
  return s;
}

}  // namespace edit_bench_session
