/*
 * Builds small lists for several parts of the interface: key presses, clip edges, shortcut names,
 * screenshots, display-order text and icon outlines. The functions are independent, keep no state
 * and return a new list, which is empty or partial when the input has nothing to offer.
 */
#include "ui/edit_window/interface_lists.hpp"

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"
#include "nv_dialogs/bidi.hpp"

namespace dravelin::ui::shortcuts {

std::vector<Press> key_presses(std::span<const uitk::Event> events) {
  std::vector<Press> out;
  for (const uitk::Event& e : events)
    if (e.kind == uitk::Event::Kind::Key && e.pressed && !e.repeat) out.push_back({e.key, e.modifiers});
  return out;
}

// The list is neither sorted nor freed of duplicates: clips 0..100 and 100..200 give 0, 100, 100,
// 200. Only the active playlists of selected tracks count.
std::vector<std::int64_t> clip_boundaries(const model::Session& session) {
  const auto& selected = session.edit.selected_tracks;
  std::vector<std::int64_t> out;
  for (const auto& t : session.tracks) {
    if (std::find(selected.begin(), selected.end(), t->id) == selected.end()) continue;
    const model::Playlist* playlist = t->active();
    if (playlist == nullptr) continue;
    for (const model::Clip& c : playlist->clips) {
      out.push_back(c.start);
      out.push_back(sat_add(c.start, c.length));
    }
  }
  return out;
}

// "Cmd+Shift+S" becomes Ctrl, Shift, S. Empty pieces are kept, so an empty text gives one empty
// name and "Ctrl++" gives Ctrl and two empty ones.
std::vector<std::string> shortcut_key_names(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t cut = text.find('+', pos);
    const std::string_view piece = text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    out.emplace_back(piece == "Cmd" ? std::string_view("Ctrl") : piece);
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  return out;
}

}  // namespace dravelin::ui::shortcuts

namespace dravelin::ui::control {

std::vector<std::pair<std::uint64_t, std::shared_ptr<const uitk::ColorImage>>> screenshot_events(
    std::span<const uitk::Event> events) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const uitk::ColorImage>>> out;
  for (const uitk::Event& e : events)
    if (e.kind == uitk::Event::Kind::Screenshot && e.user_id != 0 && e.image) out.emplace_back(e.user_id, e.image);
  return out;
}

}  // namespace dravelin::ui::control

namespace dravelin::ui::i18n {

// Each line is reordered on its own, because runs must not move across a line break. An empty text
// gives one empty line, and a trailing newline adds another.
std::vector<std::string> visual_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t cut = text.find('\n', pos);
    const std::string_view line = text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    const auto runs = bidi::resolve_directions(line, true);
    std::string shown;
    shown.reserve(line.size());
    for (std::size_t i : bidi::reorder_runs(runs, true)) shown += runs[i].text;
    out.push_back(std::move(shown));
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  return out;
}

}  // namespace dravelin::ui::i18n

namespace dravelin::ui::icons {

// Index 0 to n sweeps -0.8 to 0.8 radians, both first and last included; with n = 8, i = 4 gives
// angle 0, the rightmost point. r is a fraction of the width and height, so the arc stretches with
// the rect. The guard prevents a division by zero and an underflow in the reserve.
std::vector<uitk::Vec2> arc_points(std::size_t first, std::size_t last, std::size_t n, const uitk::Rect& rect,
                                   float r) {
  std::vector<uitk::Vec2> out;
  if (n == 0 || last < first) return out;
  const float w = rect.max.x - rect.min.x;
  const float h = rect.max.y - rect.min.y;
  const float cx = rect.min.x + 0.46f * w;
  const float cy = rect.min.y + 0.5f * h;
  out.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) {
    const float theta = float(i) * 1.6f / float(n) - 0.8f;
    out.push_back({cx + r * std::cos(theta) * w, cy + r * std::sin(theta) * h});
  }
  return out;
}

std::vector<uitk::Vec2> wave_points(std::size_t first, std::size_t last, std::size_t n, const uitk::Rect& rect) {
  std::vector<uitk::Vec2> out;
  if (n == 0 || last < first) return out;
  out.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) {
    const float f = float(i) / float(n);
    const float x = rect.min.x + (0.12f + 0.76f * f) * (rect.max.x - rect.min.x);
    // The swing is full in the middle and shrinks towards the ends: f = 0.5 gives 1, while f = 0
    // or 1 gives 0.2.
    const float e = std::max(1.0f - 1.6f * std::abs(f - 0.5f), 0.1f);
    const float y = (rect.min.y + rect.max.y) / 2 + e * (rect.max.y - rect.min.y) * 0.28f * std::sin(-18.0f * f);
    out.push_back({x, y});
  }
  return out;
}

}  // namespace dravelin::ui::icons
