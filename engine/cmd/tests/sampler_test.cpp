/*
 * Runs the commands `mix.sampler_load` and `mix.sampler_clear` through an engine and checks
 * replies, session state and undo steps. A fixture builds a small session, and WAV files in a
 * temporary folder serve as input. Loading turns a file into a source at the session rate and
 * points the track's sampler at it; clearing removes that link but keeps the source. Refused
 * commands must leave session and undo stack as they were. The size limit is checked by passing
 * bare numbers to `fits_sample_limit`, so no huge file is needed.
 */
#include "cmd/sampler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../io/tests/io_test_support.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd::sampler {
namespace sampler_test {

using io::testing::TempDir;
using io::testing::tone;
using io::testing::write_wav;
using nlohmann::json;

// A 48 kHz session with an instrument track "Keys" (playing the subtractive
// synth, selected) and an audio track "Vox".
struct Fixture {
  // Both ids must be declared before `engine`: members are initialised in this order, and `build`
  // fills the ids while `engine` is being constructed. Declared after it, their zero initialisers
  // would wipe the ids out.
  std::uint64_t keys = 0;
  std::uint64_t vox = 0;
  engine::Engine engine;

  // Passing `std::nullopt` leaves "Keys" without an instrument.
  explicit Fixture(std::optional<std::string> instrument = "subtractive_synth") : engine(build(instrument)) {}

  model::Session build(const std::optional<std::string>& instrument) {
    model::Session s;
    s.sample_rate = 48000;
    keys = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Kind::Stereo, "Keys");
    vox = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Vox");
    if (instrument) s.track_by_id_mut(keys)->instrument = engine::new_insert(*instrument);
    // Commands sent without a `track` parameter act on this selected track.
    s.edit.selected_tracks = {keys};
    return s;
  }

  // Needs an instrument on "Keys", as the optional is dereferenced unchecked. Call it again after
  // a command instead of keeping the reference, since the command may change the session.
  const model::Insert& instrument() const { return *engine.session().track_by_id(keys)->instrument; }
};

float default_of(std::string_view id) { return dsp::find_plugin("sampler")->param(id)->default_value; }

TEST(SamplerLoad, MakesTheSamplerTheInstrumentAndAddsTheFileAsAnUnsavedSource) {
  TempDir dir;
  // 441 frames at 44100 Hz last 10 ms, which makes 480 frames at the session's 48000 Hz. The reply
  // below must report the converted length and rate, not those of the file.
  write_wav(dir / "kick.wav", tone(2, 44100, 441));
  Fixture f;
  const std::string path = (dir / "kick.wav").string();
  auto r = f.engine.execute("mix.sampler_load", json{{"path", path}});
  ASSERT_TRUE(r) << r.error().display();
  const model::Source& src = f.engine.session().sources.back();
  EXPECT_EQ(*r, (json{{"track", f.keys},
                      {"source", src.id},
                      {"name", "kick"},
                      {"frames", 480},
                      {"channels", 2},
                      {"sample_rate", 48000}}));
  EXPECT_EQ(src.path, path);
  EXPECT_TRUE(src.unsaved);
  EXPECT_EQ(f.engine.session().source_audio.at(src.id)->frames(), 480u);

  const model::Insert& inst = f.instrument();
  EXPECT_EQ(inst.plugin, "sampler");
  EXPECT_EQ(inst.sample, src.id);
  const auto& descriptor = dsp::find_plugin("sampler")->params;
  // Equal sizes plus a successful `at` for each descriptor entry mean that the instrument holds
  // exactly the sampler's parameters, with nothing left over from the synth.
  ASSERT_EQ(inst.params.size(), descriptor.size());
  for (const dsp::ParamInfo& p : descriptor) EXPECT_EQ(inst.params.at(p.id), p.default_value) << p.id;

  // Replacing the instrument and adding the source form one step, so a single undo must bring the
  // synth back and remove the source.
  ASSERT_EQ(f.engine.undo_stack().size(), 1u);
  EXPECT_EQ(f.engine.undo_stack()[0].label, "Load Sampler Sample");
  ASSERT_TRUE(f.engine.execute("edit.undo", json::object()));
  EXPECT_EQ(f.instrument().plugin, "subtractive_synth");
  EXPECT_TRUE(f.engine.session().sources.empty());
}

