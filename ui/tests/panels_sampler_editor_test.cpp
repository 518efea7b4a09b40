// The sampler's editor on a real engine in the window-less harness: the
// sample's description, which files count as samples, which marker a drag
// takes, a marker drag as one undo step, the waveform of a sample without
// frames, and the drop highlight while files are dragged over a target.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "silent_wav.hpp"
#include "temp_dir.hpp"
#include "model/audio_buffer.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/plugin_window.hpp"
#include "ui/panels/sampler_editor.hpp"
#include "ui/panels/sampler_params.hpp"
#include "uitk/containers.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace panels_sampler_editor_test {

namespace model = dravelin::model;
namespace sampler = dravelin::ui::sampler;
using dravelin::ui::App;
using dravelin::ui::kInstrumentSlot;
using json = nlohmann::json;

// The waveform's line colour in the dark theme: (214, 214, 214, 255) x 0.8.
constexpr uitk::Color32 kWaveLine = uitk::Color32::from_rgba_premultiplied(171, 171, 171, 204);
constexpr uitk::Color32 kViewFill = uitk::Color32::from_rgb(36, 36, 37);
constexpr uitk::Color32 kAccent = uitk::Color32::from_rgb(64, 132, 196);

struct SamplerRig {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h{{1000, 700}};
  std::uint64_t track = 0;

  SamplerRig() {
    auto made = app.run_command("track.new", json{{"name", "Keys"}, {"kind", "instrument"}, {"instrument", "sampler"}});
    EXPECT_TRUE(made) << made.error();
    track = app.engine.session().tracks.front().get().id;
    app.ui.plugin_windows = {{track, kInstrumentSlot}};
  }
  // Points the sampler at a new source; its audio (a ramp per channel) only
  // when `decoded`.
  void give_sample(std::string name, std::size_t channels, std::size_t frames, std::uint32_t rate,
                   bool decoded = true) {
    model::Session& s = app.engine.session_mut();
    const std::uint64_t id = s.take_id().value();
    s.sources.push_back(model::Source{.id = id,
                                      .name = std::move(name),
                                      .path = "/nowhere/x.wav",
                                      .channels = static_cast<std::uint16_t>(channels),
                                      .frames = frames,
                                      .sample_rate = rate});
    if (decoded) {
      model::AudioBuffer audio;
      audio.sample_rate = rate;
      audio.channels.assign(channels, std::vector<float>(frames));
      for (auto& c : audio.channels)
        for (std::size_t i = 0; i < frames; ++i) c[i] = static_cast<float>(i) / static_cast<float>(frames) - 0.5f;
      s.source_audio[id] = model::share_audio(std::move(audio));
    }
    s.tracks.front().mut().instrument->sample = id;
  }
  void set(std::string_view param, double value) {
    auto r = app.run_command("mix.instrument_param", json{{"track", track}, {"param", param}, {"value", value}});
    ASSERT_TRUE(r) << r.error();
  }
  float param(const std::string& id) const {
    const auto& params = app.engine.session().tracks.front().get().instrument->params;
    const auto it = params.find(id);
    return it == params.end() ? NAN : it->second;
  }
  uitk::FullOutput frame(std::vector<uitk::Event> events = {}) {
    return h.frame(std::move(events), [&](uitk::Context& ctx) {
      app.sampler_drop_zones.clear();
      dravelin::ui::panels::show_plugin_windows(ctx, app);
    });
  }
  // The view: the rectangle filled with the view's background.
  uitk::Rect view() {
    const uitk::FullOutput out = frame();
    for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
      if (r->fill == kViewFill) return r->rect;
    ADD_FAILURE() << "no view drawn";
    return {};
  }
  // A press at `from`, moves through `to`, then the release at the last.
  void drag(uitk::Vec2 from, std::vector<uitk::Vec2> to) {
    frame({uitk::Event::pointer_moved(from)});
    frame({uitk::Event::pointer_button(from, uitk::PointerButton::Primary, true)});
    for (uitk::Vec2 p : to) frame({uitk::Event::pointer_moved(p)});
    frame({uitk::Event::pointer_button(to.back(), uitk::PointerButton::Primary, false)});
    frame();
  }
  std::size_t undo_size() const { return app.engine.undo_stack().size(); }
};

