// Renders into new sources by script: a sox-made stereo file imported, its
// clip gain rendered, part of the track consolidated and the track
// committed, then saved. The new WAVs in "Audio Files" null against sox's
// own gain, trim and padding of the file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "cli_harness.hpp"

namespace e2e {
namespace render_script_test {

using nlohmann::json;
namespace fs = std::filesystem;

class RenderScript : public TempDirTest {};

dravelin::model::AudioBuffer read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_text(path);
  auto decoded =
      dravelin::audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? decoded->buffer : dravelin::model::AudioBuffer{};
}

// The path of the source that the first clip of the named track plays.
std::string clip_source_path(const json& session, const std::string& track) {
  for (const json& t : session.at("tracks")) {
    if (t.at("name") != track) continue;
    const json& clip = t.at("playlists").at(t.at("active_playlist").get<std::size_t>()).at("clips").at(0);
    const std::uint64_t source = clip.at("content").at("Audio").at("source");
    for (const json& s : session.at("sources"))
      if (s.at("id") == source) return s.at("path");
  }
  ADD_FAILURE() << "no clip on " << track;
  return {};
}

void expect_null(const dravelin::model::AudioBuffer& got, const dravelin::model::AudioBuffer& want) {
  ASSERT_EQ(got.num_channels(), want.num_channels());
  ASSERT_EQ(got.frames(), want.frames());
  double worst = 0.0;
  for (std::size_t c = 0; c < got.num_channels(); ++c)
    for (std::size_t i = 0; i < got.frames(); ++i)
      worst = std::max(worst, std::abs(double(got.channels[c][i]) - double(want.channels[c][i])));
  EXPECT_LT(worst, 1e-6);
}

TEST_F(RenderScript, NewAudioFilesNullAgainstSox) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string source = (dir / "a.wav").string();
  ASSERT_EQ(run_program("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "1", "sine", "440", "sine",
                                "660", "gain", "-3"})
                .status,
            0);
  write_text(dir / "job.txt", "file.import_audio {\"path\":" + json(source).dump() +
                                  "}\n"
                                  "edit.select {\"tracks\":[\"a\"],\"start\":0,\"end\":48000}\n"
                                  "clip.gain {\"db\":-6}\n"
                                  "clip.gain_render {}\n"
                                  "edit.consolidate {\"start\":0,\"end\":24000}\n"
                                  "track.commit {}\n");
  const Outcome r = cli({"script", (dir / "job.txt").string(), "--save", (dir / "S.dravel").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[3], R"(clip.gain_render: {"rendered":1})");
  EXPECT_EQ(lines[4], R"(edit.consolidate: {"consolidated":1})");

  const json s = json::parse(read_text(dir / "S.dravel"));
  // sox's references: -6 dB, then the first half, then two seconds of tail.
  const auto reference = [&](const std::string& name, std::vector<std::string> effects) {
    const std::string out = (dir / name).string();
    std::vector<std::string> args = {source, "-e", "floating-point", "-b", "32", out, "vol", "0.5011872336272722"};
    args.insert(args.end(), effects.begin(), effects.end());
    EXPECT_EQ(run_program("sox", args).status, 0) << name;
    return read_wav(out);
  };
  // The consolidated part of the track, and what was left of the clip whose
  // gain was rendered.
  expect_null(read_wav(dir / clip_source_path(s, "a")), reference("half.wav", {"trim", "0", "24000s"}));
  expect_null(read_wav(dir / "Audio Files" / "a_gain.wav"), reference("gain.wav", {}));
  expect_null(read_wav(dir / clip_source_path(s, "a.cm")), reference("commit.wav", {"pad", "0", "96000s"}));
}