TEST(SamplerLoad, ASecondFileKeepsTheSamplerParametersAndTheFirstSource) {
  TempDir dir;
  write_wav(dir / "a.wav", tone(1, 48000, 64));
  write_wav(dir / "b", tone(1, 48000, 32));  // no extension: decoded by its content
  Fixture f(std::nullopt);
  // Values are fitted to each parameter instead of being refused: `loop_mode` 1.6 rounds to 2,
  // `attack` 1e9 stops at 5000, and `level` -1e300, far outside the range of a float, stops at
  // -48.
  auto first = f.engine.execute(
      "mix.sampler_load",
      json{
          {"track", "Keys"},
          {"path", (dir / "a.wav").string()},
          {"params", {{"root_note", 48}, {"loop_mode", 1.6}, {"key_track", 0.5}, {"attack", 1e9}, {"level", -1e300}}}});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(f.instrument().params.at("root_note"), 48.0f);
  EXPECT_EQ(f.instrument().params.at("loop_mode"), 2.0f);
  EXPECT_EQ(f.instrument().params.at("key_track"), 1.0f);  // halves round away from zero
  EXPECT_EQ(f.instrument().params.at("attack"), 5000.0f);
  EXPECT_EQ(f.instrument().params.at("level"), -48.0f);

  auto second = f.engine.execute("mix.sampler_load", json{{"path", (dir / "b").string()}, {"params", json::object()}});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ((*second)["name"], "b");
  EXPECT_EQ((*second)["frames"], 32);
  EXPECT_EQ(f.instrument().sample, (*second)["source"].get<std::uint64_t>());
  // The track already plays the sampler, so the 48 from the first load survives; a reset to
  // defaults happens only when the instrument changes.
  EXPECT_EQ(f.instrument().params.at("root_note"), 48.0f);
  EXPECT_EQ(f.instrument().params.at("decay"), default_of("decay"));
  ASSERT_EQ(f.engine.session().sources.size(), 2u);
  EXPECT_EQ(f.engine.session().sources[0].id, (*first)["source"].get<std::uint64_t>());
}