bool has_text(const uitk::FullOutput& out, std::string_view text) {
  return !uitk::testing::find_texts(out.shapes, text).empty();
}

std::size_t wave_lines(const uitk::FullOutput& out) {
  std::size_t n = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* path = std::get_if<uitk::PathShape>(&shape->v))
      if (path->points.size() == 2 && path->stroke.color == kWaveLine && path->stroke.width == 1.0f) ++n;
  return n;
}

TEST(SamplerFiles, WhichDroppedFilesAreSamples) {
  // clang-format off
  const std::pair<const char*, bool> cases[] = {
      {"KICK.WAV", true},          {"/a/take.Aiff", true},    {"loop.m4a", true},   {"x.caf", true},
      {"dir.d/snare.FlAc", true},  {"a.b.ogg", true},         {".wav", false},      {"snare.", false},
      {"bass.mid", false},         {"/a/b/..", false},        {"/a/b/.", false},    {"/", false},
      {"/a/kick.wav/", false},     {"", false},               {"noext", false},     {"kick.wav.txt", false},
      {"clip.wav\xff", false},     {"/samples.wav/kick", false}, {"two..wav", true}, {"k.WAVE", true},
  };
  // clang-format on
  for (const auto& [path, sample] : cases) EXPECT_EQ(sampler::is_sample_file(path), sample) << path;
}

TEST(SamplerEditor, DescribesTheSample) {
  const model::Source kick{.id = 4, .name = "Kick"};
  const auto audio = [](std::size_t channels, std::vector<std::size_t> lengths, std::uint32_t rate) {
    model::AudioBuffer b;
    b.sample_rate = rate;
    for (std::size_t i = 0; i < channels; ++i) b.channels.emplace_back(lengths[i % lengths.size()]);
    return *model::share_audio(std::move(b));
  };
  const model::DecodedAudio stereo = audio(2, {96000}, 48000);
  const model::DecodedAudio six = audio(6, {44100}, 44100);
  const model::DecodedAudio mono_uneven = audio(2, {24000, 12000}, 24000);  // the shortest channel counts
  const model::DecodedAudio single = audio(1, {22050}, 44100);
  const model::DecodedAudio none = audio(0, {0}, 48000);
  const model::DecodedAudio no_rate = audio(1, {3}, 0);
  EXPECT_EQ(sampler::describe_sample(nullptr, &stereo), "No sample");
  EXPECT_EQ(sampler::describe_sample(&kick, nullptr), "Kick: missing");
  EXPECT_EQ(sampler::describe_sample(&kick, &stereo), "Kick · 2.00 s · stereo · 48.0 kHz");
  EXPECT_EQ(sampler::describe_sample(&kick, &six), "Kick · 1.00 s · 6 ch · 44.1 kHz");
  EXPECT_EQ(sampler::describe_sample(&kick, &mono_uneven), "Kick · 0.50 s · stereo · 24.0 kHz");
  EXPECT_EQ(sampler::describe_sample(&kick, &single), "Kick · 0.50 s · mono · 44.1 kHz");
  EXPECT_EQ(sampler::describe_sample(&kick, &none), "Kick · 0.00 s · 0 ch · 48.0 kHz");
  EXPECT_EQ(sampler::describe_sample(&kick, &no_rate), "Kick · 3.00 s · mono · 0.0 kHz");
}

