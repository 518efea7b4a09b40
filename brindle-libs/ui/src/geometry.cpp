/*
 * Pure arithmetic that divides a rectangle between two split children, turns a drag into a new
 * split size, finds drop zones and shares a tab bar's width among its tabs. split_rect yields the
 * clamped first length and the available length that split_value_at reads, so a drag continues
 * from the length in effect and not from the stored one. Nothing is kept between calls. Unusable
 * input to the split and zone functions gives an empty optional, while tab fitting counts a
 * non-finite width as 0.
 */
#include "docking/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace docking {

namespace {

bool finite(float v) { return std::isfinite(v); }

// With crossed bounds the result would be lo; the split functions cap their minimum at half the
// length so that the bounds do not cross.
double clamp_d(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// A width for fitting: clamped to 0..1e6, a non-finite value counting as 0.
double fit_value(float v) { return finite(v) ? clamp_d(v, 0.0, kMaxExtent) : 0.0; }

// The index is the position in the caller's list, needed once some tabs are left out. The floor is
// the smaller of the preferred width and the minimum, so a tab that wants less than the minimum is
// not widened.
struct FitTab {
  std::size_t index;
  double preferred;
  double floor;
};

// Never shrinks as the level rises, which is what lets water_level bisect. Preferred 100 with
// floor 40 gives 40, 70 and 100 at levels 20, 70 and 150.
double width_at(const FitTab& t, double level) { return std::min(t.preferred, std::max(level, t.floor)); }

// Shares a budget by the water level: each tab shrinks to the level but not
// below its floor; when even the floors do not fit, the last tabs get what is
// left.
void water_level(const std::vector<FitTab>& tabs, double budget, double minimum, TabFit& out) {
  double upper = minimum;
  double total = 0;
  for (const auto& t : tabs) {
    upper = std::max(upper, t.preferred);
    total += t.preferred;
  }
  double level = upper;
  if (total > budget) {
    double low = minimum, high = upper;
    // low moves only to a level whose widths fit, and stays at the minimum if none does. Preferred
    // 100, 60 and 30 with budget 150 and minimum 20: the first midpoint, 60, sums to 60 + 60 + 30
    // = 150 and is kept.
    for (int i = 0; i < 32; ++i) {
      double mid = (low + high) * 0.5;
      double sum = 0;
      for (const auto& t : tabs) sum += width_at(t, mid);
      if (sum <= budget)
        low = mid;
      else
        high = mid;
    }
    level = low;
  }
  double remaining = budget;
  for (const auto& t : tabs) {
    // The cap matters when fit_tabs keeps a single tab whose floor is already above the budget.
    double w = std::min(width_at(t, level), remaining);
    remaining = std::max(remaining - w, 0.0);
    out.visible.emplace_back(t.index, float(w));
  }
}

}  // namespace

bool valid_rect(const uitk::Rect& r) noexcept {
  if (!finite(r.min.x) || !finite(r.min.y) || !finite(r.max.x) || !finite(r.max.y)) return false;
  // Finite corners can still lie so far apart that their difference overflows, so the extents are
  // tested again.
  float w = r.max.x - r.min.x, h = r.max.y - r.min.y;
  return finite(w) && finite(h) && w > 0 && h > 0 && w <= kMaxExtent && h <= kMaxExtent;
}

std::optional<SplitRects> split_rect(const uitk::Rect& rect, SplitAxis axis, SizeKind kind, float value, float gap,
                                     float minimum) {
  if (!finite(rect.min.x) || !finite(rect.min.y) || !finite(rect.max.x) || !finite(rect.max.y)) return std::nullopt;
  float w = rect.max.x - rect.min.x, h = rect.max.y - rect.min.y;
  // Unlike valid_rect, this accepts a width or height of zero and sets no upper limit; an inverted
  // rectangle is refused.
  if (!finite(w) || !finite(h) || rect.max.x < rect.min.x || rect.max.y < rect.min.y) return std::nullopt;
  if (!finite(gap) || gap < 0 || !finite(minimum) || minimum < 0 || !finite(value)) return std::nullopt;
  const bool horizontal = axis == SplitAxis::Horizontal;
  const float length = horizontal ? w : h;
  // A gap longer than the rectangle takes the whole length and leaves 0 for both children.
  const float g = std::min(gap, length);
  const float available = length - g;
  double raw = 0;
  switch (kind) {
    case SizeKind::Ratio: raw = double(value) * double(available); break;
    case SizeKind::FixedFirst: raw = value; break;
    case SizeKind::FixedSecond: raw = double(available) - double(value); break;
  }
  // Halving keeps the clamp bounds in order. Length 104, gap 4 and minimum 60 leave 100 available,
  // so m is 50 and both children get 50 whatever value asks for.
  const double m = std::min(double(minimum), double(available) / 2);
  const float first = float(clamp_d(raw, m, double(available) - m));
  SplitRects out;
  out.first_length = first;
  out.available = available;
  if (horizontal) {
    // The min calls keep float rounding from pushing an edge past the far side.
    float e = std::min(rect.min.x + first, rect.max.x);
    float s = std::min(e + g, rect.max.x);
    out.first = {{rect.min.x, rect.min.y}, {e, rect.max.y}};
    out.gap = {{e, rect.min.y}, {s, rect.max.y}};
    out.second = {{s, rect.min.y}, {rect.max.x, rect.max.y}};
  } else {
    float e = std::min(rect.min.y + first, rect.max.y);
    float s = std::min(e + g, rect.max.y);
    out.first = {{rect.min.x, rect.min.y}, {rect.max.x, e}};
    out.gap = {{rect.min.x, e}, {rect.max.x, s}};
    out.second = {{rect.min.x, s}, {rect.max.x, rect.max.y}};
  }
  return out;
}

std::optional<SplitSize> split_value_at(const SplitRects& split, SizeKind kind, float value, float delta,
                                        float minimum) {
  if (!finite(value) || !finite(delta) || !finite(minimum) || minimum < 0) return std::nullopt;
  const double a = split.available;
  // Without any available length there is nothing to share, and the ratio below would divide by
  // zero.
  if (!(a > 0)) return std::nullopt;
  const double m = std::min(double(minimum), a / 2);
  // The new size is measured from first_length; value is only checked for being finite. With 200
  // available, first length 80, delta -30 and minimum 20, first is 50: Ratio 0.25, FixedFirst 50
  // or FixedSecond 150.
  const double first = clamp_d(double(split.first_length) + double(delta), m, a - m);
  double v = first;
  if (kind == SizeKind::Ratio) v = first / a;
  if (kind == SizeKind::FixedSecond) v = a - first;
  return SplitSize{kind, float(v)};
}

std::optional<Zone> drop_zone_at(const uitk::Rect& rect, float header_height, float x, float y) {
  if (!valid_rect(rect) || !finite(x) || !finite(y) || !finite(header_height) || header_height < 0) return std::nullopt;
  if (x < rect.min.x || x > rect.max.x || y < rect.min.y || y > rect.max.y) return std::nullopt;
  const double w = double(rect.max.x) - rect.min.x, h = double(rect.max.y) - rect.min.y;
  // Tested before the edges, so a drop on the header means Center and not Top. A header taller
  // than the rectangle is cut to its height.
  if (double(y) < double(rect.min.y) + std::min(double(header_height), h)) return Zone::Center;
  const double fx = (double(x) - rect.min.x) / w, fy = (double(y) - rect.min.y) / h;
  const std::pair<double, Zone> edges[] = {
      {fx, Zone::Left}, {1 - fx, Zone::Right}, {fy, Zone::Top}, {1 - fy, Zone::Bottom}};
  // The strict comparison keeps the earlier entry on a tie, so the exact top left corner gives
  // Left. At 60 across and 40 down in a 400 by 200 rectangle without a header, 0.15 beats 0.2 and
  // gives Left.
  auto best = edges[0];
  for (const auto& e : edges)
    if (e.first < best.first) best = e;
  return best.first > 0.25 ? Zone::Center : best.second;
}

std::optional<uitk::Rect> drop_zone_rect(const uitk::Rect& rect, Zone zone) {
  if (!valid_rect(rect)) return std::nullopt;
  uitk::Rect r = rect;
  const float mid_x = rect.min.x + rect.width() * 0.5f, mid_y = rect.min.y + rect.height() * 0.5f;
  switch (zone) {
    case Zone::Center: break;
    case Zone::Left: r.max.x = mid_x; break;
    case Zone::Right: r.min.x = mid_x; break;
    case Zone::Top: r.max.y = mid_y; break;
    case Zone::Bottom: r.min.y = mid_y; break;
  }
  return r;
}

TabFit fit_tabs(std::span<const float> preferred, std::size_t active, float available, float minimum,
                float overflow_width) {
  TabFit out;
  const double avail = fit_value(available), min_w = fit_value(minimum);
  if (preferred.empty()) return out;
  std::vector<FitTab> tabs;
  tabs.reserve(preferred.size());
  double sum = 0, floors = 0;
  for (std::size_t i = 0; i < preferred.size(); ++i) {
    double p = fit_value(preferred[i]);
    tabs.push_back({i, p, std::min(p, min_w)});
    sum += p;
    floors += tabs.back().floor;
  }
  if (sum <= avail) {
    for (const auto& t : tabs) out.visible.emplace_back(t.index, float(t.preferred));
    return out;
  }
  // A lone tab does not go to the overflow list; it shrinks to the available width, even below the
  // minimum.
  if (tabs.size() == 1) {
    out.visible.emplace_back(0, float(avail));
    return out;
  }
  if (floors <= avail) {
    water_level(tabs, avail, min_w, out);
    return out;
  }
  // Not even the floors fit, so the overflow width is set aside before tabs are chosen.
  const double reserved = std::min(fit_value(overflow_width), avail);
  const double budget = avail - reserved;
  // An active index past the end counts as the last tab. This tab is taken first, so it stays in
  // the visible list however small the budget.
  const std::size_t first = std::min(active, tabs.size() - 1);
  std::vector<bool> taken(tabs.size(), false);
  taken[first] = true;
  double running = tabs[first].floor;
  // The scan goes on past a tab that does not fit. Floors 40, 40 and 10 with budget 60 and tab 0
  // active show tabs 0 and 2, and tab 1 overflows.
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (i == first) continue;
    if (running + tabs[i].floor <= budget) {
      taken[i] = true;
      running += tabs[i].floor;
    }
  }
  std::vector<FitTab> shown;
  // Walking by index again restores the original order, which taking the active tab first would
  // otherwise disturb.
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (taken[i])
      shown.push_back(tabs[i]);
    else
      out.overflow.push_back(i);
  }
  water_level(shown, budget, min_w, out);
  out.overflow_width = float(reserved);
  return out;
}

uitk::Rect clamp_rect_inside(const uitk::Rect& rect, const uitk::Rect& bounds) {
  if (!valid_rect(bounds)) return rect;
  auto axis = [](float lo, float hi, float blo, float bhi, float& out_lo, float& out_hi) {
    // Only the axis with a non-finite edge falls back to the full bounds; the other is still
    // clamped by itself.
    if (!finite(lo) || !finite(hi)) {
      out_lo = blo;
      out_hi = bhi;
      return;
    }
    // The rectangle is moved before it is cut. A span of 80 to 120 in bounds 0 to 100 keeps its
    // size of 40 and becomes 60 to 100.
    float size = std::min(std::max(hi - lo, 1.0f), bhi - blo);
    float m = std::min(std::max(lo, blo), bhi - size);
    out_lo = m;
    out_hi = m + size;
  };
  uitk::Rect r;
  axis(rect.min.x, rect.max.x, bounds.min.x, bounds.max.x, r.min.x, r.max.x);
  axis(rect.min.y, rect.max.y, bounds.min.y, bounds.max.y, r.min.y, r.max.y);
  return r;
}

}  // namespace docking
