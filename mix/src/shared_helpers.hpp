#pragma once
// Small helpers that several parts of the renderer share: decibels to gain,
// the renderer's channel count of a format, the aux-like track kinds and the
// fader's Volume lane.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model/channel_format.hpp"
#include "model/gain_line.hpp"
#include "model/track.hpp"

namespace dravelin::mix {

// The slot number of a strip's trim lane (a plug-in lane named "trim").
inline constexpr std::uint8_t kTrimSlot = 255;

// Decibels to gain: 0 for NaN or at most -144 dB, held at +200 dB.
inline constexpr double kGainCeilingDb = 200.0;
inline float db_gain(float db) noexcept { return model::db_to_gain(db, kGainCeilingDb); }

// A format's channel count, at most 16.
inline std::size_t capped(model::ChannelFormat f) noexcept { return std::min<std::size_t>(f.channels(), 16); }

// Aux and folder tracks render from a bus, after the source tracks.
inline bool is_aux_kind(model::TrackKind k) noexcept {
  return k == model::TrackKind::Aux || k == model::TrackKind::Folder;
}

// The Volume lane a strip's fader plays: when it reads automation and the
// lane has points.
inline const model::AutomationLane* volume_lane(const model::Track& track) noexcept {
  const auto mode = track.mixer.automation_mode;
  if (mode == model::AutomationMode::Off || mode == model::AutomationMode::Write) return nullptr;
  const auto* lane = track.lane(model::auto_param::Volume{});
  return lane && !lane->points.empty() ? lane : nullptr;
}

// Whether a lane may change its value between two positions.
inline bool lane_moves(const model::AutomationLane* lane, std::int64_t from, std::int64_t to) noexcept {
  return lane && lane->points.size() > 1 && lane->points.front().at < to && lane->points.back().at > from;
}

}  // namespace dravelin::mix
