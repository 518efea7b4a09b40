// The instrument of an instrument track: choosing it with its parameters,
// setting one parameter, and every refusal of both commands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;

constexpr const char* kHosted = "clap:org.example.synth";

// Instrument tracks I1 (playing a sampler with a stored state and sample),
// I2 (subtractive synth), E (no instrument) and H (a hosted instrument);
// audio track A. Nothing is selected.
struct Rig {
  model::Session session;
  std::uint64_t i1 = 0, i2 = 0, e = 0, h = 0, a = 0;
  Rig() {
    i1 = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "I1");
    i2 = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "I2");
    e = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "E");
    h = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "H");
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    model::Insert old = engine::new_insert("sampler");
    old.params["root_note"] = 40;
    old.state = model::SharedText("AAEC");
    old.sample = 77;
    session.track_by_id_mut(i1)->instrument = old;
    session.track_by_id_mut(i2)->instrument = engine::new_insert("subtractive_synth");
    session.track_by_id_mut(h)->instrument = engine::new_insert(kHosted);
  }
};

// The record `mix.instrument` should store: every parameter at its default,
// then the given values.
model::Insert expected_record(std::string_view plugin, const std::map<std::string, float>& values) {
  model::Insert want = engine::new_insert(std::string(plugin));
  for (const dsp::ParamInfo& p : dsp::find_plugin(plugin)->params) want.params[p.id] = p.default_value;
  for (const auto& [id, v] : values) want.params[id] = v;
  return want;
}

const std::optional<model::Insert>& instrument_of(const Engine& e, std::uint64_t id) {
  return e.session().track_by_id(id)->instrument;
}

TEST(MixInstrument, NewRecordWithDefaultsThenClampedValues) {
  struct Case {
    std::string what;
    std::string plugin;
    json params;                          // the `params` object, null for none
    std::map<std::string, float> stored;  // entries that differ from the defaults
  };
  const double huge = 1e300;  // finite, but beyond the 32-bit range
  // clang-format off
  const Case cases[] = {
      {"sampler at its defaults", "sampler", nullptr, {}},
      {"drum synth at its defaults", "drum_synth", nullptr, {}},
      {"an empty object changes nothing", "sampler", json::object(), {}},
      {"above the maximum", "subtractive_synth", {{"cutoff", 30000}}, {{"cutoff", 20000}}},
      {"below the minimum", "subtractive_synth", {{"amp_attack", 0}}, {{"amp_attack", 0.5f}}},
      {"choice rounded half away from zero", "subtractive_synth", {{"osc1_wave", 2.5}}, {{"osc1_wave", 3}}},
      {"choice rounded at a half from below", "subtractive_synth", {{"osc2_wave", 0.5}}, {{"osc2_wave", 1}}},
      {"toggle rounded down", "sampler", {{"key_track", 0.4}}, {{"key_track", 0}}},
      {"choice limited after rounding", "sampler", {{"loop_mode", 2.6}}, {{"loop_mode", 2}}},
      {"other units keep fractions", "sampler", {{"root_note", 61.5}}, {{"root_note", 61.5f}}},
      {"unsigned and negative integers", "sampler", {{"key_low", 12u}, {"transpose", -60}},
       {{"key_low", 12}, {"transpose", -48}}},
      {"beyond the float range", "sampler", {{"velocity", huge}, {"level", -huge}}, {{"velocity", 100}, {"level", -48}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Rig r;
    Engine e(r.session);
    json p = {{"track", "I1"}, {"plugin", c.plugin}};
    if (!c.params.is_null()) p["params"] = c.params;
    auto res = e.execute("mix.instrument", p);
    ASSERT_TRUE(res.has_value()) << c.what << ": " << res.error().display();
    EXPECT_EQ(*res, (json{{"track", r.i1}, {"plugin", c.plugin}})) << c.what;
    // The previous record (its parameters, state and sample) is gone.
    EXPECT_EQ(instrument_of(e, r.i1), expected_record(c.plugin, c.stored)) << c.what;
    EXPECT_EQ(e.session().track_by_id(r.i2)->instrument, r.session.track_by_id(r.i2)->instrument) << c.what;
    ASSERT_EQ(e.undo_stack().size(), 1u) << c.what;
    EXPECT_EQ(e.undo_stack().back().label, "Set Instrument") << c.what;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), r.session) << c.what;
  }
}

