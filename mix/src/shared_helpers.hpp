#pragma once
// Small helpers that several parts of the renderer share: decibels to gain,
// the renderer's channel count of a format, and the aux-like track kinds.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/channel_format.hpp"
#include "model/track.hpp"

namespace dravelin::mix {

// Decibels to gain: 0 for NaN or at most -144 dB.
inline float db_gain(float db) noexcept {
  if (std::isnan(db) || db <= -144.0f) return 0.0f;
  return std::pow(10.0f, std::min(db, 200.0f) / 20.0f);
}

// A format's channel count, at most 16.
inline std::size_t capped(model::ChannelFormat f) noexcept { return std::min<std::size_t>(f.channels(), 16); }

// Aux and folder tracks render from a bus, after the source tracks.
inline bool is_aux_kind(model::TrackKind k) noexcept {
  return k == model::TrackKind::Aux || k == model::TrackKind::Folder;
}

}  // namespace dravelin::mix
