// An imported file whose channel count changes mid-stream still gives a
// session that saves: every channel of the source has the same length.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// A stereo MP3 made by ffmpeg with a mono stretch in the middle: stereo,
// mono and stereo encodings of 0.3 s each, joined (MP3 frames stand on their
// own). Nothing when ffmpeg is not installed.
std::optional<fs::path> stereo_mono_stereo_mp3(const fs::path& dir) {
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) return std::nullopt;
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3";
  const std::string second =
      "-f lavfi -i sine=frequency=660:sample_rate=22050:duration=0.3 "
      "-filter_complex amerge=inputs=2";
  const auto encode = [&](const std::string& inputs, const fs::path& out) {
    const std::string cmd = fmt::format(
        "ffmpeg -hide_banner -loglevel error -y -bitexact {} -c:a libmp3lame -b:a 32k -write_xing 0 "
        "-id3v2_version 0 -map_metadata -1 -f mp3 '{}'",
        inputs, out.string());
    return std::system(cmd.c_str()) == 0;
  };
  if (!encode(tone + " " + second, dir / "stereo.mp3") || !encode(tone, dir / "mono.mp3")) return std::nullopt;
  const std::string stereo = testing::slurp(dir / "stereo.mp3");
  const fs::path joined = dir / "narrowing.mp3";
  testing::spit(joined, stereo + testing::slurp(dir / "mono.mp3") + stereo);
  return joined;
}

TEST(ImportChannels, AStreamThatNarrowsMidFileImportsAlignedAndSaves) {
  TempDir dir;
  const auto mp3 = stereo_mono_stereo_mp3(dir.path());
  if (!mp3) GTEST_SKIP() << "ffmpeg is not installed";
  // At the file's own rate and resampled on the way in.
  for (const std::uint32_t rate : {22050u, 48000u}) {
    SCOPED_TRACE(rate);
    model::Session start;
    start.sample_rate = rate;
    engine::Engine e(start);
    auto r = e.execute("file.import_audio", json{{"path", mp3->string()}});
    ASSERT_TRUE(r) << r.error().display();
    const auto& imported = (*r)["imported"].at(0);
    EXPECT_EQ(imported["channels"], 2);
    const std::uint64_t frames = imported["frames"];
    EXPECT_GT(frames, 3u * rate * 3 / 10);

    const model::Source& source = e.session().sources.at(0);
    const auto& audio = *e.session().source_audio.at(source.id);
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.channels[0].size(), frames);
    EXPECT_EQ(audio.channels[1].size(), frames);

    const fs::path target = dir / fmt::format("song-{}", rate);
    const auto saved = save_session(e, target.string());
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, 1u);
    const model::Source& written = e.session().sources.at(0);
    EXPECT_FALSE(written.unsaved);
    const std::string bytes = testing::slurp(target.parent_path() / written.path);
    const auto reread =
        audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
    ASSERT_TRUE(reread) << reread.error().to_string();
    ASSERT_EQ(reread->buffer.channels.size(), 2u);
    EXPECT_EQ(reread->buffer.channels[0].size(), frames);
    EXPECT_EQ(reread->buffer.channels[1].size(), frames);
  }
}

}  // namespace
}  // namespace dravelin::io
