#pragma once
// A pending clip move, trim or source placement (`SpotDialog`): in Spot mode
// it opens as the Spot dialog, where the user types the exact position; in
// the other edit modes its command runs at once.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/session.hpp"

namespace dravelin::ui {

// The scales the dialog shows positions in, by index: the time formats.
inline constexpr std::array<std::string_view, 5> kSpotTimeScales = {"Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames",
                                                                    "Samples"};

namespace spot_action {
// Move the clips, to another track when one is given.
struct Move {
  std::optional<std::uint64_t> track;
  bool operator==(const Move&) const = default;
};
// Move one edge of a clip.
struct Trim {
  std::uint64_t clip = 0;
  bool start_edge = true;
  bool operator==(const Trim&) const = default;
};
// Place a source's audio as a new clip on a track.
struct Place {
  std::uint64_t source = 0;
  std::uint64_t track = 0;
  bool operator==(const Place&) const = default;
};
}  // namespace spot_action

using SpotAction = std::variant<spot_action::Move, spot_action::Trim, spot_action::Place>;

struct SpotDialog {
  std::optional<std::int64_t> recorded_time;  // where the audio was recorded, when known
  SpotAction action;
  std::vector<std::uint64_t> clips;  // the clips of a Move
  std::string start_text, sync_text, end_text;
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t sync_offset = 0;
  bool fresh = true;
  std::size_t time_scale = 0;  // index into kSpotTimeScales
  bool operator==(const SpotDialog&) const = default;

  // Moving `clips` by `offset`: led by the earliest of them that is on an
  // active playlist and neither edit- nor time-locked; nothing when none is.
  static std::optional<SpotDialog> for_selection(const model::Session& session, std::vector<std::uint64_t> clips,
                                                 spot_action::Move move, std::int64_t offset);
  // Trimming one edge of a clip to `position`, never to less than one
  // sample; nothing for a clip on no active playlist.
  static std::optional<SpotDialog> for_clip_edge(const model::Session& session, std::uint64_t clip, bool start_edge,
                                                 std::int64_t position);
  // Placing a source at `at` on a track; nothing for a source the session
  // does not hold.
  static std::optional<SpotDialog> for_place(const model::Session& session, std::uint64_t source, std::uint64_t track,
                                             std::int64_t at);

  // The command that carries the value out: `edit.move_clips`,
  // `edit.trim_clip` or `clip.place_source`; nothing for a Move whose clips
  // can no longer move, or that goes nowhere.
  std::optional<std::pair<std::string, nlohmann::json>> command(const model::Session& session) const;
};

}  // namespace dravelin::ui
