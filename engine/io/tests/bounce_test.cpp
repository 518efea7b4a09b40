// Mix and stem bounces and clip export through the engine's commands: the
// files as outside tools read them, exact samples, loudness, normalising,
// the refusals, and what a failed or cancelled bounce leaves behind.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "engine/routines.hpp"
#include "io/bounce.hpp"
#include "io/export.hpp"
#include "io_test_support.hpp"
#include "tool_run.hpp"
#include "model/session.hpp"

namespace dravelin::io {
namespace bounce_test {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// Tests that compare against an outside program ask this first and skip themselves, so a machine
// without ffprobe, flac or ffmpeg does not report failures.
bool have(const char* tool) { return tool_run::find_tool(tool).has_value(); }

// What a program printed, or an empty text when it failed.
std::string capture(const char* tool, std::vector<std::string> args,
                    tool_run::Capture what = tool_run::Capture::Output) {
  // A program that is not installed and one that fails give the same empty text. Callers therefore
  // notice either case as a mismatch in what they compare.
  const auto program = tool_run::find_tool(tool);
  if (!program) return {};
  return tool_run::run_tool(*program, std::move(args), what).value_or(std::string{});
}

// Reads a file back through the engine's own decoder. A decoding failure is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and an empty buffer comes
// back. A caller that indexes samples needs to check the channel and frame counts first.
model::AudioBuffer decoded(const fs::path& p) {
  const std::string bytes = testing::slurp(p);
  auto d = audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
  EXPECT_TRUE(d) << p << ": " << (d ? "" : d.error().to_string());
  return d ? d->buffer : model::AudioBuffer{};
}

// An engine whose session holds one audio track per tone, each imported
// from a WAV written into `dir`.
engine::Engine with_tones(const TempDir& dir, std::vector<std::pair<std::string, model::AudioBuffer>> tones) {
  // The tests index tracks in the order the tones are listed, and the tone's name turns up as the
  // track name in stem files and warnings. The source WAVs stay in `dir`, so a test that lists the
  // same folder has to allow for them.
  engine::Engine e;
  for (auto& [name, audio] : tones) {
    testing::write_wav(dir / (name + ".wav"), audio);
    testing::run(e, "file.import_audio", json{{"path", (dir / (name + ".wav")).string()}});
  }
  return e;
}

// Collects unfinished output files by the ".part" in their names. Returning the names and not a
// count makes a failed comparison print which file stayed behind.
std::set<std::string> leftovers(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& n : testing::listing(folder))
    if (n.find(".part") != std::string::npos) out.insert(n);
  return out;
}

TEST(BounceMix, FilesAsFfprobeReadsThem) {
  if (!have("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 24000)}});
  // `fields` is codec, sample format, rate, channels and length in samples. ffmpeg has no 24-bit
  // sample format, so 24-bit files read as s32. The rows also fix that the depth may be a number
  // or a text, that it defaults to 24, that the extension's letter case is ignored, and that an
  // explicit `format` wins over the extension.
  const struct {
    std::string name;
    json extra;
    std::string fields;
  } cases[] = {
      {"m16.wav", {{"bit_depth", 16}}, "pcm_s16le,s16,48000,2,24000"},
      {"m24.wav", json::object(), "pcm_s24le,s32,48000,2,24000"},
      {"m32.wav", {{"bit_depth", "32f"}}, "pcm_f32le,flt,48000,2,24000"},
      {"m16.aif", {{"bit_depth", "16"}}, "pcm_s16be,s16,48000,2,24000"},
      {"m24.aiff", json::object(), "pcm_s24be,s32,48000,2,24000"},
      {"m32.aif", {{"bit_depth", 32}}, "pcm_f32be,flt,48000,2,24000"},
      {"m16.flac", {{"bit_depth", 16}}, "flac,s16,48000,2,24000"},
      {"m24.FLAC", json::object(), "flac,s32,48000,2,24000"},
      {"flac-data.wav", {{"format", "flac"}}, "flac,s32,48000,2,24000"},
  };
  for (const auto& c : cases) {
    json params = c.extra;
    params["path"] = (dir / c.name).string();
    const json r = testing::run(e, "file.bounce_mix", params);
    EXPECT_EQ(r["bytes"], fs::file_size(dir / c.name)) << c.name;
    // The tone has 24000 frames, and 24000 / 48000 is 0.5 s.
    EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), 0.5);
    // `csv=p=0` leaves out the section name, so the bare values arrive on one line. The trailing
    // newline or comma is cut off before the comparison.
    std::string fields = capture("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=codec_name,sample_fmt,sample_rate,channels,duration_ts", "-of",
                                             "csv=p=0", (dir / c.name).string()});
    while (!fields.empty() && (fields.back() == '\n' || fields.back() == ',')) fields.pop_back();
    EXPECT_EQ(fields, c.fields) << c.name;
  }
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
}

TEST(BounceMix, FlacPassesFlacTest) {
  if (!have("flac")) GTEST_SKIP() << "flac is not installed";
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 30000)}, {"b", testing::tone(1, 48000, 9000)}});
  for (const std::string depth : {"16", "24"}) {
    const fs::path out = dir / ("m" + depth + ".flac");
    testing::run(e, "file.bounce_mix", json{{"path", out.string()}, {"bit_depth", depth}});
    // `flac -t` decodes the whole stream and compares the audio with the checksum stored in its
    // header, so it finds damage that reading the header alone would miss.
    EXPECT_TRUE(tool_run::run_quiet(*tool_run::find_tool("flac"), {"-s", "-t", out.string()})) << depth;
  }
}

