// Elastic properties and remove warp: renders from the unstretched audio on
// Elastic Audio tracks, vari-speed elsewhere, and the way back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "clip_stretch_fixture.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using cmd::testing::ok;
using edit::testing::audio;
using edit::testing::kSource;
using engine::Engine;
using nlohmann::json;
using stretch_fixture::kClip;
using stretch_fixture::offset_of;
using stretch_fixture::only_clip;
using stretch_fixture::source_by_id;
using stretch_fixture::source_of;
using stretch_fixture::StretchSession;

// Stretches a single clip by a ratio, takes the stretch back, and checks the clip, its source and
// the values the commands store. On a track with an elastic algorithm the stretch is rendered into
// a new source, and the source, offset and length it started from are kept under keys like
// `elastic.10.src`. Without an algorithm, or with varispeed, only the clip's `stretch` factor
// changes. Later renders and clip.remove_warp depend on those stored values, so the order of
// commands within a test matters.
TEST(ElasticProperties, VariSpeedOffElasticTracksAndRatioClamps) {
  struct Case {
    std::optional<std::string> elastic;
    json ratio;  // null: no `ratio`
    double used;
    std::uint64_t rendered;
  };
  // Ratios are held between 0.05 and 20, so 50 becomes 20 and 0.01 becomes 0.05. A text or an
  // absent ratio counts as 1.0.
  const Case cases[] = {
      {std::nullopt, 2, 2.0, 0},   {"varispeed", 2, 2.0, 0},
      {std::nullopt, 50, 20.0, 0}, {std::nullopt, 0.01, 0.05, 0},
      {std::nullopt, "2", 1.0, 0}, {std::nullopt, nullptr, 1.0, 0},
      {"", 1.5, 1.5, 1},  // an empty algorithm counts as elastic
      {"rhythmic", 4.0, 4.0, 1},
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 1000, 2400), c.elastic);
    Engine e(f.session);
    json params = json::object();
    // A null in the table leaves the key out of the parameters altogether; it is not sent as a
    // JSON null.
    if (!c.ratio.is_null()) params["ratio"] = c.ratio;
    EXPECT_EQ(ok(e, "clip.elastic_properties", params), (json{{"ratio", c.used}, {"rendered", c.rendered}})) << c.ratio;
    const model::Clip& now = only_clip(e.session(), f.track);
    if (c.rendered == 0) {
      // Vari-speed leaves the length at 2400 whatever the ratio, and stores nothing under
      // `elastic.`.
      EXPECT_EQ(now.stretch, c.used);
      EXPECT_EQ(now.length, 2400);
      EXPECT_TRUE(e.session().edit.values.empty());
    } else {
      // The rendered audio already contains the stretch, so the factor is 1.0 and the length
      // carries the ratio instead: 2400 * 1.5 = 3600 and 2400 * 4 = 9600.
      EXPECT_EQ(now.stretch, 1.0);
      EXPECT_EQ(now.length, std::int64_t(std::round(2400 * c.used)));
    }
  }
}

TEST(ElasticProperties, RendersAgainFromTheUnstretchedAudio) {
  StretchSession f(audio(kClip, 1000, 4800, 200));
  f.clip().fade_in.len = 300;
  f.clip().gain_db = -6.0f;
  Engine e(f.session);
  EXPECT_EQ(ok(e, "clip.elastic_properties", {{"ratio", 2}}), (json{{"ratio", 2.0}, {"rendered", 1}}));
  // Kept as a copy, because the next command changes the clip in the session and the two results
  // are compared further down.
  const model::Clip first = only_clip(e.session(), f.track);
  EXPECT_EQ(first.length, 9600);
  // The render holds just the stretched range of the clip, so the clip plays it from its
  // beginning. The old offset of 200 survives only in the stored values.
  EXPECT_EQ(offset_of(first), 0);
  EXPECT_EQ(source_by_id(e.session(), source_of(first))->name, "clip 10-TCE");
  // `edit.values` holds doubles, so the source id has to be converted before the comparison.
  EXPECT_EQ(e.session().edit.values.at("elastic.10.src"), double(kSource));
  EXPECT_EQ(e.session().edit.values.at("elastic.10.off"), 200.0);
  EXPECT_EQ(e.session().edit.values.at("elastic.10.len"), 4800.0);

  // Half of the unstretched length, not of the doubled one.
  EXPECT_EQ(ok(e, "clip.elastic_properties", {{"ratio", 0.5}}), (json{{"ratio", 0.5}, {"rendered", 1}}));
  const model::Clip second = only_clip(e.session(), f.track);
  EXPECT_EQ(second.length, 2400);
  EXPECT_EQ(second.start, 1000);
  // The fade of 300 samples fits both the 9600 and the 2400 sample clip, so neither render
  // shortens it.
  EXPECT_EQ(second.fade_in.len, 300);
  EXPECT_EQ(second.gain_db, -6.0f);
  // The second render gets a source of its own and does not overwrite the first one.
  EXPECT_NE(source_of(second), source_of(first));
  EXPECT_EQ(source_by_id(e.session(), source_of(second))->frames, 2400u);
  EXPECT_EQ(e.session().edit.values.at("elastic.10.src"), double(kSource));
  EXPECT_EQ(e.session().edit.values.at("elastic.10.len"), 4800.0);
  // The ratio follows the latest call, while src and len above still describe the audio before the
  // first render.
  EXPECT_EQ(e.session().edit.values.at("elastic.10.ratio"), 0.5);

  // Remove warp points the clip back at the audio it started from.
  EXPECT_EQ(ok(e, "clip.remove_warp", json::object()), (json{{"restored", 1}}));
  const model::Clip back = only_clip(e.session(), f.track);
  EXPECT_EQ(source_of(back), kSource);
  EXPECT_EQ(offset_of(back), 200);
  EXPECT_EQ(back.length, 4800);
  EXPECT_EQ(back.stretch, 1.0);
  // All four values go together once the clip plays its own audio again, so nothing is left for a
  // later stretch to start from.
  for (std::string_view word : {"src", "off", "len", "ratio"})
    EXPECT_FALSE(e.session().edit.values.contains("elastic.10." + std::string(word))) << word;
}

