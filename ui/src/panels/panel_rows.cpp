// The side panels' rows and the Transport window's texts.

#include "ui/panels/panel_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "model/time.hpp"
#include "ui/lib/theme.hpp"
#include "ui/search/search.hpp"

namespace dravelin::ui::panels {

namespace {

// Indexed by the numeric value of the marker kind, so the order must follow that enum.
constexpr std::string_view kMemoryKindTexts[] = {"marker", "selection", "none"};
constexpr float kMinGutterThumb = 20.0f;

// The furthest offset is content minus viewport. The inner maximum keeps that bound from going
// below zero, as std::clamp needs its low bound not to exceed the high one; content shorter than
// the viewport thus pins the offset to 0.
float gutter_clamped(float offset, float viewport, float content) {
  return std::clamp(offset, 0.0f, std::max(content - viewport, 0.0f));
}

// The thumb is to the viewport as the viewport is to the content: 200 over 1000 gives 40. Over
// 8000 it would be 5, so the minimum of 20 applies. Callers must not pass zero content.
float gutter_thumb_height(float viewport, float content) {
  return std::max(viewport * viewport / content, kMinGutterThumb);
}

// The gutter: the panel background mixed 15 % toward the weak text.
uitk::Color32 gutter_mix(uitk::Color32 panel, uitk::Color32 weak) {
  const auto channel = [](std::uint8_t a, std::uint8_t b) {
    // The result lies between the two inputs, so it fits a byte again: 200 mixed toward 100 gives
    // 185.
    return static_cast<std::uint8_t>(std::lround(a + (static_cast<double>(b) - a) * 0.15));
  };
  return uitk::Color32::from_rgb(channel(panel.r, weak.r), channel(panel.g, weak.g), channel(panel.b, weak.b));
}

// The colours are given by position, so their order must match the fields of TracksPanelColors in
// both the light and the dark set.
TracksPanelColors make_tracks_panel_colors(bool light) {
  using uitk::Color32;
  const Color32 weak = light ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
  const Color32 panel = theme::palette(light).panel_fill;
  if (light)
    return TracksPanelColors{Color32::from_rgb(24, 25, 28),    weak,
                             Color32::from_rgb(16, 17, 20),    Color32::from_rgb(174, 196, 226),
                             Color32::from_rgb(86, 89, 96),    Color32::from_rgb(62, 116, 180),
                             gutter_mix(panel, weak),          Color32::from_rgb(100, 103, 109),
                             Color32::from_rgb(200, 203, 208), Color32::from_rgb(206, 208, 213),
                             Color32::from_rgb(216, 218, 222), Color32::from_rgb(30, 32, 36)};
  return TracksPanelColors{Color32::from_rgb(214, 214, 214), weak,
                           Color32::from_rgb(16, 16, 16),    Color32::from_rgb(52, 70, 96),
                           Color32::from_rgb(200, 200, 200), Color32::from_rgb(64, 132, 196),
                           gutter_mix(panel, weak),          Color32::from_rgb(14, 14, 14),
                           Color32::from_rgb(78, 78, 80),    Color32::from_rgb(96, 96, 98),
                           Color32::from_rgb(44, 44, 45),    Color32::from_rgb(196, 196, 198)};
}

}  // namespace

const TracksPanelColors& tracks_panel_colors(bool light) {
  // Both sets are made on the first call, whichever is asked for, and kept. The caller gets a
  // reference to a set that stays in place, not a new one at each drawing.
  static const TracksPanelColors light_colors = make_tracks_panel_colors(true);
  static const TracksPanelColors dark_colors = make_tracks_panel_colors(false);
  return light ? light_colors : dark_colors;
}

// One row per track, hidden ones included, in session order, so a row's index is also the track's
// index.
std::vector<TrackRow> track_rows(const model::Session& session) {
  const std::vector<std::uint64_t>& selected = session.edit.selected_tracks;
  std::vector<TrackRow> rows;
  rows.reserve(session.tracks.size());
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    rows.push_back(TrackRow{.name = t.name,
                            .id = t.id,
                            .visible = !t.hidden,
                            .color = t.color,
                            .selected = std::find(selected.begin(), selected.end(), t.id) != selected.end()});
  }
  return rows;
}