// Without dither every integer file holds the quantised float mix exactly,
// in every container.
TEST(BounceMix, ExactSamplesWithoutDither) {
  TempDir dir;
  engine::Engine e = with_tones(
      dir, {{"a", testing::tone(2, 48000, 20000, 300.0, 0.3)}, {"b", testing::tone(1, 48000, 15000, 500.0, 0.2)}});
  // The 32-bit float file serves as the reference, because it holds the mix before any rounding to
  // integers.
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "f.wav").string()}, {"bit_depth", "32f"}});
  const model::AudioBuffer mix = decoded(dir / "f.wav");
  ASSERT_EQ(mix.channels.size(), 2u);
  ASSERT_EQ(mix.frames(), 20000u);
  for (const std::string name : {"i.wav", "i.aif", "i.flac"}) {
    for (const int bits : {16, 24}) {
      testing::run(e, "file.bounce_mix", json{{"path", (dir / name).string()}, {"bit_depth", bits}, {"dither", false}});
      const model::AudioBuffer got = decoded(dir / name);
      ASSERT_EQ(got.channels.size(), 2u);
      const double scale = bits == 16 ? 32768.0 : 8388608.0;
      std::size_t wrong = 0;
      for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < mix.frames(); ++i) {
          // Repeats the quantising by hand. At 16 bits, 0.3 * 32768 = 9830.4 rounds to 9830, which
          // reads back as 9830 / 32768. The clamp matters at the top: 1.0 would give 32768, one
          // more than 16 bits can hold, so it becomes 32767, while -1.0 stays at -32768.
          const double q = std::clamp(std::round(double(mix.channels[c][i]) * scale), -scale, scale - 1) / scale;
          // Exact comparison works because a float represents every 16-bit and 24-bit step without
          // rounding. Mismatches are counted so that a fault gives one message and not one for
          // each of 40000 samples.
          wrong += got.channels[c][i] != float(q);
        }
      EXPECT_EQ(wrong, 0u) << name << " " << bits;
    }
  }
}

// The command writes on a thread of its own while it renders; the desktop
// program steps the job a block at a time. Both give the same file and the
// same measurements, dithered, normalised or folded down.
TEST(BounceMix, TheCommandWritesWhatTheSteppedJobWrites) {
  TempDir dir;
  engine::Engine e = with_tones(
      dir, {{"a", testing::tone(2, 48000, 30000, 300.0, 0.3)}, {"b", testing::tone(1, 48000, 21000, 500.0, 0.2)}});
  // The first two rows are dithered, since dither is on unless it is turned off; the second adds
  // the analysis pass that normalising needs. The last takes a window of 24000 frames in float.
  const json cases[] = {
      json{{"bit_depth", 24}},
      json{{"bit_depth", 16}, {"normalize", true}},
      json{{"bit_depth", "32f"}, {"start", 1000}, {"end", 25000}},
  };
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    json params = c;
    params["path"] = (dir / "run.wav").string();
    auto job = bounce::prepare(e, params);
    ASSERT_TRUE(job) << job.error().display();
    // `run` consumes the job, so the stepped variant needs a second one prepared from the same
    // parameters with another path.
    auto ran = bounce::run(std::move(*job));
    ASSERT_TRUE(ran) << ran.error().display();

    params["path"] = (dir / "stepped.wav").string();
    auto stepped = bounce::prepare(e, params);
    ASSERT_TRUE(stepped);
    std::optional<BounceStats> done;
    // `advance` gives an error, an empty value while work remains, or the statistics once the file
    // is finished. The loop ends on the first non-empty value.
    while (!done) {
      auto step = stepped->advance();
      ASSERT_TRUE(step) << step.error().display();
      done = *step;
    }
    // Comparing whole files also covers the dither: its noise has to come out the same for both
    // jobs, or the integer files would differ in their lowest bits.
    EXPECT_EQ(testing::slurp(dir / "run.wav"), testing::slurp(dir / "stepped.wav"));
    EXPECT_EQ(ran->bytes, done->bytes);
    EXPECT_EQ(ran->peak_db, done->peak_db);
    EXPECT_EQ(ran->true_peak_db, done->true_peak_db);
    EXPECT_EQ(ran->lufs, done->lufs);
  }
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
}

TEST(BounceMix, LoudnessMatchesFfmpegEbur128) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // The second tone stops after three of the six seconds, so the level changes half-way and the
  // integrated value has to weigh louder and quieter stretches.
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 48000 * 6, 997.0, 0.25)},
                                      {"b", testing::tone(1, 48000, 48000 * 3, 150.0, 0.4)}});
  const fs::path out = dir / "loud.wav";
  const json r = testing::run(e, "file.bounce_mix", json{{"path", out.string()}, {"bit_depth", "32f"}});
  // ffmpeg writes the filter's report to its error stream, so both streams are captured.
  const std::string log =
      capture("ffmpeg", {"-nostats", "-hide_banner", "-i", out.string(), "-af", "ebur128", "-f", "null", "-"},
              tool_run::Capture::OutputAndErrors);
  // The filter also logs running values that contain "I:". Searching backwards for the summary
  // heading and then forwards from it picks the final integrated value.
  const auto summary = log.rfind("Integrated loudness:");
  ASSERT_NE(summary, std::string::npos) << log;
  const auto at = log.find("I:", summary);
  ASSERT_NE(at, std::string::npos);
  // `stod` skips the leading blanks and stops at the unit, so a text such as "  -15.2 LUFS" gives
  // -15.2.
  const double reference = std::stod(log.substr(at + 2));
  // ffmpeg prints the loudness with one decimal, so a closer tolerance would test its rounding and
  // not the measurement.
  EXPECT_NEAR(r["lufs"].get<double>(), reference, 0.1);
}

TEST(BounceMix, NormalisingBringsThePeakToMinusPointOneDb) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(1, 48000, 4800, 441.0, 0.5)}});
  // The same session is bounced without normalising first, to learn the peak from which the
  // expected gain is worked out.
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "plain.wav").string()}, {"bit_depth", "32f"}});
  const json r = testing::run(e, "file.bounce_mix",
                              json{{"path", (dir / "norm.wav").string()}, {"bit_depth", "32f"}, {"normalize", true}});
  EXPECT_NEAR(r["peak_db"].get<double>(), -0.1, 1e-4);
  const model::AudioBuffer plain = decoded(dir / "plain.wav");
  const model::AudioBuffer norm = decoded(dir / "norm.wav");
  float peak = 0;
  for (const auto& ch : plain.channels)
    for (float x : ch) peak = std::max(peak, std::fabs(x));
  // One gain brings the highest sample of all channels to the target. -0.1 dB is a factor of about
  // 0.9886, so a peak of 0.5 would give a gain of about 1.977.
  const float gain = bounce::kNormalizeTarget / peak;
  ASSERT_EQ(norm.frames(), plain.frames());
  // Every 97th sample is enough to show that one constant gain applies from start to end.
  for (std::size_t i = 0; i < plain.frames(); i += 97)
    EXPECT_FLOAT_EQ(norm.channels[0][i], plain.channels[0][i] * gain);
}

