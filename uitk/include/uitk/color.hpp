#pragma once
// Colours: RGBA bytes with premultiplied alpha.
#include <cstdint>

namespace uitk {

struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color32&) const = default;

  static constexpr Color32 from_rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 from_rgba_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
  static Color32 from_rgba_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  static constexpr Color32 from_gray(uint8_t l) { return {l, l, l, 255}; }
  // Additive white light of the given intensity (alpha 0).
  static constexpr Color32 from_additive_luminance(uint8_t l) { return {l, l, l, 0}; }

  static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
  static constexpr Color32 black() { return {0, 0, 0, 255}; }
  static constexpr Color32 white() { return {255, 255, 255, 255}; }
  // The colour that text is laid out in when the colour is chosen at paint time: a text shape's fallback
  // colour replaces it.
  static constexpr Color32 placeholder() { return {64, 254, 0, 128}; }

  bool is_opaque() const { return a == 255; }
  // Each of the four bytes becomes trunc(clamp(c * k + 0.5, 0, 255)); a factor that is not finite or below
  // 0 gives transparent.
  Color32 faded(float k) const;
  // Multiplies the opacity: the same rule as `faded`, by which premultiplied colours stay premultiplied.
  Color32 gamma_multiply(float k) const { return faded(k); }
  // Linear blend of two premultiplied colours, t in 0..1.
  static Color32 lerp(Color32 a, Color32 b, float t);
};

// A premultiplied colour laid over an opaque one: the opaque result.
Color32 over(Color32 top, Color32 below);
// The contrast ratio of two opaque colours by their relative luminance (WCAG 2: 1 to 21; text wants at
// least 4.5, the frames of controls at least 3).
float contrast_ratio(Color32 a, Color32 b);

// A colour as four floats in 0..1, premultiplied.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
  static Rgba from(Color32 c) { return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f}; }
  Color32 to_color32() const;
};

}  // namespace uitk
