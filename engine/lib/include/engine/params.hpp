#pragma once
// The shared vocabulary of command parameters: positions, ranges, tracks,
// clips and switches read from a command's JSON parameters, and the
// availability checks of the registry rows.
//
// Only a JSON object is looked into; a key that is missing is absent, a key
// holding null is present. Malformed values fail as bad parameters of the
// command; what is absent falls back to the user's selection where stated.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/clip.hpp"

namespace dravelin::engine {

class Engine;

namespace params {

// Every position is clamped to +-2^40 samples.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;

// A whole sample count (a number with a fraction is refused, naming the
// key), an object with a numeric `seconds`, or a time text in one
// of the session's counter formats ("samples:1200" tries only that format).
[[nodiscard]] std::expected<std::optional<std::int64_t>, CommandError> position(const Engine& engine,
                                                                                std::string_view command,
                                                                                const nlohmann::json& params,
                                                                                std::string_view key);

// `start` with `end` or `length`; without `start` the stored edit selection.
[[nodiscard]] std::expected<model::Range, CommandError> range(const Engine& engine, std::string_view command,
                                                              const nlohmann::json& params);

// A track named by identifier or by name (exact, then ignoring ASCII case).
[[nodiscard]] std::expected<std::optional<std::uint64_t>, CommandError> track_id(const Engine& engine,
                                                                                 std::string_view command,
                                                                                 const nlohmann::json& params,
                                                                                 std::string_view key);

// `tracks` (an array of ids or names, in order, a track named twice kept at
// its first appearance only), else `track`,
// else the selected tracks in session order. A `tracks` that is present but
// not an array is refused rather than ignored.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, CommandError> tracks(const Engine& engine,
                                                                             std::string_view command,
                                                                             const nlohmann::json& params);
// The same; an empty result is refused.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, CommandError> tracks_or_selection(const Engine& engine,
                                                                                          std::string_view command,
                                                                                          const nlohmann::json& params);

// The target tracks and the range most editing commands start from:
// `tracks_or_selection`, then `range`, refused with the first one's refusal.
struct TracksAndRange {
  std::vector<std::uint64_t> tracks;
  model::Range range;
};
[[nodiscard]] std::expected<TracksAndRange, CommandError> tracks_and_range(const Engine& engine,
                                                                           std::string_view command,
                                                                           const nlohmann::json& params);
// `clips` (the clip ids of an array, repeats dropped after their first
// appearance), else `clip`, else the selected clips,
// else the clips of the selected tracks under the edit selection. A `clips`
// that is not an array, or a `clip` that is not a clip id, is refused rather
// than replaced by the selection.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, CommandError> clip_ids(const Engine& engine,
                                                                               std::string_view command,
                                                                               const nlohmann::json& params);

// `clip`, which must be a clip id.
[[nodiscard]] std::expected<std::uint64_t, CommandError> clip_id(std::string_view command,
                                                                 const nlohmann::json& params);

// The non-negative integer elements of an array, in order; others skipped.
std::vector<std::uint64_t> id_list(const nlohmann::json& array);
// The same, each identifier kept at its first appearance only: an entry
// listed twice is acted on, and counted, once.
std::vector<std::uint64_t> distinct_ids(const nlohmann::json& array);

// A JSON boolean under the key, else the default.
bool bool_or(const nlohmann::json& params, std::string_view key, bool fallback);

// A JSON text under the key (a view into the parameters), else nothing.
std::optional<std::string_view> string(const nlohmann::json& params, std::string_view key);

// A value that is a non-negative integer, as an identifier.
std::optional<std::uint64_t> as_id(const nlohmann::json& value);

// The member under the key when the parameters are an object holding it.
const nlohmann::json* member(const nlohmann::json& params, std::string_view key);

}  // namespace params

// Availability checks: a reason when the command makes no sense now.
namespace check {
std::optional<std::string> always(const Engine& engine);
// No selected tracks and no selected clips: "nothing is selected".
std::optional<std::string> has_selection(const Engine& engine);
// Neither selected tracks with a non-empty selection nor selected clips:
// "make an edit selection first".
std::optional<std::string> has_edit_selection(const Engine& engine);
// No per-track clip list on the clipboard: "the clipboard is empty".
std::optional<std::string> clipboard_not_empty(const Engine& engine);
// "nothing to undo", "nothing to redo".
std::optional<std::string> can_undo(const Engine& engine);
std::optional<std::string> can_redo(const Engine& engine);
// "the session has no tracks".
std::optional<std::string> has_tracks(const Engine& engine);
// No selected clips and no selected sources: "select clips or files in the Clip List".
std::optional<std::string> clip_list_selection(const Engine& engine);
}  // namespace check

}  // namespace dravelin::engine