// A peak at -200 dBFS is not raised by 200 dB; nor is silence.
TEST(BounceMix, NormalisingKeepsGainOneAtOrBelowSilence) {
  TempDir dir;
  // An amplitude of 1e-10 is not zero, so the file must still hold a signal, yet it lies below the
  // -144 dB floor that the result reports.
  model::AudioBuffer faint = testing::tone(2, 48000, 4800, 441.0, 1e-10);
  engine::Engine e = with_tones(dir, {{"faint", faint}});
  const json r = testing::run(e, "file.bounce_mix",
                              json{{"path", (dir / "n.wav").string()}, {"bit_depth", "32f"}, {"normalize", true}});
  EXPECT_EQ(r["peak_db"], -144.0);
  float peak = 0;
  for (const auto& ch : decoded(dir / "n.wav").channels)
    for (float x : ch) peak = std::max(peak, std::fabs(x));
  // Both bounds are needed. Above zero shows that the tone was not replaced by silence, and below
  // 1e-9 shows that no gain was applied, as normalising would have brought the peak close to 1.
  EXPECT_GT(peak, 0.0f);
  EXPECT_LT(peak, 1e-9f);

  // With no tracks there is nothing to measure, and the levels come back as the floor of -144 and
  // not as minus infinity, which JSON cannot hold.
  engine::Engine silent;
  const json s = testing::run(silent, "file.bounce_mix", json{{"path", (dir / "s.wav").string()}, {"normalize", true}});
  EXPECT_EQ(s["peak_db"], -144.0);
  EXPECT_EQ(s["lufs"], -144.0);
  EXPECT_EQ(decoded(dir / "s.wav").frames(), 1u);  // an empty session gives one sample
}

