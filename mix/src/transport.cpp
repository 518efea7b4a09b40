/*
 * Answers two questions about a session: where a sample position lies in musical time, and what
 * one track's clips sound like over a range. The first walks the tempo map from sample zero to
 * turn the position into ticks, then takes meter, bar and beats from that tick. The second sums
 * the track's unmuted audio clips into fresh buffers, passing a clip through its own effect chain
 * when it has one. Neither changes the session or keeps anything between calls, so they can be
 * called in any order.
 */
#include "mix/transport.hpp"

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"
#include "mix/clip_render.hpp"
#include "model/session.hpp"

namespace dravelin::mix {

namespace {

// Effect chains of a range render run over pieces of this many frames.
constexpr std::size_t kFxPiece = 4096;

// At 48000 Hz and 120 bpm a quarter note lasts 24000 samples, shared out over its ticks.
double samples_per_tick(double rate, double bpm) noexcept {
  return rate * 60.0 / (bpm * static_cast<double>(model::kTicksPerQuarter));
}

}  // namespace

dsp::Transport transport_at(const model::Session& session, std::int64_t position, bool playing,
                            bool recording) noexcept {
  const auto& map = session.tempo;
  const double x = static_cast<double>(position);
  const double rate = static_cast<double>(session.sample_rate);

  // The tempo segment holding the position.
  double segment_sample = 0.0;
  double segment_tick = 0.0;
  double segment_bpm = 120.0;
  if (!map.tempos.empty()) {
    segment_bpm = map.tempos.front().bpm;
    double start = 0.0;
    for (std::size_t i = 1; i < map.tempos.size(); ++i) {
      const auto& previous = map.tempos[i - 1];
      const auto& event = map.tempos[i];
      // Each event's sample position is built from the lengths of the segments before it: at 48000
      // Hz, a change four quarters after a start at 120 bpm falls on sample 96000.
      start += static_cast<double>(event.tick - previous.tick) * samples_per_tick(rate, previous.bpm);
      // Written as a negation so that a NaN start ends the walk too, keeping the last good
      // segment.
      if (!(x >= start)) break;
      segment_sample = start;
      segment_tick = static_cast<double>(event.tick);
      segment_bpm = event.bpm;
    }
  }
  double u = (x - segment_sample) / samples_per_tick(rate, segment_bpm) + segment_tick;
  // A session rate of zero makes the division infinite or NaN; tick 0 stands in before the floor.
  if (!std::isfinite(u)) u = 0.0;
  const std::int64_t w = floor_i64(u);

  const model::MeterEvent meter = map.meter_at(w);
  const std::int64_t bar = map.tick_to_bbt(w).bar;
  const std::int64_t bar_tick = map.bar_to_tick(bar);

  double tempo = 120.0;
  if (!map.tempos.empty()) {
    tempo = map.tempos.front().bpm;
    for (const auto& event : map.tempos)
      if (event.tick <= w) tempo = event.bpm;
  }

  dsp::Transport t;
  t.tempo = tempo;
  t.position = position;
  t.seconds = x / std::max(rate, 1.0);
  t.beats = u / static_cast<double>(model::kTicksPerQuarter);
  t.bar_start = static_cast<double>(bar_tick) / static_cast<double>(model::kTicksPerQuarter);
  t.bar_index = sat_sub(bar, 1);
  t.meter_numerator = meter.numerator;
  t.meter_denominator = meter.denominator;
  t.playing = playing;
  t.recording = recording;
  return t;
}

// An unknown track gives no channels at all, an empty or reversed range gives channels without
// frames. The track's inserts and fader are not applied.
Channels render_track_range(const model::Session& session, std::uint64_t track_id, std::int64_t start,
                            std::int64_t end) {
  const model::Track* track = session.track_by_id(track_id);
  if (!track) return {};
  const std::size_t n = std::max<std::size_t>(track->format.channels(), 1);
  const std::int64_t length = end < start ? 0 : sat_sub(end, start);
  const std::size_t frames =
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), max_render_frames(n)));
  Channels out(n, std::vector<float>(frames, 0.0f));

  const model::Playlist* playlist = track->active();
  if (!playlist || frames == 0) return out;
  for (const model::Clip& clip : playlist->clips) {
    if (clip.muted || clip.start >= end || sat_add(clip.start, clip.length) <= start) continue;
    // Only audio clips sound; the rest would feed their effects silence.
    if (!std::holds_alternative<model::content::Audio>(clip.content)) continue;
    const auto entries = clip_fx_entries(session, clip.id);
    if (!entries) {
      render_clip(session.source_audio, clip, start, frames, out);
      continue;
    }
    ClipFxState fx;
    fx.channels = n;
    fx.sample_rate = static_cast<float>(session.sample_rate);
    fx.configure(*entries);
    // The chain delays the clip by its latency: it is fed that much of the
    // clip past the range, and its output read that much later, so that the
    // clip comes out where it lies and whole to the range's end.
    const std::size_t ahead = fx.latency();
    // With 1000 frames and a latency of 64, 1064 are fed; outputs 64 to 1063 land on frames 0 to
    // 999, so the write below stays inside out.
    const std::size_t fed = frames + ahead;
    Channels scratch(n, std::vector<float>(fed, 0.0f));
    render_clip(session.source_audio, clip, start, fed, scratch);
    Channels piece(n, std::vector<float>(kFxPiece, 0.0f));
    for (std::size_t at = 0; at < fed; at += kFxPiece) {
      const std::size_t count = std::min(kFxPiece, fed - at);
      for (std::size_t c = 0; c < n; ++c)
        std::copy_n(scratch[c].begin() + static_cast<std::ptrdiff_t>(at), count, piece[c].begin());
      fx.process(piece, count);
      for (std::size_t c = 0; c < n; ++c)
        for (std::size_t j = 0; j < count; ++j)
          if (at + j >= ahead) out[c][at + j - ahead] += piece[c][j];
    }
  }
  return out;
}

}  // namespace dravelin::mix