TEST(SamplerEditor, MarkerTies) {
  struct Case {
    std::vector<float> markers;
    float pointer;
    std::optional<std::size_t> taken;
  };
  const Case cases[] = {
      {{100, 100, 100}, 100, 0},                                // all at one spot: the first in the table
      {{100, 100, 100}, 109, 0},     {{40, 100, 100}, 100, 1},  // the two loop markers together: loop start
      {{90, 110, 300}, 100, 0},                                 // equally near: the earlier
      {{90, 108, 300}, 100, 1},                                 // the nearer
      {{90, 110}, 111, 1},           {{100}, 110, 0},           // 10 points away still reaches
      {{100}, 110.5f, std::nullopt}, {{100, 200}, 150, std::nullopt},
      {{}, 0, std::nullopt},         {{NAN, 5}, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sampler::grab_marker(c.markers, c.pointer), c.taken) << c.pointer << " over " << c.markers.size();
}

TEST(SamplerEditor, EmptySamplerAndMissingFile) {
  SamplerRig rig;
  uitk::FullOutput out = rig.frame();
  EXPECT_TRUE(has_text(out, "No sample"));
  EXPECT_TRUE(has_text(out, "Drop an audio file here"));
  EXPECT_TRUE(has_text(out, "Load Sample…"));
  EXPECT_FALSE(has_text(out, "Clear"));
  EXPECT_FALSE(has_text(out, "S"));

  rig.give_sample("Kick", 2, 100, 48000, false);
  out = rig.frame();
  EXPECT_TRUE(has_text(out, "Kick: missing"));
  EXPECT_TRUE(has_text(out, "Drop an audio file here"));
  EXPECT_TRUE(has_text(out, "Clear"));
  // A drag over the empty view sends nothing.
  const uitk::Rect v = rig.view();
  const std::size_t undo = rig.undo_size();
  rig.drag(v.min + uitk::Vec2{2, 30}, {v.center()});
  EXPECT_EQ(rig.undo_size(), undo);
}

TEST(SamplerEditor, MarkersFollowTheLoopMode) {
  SamplerRig rig;
  rig.give_sample("Kick", 2, 96000, 48000);
  uitk::FullOutput out = rig.frame();
  EXPECT_TRUE(has_text(out, "Kick · 2.00 s · stereo · 48.0 kHz"));
  EXPECT_TRUE(has_text(out, "S"));
  EXPECT_FALSE(has_text(out, "L"));
  EXPECT_FALSE(has_text(out, "E"));

  // Loop off: where only the hidden loop end lies, a drag moves nothing.
  const uitk::Rect v = rig.view();
  const std::size_t undo = rig.undo_size();
  rig.drag({v.max.x - 1, v.center().y}, {{v.center().x, v.center().y}});
  EXPECT_EQ(rig.undo_size(), undo);

  rig.set("loop_mode", 2);
  out = rig.frame();
  EXPECT_TRUE(has_text(out, "S"));
  EXPECT_TRUE(has_text(out, "L"));
  EXPECT_TRUE(has_text(out, "E"));
}

TEST(SamplerEditor, AMarkerDragIsOneUndoStep) {
  SamplerRig rig;
  rig.give_sample("Kick", 1, 48000, 48000);
  rig.set("loop_mode", 1);
  rig.set("start", 50);
  rig.set("loop_start", 50);
  rig.set("loop_end", 80);
  const uitk::Rect v = rig.view();
  const auto at = [&](float percent) { return v.min.x + percent / 100.0f * v.width(); };
  const float y = v.center().y;

  // Sample start and loop start at one spot: the drag takes the sample start,
  // and past the right edge it sends 100.
  const std::size_t undo = rig.undo_size();
  rig.drag({at(50) + 3, y}, {{at(60), y}, {at(75), y}, {v.max.x + 80, y}});
  EXPECT_EQ(rig.param("start"), 100.0f);
  EXPECT_EQ(rig.param("loop_start"), 50.0f);
  EXPECT_EQ(rig.undo_size(), undo + 1);

  // The loop start may pass the loop end.
  rig.drag({at(50) - 4, y}, {{at(70), y}, {at(90), y}});
  EXPECT_NEAR(rig.param("loop_start"), 90.0f, 0.5f);
  EXPECT_EQ(rig.undo_size(), undo + 2);
  // Past the left edge: 0.
  rig.drag({at(80) + 1, y}, {{at(40), y}, {v.min.x - 50, y}});
  EXPECT_EQ(rig.param("loop_end"), 0.0f);
  EXPECT_EQ(rig.undo_size(), undo + 3);

  // A drag that starts more than 10 points from every marker sends nothing.
  rig.drag({at(25), y}, {{at(50), y}, {v.max.x, y}});
  EXPECT_EQ(rig.undo_size(), undo + 3);
  EXPECT_EQ(rig.param("start"), 100.0f);

  // Undo takes back the whole last drag.
  ASSERT_TRUE(rig.app.run_command("edit.undo", json::object()));
  EXPECT_EQ(rig.param("loop_end"), 80.0f);
}

TEST(SamplerEditor, WaveformColumnsAndASampleWithoutFrames) {
  SamplerRig rig;
  rig.give_sample("Long", 2, 48000, 48000);
  const uitk::Rect v = rig.view();
  const auto columns = static_cast<std::size_t>(v.width());
  EXPECT_EQ(wave_lines(rig.frame()), 2 * columns) << "one line per point column in each of two lanes";

  rig.give_sample("Short", 6, 5, 48000);  // fewer frames than columns; six channels, two lanes
  EXPECT_EQ(wave_lines(rig.frame()), 2 * columns);

  // No frames at all: nothing to read, so no waveform; the rest still shows.
  rig.give_sample("Empty", 2, 0, 48000);
  const uitk::FullOutput out = rig.frame();
  EXPECT_EQ(wave_lines(out), 0u);
  EXPECT_TRUE(has_text(out, "Empty · 0.00 s · stereo · 48.0 kHz"));
  EXPECT_TRUE(has_text(out, "S"));
}

TEST(SamplerDrops, HighlightWhileFilesAreDraggedOver) {
  SamplerRig rig;
  App& app = rig.app;
  const uitk::Rect outer{{10, 10}, {110, 60}};
  const uitk::Rect inner{{50, 20}, {90, 50}};
  const auto pass = [&](bool hovered, std::optional<uitk::Vec2> at, std::vector<std::string> dropped = {}) {
    uitk::RawInput in;
    in.screen_rect = {{0, 0}, rig.h.screen};
    in.files_hovered = hovered;
    if (at) in.events.push_back(uitk::Event::pointer_moved(*at));
    for (auto& p : dropped) in.dropped_files.push_back({p});
    return rig.h.ctx().run(in, [&](uitk::Context& ctx) {
      app.sampler_drop_zones.clear();
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("drops"), ctx.screen_rect());
      sampler::paint_drop_highlight(app, ui, outer, rig.track + 1000);
      sampler::paint_drop_highlight(app, ui, inner, rig.track);
      (void)app.open_dropped_file(ctx);
    });
  };
  const auto outlines = [](const uitk::FullOutput& out) {
    std::vector<uitk::Rect> found;
    for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
      if (r->stroke.width == 2.0f && r->stroke.color == kAccent && r->fill.a == 0) found.push_back(r->rect);
    return found;
  };
  EXPECT_TRUE(outlines(pass(false, uitk::Vec2{60, 30})).empty()) << "no drag, no highlight";
  EXPECT_EQ(app.sampler_drop_zones.size(), 2u);
  EXPECT_EQ(outlines(pass(true, uitk::Vec2{20, 30})), std::vector<uitk::Rect>{outer});
  // The pointer over both: each target it lies in is outlined; the edge counts.
  EXPECT_EQ(outlines(pass(true, uitk::Vec2{90, 50})), (std::vector<uitk::Rect>{outer, inner}));
  EXPECT_TRUE(outlines(pass(true, uitk::Vec2{200, 200})).empty());

  // The drop over both goes to the one drawn later: the sampler track.
  test_support::TempDir dir;
  const std::filesystem::path kick = dir.path / "kick.wav";
  test_support::write_silent_wav(kick, 480);
  app.ui.plugin_windows.clear();
  pass(false, uitk::Vec2{60, 30}, {kick.string()});
  EXPECT_EQ(app.ui.status, "kick loaded into the sampler");
  EXPECT_TRUE(app.engine.session().tracks.front().get().instrument->sample.has_value());
  EXPECT_EQ(app.ui.plugin_windows, (std::vector<dravelin::ui::PluginWindow>{{rig.track, kInstrumentSlot}}));
}

}  // namespace panels_sampler_editor_test