TEST(BounceMix, RefusalsCreateNothing) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 4800)}});
  const std::string p = (dir / "x.wav").string();
  // Four hours are 14400 s, or 691200000 samples at 48 kHz. The rows below ask for one sample
  // more.
  const std::int64_t four_hours = 48000LL * 14400;
  // Each row expects the complete message. Parameters that are not an object count as having no
  // `path`, a name ending in a dot has an empty extension, and the bus name is quoted back without
  // its surrounding blanks.
  const struct {
    json params;
    std::string expected;
  } cases[] = {
      {json{{"format", "wav"}}, "bad parameters for `file.bounce_mix`: `path` required"},
      {json::array(), "bad parameters for `file.bounce_mix`: `path` required"},
      {json{{"path", (dir / "mix.").string()}},
       "bad parameters for `file.bounce_mix`: cannot write `` files (supported: wav, aif, aiff, flac)"},
      {json{{"path", p}, {"format", "ogg"}},
       "bad parameters for `file.bounce_mix`: cannot write `ogg` files (supported: wav, aif, aiff, flac)"},
      {json{{"path", p}, {"fold_down", "None"}},
       "bad parameters for `file.bounce_mix`: unknown fold_down `None` (use \"stereo\")"},
      {json{{"path", p}, {"source", " Drums "}}, "bad parameters for `file.bounce_mix`: unknown bus `Drums`"},
      {json{{"path", p}, {"start", 0}, {"end", four_hours + 1}},
       "bad parameters for `file.bounce_mix`: bounces are limited to 4 hours"},
      {json{{"path", (dir / "x.flac").string()}, {"bit_depth", "32f"}},
       (dir / "x.flac").string() + ": FLAC cannot store 32-bit float samples"},
      {json{{"path", (dir / "missing" / "x.wav").string()}},
       (dir / "missing" / "x.wav").string() + ": No such file or directory"},
      // A range that is given must run forwards; a position is a whole sample count.
      {json{{"path", p}, {"start", 0.5}},
       "bad parameters for `file.bounce_mix`: `start` must be a whole number of samples"},
      {json{{"path", p}, {"start", 0}, {"end", 0.4}},
       "bad parameters for `file.bounce_mix`: `end` must be a whole number of samples"},
      {json{{"path", p}, {"start", 100}, {"end", 100}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      {json{{"path", p}, {"start", 900}, {"end", 100}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      {json{{"path", p}, {"start", 900}, {"length", -100}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      // Half ranges: a missing start is the session start, a missing end the session end (4800).
      {json{{"path", p}, {"start", 4800}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      {json{{"path", p}, {"end", 0}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      {json{{"path", p}, {"length", -100}},
       "bad parameters for `file.bounce_mix`: the range is empty: `end` must lie after `start`"},
      {json{{"path", p}, {"end", four_hours + 1}},
       "bad parameters for `file.bounce_mix`: bounces are limited to 4 hours"},
      {json{{"path", p}, {"end", 0.5}},
       "bad parameters for `file.bounce_mix`: `end` must be a whole number of samples"},
  };
  // The folder already holds the imported a.wav, so the check is that the listing stays the same,
  // not that it is empty. It is repeated after each row, so that a stray file is blamed on the
  // right parameters.
  const auto before = testing::listing(dir.path());
  for (const auto& c : cases) {
    auto r = e.execute("file.bounce_mix", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected);
    EXPECT_EQ(testing::listing(dir.path()), before) << c.params.dump();
  }
}

// Half a range is completed by the session's start or end, never replaced
// by the selection or the whole session; with no range the selection holds.
TEST(BounceMix, HalfRangesRunFromTheSessionStartOrToItsEnd) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(1, 48000, 4800, 300.0, 0.5)}});
  // The selection decides the range only in the row without any range. In the others it must have
  // no effect, and its 500 frames differ from each of their lengths.
  e.session_mut().edit.selection = {1000, 1500};
  // The given start of 0 overrides the selection, and the missing end is filled in with the
  // session's end, so this bounce covers all 4800 frames.
  const model::AudioBuffer whole = [&] {
    testing::run(e, "file.bounce_mix",
                 json{{"path", (dir / "whole.wav").string()}, {"bit_depth", "32f"}, {"start", 0}});
    return decoded(dir / "whole.wav");
  }();
  ASSERT_EQ(whole.frames(), 4800u);
  // A length counts from the given start, or from 0 without one. When `end` and `length` are both
  // given, `end` wins: 3000 with 700 runs to 3000.
  const struct {
    json range;
    std::int64_t start, end;
  } cases[] = {
      {json::object(), 1000, 1500},
      {json{{"start", 900}}, 900, 4800},
      {json{{"end", 2000}}, 0, 2000},
      {json{{"length", 700}}, 0, 700},
      {json{{"start", 100}, {"length", 700}}, 100, 800},
      {json{{"end", 3000}, {"length", 700}}, 0, 3000},
  };
  for (const auto& c : cases) {
    json params = c.range;
    params["path"] = (dir / "part.wav").string();
    params["bit_depth"] = "32f";
    const json r = testing::run(e, "file.bounce_mix", params);
    // For the range 900 to 4800 this is 3900 / 48000 = 0.08125 s.
    EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), double(c.end - c.start) / 48000.0) << c.range.dump();
    const model::AudioBuffer got = decoded(dir / "part.wav");
    ASSERT_EQ(got.frames(), std::size_t(c.end - c.start)) << c.range.dump();
    // Sample i of the part must equal sample start + i of the whole bounce exactly, so a render
    // that begins in the middle may not differ from one that runs up to the same place.
    for (std::size_t ch = 0; ch < got.channels.size(); ++ch)
      for (std::size_t i = 0; i < got.frames(); ++i)
        ASSERT_EQ(got.channels[ch][i], whole.channels[ch][std::size_t(c.start) + i]) << c.range.dump() << " at " << i;
  }
  // Stems complete a half range by the same rule: an end of 1200 without a start gives 1200
  // frames, whatever the selection says.
  const json stems = testing::run(e, "file.bounce_stems", json{{"dir", (dir / "st").string()}, {"end", 1200}});
  ASSERT_EQ(stems["files"].size(), 1u);
  EXPECT_EQ(decoded(stems["files"][0].get<std::string>()).frames(), 1200u);
}

// A failed or cancelled bounce leaves the target as it was and no part file.
TEST(BounceMix, FailureOrCancelLeavesTheTargetAsItWas) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 48000)}});
  const fs::path target = dir / "keep.flac";
  testing::spit(target, "old bytes");
  // FLAC cannot hold float samples, so the refusal comes with the target still in place and its
  // old bytes intact.
  EXPECT_FALSE(e.execute("file.bounce_mix", json{{"path", target.string()}, {"bit_depth", "32f"}}));
  EXPECT_EQ(testing::slurp(target), "old bytes");
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});

  {
    // Normalising needs the peak before the first sample can be written, so this job runs an
    // analysis pass first and can be dropped in the second pass.
    auto job = bounce::prepare(e, json{{"path", target.string()}, {"normalize", true}});
    ASSERT_TRUE(job) << job.error().display();
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(job->advance());  // past the analysis into writing
    EXPECT_FALSE(job->analysing());
    // While writing, the output lives in one part file next to the target. The job owns that file
    // and removes it when it is destroyed at the end of this block.
    EXPECT_EQ(leftovers(dir.path()).size(), 1u);
  }  // dropped: cancelled
  EXPECT_EQ(testing::slurp(target), "old bytes");
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});

  // Run to its end, the same kind of job does replace the target, which shows that the old bytes
  // above survived because of the cancelling.
  auto job = bounce::prepare(e, json{{"path", target.string()}});
  ASSERT_TRUE(job);
  ASSERT_TRUE(bounce::run(std::move(*job)));
  EXPECT_NE(testing::slurp(target), "old bytes");
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
}

// The file system refuses more bytes half-way through the writing pass.
TEST(BounceMix, AWriteFailureHalfWayLeavesNoPartFile) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 192000)}});
  const fs::path target = dir / "full.wav";
  testing::spit(target, "old bytes");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
  // ignored, the write fails with an error that the bounce can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without special rights.
  rlimit small = before;
  small.rlim_cur = 300 * 1024;  // the file needs 1.5 MB: the first buffer flush fails
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored. A
  // failing ASSERT returns from the test at once, and the small limit would then stay in force for
  // the tests that follow.
  auto r = e.execute("file.bounce_mix", json{{"path", target.string()}, {"bit_depth", "32f"}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  // The message names the target the caller asked for, not the part file that was being written.
  EXPECT_TRUE(r.error().display().starts_with(target.string() + ": ")) << r.error().display();
  EXPECT_EQ(testing::slurp(target), "old bytes");
  EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
}

TEST(BounceMix, SurroundFoldsDownOnRequest) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 4800)}});
  // Making the main output 5.1 gives the mix six channels, so that the fold-down has something to
  // reduce.
  e.session_mut().outputs.front().format = model::ChannelFormat::Surround51;
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "six.wav").string()}});
  // The value is read without its blanks and regardless of letter case, so " Stereo " means
  // "stereo".
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "two.wav").string()}, {"fold_down", " Stereo "}});
  EXPECT_EQ(decoded(dir / "six.wav").channels.size(), 6u);
  EXPECT_EQ(decoded(dir / "two.wav").channels.size(), 2u);

  // A bus is bounced in its own format; "MAIN" is the main mix.
  ASSERT_TRUE(e.session_mut().ensure_bus("Drums", model::ChannelFormat::Mono));
  // Bus names are matched in the same lenient way: " drums" finds `Drums`. Its mono format gives
  // one channel, although the main output has six.
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "bus.wav").string()}, {"source", " drums"}});
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "main.wav").string()}, {"source", "MAIN"}});
  EXPECT_EQ(decoded(dir / "bus.wav").channels.size(), 1u);
  EXPECT_EQ(decoded(dir / "main.wav").channels.size(), 6u);
}

