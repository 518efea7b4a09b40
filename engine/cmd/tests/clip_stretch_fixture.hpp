/*
 * Builds a session ready for stretching and offers small lookups to inspect the result. The
 * constructor keeps the source's description, its loaded audio and the clip in agreement, and
 * tests then adjust the clip or session before handing it to an engine. The free functions take
 * any session, so they also read the one an engine returns.
 */
#pragma once
// A session for the stretch tests: one audio track holding one clip of a
// source whose audio is loaded (a 440 Hz tone, 1 s at 48 kHz), the clip
// selected.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "edit_fixtures.hpp"
#include "model/session.hpp"

namespace dravelin::clip::stretch_fixture {

// Tests spell this id out in keys such as "clip.bpm.10" and in the name `clip 10`, so changing it
// means changing them too.
inline constexpr std::uint64_t kClip = 10;
inline constexpr std::int64_t kSourceLength = 48000;

// The channels carry the same samples, at half of full scale.
inline model::AudioBuffer tone(std::size_t channels, std::size_t frames, std::uint32_t rate = 48000) {
  model::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      b.channels[c][i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / double(rate)));
  return b;
}

struct StretchSession {
  model::Session session = edit::testing::base_session();
  std::uint64_t track = 0;

  // `elastic`: the track's Elastic Audio algorithm, when it has one.
  explicit StretchSession(model::Clip clip = edit::testing::audio(kClip, 1000, 4800),
                          std::optional<std::string> elastic = "polyphonic", std::size_t channels = 2) {
    // Channels and frames must match the buffer made below, since the session holds them
    // separately.
    session.sources.front().channels = std::uint16_t(channels);
    session.sources.front().frames = kSourceLength;
    session.source_audio[edit::testing::kSource] = model::share_audio(tone(channels, kSourceLength));
    track = edit::testing::add_track(session, {std::move(clip)});
    session.track_by_id_mut(track)->elastic = std::move(elastic);
    // Selects by `kClip`, so a clip passed in should carry that id.
    session.edit.selected_clips = {kClip};
  }

  // Refers into the session: a change made through it has to come before the session is given to
  // an engine.
  model::Clip& clip() { return session.track_by_id_mut(track)->playlists.at(0).clips.at(0); }
};

inline const model::Clip& only_clip(const model::Session& s, std::uint64_t track) {
  return s.track_by_id(track)->playlists.at(0).clips.at(0);
}

// Returns null when no source has the id.
inline const model::Source* source_by_id(const model::Session& s, std::uint64_t id) {
  for (const model::Source& src : s.sources)
    if (src.id == id) return &src;
  return nullptr;
}

// `std::get` throws if the clip holds something other than audio.
inline std::uint64_t source_of(const model::Clip& c) { return std::get<model::content::Audio>(c.content).source; }
inline std::int64_t offset_of(const model::Clip& c) { return std::get<model::content::Audio>(c.content).offset; }

}  // namespace dravelin::clip::stretch_fixture
