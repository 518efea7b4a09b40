/*
 * Describes plugin parameters and stores their values: enum names, clamping, display text and
 * lookup by id. ParamValues keeps one float per ParamInfo in the same order, so one index
 * addresses both. Writes through set and set_index pass ParamInfo::clamp first, and a failed
 * lookup comes back as null, empty or false instead of an exception.
 */
#include "dsp/descriptor.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace dravelin::dsp {

namespace {
// The three tables are indexed by the numeric enum value, so a new enumerator needs its name at
// the same position.
constexpr std::array<std::string_view, 10> kCategoryNames = {
    "Eq", "Dynamics", "PitchShift", "Reverb", "Delay", "Modulation", "Harmonic", "Dither", "Instrument", "Other"};
constexpr std::array<std::string_view, 11> kUnitNames = {"None",      "Db",    "Hz",      "Ms",     "Percent", "Ratio",
                                                         "Semitones", "Cents", "Seconds", "Toggle", "Choice"};
constexpr std::array<std::string_view, 2> kTaperNames = {"Linear", "Log"};
}  // namespace

// A value beyond the table gives an empty view, so a bad cast cannot read past the end. unit_name
// and taper_name work the same way.
std::string_view category_name(Category c) noexcept {
  const auto i = std::size_t(c);
  return i < kCategoryNames.size() ? kCategoryNames[i] : std::string_view{};
}
std::string_view unit_name(ParamUnit u) noexcept {
  const auto i = std::size_t(u);
  return i < kUnitNames.size() ? kUnitNames[i] : std::string_view{};
}
std::string_view taper_name(Taper t) noexcept {
  const auto i = std::size_t(t);
  return i < kTaperNames.size() ? kTaperNames[i] : std::string_view{};
}

// NaN is replaced first because it would pass both comparisons in limit unchanged; infinities end
// at min or max. The second limit is needed because rounding can leave the range: with an integer
// parameter and a max of 2.6, 2.6 rounds to 3 and is brought back to 2.6.
float ParamInfo::clamp(float value) const noexcept {
  auto limit = [this](float v) { return v < min ? min : (v > max ? max : v); };
  if (std::isnan(value)) value = default_value;
  value = limit(value);
  if (stepped() || integer) value = limit(std::round(value));
  return value;
}

// Formats the clamped value, so the text matches what ParamValues would store for the same input.
std::string ParamInfo::format_value(float value) const {
  const float v = clamp(value);
  const double d = v;  // exact value of the float; fmt rounds it to nearest, ties to even
  switch (unit) {
    case ParamUnit::None: return fmt::format("{:.2f}", d);
    case ParamUnit::Db:
      // The bottom of the scale reads as silence: -96 gives "-inf dB", while -95 gives "-95.0 dB".
      if (v <= -95.9f) return "-inf dB";
      return fmt::format("{:.1f} dB", d);
    case ParamUnit::Hz:
      // 1500 gives "1.50 kHz" and 440 gives "440.0 Hz".
      if (v >= 1000.0f) return fmt::format("{:.2f} kHz", d / 1000.0);
      return fmt::format("{:.1f} Hz", d);
    case ParamUnit::Ms: return fmt::format("{:.1f} ms", d);
    case ParamUnit::Percent: return fmt::format("{:.0f}%", d);
    case ParamUnit::Ratio: return fmt::format("{:.1f}:1", d);
    case ParamUnit::Semitones: return fmt::format("{:.0f} st", d);
    case ParamUnit::Cents: return fmt::format("{:.0f} ct", d);
    case ParamUnit::Seconds: return fmt::format("{:.2f} s", d);
    case ParamUnit::Toggle: return v < 0.5f ? "Off" : "On";
    case ParamUnit::Choice: {
      // Negative values give index 0; an index past the list (also a huge
      // value of a hosted parameter) shows the number itself.
      if (d < double(choices.size())) {
        // The comparison above has to come before this cast, because converting a floating-point
        // value too large for size_t is undefined.
        const std::size_t index = d > 0.0 ? std::size_t(d) : 0;
        if (index < choices.size()) return choices[index];
      }
      return fmt::format("{}", v);
    }
  }
  return fmt::format("{}", v);
}

// Returns the first match. The pointer refers into params, so it holds only while that list stays
// unchanged.
const ParamInfo* PluginInfo::param(std::string_view id) const noexcept {
  for (const auto& p : params)
    if (p.id == id) return &p;
  return nullptr;
}

std::optional<std::size_t> PluginInfo::param_index(std::string_view id) const noexcept {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].id == id) return i;
  return std::nullopt;
}

// Defaults are stored as given, without passing through clamp.
ParamValues::ParamValues(std::span<const ParamInfo> params) : params_(params) {
  values_.reserve(params.size());
  for (const auto& p : params) values_.push_back(p.default_value);
}

// Returns the index so that a caller can act on the parameter that changed. An unknown id changes
// nothing.
std::optional<std::size_t> ParamValues::set(std::string_view id, float value) noexcept {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].id != id) continue;
    if (i >= values_.size()) return std::nullopt;
    values_[i] = params_[i].clamp(value);
    return i;
  }
  return std::nullopt;
}

bool ParamValues::set_index(std::size_t index, float value) noexcept {
  if (index >= values_.size() || index >= params_.size()) return false;
  values_[index] = params_[index].clamp(value);
  return true;
}

std::optional<float> ParamValues::get(std::string_view id) const noexcept {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].id != id) continue;
    if (i >= values_.size()) return std::nullopt;
    return values_[i];
  }
  return std::nullopt;
}

}  // namespace dravelin::dsp
