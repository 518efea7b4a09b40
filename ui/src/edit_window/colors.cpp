/*
 * Turns a clip or track colour into the colours painted for clips and track rows in the light and
 * dark themes. Channels are mixed as doubles and become bytes only in the last step, where clip
 * colours drop the fraction and row colours round it. The clip line colour is chosen by contrast
 * with the fill as it looks over the lane.
 */
#include "ui/edit_window/colors.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace dravelin::ui::theme {

namespace {

using Channels = std::array<double, 3>;

Channels channels_of(model::Rgb c) noexcept { return {double(c.r), double(c.g), double(c.b)}; }

// Toward zero and held within 0..255 (not finite gives 0); the conversion
// truncates, so no call to trunc is needed.
std::uint8_t truncated_byte(double v) noexcept {
  if (!std::isfinite(v) || !(v > 0)) return 0;
  return v >= 255 ? 255 : std::uint8_t(v);
}
std::uint8_t rounded_byte(double v) noexcept {
  // std::clamp passes NaN through, and NaN has no valid conversion to a byte, so values that are
  // not finite become 0 first.
  return std::uint8_t(std::clamp(std::isfinite(v) ? std::round(v) : 0.0, 0.0, 255.0));
}

uitk::Color32 truncated(const Channels& c) noexcept {
  return {truncated_byte(c[0]), truncated_byte(c[1]), truncated_byte(c[2]), 255};
}
uitk::Color32 rounded(const Channels& c) noexcept {
  return {rounded_byte(c[0]), rounded_byte(c[1]), rounded_byte(c[2]), 255};
}

Channels scaled(Channels c, double k) noexcept {
  for (double& v : c) v *= k;
  return c;
}
Channels toward_white(Channels c, double t) noexcept {
  // Moves a channel by the share t of its distance to 255: 100 with t 0.45 gives 169.75, which
  // truncates to 169.
  for (double& v : c) v += (255 - v) * t;
  return c;
}
Channels blend(const Channels& a, double ka, const Channels& b) noexcept {
  Channels out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = a[i] * ka + b[i] * (1 - ka);
  return out;
}

}  // namespace

ClipColors clip_colors(bool light, model::Rgb color, bool selected) noexcept {
  const Channels c = channels_of(color);
  if (light)
    return {truncated(toward_white(c, selected ? 0.2 : 0.45)), truncated(scaled(c, 0.9)),
            truncated(scaled(c, selected ? 0.22 : 0.32))};
  return {truncated(scaled(c, selected ? 0.7 : 0.34)), truncated(scaled(c, 0.9)),
          selected ? uitk::Color32{16, 16, 18, 255} : truncated(toward_white(c, 0.35))};
}

uitk::Color32 shown_clip_body(uitk::Color32 fill, bool light) noexcept {
  // These backgrounds equal the unselected lane colours in track_row_colors, so the two places
  // must change together.
  return uitk::over(fill, light ? uitk::Color32{210, 212, 216, 255} : uitk::Color32{36, 36, 37, 255});
}

uitk::Color32 clip_line_color(uitk::Color32 fill, bool light) noexcept {
  constexpr uitk::Color32 kDarkLine{28, 28, 32, 255}, kLightLine{232, 232, 232, 255};
  const uitk::Color32 body = shown_clip_body(fill, light);
  // A tie goes to the dark line.
  return uitk::contrast_ratio(kDarkLine, body) >= uitk::contrast_ratio(kLightLine, body) ? kDarkLine : kLightLine;
}

TrackRowColors track_row_colors(bool light, model::Rgb color, bool selected, float tint) noexcept {
  const Channels header = light ? Channels{216, 218, 222} : Channels{44, 44, 45};
  const Channels header_selected = light ? Channels{184, 200, 224} : Channels{52, 58, 66};
  const Channels lane = light ? Channels{210, 212, 216} : Channels{36, 36, 37};
  const Channels lane_selected = light ? Channels{202, 204, 208} : Channels{40, 40, 41};
  const double x = std::isfinite(tint) ? std::clamp(double(tint), 0.0, 1.0) : 0.0;
  if (x <= 0) return {rounded(selected ? header_selected : header), rounded(selected ? lane_selected : lane)};
  const Channels c = channels_of(color);
  // A tinted header starts from the plain header even when selected; the selection then shows as a
  // 10% step to white. In the dark theme a red of 200 at tint 1 gives 200 * 0.55 + 44 * 0.45 =
  // 129.8, shown as 130, or 142 when selected.
  Channels h = blend(c, 0.55 * x, header);
  if (selected) h = toward_white(h, 0.1);
  return {rounded(h), rounded(blend(c, 0.2 * x, selected ? lane_selected : lane))};
}

}  // namespace dravelin::ui::theme
