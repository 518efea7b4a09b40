// The side panels' rows, the reorder slot, the gutter thumb and the
// Transport window's sections and texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/lib/theme.hpp"
#include "ui/panels/panel_rows.hpp"
#include "ui/panels/section_header.hpp"
#include "uitk/containers.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/widgets.hpp"
#include "uitk/testing.hpp"

namespace panels_rows_test {

namespace panels = dravelin::ui::panels;
namespace model = dravelin::model;
using uitk::Color32;

// Ids run from 10 and the blue part of the colour equals the index, so a row built from the wrong
// track shows up in both. The index is cast to one byte, so colours repeat after 256 tracks.
model::Session session_with_tracks(std::size_t n) {
  model::Session s;
  for (std::size_t i = 0; i < n; ++i)
    s.tracks.emplace_back(model::Track::create(10 + i, "T" + std::to_string(i), model::TrackKind::Audio,
                                               model::ChannelFormat::Stereo, model::Rgb{1, 2, std::uint8_t(i)}));
  return s;
}

TEST(PanelsTracks, RowsFromTheSession) {
  model::Session s = session_with_tracks(3);
  s.tracks[1].mut().hidden = true;
  // Track 12 exists and its row is marked selected. Id 99 belongs to no track and adds no row.
  s.edit.selected_tracks = {12, 99};
  s.groups.push_back(model::Group{.id = 5, .name = "Drums", .letter = U'd', .active = true, .color = {9, 8, 7}});
  // The third field is the opposite of hidden, so T1 has false there, yet a hidden track still
  // gets its row. The last field tells whether the track is selected.
  EXPECT_EQ(panels::track_rows(s), (std::vector<panels::TrackRow>{{"T0", 10, true, {1, 2, 0}, false},
                                                                  {"T1", 11, false, {1, 2, 1}, false},
                                                                  {"T2", 12, true, {1, 2, 2}, true}}));
  EXPECT_EQ(panels::group_rows(s), (std::vector<panels::GroupRow>{{"Drums", 5, U'd', true, {9, 8, 7}}}));
  EXPECT_TRUE(panels::track_rows(model::Session{}).empty());
}

TEST(PanelsTracks, ReorderSlotAndTarget) {
  const float pitch = 20.0f;  // row 17 + spacing 3
  struct Case {
    std::size_t index;
    float dy;  // pointer below the row's centre
    std::size_t tracks;
    std::size_t slot;
    std::optional<std::size_t> to;
  };
  // Slots are the gaps between rows, from 0 above the first to N below the last. The expected ones
  // follow index + 1 + floor(dy / pitch), held to 0..N: for index 2 and dy -20.5 that is 3 - 2 =
  // 1. The two slots next to the dragged row move nothing. A slot further down gives a target one
  // lower, since taking the row out shifts the rest up: slot 4 becomes index 3.
  const Case cases[] = {
      {2, 0.0f, 5, 3, std::nullopt},   // on itself: the slot below it
      {2, -0.5f, 5, 2, std::nullopt},  // its own slot
      {2, 19.9f, 5, 3, std::nullopt},
      {2, 20.0f, 5, 4, 3},     // one row down
      {2, -20.5f, 5, 1, 1},    // one row up
      {0, 1000.0f, 5, 5, 4},   // the first below the last: N - 1
      {4, -1000.0f, 5, 0, 0},  // the last above the first
      {0, -1000.0f, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.dy);
    // Row centres lie one pitch apart, starting at 100, so the pointer lands dy away from the
    // centre of the dragged row.
    const float centre = 100.0f + 20.0f * float(c.index);
    const std::size_t slot = panels::reorder_slot(centre + c.dy, centre, pitch, c.index, c.tracks);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(panels::reorder_target(slot, c.index), c.to);
  }
}

TEST(PanelsTracks, GutterThumb) {
  // Everything fits: no thumb.
  EXPECT_FALSE(panels::gutter_thumb(90, 100, 0, 200, 200.5f, 0));
  // Tall content: the thumb is at least 20 points.
  auto tall = panels::gutter_thumb(90, 100, 10, 200, 100000, 0);
  // In proportion the thumb would be 200 * 200 / 100000 = 0.4 points high, so the minimum of 20
  // applies. It sits 2 points in from each side of the gutter.
  ASSERT_TRUE(tall);
  EXPECT_EQ(*tall, (uitk::Rect{{92, 10}, {98, 30}}));
  // The largest offset is content less viewport. The thumb then has moved its full travel of 200 -
  // 20 = 180 points, from 10 to 190, and ends at 210.
  auto end = panels::gutter_thumb(90, 100, 10, 200, 100000, 100000 - 200);
  ASSERT_TRUE(end);
  EXPECT_FLOAT_EQ(end->max.y, 210);  // at the bottom at the end
  // The thumb is 200 * 200 / 400 = 100 high, which leaves 100 points of travel. Offset 100 is half
  // of the 200 that can be scrolled, so the thumb starts at 50.
  auto half = panels::gutter_thumb(90, 100, 0, 200, 400, 100);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, (uitk::Rect{{92, 50}, {98, 150}}));