// ---- Stems ----

TEST(BounceStems, PlayingTracksOnlyInOrder) {
  // Two of the five tracks get a stem. Snare is muted, Bass is an inactive MIDI track and Verb is
  // an aux, so none of them gets a file, while Keys gets one although it has no clips.
  TempDir dir;
  engine::Engine e =
      with_tones(dir, {{"Kick", testing::tone(1, 48000, 4800)}, {"Snare", testing::tone(1, 48000, 4800)}});
  model::Session& s = e.session_mut();
  s.name = "Song";
  s.tracks[1].mut().mixer.mute = true;
  ASSERT_TRUE(s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Bass"));
  s.tracks.back().mut().inactive = true;
  ASSERT_TRUE(s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys"));
  ASSERT_TRUE(s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb"));
  s.tracks[0].mut().name = "Kick";
  // Neither of the two folder levels exists yet, so the command has to create both.
  const fs::path out = dir / "stems" / "deep";
  const json r = testing::run(e, "file.bounce_stems", json{{"dir", out.string()}, {"format", "aif"}});
  EXPECT_EQ(r["files"], json({(out / "Song - Kick.aif").string(), (out / "Song - Keys.aif").string()}));
  EXPECT_EQ(testing::listing(out), (std::set<std::string>{"Song - Kick.aif", "Song - Keys.aif"}));
  EXPECT_FALSE(e.session().tracks[0]->mixer.solo);  // the engine's session is never changed
}

// Two tracks whose names the file-name rule makes alike get two files.
TEST(BounceStems, NamesThatSanitizeAlikeDoNotOverwrite) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(1, 48000, 4800)},
                                      {"b", testing::tone(1, 48000, 4800)},
                                      {"c", testing::tone(1, 48000, 4800)}});
  model::Session& s = e.session_mut();
  s.name = "Demo: Live";
  // The slash and the colon each become an underscore, which gives the first two tracks the name
  // that the third one really has. The later ones then get " 2" and " 3" in track order.
  s.tracks[0].mut().name = "Lead/Vox";
  s.tracks[1].mut().name = "Lead:Vox";
  s.tracks[2].mut().name = "Lead_Vox";
  const json r = testing::run(e, "file.bounce_stems", json{{"dir", dir.path().string()}});
  EXPECT_EQ(r["files"],
            json({(dir / "Demo_ Live - Lead_Vox.wav").string(), (dir / "Demo_ Live - Lead_Vox 2.wav").string(),
                  (dir / "Demo_ Live - Lead_Vox 3.wav").string()}));
  for (const auto& f : r["files"]) EXPECT_TRUE(fs::exists(f.get<std::string>()));
}

TEST(BounceStems, FloatStemsSumToTheMix) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 9000, 300.0, 0.3)},
                                      {"b", testing::tone(1, 48000, 7000, 700.0, 0.3)},
                                      {"c", testing::tone(2, 48000, 8000, 90.0, 0.2)}});
  // A changed fader and pan make sure that stems carry the track's mixer settings; stems taken
  // ahead of them would not add up to the mix.
  e.session_mut().tracks[1].mut().mixer.volume_db = -6.0f;
  auto& pan = e.session_mut().tracks[2].mut().mixer.pan;
  ASSERT_FALSE(pan.empty());
  pan[0] = -0.5f;
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "mix.wav").string()}, {"bit_depth", "32f"}});
  const json r = testing::run(e, "file.bounce_stems", json{{"dir", (dir / "st").string()}, {"bit_depth", "32f"}});
  ASSERT_EQ(r["files"].size(), 3u);
  const model::AudioBuffer mix = decoded(dir / "mix.wav");
  std::vector<std::vector<float>> sum(2, std::vector<float>(mix.frames(), 0.0f));
  for (const auto& f : r["files"]) {
    const model::AudioBuffer stem = decoded(f.get<std::string>());
    // Each stem is as long as the mix, 9000 frames here, even though the tone of `b` ends at 7000.
    // That keeps stems aligned when they are laid side by side.
    ASSERT_EQ(stem.frames(), mix.frames());
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < mix.frames(); ++i) sum[c][i] += stem.channels[c][i];
  }
  double worst = 0;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < mix.frames(); ++i)
      worst = std::max(worst, double(std::fabs(sum[c][i] - mix.channels[c][i])));
  // Adding the stems in another order than the mixer rounds differently in float, so the sum is
  // compared within a small tolerance and not exactly.
  EXPECT_LT(worst, 1e-6);
}

TEST(BounceStems, Refusals) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(1, 48000, 4800)}});
  const fs::path out = dir / "never";
  // `folder` says whether the output folder exists after the refusal. Some parameters are refused
  // before it is made; others are found wrong later and leave it behind, empty. The rows share one
  // folder, so those that expect none have to come first.
  const struct {
    json params;
    std::string expected;
    bool folder;
  } cases[] = {
      {json{{"format", "wav"}}, "bad parameters for `file.bounce_stems`: `dir` required", false},
      {json{{"dir", out.string()}, {"fold_down", "mono"}},
       "bad parameters for `file.bounce_stems`: unknown fold_down `mono` (use \"stereo\")", false},
      {json{{"dir", out.string()}, {"start", 0}, {"length", 48000LL * 14400 + 1}},
       "bad parameters for `file.bounce_stems`: bounces are limited to 4 hours", false},
      {json{{"dir", out.string()}, {"format", "flac"}, {"bit_depth", "32f"}},
       (out / "Untitled - a.flac").string() + ": FLAC cannot store 32-bit float samples", true},
      // What stems cannot write is refused as the mix bounce refuses it.
      {json{{"dir", out.string()}, {"format", "ogg"}},
       "bad parameters for `file.bounce_stems`: cannot write `ogg` files (supported: wav, aif, aiff, flac)", true},
      {json{{"dir", out.string()}, {"format", "mp3"}},
       "bad parameters for `file.bounce_stems`: cannot write `mp3` files (supported: wav, aif, aiff, flac)", true},
      {json{{"dir", out.string()}, {"start", 4800}, {"end", 10}},
       "bad parameters for `file.bounce_stems`: the range is empty: `end` must lie after `start`", true},
      {json{{"dir", out.string()}, {"start", 10.5}, {"end", 100}},
       "bad parameters for `file.bounce_stems`: `start` must be a whole number of samples", true},
      // Half ranges end at the session's end (4800) or start at 0.
      {json{{"dir", out.string()}, {"start", 4800}},
       "bad parameters for `file.bounce_stems`: the range is empty: `end` must lie after `start`", true},
      {json{{"dir", out.string()}, {"end", -10}},
       "bad parameters for `file.bounce_stems`: the range is empty: `end` must lie after `start`", true},
      {json{{"dir", out.string()}, {"length", 48000LL * 14400 + 1}},
       "bad parameters for `file.bounce_stems`: bounces are limited to 4 hours", true},
  };
  for (const auto& c : cases) {
    auto r = e.execute("file.bounce_stems", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected);
    EXPECT_EQ(fs::exists(out), c.folder) << c.params.dump();
    if (c.folder) {
      // Even where the folder was made, a refusal may leave neither a finished stem nor a part
      // file in it.
      EXPECT_EQ(testing::listing(out), std::set<std::string>{});
    }
  }
}

