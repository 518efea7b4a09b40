// One frame of Mix window strips built from the strip pieces and controls
// (section panels and titles, trim, bed/object, slot faces, EQ curve,
// comments, selectors, group badge, pans or the surround panner, buttons,
// fader, meters, volume field, name plate) over a real engine, for 128 tracks at
// 1920 x 1080 with every section shown: a third mono tracks on a 7.1.4 bus, a
// third 7.1.4 tracks, a third stereo tracks with a seven-band EQ. Layout,
// shapes and tessellation, no GL. Goal: under 4 ms on one core for the
// strips in view; the figure with all 128 strips drawn is given beside it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/comments_field.hpp"
#include "ui/mix_window/strip_controls.hpp"
#include "ui/mix_window/strip_displays.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/section_title.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "ui/mix_window/strip_meter.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/tessellate.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;
using namespace dravelin::ui;
using model::ChannelFormat;
using uitk::Rect;
using uitk::Vec2;

constexpr int kTracks = 128;

std::unique_ptr<uitk::FontBackend> strip_fonts() {
  auto sys = uitk::make_system_font_backend(uitk::FontDefinitions::defaults());
  if (sys) return std::move(*sys);
  return uitk::testing::fixed_advance_font();
}

model::Session strips_session() {
  model::Session s;
  const auto bus = *s.ensure_bus("Atmos", ChannelFormat::Atmos714);
  for (int i = 0; i < kTracks; ++i) {
    const int kind = i % 3;
    const ChannelFormat f = kind == 0 ? ChannelFormat::Mono : kind == 1 ? ChannelFormat::Atmos714 : ChannelFormat::Stereo;
    const auto id = *s.add_track(model::TrackKind::Audio, f, fmt::format("Track {}", i + 1));
    model::Track& t = *s.track_by_id_mut(id);
    if (kind == 0) t.mixer.output = model::route::Bus{bus};
    if (kind == 2) t.mixer.inserts[0] = model::Insert{.plugin = "eq_7band", .params = {{"mid_gain", 4.0f}}};
    t.mixer.volume_db = -6.0f - float(i % 7);
  }
  return s;
}

void panel(uitk::Ui& ui, const mix_window::StripPalette& pal, float xl, float w, float top, float height,
           std::string_view title, bool narrow) {
  uitk::Painter& p = ui.painter();
  p.rect(Rect::from_min_max({xl, top}, {xl + w, top + height}), 2, pal.panel, {1, pal.border});
  p.line_segment({xl + 1, top + 1.5f}, {xl + w - 1, top + 1.5f}, {1, pal.shadow});
  p.line_segment({xl + 2, top + height + 0.5f}, {xl + w - 2, top + height + 0.5f}, {1, pal.edge});
  if (!title.empty()) mix_window::section_title(ui, Rect::from_min_size({xl, top}, {w, height}), title, narrow);
}

