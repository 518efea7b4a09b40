// One busy frame of the toolkit: 3,000 shapes and 300 text runs (a fifth of them Arabic) built through the
// context and tessellated, without drawing. Goal: under 4 ms on one core, fewer than 80,000 triangles.
#include "bench_fonts.hpp"
#include "uitk/tessellate.hpp"
#include "uitk/testing.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace uitk;

const char* const kArabic[] = {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645",
                               "\u062d\u0641\u0638 \u0627\u0644\u0645\u0644\u0641",
                               "\u0627\u0644\u0645\u0633\u0627\u0631 \u0627\u0644\u0623\u0648\u0644",
                               "\u0645\u0633\u062a\u0648\u0649 \u0627\u0644\u0635\u0648\u062a"};

void busy_frame(Context& ctx, int salt) {
  Painter p = ctx.layer_painter(LayerId::background());
  const Visuals& v = ctx.style().visuals;
  for (int i = 0; i < 3000; i++) {
    float x = static_cast<float>((i * 37) % 1800), y = static_cast<float>((i * 53) % 1000);
    switch (i % 6) {
      case 0: p.rect_filled({{x, y}, {x + 40, y + 18}}, 0, v.widgets.inactive.bg_fill); break;
      case 1: p.rect({{x, y}, {x + 60, y + 20}}, 3, v.widgets.inactive.weak_bg_fill, {1, v.window_stroke.color}); break;
      case 2: p.line_segment({x, y}, {x + 30, y + 10}, {1, v.text_color()}); break;
      case 3: p.circle_filled({x, y}, 4, v.selection.bg_fill); break;
      case 4: p.rect_stroke({{x + 0.5f, y + 0.5f}, {x + 20.5f, y + 12.5f}}, 2, {1, v.window_stroke.color}); break;
      default: p.line({{x, y}, {x + 10, y + 4}, {x + 20, y - 3}, {x + 30, y + 6}}, {1.5f, v.hyperlink_color}); break;
    }
  }
  for (int i = 0; i < 300; i++) {
    float x = static_cast<float>((i * 97) % 1700), y = static_cast<float>((i * 31) % 980);
    std::string s = i % 5 == 0 ? std::string(kArabic[i % 4]) : "Track " + std::to_string(i) + " Gain -6.0 dB";
    if (salt) s += " " + std::to_string(salt);
    p.text({x, y}, Align::Min, Align::Min, s, FontId::proportional(12.5f), v.text_color());
  }
}

struct Frame {
  size_t triangles = 0;
};

void run(benchmark::State& state, bool new_texts) {
  Context ctx(bench_support::bench_fonts());
  RawInput in;
  in.screen_rect = {{0, 0}, {1920, 1080}};
  int n = 0;
  size_t tris = 0;
  std::vector<ClippedPrimitive> prims;
  // One frame first so that the atlas holds the glyphs, as in a running program.
  ctx.run(in, [&](Context& c) { busy_frame(c, 0); });
  for (auto _ : state) {
    in.time += 1.0 / 60;
    int salt = new_texts ? ++n : 0;
    FullOutput out = ctx.run(in, [&](Context& c) { busy_frame(c, salt); });
    TessellationOptions opt;
    opt.atlas_size = ctx.fonts().atlas_size();
    opt.white_uv = ctx.fonts().white_uv();
    tessellate_shapes(out.shapes, opt, prims);
    tris = 0;
    for (const auto& pr : prims) tris += pr.mesh.indices.size() / 3;
    benchmark::DoNotOptimize(prims);
  }
  state.counters["triangles"] = static_cast<double>(tris);
}

void BM_BusyFrame(benchmark::State& state) { run(state, false); }
// Every text changes in every frame: all 300 runs are shaped and laid out anew.
void BM_BusyFrameNewTexts(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyFrameNewTexts)->Unit(benchmark::kMillisecond);

}  // namespace