  struct Click {
    float pointer_y, offset, want;
  };
  // With a viewport of 200 and content of 400 the offset cannot pass 200. At offset 100 the thumb
  // covers 50 to 150, so 160 lies below it and 40 above it.
  const Click clicks[] = {
      {160, 100, 200},  // below the thumb: one viewport, stopped at the end
      {160, 0, 200},    // from the top, one viewport
      {40, 100, 0},     // above the thumb: back up, not before the start
      {100, 100, 100},  // on the thumb: nothing
  };
  for (const Click& c : clicks) {
    auto thumb = panels::gutter_thumb(90, 100, 0, 200, 400, c.offset);
    ASSERT_TRUE(thumb);
    EXPECT_FLOAT_EQ(panels::gutter_click_offset(*thumb, c.pointer_y, 200, 400, c.offset), c.want) << c.pointer_y;
  }
  // Here the end at 900 is far away, so the step of one viewport shows without being cut short.
  // The thumb is 20 high, which puts a click at 50 below it.
  auto small = panels::gutter_thumb(90, 100, 0, 100, 1000, 0);
  ASSERT_TRUE(small);
  EXPECT_FLOAT_EQ(panels::gutter_click_offset(*small, 50, 100, 1000, 0), 100);  // exactly one viewport
  // The thumb is 100 high, so each point of drag scrolls 200 / 100 = 2 points. A drag of 500 would
  // give 1000 and stops at 200, and a drag of -5 stops at 0.
  EXPECT_FLOAT_EQ(panels::gutter_drag_offset(10, 200, 400, 0), 20);             // (c - v) / (v - t) = 200 / 100
  EXPECT_FLOAT_EQ(panels::gutter_drag_offset(500, 200, 400, 0), 200);           // never past the end
  EXPECT_FLOAT_EQ(panels::gutter_drag_offset(-5, 200, 400, 0), 0);
}

TEST(PanelsTracks, ColoursByRole) {
  // The argument is true for the light theme. Exact values are checked, so changing a colour in
  // either theme means changing it here as well.
  const panels::TracksPanelColors& dark = panels::tracks_panel_colors(false);
  const panels::TracksPanelColors& light = panels::tracks_panel_colors(true);
  EXPECT_EQ(dark.gutter, Color32::from_rgb(54, 54, 55));
  EXPECT_EQ(light.gutter, Color32::from_rgb(184, 186, 190));
  EXPECT_EQ(dark.header_band, Color32::from_rgb(44, 44, 45));
  EXPECT_EQ(light.header_band, Color32::from_rgb(216, 218, 222));
  EXPECT_EQ(dark.weak_text, Color32::from_rgb(150, 150, 152));
  EXPECT_EQ(light.thumb_hovered, Color32::from_rgb(206, 208, 213));
}

TEST(PanelsMemory, RowsInTheMainCounterFormat) {
  model::Session s;
  s.sample_rate = 48000;
  // Only the selection marker gets a length, 96000 - 48000 = 48000. The other kinds leave that
  // text empty, even when they have a start.
  s.markers.push_back(
      {.id = 1, .number = 1, .name = "Sel", .kind = model::MarkerKind::Selection, .start = 48000, .end = 96000});
  s.markers.push_back({.id = 2, .number = 7, .name = "Mark", .kind = model::MarkerKind::Marker, .start = 48000});
  s.markers.push_back({.id = 3, .number = 9, .name = "", .kind = model::MarkerKind::None, .start = 0});
  s.edit.main_counter = model::TimeFormat::Samples;
  EXPECT_EQ(
      panels::memory_rows(s.markers, s),
      (std::vector<panels::MemoryRow>{
          {"Sel", "48000", "48000", 1, "selection"}, {"Mark", "48000", "", 7, "marker"}, {"", "0", "", 9, "none"}}));

  s.edit.main_counter = model::TimeFormat::Timecode;
  // One hour in samples, 3600 * 48000 = 172800000. The first marker lies one second in, so its
  // location reads one hour and one second.
  s.timecode_start = 3600LL * 48000;
  const std::vector<panels::MemoryRow> tc = panels::memory_rows(s.markers, s);
  EXPECT_EQ(tc[0].location, "01:00:01:00");  // the timecode start counts in the location
  EXPECT_EQ(tc[0].length, "00:00:01:00");    // and not in the length
  EXPECT_TRUE(panels::memory_rows({}, s).empty());
}