std::vector<GroupRow> group_rows(const model::Session& session) {
  std::vector<GroupRow> rows;
  rows.reserve(session.groups.size());
  for (const model::Group& g : session.groups)
    rows.push_back(GroupRow{.name = g.name, .id = g.id, .letter = g.letter, .active = g.active, .color = g.color});
  return rows;
}

// Gives the gap, from 0 to track_count, into which a dragged row would fall. For row 2 with its
// centre at 100 and a pitch of 20, a pointer at 125 is floor(1.25) = 1 step down, so the slot is 1
// + 2 + 1 = 4. At 95 the step is -1 and the slot is 2, the gap just above the row.
std::size_t reorder_slot(float pointer_y, float row_centre_y, float pitch, std::size_t index, std::size_t track_count) {
  const double steps = std::floor((static_cast<double>(pointer_y) - row_centre_y) / std::max(pitch, 1.0f));
  const double slot = steps + static_cast<double>(index) + 1.0;
  // Written as a negation so that NaN also ends up at 0. Both limits are tested as doubles because
  // converting a negative or oversized value to size_t is undefined.
  if (!(slot > 0)) return 0;
  return slot >= static_cast<double>(track_count) ? track_count : static_cast<std::size_t>(slot);
}

std::optional<std::size_t> reorder_target(std::size_t slot, std::size_t index) {
  // Taking the row out moves every later gap up by one, hence the subtraction. For row 2, slot 4
  // means new index 3, while slots 2 and 3 are the gaps on either side of the row and mean no
  // move.
  const std::size_t to = slot > index ? slot - 1 : slot;
  if (to == index) return std::nullopt;
  return to;
}

std::optional<uitk::Rect> gutter_thumb(float gutter_left, float gutter_right, float inner_top, float viewport,
                                       float content, float offset) {
  // Content that fits, give or take half a pixel, needs no thumb. This also keeps the division
  // below away from a zero scroll range.
  if (content <= viewport + 0.5f) return std::nullopt;
  const float t = gutter_thumb_height(viewport, content);
  // The thumb's free travel stands for the whole scroll range. With viewport 200, content 1000 and
  // offset 400, the thumb is 40 high and sits 400 * 160 / 800 = 80 below the top.
  const float top = inner_top + offset * (viewport - t) / (content - viewport);
  return uitk::Rect{{gutter_left + 2, top}, {gutter_right - 2, top + t}};
}

// A click above or below the thumb moves by one whole viewport. A click on the thumb leaves the
// offset alone, apart from bringing it back into range.
float gutter_click_offset(const uitk::Rect& thumb, float pointer_y, float viewport, float content, float offset) {
  if (pointer_y < thumb.min.y) return gutter_clamped(offset - viewport, viewport, content);
  if (pointer_y > thumb.max.y) return gutter_clamped(offset + viewport, viewport, content);
  return gutter_clamped(offset, viewport, content);
}

float gutter_drag_offset(float drag_dy, float viewport, float content, float offset) {
  const float t = gutter_thumb_height(viewport, content);
  // The reverse of the mapping in gutter_thumb: with viewport 200 and content 1000, 16 pixels of
  // drag scroll by 16 * 800 / 160 = 80. The lower limit of 1 guards the division when the minimum
  // thumb fills a tiny viewport.
  return gutter_clamped(offset + drag_dy * (content - viewport) / std::max(viewport - t, 1.0f), viewport, content);
}

// Lists the sources first, then the clips of each track's active playlist in track order. Sources
// and clips are selected through separate id lists, so each row is checked against its own.
std::vector<ClipRow> clip_rows(const model::Session& session) {
  const std::vector<std::uint64_t>& sources = session.edit.selected_sources;
  const std::vector<std::uint64_t>& clips = session.edit.selected_clips;
  const auto in = [](const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // Counted in advance so that the rows are allocated once. The bounds test matches the one in the
  // loop below: a track whose active playlist index is out of range adds no rows.
  std::size_t count = session.sources.size();
  for (const auto& cow : session.tracks)
    if (cow->active_playlist < cow->playlists.size()) count += cow->playlists[cow->active_playlist].clips.size();
  std::vector<ClipRow> rows;
  rows.reserve(count);
  for (const model::Source& s : session.sources)
    rows.push_back(ClipRow{.name = fmt::format("{} ({}ch)", s.name, s.channels),
                           .id = s.id,
                           .is_source = true,
                           .color = model::Rgb{150, 150, 150},
                           .selected = in(sources, s.id)});
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    if (t.active_playlist >= t.playlists.size()) continue;
    // A clip without a colour of its own takes its track's.
    for (const model::Clip& c : t.playlists[t.active_playlist].clips)
      rows.push_back(ClipRow{.name = c.name,
                             .id = c.id,
                             .is_source = false,
                             .color = c.color.value_or(t.color),
                             .selected = in(clips, c.id)});
  }
  return rows;
}