// A shortened clip keeps no fade longer than itself.
TEST(ElasticProperties, ShortenedClipsKeepFadesWithinThemselves) {
  struct Case {
    double ratio;
    std::int64_t fade_in, fade_out;
  };
  // Each fade is held to the new length on its own: 4800 * 0.5 = 2400 cuts both 3000 and 4000 to
  // 2400, though together they then exceed the clip. At ratio 2.0 the clip has 9600 samples and
  // both fades stay as they were.
  const Case cases[] = {{0.5, 2400, 2400}, {0.25, 1200, 1200}, {2.0, 3000, 4000}};
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 0, 4800));
    f.clip().fade_in.len = 3000;
    f.clip().fade_out.len = 4000;
    Engine e(f.session);
    ok(e, "clip.elastic_properties", {{"ratio", c.ratio}});
    const model::Clip& now = only_clip(e.session(), f.track);
    EXPECT_EQ(now.fade_in.len, c.fade_in) << c.ratio;
    EXPECT_EQ(now.fade_out.len, c.fade_out) << c.ratio;
  }
}

TEST(ElasticProperties, StoredStateWithAMissingSourceIsIgnored) {
  StretchSession f(audio(kClip, 0, 4800));
  f.session.edit.values["elastic.10.src"] = 77.0;  // no such source
  f.session.edit.values["elastic.10.off"] = 0.0;
  // Had this stored length been used, a ratio of 2 would give 200 samples; the expected 9600 comes
  // from the clip's own 4800.
  f.session.edit.values["elastic.10.len"] = 100.0;
  Engine e(f.session);
  ok(e, "clip.elastic_properties", {{"ratio", 2}});
  EXPECT_EQ(only_clip(e.session(), f.track).length, 9600);
  // Replaced by the audio the clip really played.
  EXPECT_EQ(e.session().edit.values.at("elastic.10.src"), double(kSource));
  EXPECT_EQ(e.session().edit.values.at("elastic.10.len"), 4800.0);
}

TEST(RemoveWarp, WithoutARenderOnlyResetsTheStretch) {
  StretchSession f(audio(kClip, 0, 4800), std::nullopt);
  f.clip().stretch = 3.0;
  f.session.edit.values["elastic.10.ratio"] = 3.0;
  // No clip has id 99, but its leftover value must be cleared too when the id is listed.
  f.session.edit.values["elastic.99.src"] = 1.0;
  Engine e(f.session);
  // Nothing is restored: clip 10 has a stored ratio but no stored source, and 99 has a source but
  // no clip. Only the stretch factor is reset and the values removed.
  EXPECT_EQ(ok(e, "clip.remove_warp", {{"clips", {kClip, 99}}}), (json{{"restored", 0}}));
  EXPECT_EQ(only_clip(e.session(), f.track).stretch, 1.0);
  EXPECT_EQ(only_clip(e.session(), f.track).length, 4800);
  EXPECT_TRUE(e.session().edit.values.empty());
}

TEST(RemoveWarp, LimitsFadesToTheRestoredLength) {
  StretchSession f(audio(kClip, 0, 4800));
  // The stored values are planted by hand, so removing the warp can be tested without rendering
  // first.
  f.session.edit.values["elastic.10.src"] = double(kSource);
  f.session.edit.values["elastic.10.off"] = 50.0;
  f.session.edit.values["elastic.10.len"] = 1000.0;
  // This fade fits the present 4800 samples but not the 1000 that the clip returns to.
  f.clip().fade_in.len = 4000;
  Engine e(f.session);
  EXPECT_EQ(ok(e, "clip.remove_warp", json::object()), (json{{"restored", 1}}));
  EXPECT_EQ(only_clip(e.session(), f.track).length, 1000);
  EXPECT_EQ(only_clip(e.session(), f.track).fade_in.len, 1000);
}

TEST(ElasticProperties, RefusalsOfTheRenderLeaveSessionAndUndo) {
  // The ratio 20 is within its range, but the target would be 200,000,000 samples, about 4167 s at
  // 48 kHz and so over the 3600 s limit.
  StretchSession f(audio(kClip, 0, 10'000'000));
  const cmd::testing::Refusal cases[] = {
      {"clip.elastic_properties",
       {{"ratio", 20}},
       "bad parameters for `clip.elastic_properties`: the target length must be between 1 sample and 3600 s"},
  };
  cmd::testing::expect_refusals(f.session, cases);
  // Read whole (zeros past the short source), this clip would take 6e8 samples.
  StretchSession g(audio(kClip, 0, 300'000'000));
  const cmd::testing::Refusal too_long[] = {
      {"clip.elastic_properties",
       {{"ratio", 0.5}},
       "bad parameters for `clip.elastic_properties`: `clip 10` is too long to stretch (at most 5592 s)"},
  };
  cmd::testing::expect_refusals(g.session, too_long);
}

}  // namespace
}  // namespace dravelin::clip
