// The sampler's parameter texts in the generic parameter list.

#include "ui/panels/sampler_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace dravelin::ui::sampler {

namespace {

constexpr std::string_view kSamplerId = "sampler";
constexpr std::array<std::string_view, 3> kNoteParams{"root_note", "key_low", "key_high"};
constexpr std::array<std::string_view, 2> kVelocityParams{"vel_low", "vel_high"};
constexpr std::array<std::string_view, 12> kSamplerNoteNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};

bool listed_in(std::span<const std::string_view> list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

bool is_whole_number_param(std::string_view plugin, std::string_view param) noexcept {
  return plugin == kSamplerId && (listed_in(kNoteParams, param) || listed_in(kVelocityParams, param));
}

std::string param_text(std::string_view plugin, const dsp::ParamInfo& param, float value) {
  if (plugin != kSamplerId) return param.format_value(value);
  if (listed_in(kNoteParams, param.id)) {
    const double rounded = std::isnan(value) ? 0.0 : std::clamp(std::round(static_cast<double>(value)), 0.0, 127.0);
    const int n = static_cast<int>(rounded);
    return fmt::format("{}{} ({})", kSamplerNoteNames[static_cast<std::size_t>(n % 12)], n / 12 - 2, n);
  }
  if (listed_in(kVelocityParams, param.id)) return fmt::format("{:.0f}", std::round(static_cast<double>(value)) + 0.0);  // no "-0"
  return param.format_value(value);
}

}  // namespace dravelin::ui::sampler