// The whole render path by one script: two sox-made stereo files imported
// and set to their levels, one consolidated, the silence in the other
// stripped and its remaining clips' gain rendered, the first committed; then
// a 24-bit bounce of the first ten seconds and a save. Every new file in
// "Audio Files" nulls against sox's trim of its file, and the bounce still
// equals `sox -m` of the two files at those levels, within dither.
TEST_F(RenderScript, ConsolidateStripCommitRenderAndBounce) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string a = (dir / "a.wav").string();
  const std::string b = (dir / "b.wav").string();
  const std::string tone = (dir / "tone.wav").string();
  const std::string tail = (dir / "tail.wav").string();
  const std::vector<std::string> format = {"-r", "48000", "-c", "2", "-b", "16"};
  const auto sox = [&](std::vector<std::string> args) {
    const Outcome o = run_program("sox", args);
    EXPECT_EQ(o.status, 0) << o.err;
  };
  auto with_format = [&](std::vector<std::string> head, const std::string& out, std::vector<std::string> rest) {
    head.insert(head.end(), format.begin(), format.end());
    head.push_back(out);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  sox(with_format({"-D", "-n"}, a, {"synth", "10", "sine", "440", "sine", "660", "gain", "-4"}));
  // Three seconds of sound, three of digital silence, four of sound (sox
  // leaves out its dither, which would make the silence noise).
  sox(with_format({"-D", "-n"}, tone, {"synth", "3", "sine", "220", "sine", "330", "gain", "-6", "pad", "0", "3"}));
  sox(with_format({"-D", "-n"}, tail, {"synth", "4", "sine", "250", "sine", "375", "gain", "-6"}));
  sox({"-D", tone, tail, b});

  write_text(dir / "job.txt", "file.import_audio {\"paths\":[" + json(a).dump() + "," + json(b).dump() +
                                  "]}\n"
                                  "mix.volume {\"tracks\":[\"a\"],\"db\":-6}\n"
                                  "mix.volume {\"tracks\":[\"b\"],\"db\":-3}\n"
                                  "edit.consolidate {\"tracks\":[\"a\"],\"start\":0,\"end\":480000}\n"
                                  "edit.strip_silence {\"tracks\":[\"b\"],\"start\":0,\"end\":480000}\n"
                                  "track.commit {\"tracks\":[\"a\"]}\n"
                                  "edit.select {\"tracks\":[\"b\"],\"start\":0,\"end\":480000}\n"
                                  "clip.gain_render {}\n");
  const fs::path mix = dir / "mix.wav";
  const Outcome r = cli({"script", (dir / "job.txt").string(), "--bounce", mix.string(), "--start", "0", "--end", "10",
                         "--save", (dir / "S.dravel").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_GE(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[3], R"(edit.consolidate: {"consolidated":1})");
  EXPECT_EQ(lines[4], R"(edit.strip_silence: {"clips":2})");
  EXPECT_EQ(lines[7], R"(clip.gain_render: {"rendered":2})");

  const json s = json::parse(read_text(dir / "S.dravel"));
  const auto trim = [&](const std::string& from, const std::string& name, std::int64_t start, std::int64_t length) {
    const std::string out = (dir / name).string();
    sox({from, "-e", "floating-point", "-b", "32", out, "trim", std::to_string(start) + "s",
         std::to_string(length) + "s"});
    return read_wav(out);
  };
  // The consolidated track went into the commit: the committed track plays
  // a's ten seconds and the tail the commit adds, silent.
  const std::string committed = clip_source_path(s, "a.cm");
  ASSERT_FALSE(committed.empty());
  dravelin::model::AudioBuffer whole = read_wav(dir / committed);
  ASSERT_GE(whole.frames(), 480000u);
  for (auto& ch : whole.channels) ch.resize(480000);
  expect_null(whole, trim(a, "a_ref.wav", 0, 480000));
  EXPECT_TRUE(fs::exists(dir / "Audio Files" / "a_consolidated.wav"));
  expect_null(read_wav(dir / "Audio Files" / "a_consolidated.wav"), trim(a, "a_cons_ref.wav", 0, 480000));

  // b's two sounding regions, each rendered into a file of its own.
  std::size_t regions = 0;
  for (const json& t : s.at("tracks")) {
    if (t.at("name") != "b") continue;
    const json& clips = t.at("playlists").at(t.at("active_playlist").get<std::size_t>()).at("clips");
    ASSERT_EQ(clips.size(), 2u);
    for (const json& clip : clips) {
      const std::uint64_t id = clip.at("content").at("Audio").at("source");
      for (const json& src : s.at("sources")) {
        if (src.at("id") != id) continue;
        SCOPED_TRACE(src.at("path").get<std::string>());
        const std::int64_t start = clip.at("start");
        const std::int64_t length = clip.at("length");
        EXPECT_EQ(clip.at("content").at("Audio").at("offset"), 0);
        expect_null(read_wav(dir / src.at("path").get<std::string>()),
                    trim(b, "b_ref_" + std::to_string(regions) + ".wav", start, length));
        ++regions;
      }
    }
  }
  EXPECT_EQ(regions, 2u);

  // The bounce: 24 bits, ten seconds, the two files at -6 and -3 dB.
  const std::string reference = (dir / "mix_ref.wav").string();
  sox({"-m", "-v", "0.5011872336272722", a, "-v", "0.7079457843841379", b, "-e", "floating-point", "-b", "32",
       reference});
  const Outcome probe = run_program("sox", {"--i", "-b", mix.string()});
  EXPECT_EQ(probe.out, "24\n");
  const dravelin::model::AudioBuffer bounced = read_wav(mix);
  const dravelin::model::AudioBuffer want = read_wav(reference);
  ASSERT_EQ(bounced.frames(), 480000u);
  ASSERT_EQ(bounced.num_channels(), 2u);
  ASSERT_EQ(want.frames(), 480000u);
  double worst = 0.0;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < 480000; ++i) {
      const double d = std::abs(double(bounced.channels[c][i]) - double(want.channels[c][i]));
      worst = std::max(worst, d);
    }
  EXPECT_LT(worst, 4.0 / 8388608.0);
}

}  // namespace render_script_test
}  // namespace e2e