TEST(PanelsTransport, SectionsOverFlagSets) {
  struct Case {
    std::vector<std::string> flags;
    panels::TransportSections want;  // meters, counter, expanded, options
  };
  // With no flags at all the counter is shown, but a single flag of any kind, even an unrelated
  // one, ends that default. The "expanded" flag brings the counter and the options with it, though
  // not the meters. Names are case-sensitive, so "Counters" switches nothing on.
  const Case cases[] = {
      {{}, {false, true, false, false}},
      {{"view.clip.name"}, {false, false, false, false}},
      {{"view.transport.counters"}, {false, true, false, false}},
      {{"view.transport.midi_controls"}, {false, false, false, true}},
      {{"view.transport.output_meters"}, {true, false, false, false}},
      {{"view.transport.expanded"}, {false, true, true, true}},
      {{"view.transport.expanded", "view.transport.output_meters"}, {true, true, true, true}},
      {{"view.transport.Counters"}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    model::EditState edit;
    // Emptied first so that each case holds exactly its own flags, whatever a new EditState starts
    // with.
    edit.flags.clear();
    edit.flags.insert(c.flags.begin(), c.flags.end());
    EXPECT_EQ(panels::transport_sections(edit), c.want) << testing::PrintToString(c.flags);
  }
}

TEST(PanelsTransport, PositionRollsAndTempoLine) {
  model::Session s;
  s.sample_rate = 48000;
  s.edit.selection = {1234, 5000};
  // While stopped, the position is the start of the selection; while rolling, it is the playhead
  // passed in.
  EXPECT_EQ(panels::transport_position(s, false, 777), 1234);
  EXPECT_EQ(panels::transport_position(s, true, 777), 777);

  EXPECT_EQ(panels::roll_text(96000, 48000), "2.00 s");
  EXPECT_EQ(panels::roll_text(0, 48000), "0.00 s");
  // 1000 / 48000 is about 0.0208 seconds, shown with two decimals.
  EXPECT_EQ(panels::roll_text(1000, 48000), "0.02 s");

  // Bars count from 1. At the starting 120 beats a minute in 4/4, bar 1 lasts 2 seconds, so bar 2
  // begins at sample 96000. Tempo and meter change on the same tick, so the line below must switch
  // both together.
  ASSERT_TRUE(s.tempo.set_tempo(s.tempo.bar_to_tick(2), 90.0));
  ASSERT_TRUE(s.tempo.set_meter(s.tempo.bar_to_tick(2), 3, 8));
  const std::int64_t bar2 = s.tempo.tick_to_sample(s.tempo.bar_to_tick(2), 48000);
  EXPECT_EQ(bar2, 96000);
  EXPECT_EQ(panels::tempo_line(s, 0), "♩ = 120.00   4/4");
  // A beat at 120 is 24000 samples and a tick here spans 25. The position is rounded to the
  // nearest tick before the lookup, so 12 samples early, less than half a tick, already reads the
  // new tempo.
  EXPECT_EQ(panels::tempo_line(s, bar2 - 25), "♩ = 120.00   4/4");  // one tick before the change
  EXPECT_EQ(panels::tempo_line(s, bar2 - 12), "♩ = 90.00   3/8");   // rounds to the change's tick
  EXPECT_EQ(panels::tempo_line(s, bar2), "♩ = 90.00   3/8");
  // A position before the session start uses the first tempo and meter.
  EXPECT_EQ(panels::tempo_line(s, -48000), "♩ = 120.00   4/4");

  model::Session empty;
  // With no tempo or meter entries left, the line falls back to 120 and 4/4 instead of reading
  // from an empty list.
  empty.tempo.tempos.clear();
  empty.tempo.meters.clear();
  EXPECT_EQ(panels::tempo_line(empty, 48000), "♩ = 120.00   4/4");
}

TEST(PanelsTracks, SectionHeaderInEachTheme) {
  for (const bool light : {false, true}) {
    uitk::testing::Harness h;
    dravelin::ui::theme::apply(h.ctx(), light);
    // Filled in by the callback, which has run by the time frame() returns, so the checks below
    // can use it.
    uitk::Rect band;
    const uitk::FullOutput out = h.frame([&](uitk::Context& ctx) {
      uitk::central_panel(ctx, [&](uitk::Ui& ui) { band = panels::section_header(ui, "TRACKS"); });
    });
    const panels::TracksPanelColors& c = panels::tracks_panel_colors(light);
    EXPECT_FLOAT_EQ(band.height(), 22.0f);
    bool filled = false;
    // Other rectangles may be drawn too, so one that matches in both place and fill is enough.
    for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
      filled = filled || (r->rect == band && r->fill == c.header_band);
    EXPECT_TRUE(filled);
    const auto title = uitk::testing::find_texts(out.shapes, "TRACKS");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NEAR(title.front()->pos.x, band.min.x + 8, 0.01f);
  }
  // The loop ends with the light theme. This Harness is gone at the end of the line, so the call
  // matters only for what the theme keeps outside a context: later tests find it dark again.
  dravelin::ui::theme::apply(uitk::testing::Harness().ctx(), false);
}

TEST(PanelsTracks, GutterThumbScrollsTheList) {
  uitk::testing::Harness h;
  dravelin::ui::theme::apply(h.ctx(), false);
  // The drawing callback captures this by reference, so changing it further down changes the list
  // in the next frame.
  std::size_t rows = 60;
  uitk::Rect gutter, inner;
  auto draw = [&](uitk::Context& ctx) {
    uitk::central_panel(ctx, [&](uitk::Ui& ui) {
      const uitk::Rect all = ui.max_rect();
      // The content stops 12 points short of the right edge, which leaves room for a 2 point gap
      // and a gutter 10 points wide.
      uitk::Ui content = ui.child({all.min, {all.max.x - 12, all.max.y}}, uitk::Layout::top_down());
      const uitk::Response area = uitk::scroll_area_vertical(content, "probe_scroll", 100, [&](uitk::Ui& list) {
        for (std::size_t i = 0; i < rows; ++i) uitk::label(list, "row " + std::to_string(i));
      });
      inner = area.rect;
      gutter = uitk::Rect{{inner.max.x + 2, inner.min.y}, {inner.max.x + 12, inner.max.y}};
      // The gutter gets the same id as the scroll area, and that id is how the two share one
      // scroll state. It is drawn after the area because it needs the rectangle the area returned.
      panels::scroll_gutter(ui, gutter, "probe_scroll", inner);
    });
  };
  // The state exists only once the list has been drawn, so this may be called only after the first
  // frame.
  const auto offset = [&] {
    return h.ctx().data().get_temp<uitk::ScrollState>(uitk::Id::root("probe_scroll"))->offset;
  };
  h.frame(draw);
  // The shapes are taken from the second frame, when the scroll state stored by the first is
  // already there.
  const uitk::FullOutput out = h.frame(draw);
  const panels::TracksPanelColors& c = panels::tracks_panel_colors(false);
  std::optional<uitk::Rect> thumb;
  for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
    if (r->fill == c.thumb && r->rect.min.x >= gutter.min.x) thumb = r->rect;
  ASSERT_TRUE(thumb);
  EXPECT_GE(thumb->height(), 20.0f);
  EXPECT_FLOAT_EQ(thumb->min.y, inner.min.y);

  const float content = h.ctx().data().get_temp<uitk::ScrollState>(uitk::Id::root("probe_scroll"))->content_height;
  // Two points above the bottom of the gutter, so the thumb reaches this spot only near the end of
  // the scroll.
  const uitk::Vec2 below{gutter.center().x, inner.max.y - 2};
  // Each click scrolls one viewport of 100 points until the offset reaches content less viewport.
  // The clicks after that must leave it there.
  for (int click = 1; click <= 20; ++click) {
    // The pointer moves onto the gutter before the press. The release comes in a frame of its own,
    // so that the next press counts as a new click.
    h.frame({uitk::Event::pointer_moved(below), uitk::Event::pointer_button(below, uitk::PointerButton::Primary, true)},
            draw);
    h.frame({uitk::Event::pointer_button(below, uitk::PointerButton::Primary, false)}, draw);
    EXPECT_FLOAT_EQ(offset(), std::min(100.0f * float(click), content - inner.height())) << click;
  }

  // Everything fits: no thumb.
  rows = 2;
  // The list is still scrolled to its end when it shrinks. One frame takes in the shorter content,
  // and the next is the one checked.
  h.frame(draw);
  const uitk::FullOutput few = h.frame(draw);
  for (const uitk::RectShape* r : uitk::testing::find_rects(few.shapes))
    EXPECT_FALSE(r->fill == c.thumb && r->rect.min.x >= gutter.min.x);
}

TEST(PanelsSections, FrameBoxesTheBodyAndScrollsWhenAsked) {
  namespace widgets = dravelin::ui::widgets;
  struct Case {
    bool scroll;
    std::size_t rows;
    bool via_forwarder;
  };
  // The cases are a plain body, a scrolled body that overflows, a scrolled body that fits and an
  // empty one. The last two go through panels::section_body, which must draw the same box as
  // section_frame.
  for (const Case& k : {Case{false, 3, false}, Case{true, 60, false}, Case{true, 2, true}, Case{false, 0, true}}) {
    SCOPED_TRACE(testing::Message() << "scroll " << k.scroll << " rows " << k.rows);
    uitk::testing::Harness h;
    std::vector<uitk::Rect> labels;
    uitk::Rect frame, panel, after;
    const widgets::Section section{
        .id = "probe_section", .scroll = k.scroll, .max_height = 100, .body = [&](uitk::Ui& body) {
          for (std::size_t i = 0; i < k.rows; ++i) labels.push_back(uitk::label(body, "row " + std::to_string(i)).rect);
        }};
    const auto draw = [&](uitk::Context& ctx) {
      // The body runs in both frames, so without this the labels would be counted twice and the
      // size check below would fail.
      labels.clear();
      uitk::central_panel(ctx, [&](uitk::Ui& ui) {
        panel = ui.max_rect();
        if (k.via_forwarder) {
          // No rectangle is taken from this call, so the frame is read from the drawn box further
          // down.
          panels::section_body(section, ui);
        } else {
          frame = widgets::section_frame(section, ui);
        }
        after = uitk::label(ui, "after").rect;
      });
    };
    h.frame(draw);
    const uitk::FullOutput out = h.frame(draw);
    const float m = widgets::kSectionFrameMargin;
    const auto stroke = h.ctx().style().visuals.window_stroke;
    std::optional<uitk::Rect> boxed;
    // The frame is recognised as an outline in the window stroke with no fill.
    for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
      if (r->stroke == stroke && r->fill == uitk::Color32{}) boxed = r->rect;
    ASSERT_TRUE(boxed);
    if (k.via_forwarder) frame = *boxed;
    EXPECT_EQ(*boxed, frame);
    EXPECT_FLOAT_EQ(frame.min.x, panel.min.x);
    EXPECT_FLOAT_EQ(frame.max.x, panel.max.x);
    EXPECT_GE(after.min.y, frame.max.y) << "what follows starts below the frame";
    // An empty body leaves just the margins above and below. The remaining checks are skipped
    // because front() and back() need at least one label.
    if (k.rows == 0) {
      EXPECT_NEAR(frame.height(), 2 * m, 0.01f);
      continue;
    }
    ASSERT_EQ(labels.size(), k.rows);
    EXPECT_NEAR(labels.front().min.x, frame.min.x + m, 0.01f);
    EXPECT_NEAR(labels.front().min.y, frame.min.y + m, 0.01f);
    // The scroll state is stored under the section's own id, and only a section that asks for
    // scrolling has one.
    const uitk::ScrollState* state = h.ctx().data().get_temp<uitk::ScrollState>(uitk::Id::root("probe_section"));
    EXPECT_EQ(state != nullptr, k.scroll);
    // max_height is an upper limit: 60 rows are cut to 100 points plus the margins, while 2 rows
    // in a scrolling section keep the frame tight around the last label.
    if (k.scroll && k.rows > 10) {
      EXPECT_NEAR(frame.height(), 100 + 2 * m, 0.5f) << "the scroll area's height, not the rows'";
      EXPECT_GT(state->content_height, 100.0f);
    } else {
      EXPECT_NEAR(frame.max.y, labels.back().max.y + m, 0.01f);
    }
  }
}

}  // namespace panels_rows_test
