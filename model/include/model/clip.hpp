#pragma once
// Clips on a playlist, their content, their fades and the time-range record.
//
// Positions, lengths and offsets are signed 64-bit sample counts at the
// session rate. Stored positions stay within +-2^40 and a clip's length within
// 1..2^40 (`Clip::sanitize` restores both after loading).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/color.hpp"
#include "model/limits.hpp"
#include "model/sequence.hpp"

namespace dravelin::model {

// A span of the timeline, `start` to `end` in samples.
struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Range&) const = default;
};

// ---------------------------------------------------------------------------
// Fade shapes

// Variants in declaration order; the order is part of the stored form.
enum class FadeShape : std::uint8_t { Linear, EqualPower, SCurve, Exponential, Logarithmic };

inline constexpr std::array<FadeShape, 5> kFadeShapes = {FadeShape::Linear, FadeShape::EqualPower, FadeShape::SCurve,
                                                         FadeShape::Exponential, FadeShape::Logarithmic};

// "Linear", "Equal Power", "S-Curve", "Exponential", "Logarithmic".
std::string_view fade_shape_name(FadeShape shape) noexcept;

// Reads a shape from text: ASCII case, spaces, hyphens and underscores are
// ignored, so "Equal Power", "equal_power" and "S Curve" all match. Nothing
// for a text that names no shape.
std::optional<FadeShape> parse_fade_shape(std::string_view text);

// The plain curve g(x) for x from 0 (silent end) to 1 (full gain), in 32-bit
// floating point. x is expected within 0..1.
float fade_curve(FadeShape shape, float x) noexcept;

// g(0.5) of the shape, from a fixed table.
float fade_midpoint(FadeShape shape) noexcept;

// Bends a curve value g by curvature k: L = 2^(4k), g -> L g / (1 + L g - g).
// Positive k lifts the curve, negative lowers it; values at or beyond 0 and 1
// stay as they are, as does everything for k = 0 or a non-finite k. k is held
// within -1..1.
float fade_warp(float g, float k) noexcept;

// ---------------------------------------------------------------------------
// Fades and clips

struct Fade {
  // Samples; 0 is no fade. Within [0, the clip's length].
  std::int64_t len = 0;
  FadeShape shape = FadeShape::EqualPower;
  // -1..1; 0 gives the plain shape.
  float curvature = 0.0f;
  bool operator==(const Fade&) const = default;

  // The fade's gain at x (0 silent end, 1 full gain): the warped curve.
  float value_at(float x) const noexcept;

  // The curvature that puts this fade's value at x = 0.5 at `wanted` (held
  // within 0.001..0.999). A non-finite `wanted` keeps the present midpoint.
  float curvature_for_midpoint(float wanted) const noexcept;
};

// A point of the clip-gain envelope: offset from the clip start in samples and
// a gain in dB added to the clip gain.
struct GainPoint {
  std::int64_t offset = 0;
  float db = 0.0f;
  bool operator==(const GainPoint&) const = default;
};

namespace content {
// Audio from a source of the session; `offset` is the source sample that
// plays at the clip start.
struct Audio {
  std::uint64_t source = 0;
  std::int64_t offset = 0;
  bool operator==(const Audio&) const = default;
};
// MIDI notes and controller events, ticks from the clip start.
struct Midi {
  Sequence sequence;
  bool operator==(const Midi&) const = default;
};
// A movie of the session; `offset` is the movie position (samples) at the
// clip start.
struct Video {
  std::uint64_t source = 0;
  std::int64_t offset = 0;
  bool operator==(const Video&) const = default;
};
}  // namespace content

// Variants in declaration order: Audio, Midi, Video.
using ClipContent = std::variant<content::Audio, content::Midi, content::Video>;

// The longest clip name, in characters.

struct Clip {
  std::uint64_t id = 0;
  std::string name;
  std::int64_t start = 0;
  std::int64_t length = 1;
  ClipContent content = content::Audio{};
  float gain_db = 0.0f;
  // Ascending by offset; empty when the clip has no envelope.
  std::vector<GainPoint> gain_env;
  Fade fade_in;
  Fade fade_out;
  bool muted = false;
  bool edit_locked = false;
  bool time_locked = false;
  // 0 is no rating; the rating commands set 1..5.
  std::uint8_t rating = 0;
  // Offset of the sync point from the clip start; 0 when there is none.
  std::int64_t sync_point = 0;
  std::optional<Rgb> color;
  // Time-stretch ratio of the material; finite and above 0, 1.0 unstretched.
  double stretch = 1.0;
  std::optional<std::uint64_t> group;
  std::optional<std::uint64_t> loop_id;
  bool operator==(const Clip&) const = default;

  // The value of the gain envelope at an offset in dB, or nothing when the
  // clip has no envelope.
  std::optional<float> envelope_db_at(std::int64_t offset) const noexcept;

  // The linear gain at an offset from the clip start: clip gain plus
  // envelope (silent at or below -144 dB, at most +48 dB), times the given
  // fade-in and fade-out. Safe on the audio thread: no allocation, no locks.
  float gain_at(std::int64_t offset, const Fade& fade_in, const Fade& fade_out) const noexcept;
  // The same with the clip's own fades.
  float gain_at(std::int64_t offset) const noexcept { return gain_at(offset, fade_in, fade_out); }

  // Moves the clip's end to a timeline position, keeping at least one sample.
  void trim_end_to(std::int64_t position) noexcept;

  // Moves the clip's start to a timeline position (at most one sample before
  // its end), keeping the material where it is on the timeline: audio and
  // video offsets follow, the envelope is cut so the gain does not jump.
  void trim_start_to(std::int64_t position);

  // Repair after loading: positions and lengths into their bounds, fades
  // within the clip, curvatures within -1..1, the name cut to 256
  // characters, non-finite gains and a bad stretch replaced by defaults.
  void sanitize();
};

}  // namespace dravelin::model
