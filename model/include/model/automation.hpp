#pragma once
// Automation of a mixer strip: the strip's automation mode, the identifier
// of an automatable parameter with its label, text form and value range,
// and the breakpoint lanes that are read back as a continuous value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dravelin::model {

// How a strip's automation is played and written.
enum class AutomationMode : std::uint8_t { Off, Read, Touch, Latch, TouchLatch, Write, Trim };

inline constexpr std::array<std::string_view, 7> kAutomationModeNames = {"Off",        "Read",  "Touch", "Latch",
                                                                         "TouchLatch", "Write", "Trim"};
inline constexpr std::array<std::string_view, 7> kAutomationModeLabels = {"off",         "read",  "touch", "latch",
                                                                          "touch/latch", "write", "trim"};

// Variant name ("TouchLatch").
constexpr std::string_view name(AutomationMode m) noexcept { return kAutomationModeNames[static_cast<std::size_t>(m)]; }
// Text label ("touch/latch").
constexpr std::string_view label(AutomationMode m) noexcept {
  return kAutomationModeLabels[static_cast<std::size_t>(m)];
}
// Exact variant name to mode; nothing for any other text.
constexpr std::optional<AutomationMode> automation_mode_from_name(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kAutomationModeNames.size(); ++i)
    if (kAutomationModeNames[i] == s) return static_cast<AutomationMode>(i);
  return std::nullopt;
}
// The mode named by a text, ASCII case ignored and not trimmed: its label,
// the label with "/" written "_", or its variant name ("touch/latch",
// "touch_latch", "TouchLatch"). Nothing for any other text.
std::optional<AutomationMode> parse_automation_mode(std::string_view text);

// The parameters a lane can drive. A slot counts from 0 (send or insert A).
namespace auto_param {
struct Volume {
  bool operator==(const Volume&) const = default;
};
struct Pan {
  std::uint8_t index = 0;  // entry of the strip's pan list
  bool operator==(const Pan&) const = default;
};
struct Mute {
  bool operator==(const Mute&) const = default;
};
struct SendLevel {
  std::uint8_t slot = 0;
  bool operator==(const SendLevel&) const = default;
};
struct SendPan {
  std::uint8_t slot = 0;
  bool operator==(const SendPan&) const = default;
};
struct SendMute {
  std::uint8_t slot = 0;
  bool operator==(const SendMute&) const = default;
};
struct Plugin {
  std::uint8_t slot = 0;  // insert slot; 255 holds the strip's trim ("trim")
  std::string param;      // the processor's parameter identifier
  bool operator==(const Plugin&) const = default;
};
}  // namespace auto_param

inline constexpr std::array<std::string_view, 7> kAutoParamNames = {"Volume",  "Pan",      "Mute",  "SendLevel",
                                                                    "SendPan", "SendMute", "Plugin"};

// Lower and upper bound of a parameter's values.
struct ParamBounds {
  float lo = 0.0f;
  float hi = 0.0f;
  bool operator==(const ParamBounds&) const = default;
};

struct AutoParam {
  // Alternatives in declaration order; the index is the parameter's kind 0..6.
  using Value = std::variant<auto_param::Volume, auto_param::Pan, auto_param::Mute, auto_param::SendLevel,
                             auto_param::SendPan, auto_param::SendMute, auto_param::Plugin>;
  Value value;

  AutoParam() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, AutoParam> && std::is_constructible_v<Value, T&&>) AutoParam(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  // Kind index 0..6 (Volume, Pan, Mute, SendLevel, SendPan, SendMute, Plugin).
  std::size_t kind() const noexcept { return value.index(); }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value);
  }
  // Mute lanes hold each value until the next point instead of ramping.
  bool is_stepped() const noexcept { return is<auto_param::Mute>() || is<auto_param::SendMute>(); }

  // Display label: "volume", "pan 2", "send B level", "insert A gain".
  std::string to_text() const;
  // Value range of the parameter's kind; `Plugin` spans every finite float.
  ParamBounds bounds() const noexcept;
  static ParamBounds bounds(std::size_t kind) noexcept;
  // The parameter named by a text identifier ("volume", "pan2",
  // "send_a_level", "send_1_mute", "plugin:b:cutoff"), trimmed and ASCII
  // lower-cased first; nothing for a text that names no parameter.
  static std::optional<AutoParam> parse(std::string_view text);
  // The text identifier that `parse` reads back as this parameter: "volume",
  // "pan" / "pan2", "mute", "send_a_level", "send_b_pan", "send_c_mute",
  // "plugin:a:cutoff". Slots 0..25 are written as letters, higher slots as
  // decimal numbers (both parse); a pan index past the second is written
  // "pan3" and up, which `parse` refuses rather than naming another lane.
  std::string text_id() const;

  bool operator==(const AutoParam&) const = default;
};

struct AutomationPoint {
  std::int64_t at = 0;  // samples at the session rate
  float value = 0.0f;   // in the unit of the lane's parameter
  bool operator==(const AutomationPoint&) const = default;
};

// One automated parameter of a track. Points are kept in ascending `at`,
// one per position; the operations below keep (or, for `shift_points`,
// restore) that order. The readers also accept lanes with shared positions.
struct AutomationLane {
  AutoParam param;
  std::vector<AutomationPoint> points;
  bool enabled = false;  // a lane made by a track command starts enabled

  bool operator==(const AutomationLane&) const = default;

  // Value at a sample position: the first point's value up to it, linear
  // between points (held for mute lanes), the last point's value after it,
  // and `fallback` when the lane has no points. Allocates nothing and takes
  // no lock: the renderer calls it while it renders.
  float value_at(std::int64_t position, float fallback) const noexcept;

  // Set the value at a position: replaces the value of a point already
  // there, else inserts a point in order. NaN is stored as 0; any other
  // value is clamped to the parameter's bounds.
  void set_point(std::int64_t position, float value);

  // Write one value over start..end (both included) so that the lane still
  // has its old value one sample before start and returns to the value it
  // had at end one sample after end. Nothing happens unless start < end.
  void write_range(std::int64_t start, std::int64_t end, float value, float fallback);

  // Remove the points with start <= at < end; returns how many went.
  std::size_t remove_range(std::int64_t start, std::int64_t end);

  // Move every point at or after `from` by `delta` (saturating, never below
  // 0), then restore the order; of points sharing a position, the first in
  // order stays.
  void shift_points(std::int64_t from, std::int64_t delta);

  // Drop points that the line from the last kept point to the next point
  // already describes within the tolerance; returns how many went. The
  // first and last points always stay; NaN removes nothing.
  std::size_t thin(float tolerance);

  // Repair after loading: points with a non-finite value are removed,
  // positions clamped to +-2^40, points stably sorted by position. Values
  // are not clamped and shared positions are kept.
  void sanitize();
};

}  // namespace dravelin::model
