#pragma once
// Memory locations (markers and stored selections, shown on five marker
// rulers and recalled by number) and track groups.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/color.hpp"

namespace dravelin::model {

// How a memory location is recalled: the edit selection goes to `start`
// (Marker), to the range between `start` and `end` (Selection), or stays
// (None).
enum class MarkerKind : std::uint8_t { Marker, Selection, None };

inline constexpr std::array<std::string_view, 3> kMarkerKindNames = {"Marker", "Selection", "None"};
// The names the marker commands use for the kinds.
inline constexpr std::array<std::string_view, 3> kMarkerKindLabels = {"marker", "selection", "none"};

constexpr std::string_view name(MarkerKind k) noexcept { return kMarkerKindNames[static_cast<std::size_t>(k)]; }
constexpr std::string_view label(MarkerKind k) noexcept { return kMarkerKindLabels[static_cast<std::size_t>(k)]; }
// Exact variant name to kind; nothing for any other text.
constexpr std::optional<MarkerKind> marker_kind_from_name(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kMarkerKindNames.size(); ++i)
    if (kMarkerKindNames[i] == s) return static_cast<MarkerKind>(i);
  return std::nullopt;
}

// Marker rulers are numbered 1..5.
inline constexpr std::uint8_t kFirstMarkerRuler = 1;
inline constexpr std::uint8_t kLastMarkerRuler = 5;

// One marker or memory location.
struct MemoryLocation {
  std::uint64_t id = 0;      // session-wide identifier
  std::uint32_t number = 0;  // the number the user recalls it by
  std::string name;
  MarkerKind kind = MarkerKind::Marker;
  std::int64_t start = 0;  // samples
  std::int64_t end = 0;    // end of the stored range, samples
  std::string comments;
  std::optional<Rgb> color;
  std::uint8_t ruler = kFirstMarkerRuler;  // marker ruler 1..5
  std::optional<std::uint64_t> track;      // track it is tied to

  bool operator==(const MemoryLocation&) const = default;

  // Repair after loading: start and end clamped to +-2^40 each by itself
  // (end is not raised to start), name cut to 256 characters and comments
  // to 4096.
  void sanitize();
};

// The number of the next location: one more than the highest number in the
// list (saturating at the largest 32-bit value), 1 for an empty list.
std::uint32_t next_location_number(const std::vector<MemoryLocation>& locations) noexcept;

// Append a new location with the given identifier (drawn by the caller from
// the session's counter): numbered by `next_location_number`, `end` the
// larger of start and end, empty comments, no colour, ruler 1, no track;
// then stably sort the list by `start`. Returns the new location's number.
std::uint32_t add_location(std::vector<MemoryLocation>& locations, std::uint64_t id, std::string name, MarkerKind kind,
                           std::int64_t start, std::int64_t end);

// One track group.
struct Group {
  std::uint64_t id = 0;
  std::string name;
  char32_t letter = U'a';              // the group's one-character tag
  std::vector<std::uint64_t> members;  // member track identifiers, in the order given
  bool edit = false;                   // links editing of the members
  bool mix = false;                    // links mixing of the members
  bool active = false;
  Rgb color{};
  std::vector<std::string> attributes;  // settings the group covers

  bool operator==(const Group&) const = default;

  // Repair after loading: name cut to 256 characters. Members naming no
  // track stay.
  void sanitize();
};

// The settings that groups made by the group command cover.
inline constexpr std::array<std::string_view, 4> kDefaultGroupAttributes = {"volume", "mute", "solo", "record"};

}  // namespace dravelin::model
