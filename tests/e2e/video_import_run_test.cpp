// Movie import by `run`: an H.264 movie with AAC sound, a ProRes movie
// without sound, a WAV file and a text file, each imported through
// `file.import_video`; the saved sessions read back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace video_import_run_test {

using nlohmann::json;

// Generates small movies with ffmpeg, imports them with the command-line program and checks both
// what it prints and the session it saves. A test first calls make or write_text to put a media
// file into the temporary folder, then import to run the program there; result_of and info_keys
// pick the printed JSON apart. The large-file test builds its own command line instead, because it
// needs a memory limit around the program. Tests that need ffmpeg skip themselves when it is not
// installed.
class VideoImportRun : public TempDirTest {
 protected:
  // Makes a movie in the test folder with ffmpeg; false when it could not.
  bool make(const std::vector<std::string>& args) {
    // The picture input comes first: 64x48 at 25 frames per second for 0.4 seconds, which is 10
    // frames. The caller's arguments follow and may add a second input before the codec options.
    std::vector<std::string> all = {
        "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4"};
    all.insert(all.end(), args.begin(), args.end());
    // The last argument has to be the output file name, so `args` must not be empty. Only this one
    // is turned into a path in the test folder.
    all.back() = (dir / all.back()).string();
    return run_program("ffmpeg", all).status == 0;
  }
  Outcome import(const std::string& file, const std::string& save) {
    // The file name is pasted into the JSON without escaping, so it must not hold quotes or
    // backslashes. Both names are relative to the test folder.
    RunOptions o;
    o.cwd = dir;
    return cli({"run", "--cmd", "file.import_video={\"path\":\"" + file + "\"}", "--save", save}, o);
  }
};

// The keys of the first object printed after `"info":`.
std::vector<std::string> info_keys(const std::string& out) {
  // The searched text is 8 characters long, so at + 8 is just past the opening brace. The body
  // ends at the first closing brace, which requires an info object without nested objects.
  const auto at = out.find("\"info\":{");
  if (at == std::string::npos) return {};
  const std::string body = out.substr(at + 8, out.find('}', at) - at - 8);
  std::vector<std::string> keys;
  // The colon after the closing quote tells a key from a string value: {"codec":"h264","width":64}
  // gives codec and width, but not h264.
  const std::regex key("\"([a-z_]+)\":");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  return keys;
}

// Parses the rest of the line after the command's name as JSON. When the command printed no result
// this returns a null value, which the callers' is_object checks catch. If no newline follows, the
// computed count stays huge and substr takes everything to the end.
json result_of(const std::string& out) {
  const std::string head = "file.import_video: ";
  const auto at = out.find(head);
  if (at == std::string::npos) return json();
  return json::parse(out.substr(at + head.size(), out.find('\n', at) - at - head.size()));
}

}  // namespace video_import_run_test

using video_import_run_test::VideoImportRun;

TEST_F(VideoImportRun, MovieWithSound) {
  using namespace video_import_run_test;
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.4:sample_rate=48000", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", "-c:a", "aac", "-shortest", "clip.mov"}));
  const Outcome r = import("clip.mov", "S.dravel");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The list is compared whole and in printed order, so an added, removed or renamed key fails
  // here.
  EXPECT_EQ(info_keys(r.out),
            (std::vector<std::string>{"codec", "codec_detail", "decodable", "duration", "frame_count", "frame_rate",
                                      "has_audio", "height", "pixel_aspect", "quicktime", "width"}))
      << r.out;
  const json result = result_of(r.out);
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_TRUE(result["audio_error"].is_null());
  const json& info = result["video"]["info"];
  EXPECT_EQ(info["codec"], "h264");
  EXPECT_EQ(info["decodable"], true);

  const json s = json::parse(read_text(dir / "S.dravel"));
  ASSERT_EQ(s.at("videos").size(), 1u);
  EXPECT_EQ(s["videos"][0]["codec"], "h264");
  EXPECT_EQ(s["videos"][0]["name"], "clip");
  EXPECT_EQ(s["videos"][0]["width"], 64);
  const json& top = s.at("tracks")[0];
  EXPECT_EQ(top.at("kind"), "Video");
  const json& clip = top.at("playlists")[0].at("clips")[0];
  const std::int64_t rate = s.at("sample_rate").get<std::int64_t>();
  // The clip's length is the movie's duration rounded to whole samples at the session's rate: 0.4
  // seconds at 48000 would be 19200.
  EXPECT_EQ(clip.at("length").get<std::int64_t>(), std::llround(info["duration"].get<double>() * double(rate)));
  bool sound = false;
  // The sound goes to a track of its own, named after the movie with " audio" added.
  for (const json& t : s.at("tracks")) sound = sound || t.at("name") == "clip audio";
  EXPECT_TRUE(sound);
}

