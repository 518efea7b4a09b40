/*
 * Colour arithmetic on premultiplied bytes: conversion from straight alpha, fading, blending,
 * layering and contrast. Where floats become bytes, 0.5 is added so the cast rounds instead of
 * truncating, and the clamp comes first because casting an out-of-range float to a byte is
 * undefined.
 */
#include "uitk/color.hpp"

#include <algorithm>
#include <cmath>

namespace uitk {

namespace {
uint8_t fade_byte(uint8_t c, float k) {
  float v = static_cast<float>(c) * k + 0.5f;
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<uint8_t>(v);
}
}  // namespace

Color32 Color32::from_rgba_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 255) return {r, g, b, 255};
  // Adding 127 before the integer division rounds to nearest: c = 200 with a = 127 gives 25527 /
  // 255 = 100, where plain truncation gives 99.
  auto m = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
  return {m(r), m(g), m(b), a};
}

Color32 Color32::faded(float k) const {
  // A factor that is NaN, infinite or negative has no sensible meaning for a fade: it gives transparent
  // rather than whatever the conversion of such a float to a byte would produce.
  if (!std::isfinite(k) || k < 0) return transparent();
  return {fade_byte(r, k), fade_byte(g, k), fade_byte(b, k), fade_byte(a, k)};
}

Color32 Color32::lerp(Color32 x, Color32 y, float t) {
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0f, 1.0f);
  auto l = [t](uint8_t p, uint8_t q) { return static_cast<uint8_t>(std::clamp(p + (q - p) * t + 0.5f, 0.0f, 255.0f)); };
  return {l(x.r, y.r), l(x.g, y.g), l(x.b, y.b), l(x.a, y.a)};
}

Color32 over(Color32 top, Color32 below) {
  // The top colour is already multiplied by its alpha, so only the lower one is scaled; below.a is
  // ignored and the result is opaque.
  const float keep = 1.0f - static_cast<float>(top.a) / 255.0f;
  auto mix = [keep](uint8_t t, uint8_t b) {
    return static_cast<uint8_t>(std::clamp(static_cast<float>(t) + static_cast<float>(b) * keep + 0.5f, 0.0f, 255.0f));
  };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), 255};
}

float contrast_ratio(Color32 a, Color32 b) {
  auto luminance = [](Color32 c) {
    auto linear = [](uint8_t v) {
      const float s = static_cast<float>(v) / 255.0f;
      return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
  };
  const float la = luminance(a), lb = luminance(b);
  // The larger luminance is the numerator, so argument order does not matter; white and black give
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Color32 Rgba::to_color32() const {
  auto byte = [](float v) {
    if (!std::isfinite(v)) return uint8_t{0};
    return static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
  };
  return {byte(r), byte(g), byte(b), byte(a)};
}

}  // namespace uitk
