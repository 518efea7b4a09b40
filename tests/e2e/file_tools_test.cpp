// `info` and `convert` on real files, compared with independent tools where
// they are installed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <iostream>
#include <optional>
#include <span>

#include "audio_io/audio_io.hpp"
#include "cli_harness.hpp"
#include "dsp/offline/resample.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace audio_io = dravelin::audio_io;

// A value printed by a tool, as text without its line end.
std::string tool_text(const std::string& tool, const std::vector<std::string>& args) {
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a failed
  // run the function goes on and returns whatever the tool printed.
  const Outcome r = run_program(tool, args);
  EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
  std::string text = r.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::uint64_t tool_number(const std::string& tool, const std::vector<std::string>& args) {
  // stoull throws when the text does not start with a number, so a tool that printed nothing ends
  // the test with an exception instead of comparing a made-up value.
  return std::stoull(tool_text(tool, args));
}

// Sample rate and channel count from ffprobe's description of the first
// audio stream.
std::pair<std::uint64_t, std::uint64_t> ffprobe_rate_channels(const fs::path& file) {
  const std::string text = tool_text("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                 "stream=sample_rate,channels", "-of", "json", file.string()});
  const nlohmann::json j = nlohmann::json::parse(text);
  const nlohmann::json& s = j.at("streams").at(0);
  // ffprobe's JSON gives the sample rate as a string and the channel count as a number, hence the
  // two ways of reading them.
  return {std::stoull(s.at("sample_rate").get<std::string>()), s.at("channels").get<std::uint64_t>()};
}

// The frames ffprobe decodes from the first audio stream.
std::uint64_t ffprobe_decoded_frames(const fs::path& file) {
  // Prints one sample count per decoded frame, a line each, with no section name in front; their
  // sum is the length in frames.
  const std::string text = tool_text("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                 "frame=nb_samples", "-of", "csv=p=0", file.string()});
  std::uint64_t total = 0;
  std::size_t start = 0;
  // tool_text has removed the last line end, so the final line runs to the end of the text. For
  // "1024\n500" the first round finds the line end at 4, adds 1024 and sets start to 5; the second
  // finds none, takes 8, adds 500 and sets start to 9, which ends the loop with 1524.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(start, nl - start);
    // Blank lines are passed over because stoull would throw on them.
    if (!line.empty() && line != "\r") total += std::stoull(line);
    start = nl + 1;
  }
  return total;
}

// Runs `info` and returns its JSON. Standard error must be empty, so a file that draws a warning
// fails here; tests that expect a warning call cli() themselves.
nlohmann::json info_of(const fs::path& file) {
  const Outcome r = cli({"info", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return nlohmann::json::parse(r.out);
}

// One row of the tables below: how to make a file with an outside tool, and the format names
// `info` must then print for it.
struct MadeFile {
  const char* name;
  std::vector<std::string> make;  // the tool's arguments before the output file
  const char* format;
  const char* sample_format;
  bool soxi_reads;  // soxi can count its frames; else ffprobe's decoded frames count
};

// Checks `info` on one file in two layers. The format names come from the table and are compared
// on each call; rate, channels and frame count are compared with soxi and ffprobe where these are
// installed.
void check_against_tools(const fs::path& file, const MadeFile& c) {
  SCOPED_TRACE(c.name);
  const nlohmann::json got = info_of(file);
  // A failed ASSERT leaves just this function; the caller goes on with its next row.
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.at("format"), c.format);
  EXPECT_EQ(got.at("sample_format"), c.sample_format);
  EXPECT_TRUE(got.at("bwf").is_null());
  const std::uint64_t rate = got.at("sample_rate");
  const std::uint64_t channels = got.at("channels");
  const std::uint64_t frames = got.at("frames");
  // The length is derived from the other two fields: 57330 frames at 44100 Hz must give 1.3
  // seconds.
  EXPECT_DOUBLE_EQ(got.at("seconds").get<double>(), double(frames) / double(rate));
  if (have_tool("ffprobe")) {
    const auto [probe_rate, probe_channels] = ffprobe_rate_channels(file);
    EXPECT_EQ(rate, probe_rate);
    EXPECT_EQ(channels, probe_channels);
  }
  if (c.soxi_reads && have_tool("soxi")) {
    EXPECT_EQ(rate, tool_number("soxi", {"-r", file.string()}));
    EXPECT_EQ(channels, tool_number("soxi", {"-c", file.string()}));
    EXPECT_EQ(frames, tool_number("soxi", {"-s", file.string()}));
  } else if (!c.soxi_reads && have_tool("ffprobe")) {
    // For a row soxi cannot count, the frames an independent decoder delivers are the reference.
    EXPECT_EQ(frames, ffprobe_decoded_frames(file));
  }
}

class FileInfo : public TempDirTest {};

TEST_F(FileInfo, AgreesWithSoxOnFilesSoxMade) {
  if (!have_tool("sox") || !have_tool("soxi")) GTEST_SKIP() << "sox is not installed";
  // Container and coding are told apart: the last row is a WAV holding mu-law, which must read as
  // Wav with Compressed samples.
  const MadeFile cases[] = {
      {"a.wav", {"-n", "-r", "44100", "-c", "2", "-b", "16"}, "Wav", "Int16", true},
      {"b.aiff", {"-n", "-r", "48000", "-c", "1", "-b", "24"}, "Aiff", "Int24", true},
      {"c.flac", {"-n", "-r", "96000", "-c", "2", "-b", "24"}, "Flac", "Int24", true},
      {"d.ogg", {"-n", "-r", "22050", "-c", "2"}, "Ogg", "Compressed", true},
      {"e.wav", {"-n", "-r", "8000", "-c", "1", "-e", "mu-law"}, "Wav", "Compressed", true},
  };
  for (const MadeFile& c : cases) {
    const fs::path file = dir / c.name;
    // sox takes its effects after the output file, so the row's format options go before the path
    // and the `synth` effect after it. 1.3 s at 44100 Hz gives 57330 frames.
    std::vector<std::string> args = c.make;
    args.push_back(file.string());
    for (const char* a : {"synth", "1.3", "sine", "440"}) args.push_back(a);
    ASSERT_EQ(run_program("sox", args).status, 0) << c.name;
    check_against_tools(file, c);
  }
}

TEST_F(FileInfo, AgreesWithFfprobeOnFilesFfmpegMade) {
  if (!have_tool("ffmpeg") || !have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  // The AIFF row names no codec and so relies on ffmpeg's default of 16-bit PCM. The MP3 row is
  // the one that has its frames counted through ffprobe.
  const MadeFile cases[] = {
      {"a.wav", {"-ac", "2", "-ar", "48000", "-c:a", "pcm_s24le"}, "Wav", "Int24", true},
      {"b.aiff", {"-ac", "2", "-ar", "44100"}, "Aiff", "Int16", true},
      {"c.flac", {"-ac", "1", "-ar", "16000", "-sample_fmt", "s16"}, "Flac", "Int16", true},
      {"d.mp3", {"-ac", "2", "-ar", "32000"}, "Mp3", "Compressed", false},
      {"e.ogg", {"-ac", "1", "-ar", "44100", "-c:a", "libvorbis"}, "Ogg", "Compressed", true},
      {"f.wav", {"-ac", "2", "-ar", "44100", "-c:a", "pcm_f32le"}, "Wav", "Float32", true},
  };
  for (const MadeFile& c : cases) {
    const fs::path file = dir / c.name;
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.25"};
    // ffmpeg applies options to the next file named, so the row's options must stand between the
    // generated input and the output path.
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.push_back(file.string());
    const Outcome made = run_program("ffmpeg", args);
    // Some ffmpeg builds have no MP3 encoder. That row is then skipped with a message; a failure
    // on another row is a test failure.
    if (made.status != 0 && std::string(c.name).ends_with(".mp3")) {
      std::cout << "ffmpeg cannot write MP3 here: " << made.err;
      continue;
    }
    ASSERT_EQ(made.status, 0) << c.name << ": " << made.err;
    check_against_tools(file, c);
  }
}

TEST_F(FileInfo, BroadcastWaveFieldsAreShown) {
  audio_io::AudioBuffer buffer;
  buffer.sample_rate = 48000;
  // One channel of 24000 samples at 48000 Hz, which gives the 0.5 seconds expected below.
  buffer.channels = {std::vector<float>(24000, 0.25f)};
  audio_io::EncodeOptions options;
  options.bit_depth = audio_io::BitDepth::Int16;
  options.bwf = audio_io::BwfInfo{"take one", "desk", "ref-7", "2024-05-06", "10:11:12", 123456789};
  const auto bytes = audio_io::encode(buffer, options);
  ASSERT_TRUE(bytes.has_value());
  write_text(dir / "bext.wav", std::string(bytes->begin(), bytes->end()));

  const Outcome r = cli({"info", (dir / "bext.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the whole text also pins the alphabetical order of the keys, the indentation and the
  // way numbers are written, which scripts reading this output may depend on.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"bwf\": {\n"
            "    \"description\": \"take one\",\n"
            "    \"origination_date\": \"2024-05-06\",\n"
            "    \"origination_time\": \"10:11:12\",\n"
            "    \"originator\": \"desk\",\n"
            "    \"originator_reference\": \"ref-7\",\n"
            "    \"time_reference\": 123456789\n"
            "  },\n"
            "  \"channels\": 1,\n"
            "  \"format\": \"Wav\",\n"
            "  \"frames\": 24000,\n"
            "  \"sample_format\": \"Int16\",\n"
            "  \"sample_rate\": 48000,\n"
            "  \"seconds\": 0.5\n"
            "}\n");
}

TEST_F(FileInfo, AWavCutShortIsReadForWhatItHoldsWithAWarning) {
  audio_io::AudioBuffer buffer;
  buffer.sample_rate = 8000;
  buffer.channels = {std::vector<float>(1000, 0.25f)};
  audio_io::EncodeOptions options;
  options.bit_depth = audio_io::BitDepth::Int16;
  const auto bytes = audio_io::encode(buffer, options);
  ASSERT_TRUE(bytes.has_value());
  // The data chunk declares 1000 frames; the file ends after 100.
  const fs::path cut = dir / "cut.wav";
  // One mono 16-bit frame takes 2 bytes, so this drops the last 1800 bytes and leaves 100 frames.
  // It works because the samples are the last thing in the encoded file; a chunk after them would
  // be cut first.
  write_text(cut, std::string(bytes->begin(), bytes->end() - 900 * 2));
  const std::string warning = "dravelin-cli: warning: " + cut.string() + " is cut short: 100 of 1000 frames\n";

  Outcome r = cli({"info", cut.string()});
  // A short file is a warning, not an error: the status stays 0 and the JSON reports the frames
  // that are present.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(nlohmann::json::parse(r.out).at("frames"), 100);

  r = cli({"convert", cut.string(), (dir / "out.wav").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  // info_of fails on any text on standard error, so this also shows that the output's header
  // declares the 100 frames written, not the 1000 of the input.
  EXPECT_EQ(info_of(dir / "out.wav").at("frames"), 100) << "the whole output has no warning";
}

TEST_F(FileInfo, Refusals) {
  write_text(dir / "noise.bin", std::string(64, '\x5a'));
  write_text(dir / "upper.DRAVEL", "{\"not\": \"a session\"}");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string d = dir.string();
  // The usage text for a missing argument, then the system's own error messages with the path in
  // front.
  const Case cases[] = {
      {{"info"}, "dravelin-cli: info FILE\n"},
      {{"info", d + "/missing.wav"}, "dravelin-cli: " + d + "/missing.wav: No such file or directory\n"},
      {{"info", d}, "dravelin-cli: " + d + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Audio under a session's name is no session, said as for a damaged one.
  const std::string wav = constant_wav(48000, 1, 480, 0.25f);
  // The content is a valid WAV, so the refusal shows that the extension decides: the file goes to
  // the session reader and is not tried as audio.
  write_text(dir / "take.dravel", wav);
  const Outcome audio = cli({"info", (dir / "take.dravel").string()});
  EXPECT_EQ(audio.status, 1);
  EXPECT_TRUE(audio.err.starts_with("dravelin-cli: not a Dravelin session: ")) << audio.err;
  // Data that is no audio, also under a name ending in the session extension
  // in capitals, is refused by the audio probe.
  for (const char* name : {"noise.bin", "upper.DRAVEL"}) {
    const Outcome r = cli({"info", (dir / name).string()});
    EXPECT_EQ(r.status, 1) << name;
    // Both wordings are accepted, as the probe may find no known format or may start on one and
    // find it broken. The prefix must still name the file.
    EXPECT_TRUE(r.err.starts_with("dravelin-cli: " + (dir / name).string() + ": unsupported audio: ") ||
                r.err.starts_with("dravelin-cli: " + (dir / name).string() + ": malformed audio: "))
        << r.err;
  }
}

// Fixture for the conversion tests. It makes sources whose samples fit a chosen bit depth exactly,
// so that tests may demand unchanged samples, and it checks the folder for leftovers.
class Convert : public TempDirTest {
 protected:
  // A stereo WAV of 1.5 s at 48000 Hz with two tones.
  fs::path make_source(const char* name, int bits) {
    audio_io::AudioBuffer buffer;
    buffer.sample_rate = 48000;
    buffer.channels.assign(2, std::vector<float>(72000));
    // The distance between neighbouring sample values: 1/32768 for 16 bits. A value of 0.1 is
    // 3276.8 steps, is rounded to 3277 and becomes 3277/32768. A float's 24-bit significand holds
    // such values exactly for both depths used here.
    const double step = std::ldexp(1.0, -(bits - 1));
    for (std::size_t i = 0; i < 72000; ++i) {
      const double t = double(i) / 48000.0;
      // Values on the grid of `bits`, so the file holds exactly these samples.
      buffer.channels[0][i] = float(std::round(0.5 * std::sin(2 * M_PI * 440 * t) / step) * step);
      buffer.channels[1][i] = float(std::round(0.3 * std::sin(2 * M_PI * 660 * t) / step) * step);
    }
    audio_io::EncodeOptions options;
    // Any value other than 16 encodes as 24-bit, so callers pass 16 or 24 to keep the grid and the
    // file in step.
    options.bit_depth = bits == 16 ? audio_io::BitDepth::Int16 : audio_io::BitDepth::Int24;
    const auto bytes = audio_io::encode(buffer, options);
    EXPECT_TRUE(bytes.has_value());
    const fs::path path = dir / name;
    write_text(path, std::string(bytes->begin(), bytes->end()));
    return path;
  }

  // Nothing but the named files in the folder: no temporary file is left.
  void expect_only(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified, so both lists are sorted before they are
    // compared. The listing does not go into subfolders.
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
  }
};

// Samples as 32-bit integers, decoded by sox (an independent decoder).
std::string sox_samples(const fs::path& file) {
  // Output as raw 32-bit integers widens 16-bit and 24-bit samples to the same scale, so files of
  // different depths can be compared directly.
  const Outcome r = run_program("sox", {file.string(), "-t", "s32", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(Convert, FlacOutputIsValidAndLossless) {
  struct Case {
    int source_bits;
    const char* depth;  // --bit-depth, or nothing for the default of 24
  };
  // No row goes to a smaller depth than its source, which is why unchanged samples can be demanded
  // of them all.
  const Case cases[] = {{16, "16"}, {16, nullptr}, {24, nullptr}, {24, "24"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_bits);
    const fs::path src = make_source("src.wav", c.source_bits);
    const fs::path out = dir / "out.flac";
    std::vector<std::string> args = {"convert", src.string(), out.string()};
    if (c.depth) args.insert(args.end(), {"--bit-depth", c.depth});
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + out.string() + " (2 ch, 48000 Hz, 1.50 s)\n");
    EXPECT_EQ(r.err, "");
    const nlohmann::json got = info_of(out);
    EXPECT_EQ(got.at("format"), "Flac");
    // The default is 24 bits even for a 16-bit source; the depth does not follow the input.
    EXPECT_EQ(got.at("sample_format"), c.depth && std::string(c.depth) == "16" ? "Int16" : "Int24");
    EXPECT_EQ(got.at("frames"), 72000);
    if (have_tool("flac")) {
      // flac's test mode decodes the file and checks it against the checksums stored in it.
      const Outcome t = run_program("flac", {"-t", "-s", out.string()});
      EXPECT_EQ(t.status, 0) << t.err;
    }
    if (have_tool("sox")) {
      // EXPECT_TRUE on the comparison keeps the samples out of a failure message; each side is
      // 72000 x 2 x 4 = 576000 bytes.
      EXPECT_TRUE(sox_samples(src) == sox_samples(out)) << "decoded samples differ";
    }
    expect_only({"src.wav", "out.flac"});
    // Removed so that the next round cannot pass on the file of this one.
    fs::remove(out);
  }
}

TEST_F(Convert, OutputFormatFollowsTheExtension) {
  const fs::path src = make_source("src.wav", 16);
  struct Case {
    const char* out;
    std::vector<std::string> options;
    const char* format;
    const char* sample_format;
  };
  // A name without an extension gives a WAV, and the case of the extension does not matter. `32`
  // and `32f` both mean float, and --rate accepts a leading plus sign.
  const Case cases[] = {
      {"plain", {}, "Wav", "Int24"},
      {"x.AIFF", {"--bit-depth", "16"}, "Aiff", "Int16"},
      {"x.aif", {}, "Aiff", "Int24"},
      {"x.wave", {"--bit-depth", "32"}, "Wav", "Float32"},
      {"x.bwf", {"--bit-depth", "32f"}, "Wav", "Float32"},
      {"x.FLAC", {"--rate", "+48000"}, "Flac", "Int24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"convert", src.string(), (dir / c.out).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json got = info_of(dir / c.out);
    EXPECT_EQ(got.at("format"), c.format);
    EXPECT_EQ(got.at("sample_format"), c.sample_format);
    EXPECT_EQ(got.at("sample_rate"), 48000);
    EXPECT_EQ(got.at("channels"), 2);
    // The last row asks for the rate the source already has, and its length must not change
    // either.
    EXPECT_EQ(got.at("frames"), 72000);
  }
}

std::vector<std::vector<float>> decoded_channels(const fs::path& file) {
  const std::string bytes = read_text(file);
  // The format hint is fixed, so this is for WAV files.
  auto d = audio_io::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "wav");
  EXPECT_TRUE(d.has_value());
  // On a decoding failure the result is empty; callers must check the channel count before
  // indexing.
  return d ? d->buffer.channels : std::vector<std::vector<float>>();
}

TEST_F(Convert, ResamplesAndNormalises) {
  const fs::path src = make_source("src.wav", 24);
  const fs::path out = dir / "out.wav";

  Outcome r = cli({"convert", src.string(), out.string(), "--rate", "44100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + out.string() + " (2 ch, 44100 Hz, 1.50 s)\n");
  nlohmann::json got = info_of(out);
  EXPECT_EQ(got.at("sample_rate"), 44100);
  EXPECT_EQ(got.at("frames"), 66150);  // 72000 x 44100 / 48000

  // The louder channel peaks at 0.5; both are scaled by one gain to -0.1 dB.
  r = cli({"convert", src.string(), out.string(), "--normalize"});
  // This run replaces the 44100 Hz file of the step before, at the same path.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto channels = decoded_channels(out);
  ASSERT_EQ(channels.size(), 2u);
  auto peak = [](const std::vector<float>& c) {
    float p = 0;
    for (float v : c) p = std::max(p, std::fabs(v));
    return p;
  };
  // -0.1 dB is a factor of about 0.98855. The quieter channel, at 0.3 against 0.5, must come out
  // at 0.6 of that, about 0.5931; scaling each channel by its own gain would bring both to the
  // target.
  const double target = std::pow(10.0, -0.1 / 20.0);
  // A 24-bit step is about 1.2e-7, so the tolerance allows roughly two and a half steps.
  EXPECT_NEAR(peak(channels[0]), target, 3e-7);
  EXPECT_NEAR(peak(channels[1]), target * 0.3 / 0.5, 1e-4);
}

// What converting writes, made at once from the whole decoded file: the
// decoded audio converted to the rate, normalised, and encoded with dither
// unless every sample lies on the grid of the bit depth.
std::string whole_file_output(const fs::path& src, const fs::path& out, std::optional<std::uint32_t> rate,
                              audio_io::BitDepth depth, bool normalize) {
  const std::string bytes = read_text(src);
  // substr(1) drops the dot and throws on an empty extension, so both paths given to this function
  // need one.
  auto d = audio_io::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                            src.extension().string().substr(1));
  // Failures come back as a short text in place of the file's bytes; the caller tells them apart
  // by length.
  if (!d) return "decode: " + d.error().to_string();
  audio_io::AudioBuffer& buffer = d->buffer;
  if (rate) {
    // Resampling comes before normalising because it can move the peak; in the other order the
    // result would no longer peak at the requested level.
    auto resampled = dravelin::dsp::offline::resample(buffer.channels, buffer.sample_rate, *rate);
    if (!resampled) return "resample: " + resampled.error();
    buffer.channels = std::move(*resampled);
    buffer.sample_rate = *rate;
  }
  if (normalize) dravelin::dsp::offline::normalize(buffer.channels, -0.1f, false);
  audio_io::EncodeOptions options;
  // The optional is dereferenced at once, so the output must have an extension the encoder knows;
  // the table below uses wav, flac and aif.
  options.format = *audio_io::encode_format_for(out.extension().string().substr(1));
  options.bit_depth = depth;
  if (!audio_io::bit_depth_is_float(depth)) {
    // Scaled by 2^(bits-1), a sample on the grid is a whole number: at 16 bits 0.25 gives 8192 and
    // fits, while 0.1 gives 3276.8 and does not. The range test excludes 1.0, which would be
    // 32768, one above the largest 16-bit value, and as it is negated it also catches NaN. One
    // such sample turns dither on for the whole file.
    const double scale = std::ldexp(1.0, audio_io::bit_depth_bits(depth) - 1);
    for (const auto& ch : buffer.channels)
      for (const float x : ch)
        if (!(x >= -1.0f && x < 1.0f) || double(x) * scale != std::floor(double(x) * scale)) options.dither = true;
  }
  auto encoded = audio_io::encode(buffer, options);
  if (!encoded) return "encode: " + encoded.error().to_string();
  return std::string(encoded->begin(), encoded->end());
}

// Every input converts in blocks, its own PCM read straight from the file
// and the rest through the decoder (and the resampler for a rate): the
// bytes are those of converting the whole file at once.
TEST_F(Convert, StreamedOutputIsByteForByteTheWholeFileOutput) {
  const fs::path wav16 = make_source("src16.wav", 16);
  const fs::path wav24 = make_source("src24.wav", 24);
  const fs::path flac = dir / "src.flac";
  // The FLAC source is made by the program itself, from the 24-bit WAV, to have an input that goes
  // through the decoder.
  ASSERT_EQ(cli({"convert", wav24.string(), flac.string()}).status, 0);
  // Lossy audio off the grid of every depth, when ffmpeg can make it.
  std::optional<fs::path> mp3;
  // If ffmpeg is missing or cannot encode MP3, `mp3` stays empty and its two rows are left out;
  // the test still runs.
  if (have_tool("ffmpeg") && run_program("ffmpeg", {"-v", "error", "-y", "-bitexact", "-i", wav16.string(), "-c:a",
                                                    "libmp3lame", "-b:a", "128k", (dir / "src.mp3").string()})
                                     .status == 0)
    mp3 = dir / "src.mp3";
  using audio_io::BitDepth;
  // An empty `rate` means that --rate is not passed and the source's rate is kept.
  struct Case {
    fs::path src;
    const char* out;
    std::optional<std::uint32_t> rate;
    BitDepth depth;
    bool normalize;
  };
  // The rows mix exact copies, depth reductions that need dither, rate changes and normalising.
  // Equal bytes on a dithered row also require the dither to come out the same however the audio
  // is split into blocks.
  std::vector<Case> cases = {
      {wav16, "a.wav", std::nullopt, BitDepth::Int24, false},  {wav16, "a.flac", std::nullopt, BitDepth::Int16, false},
      {wav24, "a.flac", std::nullopt, BitDepth::Int24, false}, {wav24, "a.flac", std::nullopt, BitDepth::Int16, false},
      {wav24, "a.aif", std::nullopt, BitDepth::Int16, true},   {wav24, "a.wav", std::nullopt, BitDepth::Float32, true},
      {wav16, "a.flac", std::nullopt, BitDepth::Int24, true},  {wav24, "a.wav", 48000, BitDepth::Int24, false},
      {wav24, "a.flac", 44100, BitDepth::Int16, false},        {wav16, "a.wav", 96000, BitDepth::Float32, true},
      {flac, "a.wav", std::nullopt, BitDepth::Int24, false},   {flac, "a.wav", std::nullopt, BitDepth::Int16, false},
      {flac, "a.aif", std::nullopt, BitDepth::Int24, true},    {flac, "a.flac", 22050, BitDepth::Int24, false},
      {flac, "a.wav", 44100, BitDepth::Float32, true},
  };
  if (mp3) {
    cases.push_back({*mp3, "a.wav", std::nullopt, BitDepth::Int16, false});
    cases.push_back({*mp3, "a.flac", 44100, BitDepth::Int24, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src.filename().string() + " to " + c.out + (c.rate ? " at " + std::to_string(*c.rate) : "") +
                 (c.normalize ? " normalised" : ""));
    const fs::path out = dir / c.out;
    std::vector<std::string> args = {"convert", c.src.string(), out.string(), "--bit-depth"};
    args.push_back(c.depth == BitDepth::Int16 ? "16" : c.depth == BitDepth::Int24 ? "24" : "32f");
    if (c.rate) args.insert(args.end(), {"--rate", std::to_string(*c.rate)});
    if (c.normalize) args.push_back("--normalize");
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string streamed = read_text(out);
    // The next row may use the same name. whole_file_output needs just the extension of `out`, so
    // the file can go before that call.
    fs::remove(out);
    const std::string whole = whole_file_output(c.src, out, c.rate, c.depth, c.normalize);
    // The error texts of whole_file_output are shorter than this, so a failed reference is
    // reported as such, with its message, and not as a difference between files.
    ASSERT_GT(whole.size(), 100u) << whole;
    EXPECT_TRUE(streamed == whole) << "the streamed file differs";
    // The figures expected in the printed line are taken from the reference bytes, so they do not
    // depend on the streamed file.
    const auto info = audio_io::probe({reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()},
                                      out.extension().string().substr(1));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(r.out, fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)\n", out.string(), info->channels, info->sample_rate,
                                 info->duration_secs()));
  }
}

TEST_F(Convert, RefusalsLeaveTheTargetAlone) {
  const fs::path src = make_source("src.wav", 24);
  const std::string s = src.string();
  const std::string d = dir.string();
  const std::string old = "an older file that must survive";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // `err` leaves out the program name, which the check adds. The rate 4294967296 is 2^32, one more
  // than 32 bits can hold, and must be refused rather than wrap to 0; `+` is a sign without
  // digits.
  const Case cases[] = {
      {{"convert"}, "convert IN OUT"},
      {{"convert", s}, "convert IN OUT"},
      {{"convert", s, d + "/t.flac", "--rate", "0"}, "--rate: expected a sample rate in Hz, got `0`"},
      {{"convert", s, d + "/t.flac", "--rate", "44.1k"}, "--rate: expected a sample rate in Hz, got `44.1k`"},
      {{"convert", s, d + "/t.flac", "--rate", "-1"}, "--rate: expected a sample rate in Hz, got `-1`"},
      {{"convert", s, d + "/t.flac", "--rate", "4294967296"}, "--rate: expected a sample rate in Hz, got `4294967296`"},
      {{"convert", s, d + "/t.flac", "--rate", "+"}, "--rate: expected a sample rate in Hz, got `+`"},
      {{"convert", s, d + "/t.flac", "--bit-depth", "8"}, "--bit-depth: expected 16, 24 or 32f, got `8`"},
      {{"convert", d + "/none.wav", d + "/t.flac"}, d + "/none.wav: No such file or directory"},
      {{"convert", s, d + "/t.MP3"}, d + "/t.MP3: cannot write `.mp3` files (supported: wav, aif, aiff, flac)"},
      {{"convert", s, d + "/t.flac", "--bit-depth", "32f"},
       "unsupported audio: FLAC cannot store 32-bit float samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args.back() : "short");
    // Both possible targets are written afresh before each row, so a refusal that had already
    // opened or truncated its target would show in the comparison below.
    write_text(dir / "t.flac", old);
    write_text(dir / "t.MP3", old);
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravelin-cli: " + c.err + "\n");
    EXPECT_EQ(read_text(dir / "t.flac"), old);
    EXPECT_EQ(read_text(dir / "t.MP3"), old);
  }
  // Refused runs must leave no temporary file behind either.
  expect_only({"src.wav", "t.flac", "t.MP3"});

  // A write that cannot be made names the file; "-" is no standard output.
  const Outcome r = cli({"convert", s, d + "/no/such/folder/t.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin-cli: audio write failed: " + d + "/no/such/folder/t.wav: No such file or directory\n");
  // The working folder is the test's own, so a file named `-` written by mistake would be caught
  // by the listing below.
  const Outcome dash = cli({"convert", s, "-"}, {.cwd = dir});
  EXPECT_EQ(dash.status, 1);
  EXPECT_EQ(dash.out, "");
  EXPECT_EQ(dash.err,
            "dravelin-cli: convert does not write to standard output: name the output file (./- for a file named -)\n");
  expect_only({"src.wav", "t.flac", "t.MP3"});
}

// A convert onto its own input, however the output names it (another
// spelling, a link, a second name of the same file), is refused with the
// output named and the input left as it was.
TEST_F(Convert, OntoItsOwnInputIsRefused) {
  const fs::path src = make_source("src.wav", 24);
  const std::string before = read_text(src);
  // The link's target is relative and resolves against the folder of the link. The hard link has a
  // path of its own and resolves to no other, so comparing paths cannot detect it; the files
  // themselves have to be compared.
  fs::create_symlink("src.wav", dir / "link.wav");
  fs::create_hard_link(src, dir / "second.wav");
  for (const std::string& out : std::vector<std::string>{"src.wav", "./src.wav", "link.wav", "second.wav",
                                                         "../" + dir.filename().string() + "/src.wav"}) {
    SCOPED_TRACE(out);
    // The source has 24 bits and 16 are asked for, so a conversion that did run would change the
    // bytes and fail the comparison below.
    const Outcome r = cli({"convert", "src.wav", out, "--bit-depth", "16"}, {.cwd = dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravelin-cli: " + out + ": this is the input file; write the output to another file\n");
    EXPECT_EQ(read_text(src), before);
  }
  // Both links are still there and nothing was added, so the refusal came without a replaced name
  // or a temporary file left over.
  expect_only({"link.wav", "second.wav", "src.wav"});
}

}  // namespace
}  // namespace e2e