// A format named in capitals is the format, never WAV in its place.
TEST(BounceStems, FormatNamesIgnoreLetterCase) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(1, 48000, 4800)}});
  const json r = testing::run(e, "file.bounce_stems", json{{"dir", dir.path().string()}, {"format", "FLAC"}});
  ASSERT_EQ(r["files"], json({(dir / "Untitled - a.flac").string()}));
  // "fLaC" is the marker that opens a FLAC stream, so this looks at the data itself and not just
  // at the extension.
  EXPECT_EQ(testing::slurp(dir / "Untitled - a.flac").substr(0, 4), "fLaC");
}

// Built-in inserts start at their stored values: from the first sample a
// -20 dB gain is a tenth of the dry bounce.
TEST(BounceMix, InsertsStartAtTheirStoredValues) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 9600, 300.0, 0.5)}});
  testing::run(e, "file.bounce_mix", json{{"path", (dir / "dry.wav").string()}, {"bit_depth", "32f"}});
  const model::AudioBuffer dry = decoded(dir / "dry.wav");
  ASSERT_EQ(dry.frames(), 9600u);
  for (const char* plugin : {"gain", "trim"}) {
    SCOPED_TRACE(plugin);
    // Each plug-in gets an engine of its own built from the dry session. In a shared one the two
    // inserts would add up to -40 dB, a hundredth in place of a tenth.
    engine::Engine wet(e.session());
    testing::run(wet, "mix.insert",
                 json{{"track", e.session().tracks[0]->id}, {"plugin", plugin}, {"params", {{"gain", -20.0}}}});
    testing::run(wet, "file.bounce_mix", json{{"path", (dir / "wet.wav").string()}, {"bit_depth", "32f"}});
    // -20 dB is 10^(-20/20) = 0.1. The comparison begins at frame 0, so a gain that glided from
    // its default to the stored value would fail in the first frames.
    const model::AudioBuffer got = decoded(dir / "wet.wav");
    ASSERT_EQ(got.channels.size(), dry.channels.size());
    for (std::size_t c = 0; c < got.channels.size(); ++c)
      for (std::size_t i = 0; i < dry.frames(); ++i)
        ASSERT_NEAR(got.channels[c][i], dry.channels[c][i] * 0.1f, 1e-6f) << "channel " << c << " frame " << i;
  }
}

// A level that overflows is no measurement: null, not the largest float nor
// silence.
TEST(BounceMix, LevelsThatOverflowAreNull) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 4800)}});
  model::Session& s = e.session_mut();
  // The import supplies the track, the clip and the source; the test then swaps only the audio
  // stored under that source's id.
  const std::uint64_t source = s.sources.front().id;
  // A quarter-rate sine whose samples sit at the largest float: the peak
  // between them lies beyond it.
  model::AudioBuffer huge;
  huge.sample_rate = 48000;
  huge.channels.assign(2, std::vector<float>(4800));
  // Samples of a quarter-rate sine taken 45 degrees from its crest lie at 0.707 of it. The crest
  // is thus 0.9 * 1.414, about 1.27 times the largest float, while the samples themselves are
  // still finite.
  const float m = 0.9f * std::numeric_limits<float>::max();
  // Gives the pattern m, m, -m, -m: i / 2 advances every second sample, and its parity chooses the
  // sign.
  for (auto& ch : huge.channels)
    for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = (i / 2) % 2 == 0 ? m : -m;
  s.source_audio[source] = model::share_audio(std::move(huge));
  const json r = testing::run(e, "file.bounce_mix", json{{"path", (dir / "loud.wav").string()}, {"bit_depth", "32f"}});
  EXPECT_TRUE(r["true_peak_db"].is_null()) << r.dump();
  EXPECT_TRUE(r["lufs"].is_null()) << r.dump();
  // The sample peak is still a finite float, so it stays a number; only the measurements that
  // overflow turn into null.
  EXPECT_TRUE(r["peak_db"].is_number()) << r.dump();
}

// An insert that puts out non-finite audio is bypassed for the rest of the
// render, and the result says which one.
TEST(BounceMix, ADisabledInsertIsAWarning) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 4800)}});
  model::Session& s = e.session_mut();
  model::AudioBuffer broken = testing::tone(2, 48000, 4800);
  // One bad sample in one channel is enough to trigger the bypass, and it sits inside the clip, so
  // the render reaches it after it has begun.
  broken.channels[0][100] = std::numeric_limits<float>::quiet_NaN();
  s.source_audio[s.sources.front().id] = model::share_audio(std::move(broken));
  const std::uint64_t track = s.tracks[0]->id;
  testing::run(e, "mix.insert", json{{"track", track}, {"slot", 2}, {"plugin", "gain"}});
  // The number in the text is the slot passed to `mix.insert`, and the expected list has a single
  // entry, so the fault may be told only once per render.
  const json warnings = {"insert 2 on `a` (gain) put out invalid audio and was bypassed for the rest of the render"};
  EXPECT_EQ(testing::run(e, "file.bounce_mix", json{{"path", (dir / "m.wav").string()}})["warnings"], warnings);
  EXPECT_EQ(testing::run(e, "file.bounce_stems", json{{"dir", (dir / "stems").string()}})["warnings"], warnings);
  // Without a fault there is no warning at all.
  testing::run(e, "mix.insert_remove", json{{"track", track}, {"slot", 2}});
  EXPECT_FALSE(testing::run(e, "file.bounce_mix", json{{"path", (dir / "m.wav").string()}}).contains("warnings"));
}

