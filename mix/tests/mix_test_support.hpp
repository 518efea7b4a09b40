#pragma once
// Shared helpers of the mix tests: sessions built in code with tracks,
// sources and clips, a processor that records what it is told, and
// comparison of channel buffers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsp/descriptor.hpp"
#include "dsp/processor.hpp"
#include "mix/pan.hpp"
#include "model/audio_buffer.hpp"
#include "model/session.hpp"

namespace dravelin::mix::test {

// A session at `rate` with one stereo output path and no tracks.
inline model::Session make_session(std::uint32_t rate = 48000) {
  model::Session s;
  s.sample_rate = rate;
  s.edit.click = false;
  return s;
}

// Adds decoded audio under a new source id: channel c, frame j holds gen(c, j).
inline std::uint64_t add_source(model::Session& s, std::size_t channels, std::size_t frames,
                                const std::function<float(std::size_t, std::size_t)>& gen) {
  const std::uint64_t id = *s.take_id();
  model::AudioBuffer buf;
  buf.sample_rate = s.sample_rate;
  buf.channels.assign(channels, std::vector<float>(frames, 0.0f));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t j = 0; j < frames; ++j) buf.channels[c][j] = gen(c, j);
  s.source_audio[id] = model::share_audio(std::move(buf));
  model::Source src;
  src.id = id;
  src.name = "src" + std::to_string(id);
  src.channels = std::uint16_t(channels);
  src.frames = frames;
  src.sample_rate = s.sample_rate;
  s.sources.push_back(src);
  return id;
}

// A constant source.
inline std::uint64_t add_dc_source(model::Session& s, std::size_t channels, std::size_t frames, float value) {
  return add_source(s, channels, frames, [value](std::size_t, std::size_t) { return value; });
}

inline std::uint64_t add_track(model::Session& s, model::TrackKind kind,
                               model::ChannelFormat format = model::ChannelFormat::Stereo) {
  return *s.add_track(kind, format);
}

inline model::Track& track(model::Session& s, std::uint64_t id) { return *s.track_by_id_mut(id); }

// A clip of a whole source placed at `start` on the track's active playlist.
inline std::uint64_t add_clip(model::Session& s, std::uint64_t track_id, std::uint64_t source, std::int64_t start,
                              std::int64_t length) {
  model::Clip c;
  c.id = *s.take_id();
  c.name = "clip";
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{source, 0};
  c.fade_in.len = 0;
  c.fade_out.len = 0;
  auto& pl = track(s, track_id).playlists.at(track(s, track_id).active_playlist);
  pl.clips.push_back(c);
  pl.sort_clips();
  return c.id;
}

// An audio track playing a constant source from 0 over `frames`.
inline std::uint64_t add_dc_track(model::Session& s, float value, std::int64_t frames,
                                  model::ChannelFormat format = model::ChannelFormat::Stereo) {
  const std::uint64_t t = add_track(s, model::TrackKind::Audio, format);
  const std::uint64_t src = add_dc_source(s, format.channels(), std::size_t(frames), value);
  add_clip(s, t, src, 0, frames);
  return t;
}

inline model::Insert make_insert(std::string plugin, std::map<std::string, float> params = {}) {
  model::Insert i;
  i.plugin = std::move(plugin);
  i.params = std::move(params);
  return i;
}

inline Channels zeros(std::size_t channels, std::size_t frames) {
  return Channels(channels, std::vector<float>(frames, 0.0f));
}

inline float max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float d = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// A processor that records its calls; `latency_` and `output_` drive what it reports and writes.
class SpyProcessor final : public dsp::Processor {
 public:
  explicit SpyProcessor(std::size_t latency = 0) : latency_(latency) {
    info_.id = "spy";
    info_.name = "Spy";
  }
  const dsp::PluginInfo& info() const noexcept override { return info_; }
  void prepare(std::size_t max_block, std::size_t channels, float rate) override {
    prepares.push_back({max_block, channels, rate});
  }
  void reset() noexcept override { ++resets; }
  bool set_param(std::string_view id, float value) noexcept override {
    sets.emplace_back(std::string(id), value);
    return true;
  }
  std::optional<float> param(std::string_view) const noexcept override { return std::nullopt; }
  void process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept override {
    ++processed;
    if (poison)
      for (auto& b : buffers)
        if (!b.empty() && frames > 0) b[0] = NAN;
  }
  std::size_t latency() const noexcept override { return latency_; }
  void all_notes_off() noexcept override { ++notes_off; }

  struct Prepare {
    std::size_t max_block, channels;
    float rate;
  };
  std::vector<Prepare> prepares;
  std::vector<std::pair<std::string, float>> sets;
  int resets = 0;
  int processed = 0;
  int notes_off = 0;
  bool poison = false;

 private:
  dsp::PluginInfo info_;
  std::size_t latency_;
};

}  // namespace dravelin::mix::test