// The caller must pass the filter already in lower case, since only the row's name is lowered
// here. An empty filter keeps every row.
bool clip_row_kept(const ClipRow& row, std::string_view lowered_filter) {
  return lowered_filter.empty() || search::lowercase(row.name).find(lowered_filter) != std::string::npos;
}

std::vector<MemoryRow> memory_rows(const std::vector<model::MemoryLocation>& locations, const model::Session& session) {
  const model::TimeFormat format = session.edit.main_counter;
  std::vector<MemoryRow> rows;
  rows.reserve(locations.size());
  for (const model::MemoryLocation& m : locations) {
    // The kind is capped at 2 before it indexes the texts, so a value beyond the table reads
    // "none" instead of running past its end.
    MemoryRow row{.name = m.name,
                  .location = session.format_position(m.start, format),
                  .length = {},
                  .number = m.number,
                  .kind = kMemoryKindTexts[std::min<std::size_t>(static_cast<std::size_t>(m.kind), 2)]};
    // Only selections span a range; the other kinds keep an empty length.
    if (m.kind == model::MarkerKind::Selection)
      row.length = model::time::format_length(m.start, m.end - m.start, format, session.sample_rate, session.tempo,
                                              session.frame_rate);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The expanded view brings the counter and the options with it, whatever their own flags say. The
// counter also shows when no flag at all is set.
TransportSections transport_sections(const model::EditState& edit) {
  const auto has = [&](std::string_view flag) { return edit.flags.contains(flag); };
  const bool expanded = has(kTransportExpanded);
  return TransportSections{
      .meters = has(kTransportOutputMeters),
      .counter = expanded || has(kTransportCounters) || edit.flags.empty(),
      .expanded = expanded,
      .options = expanded || has(kTransportMidiControls),
  };
}

// While stopped, the position is the start of the edit selection, not the place where the
// transport last stood.
std::int64_t transport_position(const model::Session& session, bool playing, std::int64_t transport) {
  return playing ? transport : session.edit.selection.start;
}

float big_counter_font_size(float height) noexcept {
  const float size = 0.6f * height;
  // std::clamp would hand NaN straight back, so a height that is not finite gets the smallest
  // size. A height of 100 gives 60.
  return std::isfinite(size) ? std::clamp(size, 20.0f, 120.0f) : 20.0f;
}

std::string roll_text(std::int64_t samples, std::uint32_t sample_rate) {
  // A sample rate of zero is taken as 1 to avoid dividing by zero. At 48000, 72000 samples read
  // "1.50 s".
  return fmt::format("{:.2f} s",
                     static_cast<double>(samples) / static_cast<double>(std::max<std::uint32_t>(sample_rate, 1)));
}

std::string tempo_line(const model::Session& session, std::int64_t position) {
  const model::TempoMap& map = session.tempo;
  const std::int64_t tick = map.sample_to_tick(position, session.sample_rate);
  double bpm = 120.0;
  if (!map.tempos.empty()) {
    // Starting from the first event gives a position ahead of it a tempo too. After that the last
    // event at or before the tick wins, which relies on the events being in tick order: with 120
    // at tick 0 and 90 at tick 960, tick 1000 shows 90. An empty map shows 120.
    bpm = map.tempos.front().bpm;
    for (const model::TempoEvent& e : map.tempos)
      if (e.tick <= tick) bpm = e.bpm;
  }
  const model::MeterEvent meter = map.meter_at(tick);
  return fmt::format("♩ = {:.2f}   {}/{}", bpm, meter.numerator, meter.denominator);
}

}  // namespace dravelin::ui::panels