TEST_F(VideoImportRun, PictureOnlySoundOnlyAndNeither) {
  using namespace video_import_run_test;
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  // Profile 2 of prores_ks is the standard 422 one, which the codec_detail check below relies on.
  // No sound input is given, so the movie holds a picture only.
  ASSERT_TRUE(make({"-c:v", "prores_ks", "-profile:v", "2", "pic.mov"}));
  const Outcome pic = import("pic.mov", "P.dravel");
  ASSERT_EQ(pic.status, 0) << pic.err << pic.out;
  const json p = result_of(pic.out);
  EXPECT_TRUE(p["audio"].is_null());
  // Missing sound is reported in the result while the exit status stays 0: one usable part is
  // enough for an import.
  EXPECT_TRUE(p["audio_error"].is_string());
  EXPECT_EQ(p["video"]["info"]["codec_detail"], "Apple ProRes 422");
  const json ps = json::parse(read_text(dir / "P.dravel"));
  EXPECT_EQ(ps.at("videos").size(), 1u);
  EXPECT_EQ(ps.at("tracks").size(), 1u);

  // A plain sound file takes the opposite path: the picture part fails with a message, and the
  // 4800 frames of sound still become the only track.
  write_text(dir / "tone.wav", constant_wav(48000, 1, 4800, 0.25f));
  const Outcome wav = import("tone.wav", "W.dravel");
  ASSERT_EQ(wav.status, 0) << wav.err << wav.out;
  const json w = result_of(wav.out);
  EXPECT_TRUE(w["video"].is_null());
  EXPECT_EQ(w["video_error"], "not a readable movie: no moov box found");
  EXPECT_EQ(w["audio"]["frames"], 4800);
  const json ws = json::parse(read_text(dir / "W.dravel"));
  EXPECT_TRUE(ws.at("videos").empty());
  EXPECT_EQ(ws.at("tracks").size(), 1u);

  write_text(dir / "notes.txt", "not a movie\n");
  const Outcome text = import("notes.txt", "T.dravel");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(
      text.err.find("notes.txt: not a readable movie: no moov box found; no usable audio stream (notes audio.txt"),
      std::string::npos)
      << text.err;
  // With neither picture nor sound the command fails, and `--save` must not leave a session
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "T.dravel"));
}

// A movie file far larger than the memory the process may allocate (a
// sparse `free` box of 768 MiB after the movie) imports all the same: the
// file is read a block at a time, never whole into memory.
TEST_F(VideoImportRun, LargeMovieFileIsNotReadIntoMemory) {
  using namespace video_import_run_test;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit the data limit";
#endif
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.4:sample_rate=48000", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", "-c:a", "aac", "-shortest", "big.mp4"}));
  const auto path = dir / "big.mp4";
  const std::uint64_t padding = std::uint64_t(768) << 20;
  {
    // A box's size counts its own 8-byte header, so this is 805306376, or 0x30000008, and still
    // fits the 32-bit size field. It is written high byte first.
    const std::uint64_t box = padding + 8;
    const char header[8] = {char(box >> 24), char(box >> 16), char(box >> 8), char(box), 'f', 'r', 'e', 'e'};
    // The stream is a temporary and closes at the end of this statement, so the header is in the
    // file before its size is read below.
    std::ofstream(path, std::ios::binary | std::ios::app).write(header, sizeof header);
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + padding);
  // The limit has to be set in the child before the program starts, hence sh: `ulimit -d` counts
  // in KiB, and exec replaces the shell with the program, whose path arrives as $0 and its
  // arguments as $@.
  RunOptions o;
  o.cwd = dir;
  // 512 MiB of data and heap for the whole process.
  const Outcome r = run_program("sh",
                                {"-c", "ulimit -d 524288 && exec \"$0\" \"$@\"", DRAVELIN_CLI, "run", "--cmd",
                                 "file.import_video={\"path\":\"big.mp4\"}", "--save", "B.dravel"},
                                o);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const json result = result_of(r.out);
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_EQ(result["video"]["info"]["codec"], "h264");
  EXPECT_TRUE(result["audio_error"].is_null()) << result.dump();
}

}  // namespace e2e