TEST(MixInstrument, SamplerDefaultsAndTargets) {
  Rig r;
  r.session.edit.selected_tracks = {r.i2, r.i1};
  Engine e(r.session);
  // The selection in session order: I1 first; only the first target changes.
  ASSERT_TRUE(e.execute("mix.instrument", {{"plugin", "sampler"}}).has_value());
  const model::Insert& ins = *instrument_of(e, r.i1);
  EXPECT_EQ(ins.params.size(), 19u);
  EXPECT_EQ(ins.params.at("root_note"), 60);
  EXPECT_EQ(ins.params.at("key_high"), 127);
  EXPECT_EQ(ins.params.at("loop_mode"), 0);
  EXPECT_EQ(ins.preset, "<factory default>");
  EXPECT_FALSE(ins.state);
  EXPECT_FALSE(ins.sample);
  EXPECT_EQ(instrument_of(e, r.i2), r.session.track_by_id(r.i2)->instrument);

  auto res = e.execute("mix.instrument", {{"tracks", {"I2", "I1"}}, {"plugin", "drum_synth"}});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->at("track"), r.i2);
  EXPECT_EQ(instrument_of(e, r.i2)->plugin, "drum_synth");
  EXPECT_EQ(instrument_of(e, r.i1)->plugin, "sampler");
}

TEST(MixInstrumentParam, ClampsAndStores) {
  struct Case {
    std::string what;
    std::string track;
    std::string param;
    json value;
    float stored;
  };
  const Case cases[] = {
      {"above the range", "I1", "velocity", 200, 100},
      {"below the range", "I1", "vel_low", -5, 1},
      {"choice rounded", "I1", "loop_mode", 1.5, 2},
      {"toggle rounded", "I1", "key_track", 0.5, 1},
      {"fraction kept", "I2", "cutoff", 19999.5, 19999.5f},
      {"beyond the float range", "I2", "cutoff", -1e300, 20},
      {"an entry the map lacks is inserted", "I2", "glide", 12u, 12},
  };
  for (const Case& c : cases) {
    Rig r;
    Engine e(r.session);
    const std::uint64_t id = e.session().track_by_name(c.track)->id;
    auto res = e.execute("mix.instrument_param", {{"track", c.track}, {"param", c.param}, {"value", c.value}});
    ASSERT_TRUE(res.has_value()) << c.what << ": " << res.error().display();
    EXPECT_EQ(*res, (json{{"track", id}, {"param", c.param}, {"value", double(c.stored)}})) << c.what;
    model::Insert want = *r.session.track_by_id(id)->instrument;
    want.params[c.param] = c.stored;
    EXPECT_EQ(instrument_of(e, id), want) << c.what;
    EXPECT_EQ(e.undo_stack().back().label, "Set Instrument Parameter") << c.what;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), r.session) << c.what;
  }
}

TEST(MixInstrumentParam, AnyTrackKindWithABuiltInInstrument) {
  Rig r;
  r.session.track_by_id_mut(r.a)->instrument = engine::new_insert("sampler");
  Engine e(r.session);
  ASSERT_TRUE(e.execute("mix.instrument_param", {{"track", "A"}, {"param", "level"}, {"value", 3}}).has_value());
  EXPECT_EQ(instrument_of(e, r.a)->params.at("level"), 3);
}

