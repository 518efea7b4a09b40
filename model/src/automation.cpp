/*
 * Names automation parameters in text, reads such names back, and evaluates and edits a lane's
 * curve of points. A lane is a vector of points in ascending position; the binary search behind
 * value_at and set_point relies on that order, so shift_points and sanitize sort again after
 * moving points. The parser reads the compact style of text_id rather than the spaced labels of
 * to_text. Values written through set_point, which write_range also uses, are held within the
 * bounds of the lane's parameter.
 */
#include "model/automation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::model {

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

// Indexed by the kind number of a parameter, so the rows must stay in the order in which the kinds
// are numbered.
constexpr std::array<ParamBounds, 7> kBounds = {{
    {-144.0f, 12.0f},         // Volume
    {-1.0f, 1.0f},            // Pan
    {0.0f, 1.0f},             // Mute
    {-144.0f, 12.0f},         // SendLevel
    {-1.0f, 1.0f},            // SendPan
    {0.0f, 1.0f},             // SendMute
    {-kFloatMax, kFloatMax},  // Plugin: only made finite, never narrowed
}};

// A slot shown as a capital letter; every slot from 25 upward shows as Z.
char slot_letter(std::uint8_t slot) noexcept { return static_cast<char>('A' + std::min<int>(slot, 25)); }

// A slot text: one ASCII letter (a = 0 .. z = 25), or an unsigned decimal
// number 0..255 with an optional leading '+'. The text is already lower case.
std::optional<std::uint8_t> parse_slot(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'z') return static_cast<std::uint8_t>(s[0] - 'a');
  if (s.front() == '+') s.remove_prefix(1);
  // A lone "+" is empty by now and is refused here; "+7" goes on as 7.
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value at 2559 or less before the test, so a long run of
    // digits cannot overflow.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Index of the first point whose position lies after `position` (the
// number of points at or before it), by binary search.
std::size_t upper_index(const std::vector<AutomationPoint>& pts, std::int64_t position) noexcept {
  // Points before lo lie at or before the position, points from hi onward lie after it. With
  // points at 0, 10, 10 and 20, position 10 gives 3, so the last of several points sharing a
  // position is the one just before the result.
  std::size_t lo = 0;
  std::size_t hi = pts.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pts[mid].at <= position)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

std::optional<AutomationMode> parse_automation_mode(std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  for (std::size_t i = 0; i < kAutomationModeLabels.size(); ++i) {
    // The index becomes the mode, so both tables must follow the order of the enumeration. The
    // label is compared as it stands, against text already in lower case.
    std::string label(kAutomationModeLabels[i]);
    if (lower == label) return static_cast<AutomationMode>(i);
    std::replace(label.begin(), label.end(), '/', '_');
    if (lower == label) return static_cast<AutomationMode>(i);
    if (lower == ascii_lowercase(kAutomationModeNames[i])) return static_cast<AutomationMode>(i);
  }
  return std::nullopt;
}

// Both texts are visits with one arm per kind and no default arm, so that a
// kind added to the variant does not build until it has its texts.
std::string AutoParam::to_text() const {
  using namespace auto_param;
  // Slots 25 and above share the letter Z here, so two different parameters can have the same
  // label; text_id keeps them apart.
  struct Label {
    std::string operator()(const Volume&) const { return "volume"; }
    std::string operator()(const Pan& p) const {
      if (p.index == 0) return "pan";
      return fmt::format("pan {}", unsigned{p.index} + 1);
    }
    std::string operator()(const Mute&) const { return "mute"; }
    std::string operator()(const SendLevel& p) const { return fmt::format("send {} level", slot_letter(p.slot)); }
    std::string operator()(const SendPan& p) const { return fmt::format("send {} pan", slot_letter(p.slot)); }
    std::string operator()(const SendMute& p) const { return fmt::format("send {} mute", slot_letter(p.slot)); }
    std::string operator()(const Plugin& p) const { return fmt::format("insert {} {}", slot_letter(p.slot), p.param); }
  };
  return std::visit(Label{}, value);
}

namespace {

// A slot as `parse_slot` reads it back: a lower-case letter up to z, the
// decimal number beyond.
std::string slot_text_id(std::uint8_t slot) {
  if (slot < 26) return std::string(1, static_cast<char>('a' + slot));
  return fmt::format("{}", unsigned{slot});
}

}  // namespace

