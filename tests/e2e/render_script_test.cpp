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

class RenderScript : public TempDirTest {};

dravelin::model::AudioBuffer read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_text(path);
  auto decoded = dravelin::audio_io::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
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
  ASSERT_EQ(run_program("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "1", "sine", "440",
                                "sine", "660", "gain", "-3"})
                .status,
            0);
  write_text(dir / "job.txt",
             "file.import_audio {\"path\":" + json(source).dump() + "}\n"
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

}  // namespace render_script_test
}  // namespace e2e
