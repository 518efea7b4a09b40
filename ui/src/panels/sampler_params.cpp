// The sampler's parameter texts in the generic parameter list, the test of
// sample files and the drop targets of samples.

#include "ui/panels/sampler_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "common/text.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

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

// A parameter id counts only together with the sampler's plugin id, so a "root_note" of some other
// plugin gives false.
bool is_whole_number_param(std::string_view plugin, std::string_view param) noexcept {
  return plugin == kSamplerId && (listed_in(kNoteParams, param) || listed_in(kVelocityParams, param));
}

// Only the sampler's note and velocity parameters get a text of their own; the rest fall through
// to the parameter's format_value.
std::string param_text(std::string_view plugin, const dsp::ParamInfo& param, float value) {
  if (plugin != kSamplerId) return param.format_value(value);
  if (listed_in(kNoteParams, param.id)) {
    // NaN is replaced first, because std::clamp would pass it through and converting it to int is
    // undefined. The clamp to 0..127 also keeps n % 12 from going negative and indexing outside
    // the name table.
    const double rounded = std::isnan(value) ? 0.0 : std::clamp(std::round(static_cast<double>(value)), 0.0, 127.0);
    const int n = static_cast<int>(rounded);
    // Note 60 gives 60 % 12 = 0 and 60 / 12 - 2 = 3, so "C3 (60)"; the ends of the range read "C-2
    // (0)" and "G8 (127)".
    return fmt::format("{}{} ({})", kSamplerNoteNames[static_cast<std::size_t>(n % 12)], n / 12 - 2, n);
  }
  if (listed_in(kVelocityParams, param.id))
    return fmt::format("{:.0f}", std::round(static_cast<double>(value)) + 0.0);  // no "-0"
  return param.format_value(value);
}

// Judges by the name alone: the file is not opened and need not exist.
bool is_sample_file(std::string_view path) {
  const std::filesystem::path last = std::filesystem::path(path).filename();
  const std::string& name = last.native();
  // An ordinary name: not empty (a root or a trailing separator), not "." or "..".
  if (name.empty() || name == "." || name == "..") return false;
  // The last dot counts, so "kick.old.WAV" is tested as "wav". A name such as ".wav", with its
  // only dot at position 0, is refused.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  // Lowers ASCII letters only, whatever the locale. An entry of kSampleExtensions can therefore
  // match only if it is in lower case and has no dot.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kSampleExtensions.begin(), kSampleExtensions.end(), ext) != kSampleExtensions.end();
}

void paint_drop_highlight(App& app, uitk::Ui& ui, uitk::Rect rect, std::uint64_t track) {
  // Recorded before the early returns, so the zone is listed even in frames when no file hovers
  // over it.
  app.sampler_drop_zones.emplace_back(rect, track);
  uitk::Context& ctx = ui.ctx();
  const std::optional<uitk::Vec2>& pos = ctx.pointer().latest_pos;
  if (!ctx.files_hovered() || !pos) return;
  if (pos->x < rect.min.x || pos->x > rect.max.x || pos->y < rect.min.y || pos->y > rect.max.y) return;
  const uitk::Color32 accent =
      theme::is_light() ? uitk::Color32::from_rgb(62, 116, 180) : uitk::Color32::from_rgb(64, 132, 196);
  uitk::Painter p = ctx.layer_painter({uitk::Order::Foreground, uitk::Id::root("sample_drop").with(track)});
  p.rect_stroke(rect, 2, uitk::Stroke{2, accent}, uitk::StrokeKind::Inside);
}

}  // namespace dravelin::ui::sampler