std::string AutoParam::text_id() const {
  using namespace auto_param;
  struct Id {
    std::string operator()(const Volume&) const { return "volume"; }
    std::string operator()(const Pan& p) const {
      if (p.index == 0) return "pan";
      return fmt::format("pan{}", unsigned{p.index} + 1);
    }
    std::string operator()(const Mute&) const { return "mute"; }
    std::string operator()(const SendLevel& p) const { return fmt::format("send_{}_level", slot_text_id(p.slot)); }
    std::string operator()(const SendPan& p) const { return fmt::format("send_{}_pan", slot_text_id(p.slot)); }
    std::string operator()(const SendMute& p) const { return fmt::format("send_{}_mute", slot_text_id(p.slot)); }
    std::string operator()(const Plugin& p) const { return fmt::format("plugin:{}:{}", slot_text_id(p.slot), p.param); }
  };
  return std::visit(Id{}, value);
}

ParamBounds AutoParam::bounds(std::size_t kind) noexcept {
  // A kind number beyond the table gets the last row, the widest one.
  return kind < kBounds.size() ? kBounds[kind] : kBounds.back();
}

ParamBounds AutoParam::bounds() const noexcept { return bounds(kind()); }

std::optional<AutoParam> AutoParam::parse(std::string_view text) {
  using namespace auto_param;
  const std::string t = ascii_lowercase(trim(text));
  if (t == "vol" || t == "volume") return AutoParam(Volume{});
  if (t == "pan" || t == "pan1") return AutoParam(Pan{0});
  if (t == "pan2") return AutoParam(Pan{1});
  if (t == "mute") return AutoParam(Mute{});

  constexpr std::string_view kSend = "send_";
  constexpr std::string_view kPlugin = "plugin:";
  const std::string_view s = t;
  if (s.starts_with(kSend)) {
    const std::string_view rest = s.substr(kSend.size());
    // The slot ends at the first underscore: "send_c_level" gives slot 2 and the word "level".
    const std::size_t cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const auto slot = parse_slot(rest.substr(0, cut));
    if (!slot) return std::nullopt;
    const std::string_view word = rest.substr(cut + 1);
    if (word == "level") return AutoParam(SendLevel{*slot});
    if (word == "pan") return AutoParam(SendPan{*slot});
    if (word == "mute") return AutoParam(SendMute{*slot});
    return std::nullopt;
  }
  if (s.starts_with(kPlugin)) {
    const std::string_view rest = s.substr(kPlugin.size());
    const std::size_t cut = rest.find(':');
    if (cut == std::string_view::npos) return std::nullopt;
    const auto slot = parse_slot(rest.substr(0, cut));
    if (!slot) return std::nullopt;
    // Everything after the second colon belongs to the parameter, further colons included:
    // "plugin:b:mix:wet" gives slot 1 and "mix:wet".
    return AutoParam(Plugin{*slot, std::string(rest.substr(cut + 1))});
  }
  return std::nullopt;
}

// The curve holds its first value before the first point and its last value after the last one.
// Between two points it is a straight line, or stays at the earlier value for a stepped parameter.
// The fallback counts only when the lane has no points.
float AutomationLane::value_at(std::int64_t position, float fallback) const noexcept {
  const std::size_t n = points.size();
  if (n == 0) return fallback;
  if (n == 1 || position <= points.front().at) return points.front().value;
  const std::size_t i = upper_index(points, position);  // >= 1 here
  const AutomationPoint& p = points[i - 1];
  if (i >= n) return p.value;
  const AutomationPoint& next = points[i];
  const std::int64_t span = sat_sub(next.at, p.at);
  // Keeps the division below from meeting a zero span.
  if (span <= 0) return p.value;
  if (param.is_stepped()) return p.value;
  // The positions are subtracted as integers, so large ones lose no precision before the
  // conversion to float. Between value 0 at 0 and value 1 at 100, position 25 gives 0.25.
  const float fraction = static_cast<float>(sat_sub(position, p.at)) / static_cast<float>(span);
  return p.value + fraction * (next.value - p.value);
}

void AutomationLane::set_point(std::int64_t position, float value) {
  // NaN needs its own branch because clamp would let it through; infinities end at the nearest
  // bound.
  if (std::isnan(value)) {
    value = 0.0f;
  } else {
    const ParamBounds b = param.bounds();
    value = std::clamp(value, b.lo, b.hi);
  }
  const std::size_t i = upper_index(points, position);
  if (i > 0 && points[i - 1].at == position) {
    points[i - 1].value = value;
    return;
  }
  points.insert(points.begin() + static_cast<std::ptrdiff_t>(i), AutomationPoint{position, value});
}