TEST(SamplerLoad, RefusalsLeaveTheSessionAsItWas) {
  TempDir dir;
  write_wav(dir / "ok.wav", tone(2, 48000, 64));
  write_wav(dir / "empty.wav", tone(2, 48000, 0));
  // The text starts like a WAV header, but decoding it must still fail.
  io::testing::spit(dir / "junk.wav", "RIFF but not really a wave file at all");
  const std::string d = dir.path().string();
  const std::string ok = d + "/ok.wav";
  const std::string bad = "bad parameters for `mix.sampler_load`: ";
  const struct {
    json params;
    std::string expected;  // a prefix of the message
  } cases[] = {
      {json::object(), bad + "`path` required"},
      {json{{"path", 7}}, bad + "`path` required"},
      {json{{"path", ok}, {"track", "Vox"}}, bad + "only instrument tracks have a sampler"},
      {json{{"path", ok}, {"track", "Nope"}}, bad + "no track named `Nope`"},
      {json{{"path", ok}, {"params", json::array()}}, bad + "`params` must be an object"},
      // Parameters are checked before the file is read.
      {json{{"path", d + "/missing.wav"}, {"params", {{"cutoff", 1}}}}, bad + "the sampler has no parameter `cutoff`"},
      {json{{"path", ok}, {"params", {{"attack", "fast"}}}}, bad + "`attack` must be a number"},
      {json{{"path", d + "/missing.wav"}}, d + "/missing.wav: No such file or directory"},
      {json{{"path", d}}, d + ": not a regular file"},
      {json{{"path", d + "/junk.wav"}}, "junk.wav: "},
      {json{{"path", d + "/empty.wav"}}, "empty.wav: no audio"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one case from hiding a change made by another.
    Fixture f;
    const auto before = f.engine.session_ptr();
    auto r = f.engine.execute("mix.sampler_load", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    // Only the start is compared, because the decoder's own wording after "junk.wav: " is not
    // fixed here.
    EXPECT_TRUE(r.error().display().starts_with(c.expected)) << r.error().display();
    EXPECT_EQ(*f.engine.session_ptr(), *before) << c.params.dump();
    EXPECT_TRUE(f.engine.undo_stack().empty());
  }
}

// The bound is ten minutes of stereo at 192 kHz: 600 x 192000 x 2 = 230,400,000 samples over all
// channels. At 48 kHz, 41 stereo minutes give 236,160,000 and fail, while the same length in mono
// is half that and fits. With a file rate of 0, 200 frames become 200 x 48000 = 9,600,000 samples,
// but 5000 frames become 240,000,000.
TEST(SamplerLoad, TheTenMinuteLimitCountsSamplesAtTheSessionRate) {
  constexpr std::uint64_t kMinute = 60;
  const struct {
    std::uint64_t frames;
    std::uint64_t channels;
    std::uint32_t file_rate;
    std::uint32_t session_rate;
    bool fits;
  } cases[] = {
      {41 * kMinute * 48000, 2, 48000, 48000, false},
      {41 * kMinute * 48000, 1, 48000, 48000, true},
      {11 * kMinute * 192000, 2, 192000, 48000, true},
      {10 * kMinute * 192000, 2, 192000, 192000, true},
      {10 * kMinute * 192000 + 1, 2, 192000, 192000, false},
      {10 * kMinute * 48000 + 1, 2, 48000, 192000, false},  // upsampled past the limit
      {200, 1, 0, 48000, true},                             // a rate of 0 counts as 1 Hz
      {5000, 1, 0, 48000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fits_sample_limit(c.frames, c.channels, c.file_rate, c.session_rate), c.fits)
        << c.frames << " x " << c.channels << " at " << c.file_rate << " -> " << c.session_rate;
}

TEST(SamplerClear, DetachesTheSampleAndKeepsParametersAndSource) {
  TempDir dir;
  write_wav(dir / "kick.wav", tone(1, 48000, 64));
  Fixture f;
  auto loaded = f.engine.execute("mix.sampler_load",
                                 json{{"path", (dir / "kick.wav").string()}, {"params", {{"root_note", 40}}}});
  ASSERT_TRUE(loaded) << loaded.error().display();
  const std::uint64_t source = (*loaded)["source"];

  auto cleared = f.engine.execute("mix.sampler_clear", json::object());
  ASSERT_TRUE(cleared) << cleared.error().display();
  // `cleared` carries the id of the source that was detached, or null when there was none.
  EXPECT_EQ(*cleared, (json{{"track", f.keys}, {"cleared", source}}));
  EXPECT_FALSE(f.instrument().sample);
  EXPECT_EQ(f.instrument().params.at("root_note"), 40.0f);
  EXPECT_EQ(f.engine.session().sources.size(), 1u);
  EXPECT_EQ(f.engine.undo_stack().back().label, "Clear Sampler Sample");

  // A second clear finds nothing to clear and leaves no step.
  const std::size_t steps = f.engine.undo_stack().size();
  auto again = f.engine.execute("mix.sampler_clear", json{{"track", f.keys}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (json{{"track", f.keys}, {"cleared", nullptr}}));
  EXPECT_EQ(f.engine.undo_stack().size(), steps);

  // Because the second clear added no step, this undo reverts the first one and attaches the
  // sample again.
  ASSERT_TRUE(f.engine.execute("edit.undo", json::object()));
  EXPECT_EQ(f.instrument().sample, source);
}

// In the last case the selected "Keys" does have a sampler, yet the command is refused: an
// explicit `track` takes precedence over the selection.
TEST(SamplerClear, RefusesTracksWithoutASampler) {
  const std::string bad = "bad parameters for `mix.sampler_clear`: ";
  const struct {
    std::optional<std::string> instrument;
    json params;
    std::string expected;
  } cases[] = {
      {"subtractive_synth", json::object(), bad + "the track's instrument is not the sampler"},
      {std::nullopt, json::object(), bad + "the track's instrument is not the sampler"},
      {"sampler", json{{"track", "Vox"}}, bad + "only instrument tracks have a sampler"},
  };
  for (const auto& c : cases) {
    Fixture f(c.instrument);
    const auto before = f.engine.session_ptr();
    auto r = f.engine.execute("mix.sampler_clear", c.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.expected);
    EXPECT_EQ(*f.engine.session_ptr(), *before);
    EXPECT_TRUE(f.engine.undo_stack().empty());
  }
}

}  // namespace sampler_test
}  // namespace dravelin::cmd::sampler
