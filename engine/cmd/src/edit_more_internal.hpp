/*
 * Keeps refusal texts and editor-state keys in one place, so that a command and its availability
 * check give the same reason and readers and writers of a setting use the same key. Commands that
 * paste at a position get it from insertion_point before they change the session, and range_json
 * shapes a start and end for replies.
 */
#pragma once
// Texts and small helpers shared by the files of the second edit table.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::edit::more {

inline constexpr std::string_view kSelectionEmpty = "the selection is empty";
inline constexpr std::string_view kSelectClip = "select a clip";
inline constexpr std::string_view kNoClipEffects = "the clip has no clip effects";
inline constexpr std::string_view kNoMarkersToMerge =
    "no markers on the clipboard (copy a range that contains markers)";
// Filled in through fmt::runtime, so a placeholder that does not fit its argument fails at run
// time, not in the build.
inline constexpr std::string_view kUnknownParam = "unknown automation param `{}`";
inline constexpr std::string_view kNoTargetPlaylist =
    "designate a target playlist first (Track \u203a Designate as Target Playlist)";
inline constexpr std::string_view kTargetIsMain = "the target playlist is the main playlist";

// Availability reasons.
inline constexpr std::string_view kNoClipGainCopied = "no clip gain has been copied";
inline constexpr std::string_view kNoClipEffectsCopied = "no clip effects have been copied";
inline constexpr std::string_view kNoMarkersCopied = "no markers on the clipboard";
inline constexpr std::string_view kNoAutomationCopied = "no automation has been copied";

// Editor-state keys.
inline constexpr std::string_view kClipFxPrefix = "clip_fx.{}.";
// The id comes last, so this key does not fall under a numeric clip prefix such as `clip_fx.7.`.
inline constexpr std::string_view kClipFxBypass = "clip_fx.bypass.{}";
inline constexpr std::string_view kMarkerLaneTop = "selection.marker_lane.top";
inline constexpr std::string_view kMarkerLaneBottom = "selection.marker_lane.bottom";

// `at`, else the start of the edit selection; raised to 0 when `floor0`.
[[nodiscard]] inline std::expected<std::int64_t, engine::CommandError> insertion_point(const engine::Engine& engine,
                                                                                       std::string_view id,
                                                                                       const nlohmann::json& params,
                                                                                       bool floor0) {
  auto at = engine::params::position(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  // A bad `at` has already returned as an error; here the value is either given or absent. With
  // `floor0`, -480 becomes 0.
  std::int64_t pos = at->value_or(engine.session().edit.selection.start);
  if (floor0 && pos < 0) pos = 0;
  return pos;
}

inline nlohmann::json range_json(std::int64_t start, std::int64_t end) {
  return nlohmann::json{{"end", end}, {"start", start}};
}

}  // namespace dravelin::edit::more