void strip(App& app, uitk::Ui& row, const model::Track& t, float x0, float y0, float height,
           const std::vector<float>& peaks) {
  using namespace mix_window;
  const model::Session& s = app.engine.session();
  const std::uint64_t id = t.id;
  const StripPalette pal = strip_palette(false);
  const float w = strip_width(false);
  uitk::Ui ui = row.child(Rect::from_min_size({x0, y0}, {w, height}), uitk::Layout::top_down());
  uitk::Painter& p = ui.painter();
  const float x1 = x0 + w, y1 = y0 + height, xl = x0 + 4, iw = w - 8;
  widgets::paint_gradient_rect(p, Rect::from_min_max({x0, y0}, {x1, y1}), strip_top_color(pal.background),
                               pal.background, 0);
  p.line_segment({x0 + 0.5f, y0}, {x0 + 0.5f, y1}, {1, pal.edge});
  static const std::vector<std::string> views{"all", "color"};
  float top = y0 + 4;
  for (const StripSectionInfo& sec : shown_sections(views)) {
    switch (sec.section) {
      case StripSection::Preamp:
        panel(ui, pal, xl, iw, top, sec.height, sec.title, false);
        trim_control(app, ui, id, xl, iw, top);
        break;
      case StripSection::Object: object_switch(app, ui, id, xl, iw, top); break;
      case StripSection::InsertsAE: case StripSection::InsertsFJ: case StripSection::SendsAE: case StripSection::SendsFJ: {
        panel(ui, pal, xl, iw, top, sec.height, sec.title, false);
        const bool sends = sec.section == StripSection::SendsAE || sec.section == StripSection::SendsFJ;
        for (int r = 0; r < 5; ++r)
          paint_slot(p, Rect::from_min_max({xl + 2, top + 15 + 17.0f * float(r)}, {xl + iw - 2, top + 30 + 17.0f * float(r)}),
                     widgets::palette().face_hovered, widgets::palette().face, sends ? SlotMark::of_letter(char('a' + r)) : SlotMark::dot(),
                     r == 0 ? std::string_view(sends ? "Atmos" : "eq_7band") : std::string_view(), 0.6f, pal.strong_text, sends);
        break;
      }
      case StripSection::EqCurve: eq_curve_box(p, Rect::from_min_size({xl, top}, {iw, sec.height}), t); break;
      case StripSection::Comments: comments_field(app, ui, id, Rect::from_min_size({xl, top}, {iw, sec.height}), false); break;
      case StripSection::Io:
        panel(ui, pal, xl, iw, top, sec.height, sec.title, false);
        io_selectors(app, ui, id, xl, iw, top, false);
        break;
      default:
        panel(ui, pal, xl, iw, top, sec.height, sec.title, false);
        break;
    }
    top += sec.height + kSectionGap;
  }
  group_badge_control(app, ui, id, xl, iw, top, false);
  top += 22;
  if (const auto dest = surround_destination(s, t))
    top += surround_control(app, ui, id, *dest, xl, iw, top);
  else
    top += pan_controls(app, ui, id, xl, iw, top);
  strip_buttons(app, ui, id, xl, iw, top);
  top += 48;

  const model::ChannelFormat mf = meter_format(s, t);
  const std::size_t bars = meter_bars(mf);
  const float fh = std::max(y1 - 64 - top, 120.0f);
  const float fw = fader_width_fraction(bars) * iw;
  fader_control(app, ui, id, Rect::from_min_size({xl, top}, {fw, fh}));
  const float cl = xl + fw + 4, cr = xl + iw - 2;
  if (bars <= 2) {
    const Rect column = Rect::from_min_max({cl, top + 15}, {cr, top + fh - 19});
    const float bw2 = bars == 1 ? column.width() : column.width() / 2 - 1;
    for (std::size_t i = 0; i < bars; ++i)
      widgets::paint_meter(ui, Rect::from_min_size({cl + float(i) * (bw2 + 2), column.min.y}, {bw2, column.height()}),
                           false, peaks[i], peaks[i]);
    meter_scale(p, column, cl - 1);
  } else {
    const auto labels = channel_labels(mf, 0, bars);
    multichannel_meter(ui, Rect::from_min_max({cl, top + 15}, {cr, top + fh - 3}),
                       std::span<const float>(peaks).first(bars), labels, false);
  }
  volume_field_control(app, ui, id, Rect::from_min_max({xl + 4, y1 - 60}, {xl + iw - 4, y1 - 45}));
  p.text({xl + iw / 2, y1 - 36}, uitk::Align::Center, uitk::Align::Center, kind_label(t.kind),
         uitk::FontId::proportional(9.5f), pal.weak_text);
  const Rect plate = Rect::from_min_max({xl, y1 - 26}, {xl + iw, y1 - 8});
  p.rect(plate, 2, pal.name_plate, {1, uitk::Color32::from_rgb(0, 0, 0)});
  p.with_clip_rect(plate).text(plate.center(), uitk::Align::Center, uitk::Align::Center, t.name, {12, "bold"},
                               pal.name_text);
  p.rect_filled(Rect::from_min_max({x0, y1 - 5}, {x1, y1}), 0, uitk::Color32::from_rgb(t.color.r, t.color.g, t.color.b));
  p.line_segment({x1, y0}, {x1, y1}, {1, pal.right_edge});
}

void run(benchmark::State& state, bool all_strips, bool tessellate = true) {
  App app = App::make(engine::Engine(strips_session()), nullptr);
  const model::Session& session = app.engine.session();
  std::vector<std::vector<float>> peaks;
  for (int i = 0; i < kTracks; ++i) peaks.push_back(std::vector<float>(16, 0.05f * float(1 + i % 16)));
  uitk::Context ctx(strip_fonts());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {1920, 1080}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  const auto frame = [&](uitk::Context& c) {
    uitk::Ui row(c, uitk::LayerId::background(), uitk::Id::root("mix"), c.screen_rect());
    float x = 0;
    std::size_t i = 0;
    for (const auto& track : session.tracks) {
      if (!all_strips && x > 1920) break;
      strip(app, row, track.get(), x, 0, 1080, peaks[i++]);
      x += mix_window::strip_width(false) + 1;
    }
  };
  ctx.run(in, frame);
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, frame);
    if (!tessellate) {
      benchmark::DoNotOptimize(out);
      continue;
    }
    uitk::TessellationOptions opt;
    opt.atlas_size = ctx.fonts().atlas_size();
    opt.white_uv = ctx.fonts().white_uv();
    uitk::tessellate_shapes(out.shapes, opt, prims);
    tris = 0;
    for (const auto& pr : prims) tris += pr.mesh.indices.size() / 3;
    benchmark::DoNotOptimize(prims);
  }
  state.counters["triangles"] = double(tris);
}

// The strips a 1920-point wide window shows (20 of them), as the scroll area draws them.
void BM_MixStripsInView(benchmark::State& state) { run(state, false); }
// The same without tessellation: layout and shapes only.
void BM_MixStripsInViewShapesOnly(benchmark::State& state) { run(state, false, false); }
// All 128 strips drawn, as though none were scrolled out of view.
void BM_MixStripsAll(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_MixStripsInView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixStripsInViewShapesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixStripsAll)->Unit(benchmark::kMillisecond);

}  // namespace