TEST(MixInstrument, RefusalsLeaveSessionAndUndoAlone) {
  struct Case {
    std::string command;
    json params;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::string set = "bad parameters for `mix.instrument`: ";
  const std::string one = "bad parameters for `mix.instrument_param`: ";
  const std::string foreign =
      "`: an instrument's parameters go in `params` ({id: value}), or one at a time in mix.instrument_param";
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  const Case cases[] = {
      {"mix.instrument", {{"track", "I1"}, {"plugin", "sampler"}, {"slot", 0}}, set + "unknown field `slot" + foreign},
      {"mix.instrument", {{"zeta", 1}, {"track", "I1"}, {"alpha", 1}}, set + "unknown field `alpha" + foreign},
      {"mix.instrument", {{"track", "I1"}, {"Plugin", "sampler"}}, set + "unknown field `Plugin" + foreign},
      {"mix.instrument", {{"track", "I1"}}, set + "`plugin` required"},
      {"mix.instrument", {{"track", "I1"}, {"plugin", 3}}, set + "`plugin` required"},
      {"mix.instrument", {{"track", "I1"}, {"plugin", "Sampler"}}, set + "unknown plugin `Sampler`"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "au:aumu,samp,appl"}},
       set + "unknown plugin `au:aumu,samp,appl`"},
      {"mix.instrument", {{"track", "I1"}, {"plugin", kHosted}}, set + "unknown plugin `" + kHosted + "`"},
      {"mix.instrument", {{"track", "I1"}, {"plugin", "eq_7band"}}, set + "`eq_7band` is not an instrument"},
      {"mix.instrument", {{"track", "A"}, {"plugin", "compressor"}}, set + "`compressor` is not an instrument"},
      {"mix.instrument", {{"tracks", json::array()}, {"plugin", "sampler"}}, set + no_tracks},
      {"mix.instrument", {{"track", "Nope"}, {"plugin", "sampler"}}, set + "no track named `Nope`"},
      {"mix.instrument", {{"track", "A"}, {"plugin", "sampler"}}, set + "only instrument tracks have an instrument"},
      {"mix.instrument",
       {{"track", "A"}, {"plugin", "sampler"}, {"params", 1}},
       set + "only instrument tracks have an instrument"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", nullptr}},
       set + "`params` must be an object"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {1, 2}}},
       set + "`params` must be an object"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {{"cutoff", 1}}}},
       set + "`sampler` has no parameter `cutoff`"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "subtractive_synth"}, {"params", {{"osc1_wave", "2"}}}},
       set + "`osc1_wave` must be a number"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {{"level", true}}}},
       set + "`level` must be a number"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {{"level", inf}}}},
       set + "`level` must be a number"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {{"attack", 1}, {"bogus", 1}}}},
       set + "`sampler` has no parameter `bogus`"},
      {"mix.instrument",
       {{"track", "I1"}, {"plugin", "sampler"}, {"params", {{"attack", "x"}, {"bogus", 1}}}},
       set + "`attack` must be a number"},
      {"mix.instrument_param", {{"track", "I1"}, {"value", 1}}, one + "`param` required"},
      {"mix.instrument_param", {{"track", "I1"}, {"param", 4}, {"value", 1}}, one + "`param` required"},
      {"mix.instrument_param", {{"track", "I1"}, {"param", "level"}}, one + "`value` must be a number"},
      {"mix.instrument_param", {{"track", "I1"}, {"param", "level"}, {"value", "1"}}, one + "`value` must be a number"},
      {"mix.instrument_param",
       {{"track", "I1"}, {"param", "level"}, {"value", -inf}},
       one + "`value` must be a number"},
      {"mix.instrument_param", {{"tracks", json::array()}, {"param", "level"}, {"value", 1}}, one + no_tracks},
      {"mix.instrument_param", {{"track", "E"}, {"param", "level"}, {"value", 1}}, one + "the track has no instrument"},
      {"mix.instrument_param", {{"track", "A"}, {"param", "level"}, {"value", 1}}, one + "the track has no instrument"},
      {"mix.instrument_param",
       {{"track", "H"}, {"param", "level"}, {"value", 1}},
       one + "`" + kHosted + "` is not a built-in instrument"},
      {"mix.instrument_param",
       {{"track", "I1"}, {"param", "cutoff"}, {"value", 1}},
       one + "`sampler` has no parameter `cutoff`"},
      {"mix.instrument", {{"plugin", "sampler"}}, "`mix.instrument` is not available: nothing is selected"},
      {"mix.instrument_param",
       {{"param", "level"}, {"value", 1}},
       "`mix.instrument_param` is not available: nothing is selected"},
  };
  for (const Case& c : cases) {
    Rig r;
    Engine e(r.session);
    // One step on the stack already, so a refusal that pushed or popped one shows.
    ASSERT_TRUE(e.execute("mix.instrument_param", {{"track", "I2"}, {"param", "glide"}, {"value", 5}}).has_value());
    const model::Session before = e.session();
    auto res = e.execute(c.command, c.params);
    ASSERT_FALSE(res.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(res.error().display(), c.message) << c.params.dump();
    EXPECT_EQ(e.session(), before) << c.params.dump();
    EXPECT_EQ(e.undo_stack().size(), 1u) << c.params.dump();
  }
}

}  // namespace
}  // namespace dravelin::cmd