// Every render says which instruments and inserts of its playing tracks it
// left out: a plug-in nobody provides (as an older session or another
// machine may hold), or an effect standing where the instrument belongs.
TEST(BounceMix, EveryRenderWarnsOfWhatItLeavesOut) {
  TempDir dir;
  // Plug-in folders of the test's own, with nothing in them.
  fs::create_directories(dir / "plugins");
  // Holds the value each variable had before the test. An empty optional means that it was not
  // set, which is not the same as set to an empty text.
  struct Env {
    const char* name;
    std::optional<std::string> old;
  } env[] = {{"CLAP_PATH", {}}, {"VST3_PATH", {}}};
  for (Env& v : env) {
    // The text is copied into a string before `setenv` runs, because changing the environment may
    // invalidate the pointer that `getenv` returned.
    if (const char* old = std::getenv(v.name)) v.old = old;
    ::setenv(v.name, (dir / "plugins").c_str(), 1);
  }

  // The engine is built after the paths point to the empty folder, so plug-ins installed on the
  // machine cannot affect the result.
  engine::Engine e = with_tones(dir, {{"a", testing::tone(2, 48000, 4800)}});
  model::Session& s = e.session_mut();
  s.tracks[0].mut().mixer.inserts[1] = engine::new_insert("clap:does.not.exist");
  model::Insert bypassed = engine::new_insert("vst3:0123456789ABCDEF0123456789ABCDEF");
  bypassed.bypass = true;  // not played, so not left out by the render
  s.tracks[0].mut().mixer.inserts[3] = bypassed;
  // Adds an instrument track whose clip holds one note, so the track has something to play if its
  // instrument can be made. Returns the new track's id.
  const auto instrument_track = [&](const char* name, const char* plugin, bool inactive) {
    const std::uint64_t id = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, name);
    model::Track& t = *s.track_by_id_mut(id);
    t.instrument = engine::new_insert(plugin);
    t.inactive = inactive;
    model::Note n;
    n.pitch = 60;
    n.length = 480;
    model::Clip c = engine::clip::new_clip(*s.take_id(), name, 0, 4800, model::content::Midi{model::Sequence{{n}, {}}});
    t.playlists[0].clips.push_back(std::move(c));
    return id;
  };
  instrument_track("Keys", "supersaw", false);
  // The compressor exists, but as an effect, so the reason given differs from the one for a
  // plug-in that is not installed.
  instrument_track("Pad", "compressor", false);
  instrument_track("Off", "supersaw", true);  // inactive: the render leaves it all out
  // The warnings follow the order of the tracks. The bypassed insert and the inactive track `Off`
  // must not appear among them.
  const json warnings = {
      "insert 1 on `a` (clap:does.not.exist) is not installed: the render left it out",
      "the instrument on `Keys` (supersaw) is not installed: the render left it out, and the track plays nothing",
      "the instrument on `Pad` (compressor) is not an instrument: the render left it out, and the track plays "
      "nothing"};
  EXPECT_EQ(testing::run(e, "file.bounce_mix", json{{"path", (dir / "m.wav").string()}})["warnings"], warnings);
  EXPECT_EQ(testing::run(e, "file.bounce_stems", json{{"dir", (dir / "stems").string()}})["warnings"], warnings);
  // Committing `Keys` alone renders that track alone, so the warnings about `a` and `Pad` have no
  // place in this result.
  EXPECT_EQ(testing::run(e, "track.commit", json{{"tracks", {"Keys"}}})["warnings"], json{warnings[1]});

  // A variable that was not set before is removed again and not left empty, so later tests find
  // the environment as it was.
  for (Env& v : env) {
    if (v.old)
      ::setenv(v.name, v.old->c_str(), 1);
    else
      ::unsetenv(v.name);
  }
}

// ---- Clip export ----

TEST(ExportClips, NumberedNamesAndExactSamples) {
  TempDir dir;
  const model::AudioBuffer tone = testing::tone(1, 48000, 4800, 441.0, 0.5);
  engine::Engine e = with_tones(dir, {{"Kick", tone}});
  model::Session& s = e.session_mut();
  // The copies share the first clip's audio and differ in id and position. A new id is required
  // because the export picks clips by id.
  model::Clip copy = s.tracks[0]->playlists[0].clips[0];
  for (int i = 1; i <= 2; ++i) {
    copy.id = *s.take_id();
    copy.start = i * 10000;
    s.tracks[0].mut().playlists[0].clips.push_back(copy);
  }
  s.tracks[0].mut().playlists[0].clips[2].name = "Kick";
  std::vector<std::uint64_t> ids;
  for (const auto& c : s.tracks[0]->playlists[0].clips) ids.push_back(c.id);
  const fs::path out = dir / "clips";
  fs::create_directories(out);
  // With Kick.wav taken, numbering begins at -2, and the listing below shows the existing file
  // next to the three new ones.
  testing::spit(out / "Kick.wav", "taken");
  const json r =
      testing::run(e, "file.export_clips", json{{"dir", out.string()}, {"clips", {ids[0], 999, ids[1], ids[2]}}});
  // The id 999 names no clip. It is passed over silently and counted neither as written nor as
  // skipped.
  EXPECT_EQ(r, (json{{"dir", out.string()}, {"skipped", json::array()}, {"written", 3}}));
  EXPECT_EQ(testing::listing(out), (std::set<std::string>{"Kick.wav", "Kick-2.wav", "Kick-3.wav", "Kick-4.wav"}));
  const model::AudioBuffer got = decoded(out / "Kick-2.wav");
  ASSERT_EQ(got.channels.size(), 1u);
  ASSERT_EQ(got.frames(), 4800u);
  // The file holds the source samples rounded to 24 bits with no dither added: 0.5 would be stored
  // as 4194304 / 8388608. With an amplitude of 0.5 no sample comes near the limit, so no clamp is
  // needed here.
  for (std::size_t i = 0; i < 4800; ++i)
    ASSERT_EQ(got.channels[0][i], float(std::round(double(tone.channels[0][i]) * 8388608.0) / 8388608.0)) << i;
}