void AutomationLane::write_range(std::int64_t start, std::int64_t end, float value, float fallback) {
  if (!(start < end)) return;
  // Both edge values are read before any point is erased, since erasing changes the curve they are
  // read from.
  const float before = value_at(sat_sub(start, 1), fallback);
  const float after = value_at(end, fallback);
  // One past the end, so that a point exactly at the end is erased too.
  const std::int64_t stop = sat_add(end, 1);
  std::erase_if(points, [&](const AutomationPoint& p) { return start <= p.at && p.at < stop; });
  // The extra points just outside the range confine the change to it. Writing 100 to 200 leaves
  // points at 99 (old value), 100 and 200 (new value) and 201 (the old value read at 200). A range
  // starting at 0 has no room for the first of them.
  if (start > 0) set_point(start - 1, before);
  set_point(start, value);
  set_point(end, value);
  set_point(stop, after);
}

// The end is exclusive, and no edge points are added, so the curve across the gap then runs
// between the remaining neighbours.
std::size_t AutomationLane::remove_range(std::int64_t start, std::int64_t end) {
  return std::erase_if(points, [&](const AutomationPoint& p) { return start <= p.at && p.at < end; });
}

void AutomationLane::shift_points(std::int64_t from, std::int64_t delta) {
  // A negative delta can carry points past earlier ones or pile several up at 0, hence the sort
  // and the removal of duplicates below. With points at 10, 20 and 30, shifting from 20 by -10
  // leaves the unmoved point at 10 and one at 20.
  for (AutomationPoint& p : points)
    if (p.at >= from) p.at = std::max<std::int64_t>(sat_add(p.at, delta), 0);
  if (points.size() <= 1) return;
  std::stable_sort(points.begin(), points.end(),
                   [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
  // Of points now sharing a position the first in order stays.
  const auto last = std::unique(points.begin(), points.end(),
                                [](const AutomationPoint& a, const AutomationPoint& b) { return a.at == b.at; });
  points.erase(last, points.end());
}

// Walks once through the points, keeping the range of slopes, measured from the last kept point,
// whose line passes within the tolerance of every point dropped since. A point is dropped when the
// line to its successor still fits that range. With (0, 0), (10, 1), (20, 2.5) and tolerance 0.5,
// the range is 0.05 to 0.15 and the slope 0.125, so the middle point goes. The first and last
// points always stay.
std::size_t AutomationLane::thin(float tolerance) {
  const std::size_t n = points.size();
  if (std::isnan(tolerance) || n < 3) return 0;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double tol = tolerance;
  std::vector<std::uint8_t> keep(n, 1);
  std::size_t anchor = 0;
  double lo = -kInf;
  double hi = kInf;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const AutomationPoint& a = points[anchor];
    const AutomationPoint& p = points[i];
    const AutomationPoint& next = points[i + 1];
    const double dt = static_cast<double>(sat_sub(p.at, a.at));
    const double dv = static_cast<double>(p.value) - static_cast<double>(a.value);
    const double lo_candidate = (dv - tol) / dt;
    // Points sharing a position make dt zero; a resulting 0/0 sets no limit.
    if (!std::isnan(lo_candidate)) lo = std::max(lo, lo_candidate);
    const double s =
        (static_cast<double>(next.value) - static_cast<double>(a.value)) / static_cast<double>(sat_sub(next.at, a.at));
    if (std::isnan(s) || s < lo) {
      // The point stays and becomes the new anchor. The limits must start afresh, as they were
      // slopes from the old one.
      anchor = i;
      lo = -kInf;
      hi = kInf;
      continue;
    }
    const double hi_candidate = (dv + tol) / dt;
    if (!std::isnan(hi_candidate)) hi = std::min(hi, hi_candidate);
    if (!(s <= hi)) {
      anchor = i;
      lo = -kInf;
      hi = kInf;
      continue;
    }
    keep[i] = 0;
  }
  std::size_t out = 0;
  // Compacts in place; out never passes i, so no unread point is overwritten.
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) points[out++] = points[i];
  const std::size_t removed = n - out;
  points.resize(out);
  return removed;
}

void AutomationLane::sanitize() {
  std::erase_if(points, [](const AutomationPoint& p) { return !std::isfinite(p.value); });
  for (AutomationPoint& p : points) p.at = clamp_pos(p.at);
  // Restores the order the binary search needs. Points sharing a position all stay, in their
  // previous order.
  std::stable_sort(points.begin(), points.end(),
                   [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
}

}  // namespace dravelin::model