// A muted clip is passed over and named; when every chosen clip is muted
// nothing is written and the command says why.
// A clip whose gain lifts it past full scale is clipped in the 24-bit file,
// and the caller is told how many samples were.
TEST(ExportClips, SamplesAboveFullScaleAreTold) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"Loud", testing::tone(1, 48000, 4800, 441.0, 0.9)}});
  // +6 dB is a factor of about 1.995, so the peak of 0.9 rises to about 1.8 and the tops of the
  // sine are cut off.
  e.session_mut().tracks[0].mut().playlists[0].clips[0].gain_db = 6.0f;
  const std::uint64_t id = e.session().tracks[0]->playlists[0].clips[0].id;
  const fs::path out = dir / "clips";
  testing::run(e, "file.export_clips", json{{"dir", out.string()}, {"clips", {id}}});
  const model::AudioBuffer got = decoded(out / "Loud.wav");
  std::size_t at_full_scale = 0;
  // The highest positive 24-bit value is 8388607 / 8388608 and the lowest negative one is -1, so
  // this threshold catches samples clipped at either end.
  for (const float v : got.channels.at(0)) at_full_scale += std::abs(v) >= 8388607.0f / 8388608.0f ? 1 : 0;
  // About three fifths of the samples should be clipped. The lower bound keeps the comparison of
  // counts below from passing on a file in which few or none were.
  ASSERT_GT(at_full_scale, 1000u);
  ASSERT_EQ(e.warnings().size(), 1u);
  EXPECT_EQ(e.warnings()[0].text, fmt::format("{}: {} sample(s) of clip `Loud` lie above full scale and were clipped "
                                              "in the 24-bit file (lower the clip's gain to keep them)",
                                              (out / "Loud.wav").string(), at_full_scale));
  // At unity gain nothing is clipped, and nothing is said.
  e.session_mut().tracks[0].mut().playlists[0].clips[0].gain_db = 0.0f;
  // The engine holds the warnings of the latest command, so the earlier message must be gone after
  // this export.
  testing::run(e, "file.export_clips", json{{"dir", out.string()}, {"clips", {id}}});
  EXPECT_TRUE(e.warnings().empty()) << e.warnings()[0].text;
}

TEST(ExportClips, MutedClipsAreSkipped) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"Kick", testing::tone(1, 48000, 4800)}});
  model::Session& s = e.session_mut();
  // The muted clip is a copy with its own id and name, so a file written for it by mistake would
  // show up as Quiet.wav.
  model::Clip muted = s.tracks[0]->playlists[0].clips[0];
  muted.id = *s.take_id();
  muted.start = 10000;
  muted.name = "Quiet";
  muted.muted = true;
  s.tracks[0].mut().playlists[0].clips.push_back(muted);
  const std::uint64_t kick = s.tracks[0]->playlists[0].clips[0].id;
  const fs::path out = dir / "clips";
  // The muted id is listed first on purpose: passing it over must not stop the export of the clips
  // after it.
  EXPECT_EQ(testing::run(e, "file.export_clips", json{{"dir", out.string()}, {"clips", {muted.id, kick}}}),
            (json{{"dir", out.string()}, {"skipped", {muted.id}}, {"written", 1}}));
  EXPECT_EQ(testing::listing(out), std::set<std::string>{"Kick.wav"});
  const fs::path none = dir / "none";
  // With one muted and one unknown id nothing is left to write. This is refused before the folder
  // is made, whereas a list of unknown ids alone succeeds and does make it.
  EXPECT_EQ(testing::refusal(e, "file.export_clips", json{{"dir", none.string()}, {"clips", {muted.id, 4040}}}),
            "bad parameters for `file.export_clips`: every chosen clip is muted: nothing to export");
  EXPECT_FALSE(fs::exists(none));
}

TEST(ExportClips, Refusals) {
  TempDir dir;
  engine::Engine e = with_tones(dir, {{"Kick", testing::tone(2, 48000, 4800)}});
  const std::uint64_t id = e.session().tracks[0]->playlists[0].clips[0].id;
  const fs::path out = dir / "out";
  // Only ids that name nothing: the folder is still made.
  EXPECT_EQ(testing::run(e, "file.export_clips", json{{"dir", out.string()}, {"clips", {12345}}})["written"], 0);
  EXPECT_TRUE(fs::is_directory(out));
  // The clip is stereo, so 268435457 frames are 536870914 samples over both channels, just past
  // 536870912. At that limit a stereo clip lasts 268435456 / 48000 = 5592.4 s, which the message
  // gives as 5592.
  e.session_mut().tracks[0].mut().playlists[0].clips[0].length = 536870912 / 2 + 1;
  // An empty list of clips is an error, unlike the list above whose only id matched nothing.
  const struct {
    json params;
    std::string expected;
  } cases[] = {
      {json{{"clips", {id}}}, "bad parameters for `file.export_clips`: `dir` required"},
      {json{{"dir", out.string()}, {"clips", json::array()}},
       "bad parameters for `file.export_clips`: no clips selected"},
      {json{{"dir", out.string()}, {"clips", {id}}},
       "bad parameters for `file.export_clips`: `Kick` is too long to export (at most 5592 s)"},
  };
  for (const auto& c : cases) {
    auto r = e.execute("file.export_clips", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected);
  }
  // The folder is left from the first export, so it must still be there and empty: the clip that
  // is too long was refused without leaving a file.
  EXPECT_EQ(testing::listing(out), std::set<std::string>{});
}

}  // namespace bounce_test
}  // namespace dravelin::io
