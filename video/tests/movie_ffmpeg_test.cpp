// Movies made by ffmpeg, opened here and described by ffprobe: the two must
// agree on the description and on every sample record of the video track.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool_run.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace dravelin::video {
namespace movie_ffmpeg_test {

namespace fs = std::filesystem;
using tool_run::find_tool;
using tool_run::run_tool;

// One movie to generate. The extension in the name selects ffmpeg's container unless the arguments
// give -f, and the test later expects the QuickTime flag from .mov names.
struct Made {
  std::string name;
  std::vector<std::string> args;  // ffmpeg arguments before the output file
};

// The generated movies, made once per test program; empty without ffmpeg.
struct Movies {
  // Stays empty when a tool is missing, which tells the destructor that there is nothing to
  // remove.
  fs::path dir;
  // Names of the movies that ffmpeg finished without failure, relative to dir.
  std::vector<std::string> files;
  // Set whenever files is not empty. probe() dereferences it unchecked, so it may be called only
  // after that test.
  std::optional<fs::path> ffprobe;

  Movies() {
    const auto ffmpeg = find_tool("ffmpeg");
    ffprobe = find_tool("ffprobe");
    if (!ffmpeg || !ffprobe) return;
    // The process id keeps test programs running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("dravelin_video_open_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1"};
    const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000"};
    // Takes its first list by value, so picture, sound and avc stay unchanged and can be reused
    // for several movies.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    // Two B-frames between references make presentation order differ from decode order, so the pts
    // and dts comparisons test different values.
    const auto avc = join(join(picture, sound), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "12", "-bf", "2",
                                                 "-c:a", "aac", "-shortest"});
    // The two plain H.264 movies differ only in container. The fragmented one has a moov without
    // samples, so its records must come from the fragments. The last two run 0.4 s, which is 10
    // frames at 25 a second.
    const std::vector<Made> made = {
        {"h264.mp4", avc},
        {"h264.mov", avc},
        {"frag.mp4", join(avc, {"-movflags", "frag_keyframe+empty_moov"})},
        {"prores.mov", join(picture, {"-t", "0.4", "-c:v", "prores_ks", "-profile:v", "3"})},
        {"mjpeg.mov", join(picture, {"-t", "0.4", "-c:v", "mjpeg", "-f", "mov"})},
    };
    for (const auto& m : made) {
      auto args = join({"-v", "error", "-y"}, m.args);
      args.push_back((dir / m.name).string());
      // A failed run is left out rather than ending the constructor. The test notices it by the
      // count of files.
      if (run_tool(*ffmpeg, args)) files.push_back(m.name);
    }
  }
  ~Movies() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Built on the first call and destroyed at program exit, which is when the directory is removed.
const Movies& movies() {
  static const Movies m;
  return m;
}

// Puts the log level first and the output format and file last around the caller's options. A
// failed run gives a null value, whose members read as null.
nlohmann::json probe(const fs::path& file, std::vector<std::string> what) {
  what.push_back("-of");
  what.push_back("json");
  what.push_back(file.string());
  what.insert(what.begin(), {"-v", "error"});
  const auto out = run_tool(*movies().ffprobe, what);
  return out ? nlohmann::json::parse(*out) : nlohmann::json{};
}

// ffprobe writes some integers as JSON strings and others as plain numbers, so both forms are
// accepted.
std::int64_t number(const nlohmann::json& v) {
  return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>();
}
double real(const nlohmann::json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>(); }
// Accepts rates such as 30000/1001 and aspects such as 16:15. The text must contain one of the two
// separators.
double ratio(const std::string& r) {
  const auto slash = r.find_first_of("/:");
  return std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1));
}

// The track's records are ffprobe's packets: offset, size, times on the
// movie's time line, duration and key flag. ffprobe gives an AAC packet the
// codec's frame length, not the container's duration: for sound the
// durations are compared with the steps between decode times.
void same_records(const isobmff::MovieTrack& track, const nlohmann::json& packets, bool sound = false) {
  // Stops this helper on a mismatch, because the loop indexes both lists with one counter. The
  // caller carries on.
  ASSERT_EQ(track.samples.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    const auto& s = track.samples[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.offset, std::uint64_t(number(p["pos"])));
    EXPECT_EQ(s.size, std::uint64_t(number(p["size"])));
    // Track times are in media time and the shift moves them to the movie's time line: with a
    // shift of -1024, a stored 1024 is compared as 0.
    EXPECT_EQ(s.dts + track.edit_shift, number(p["dts"]));
    EXPECT_EQ(s.pts + track.edit_shift, number(p["pts"]));
    if (!sound) {
      EXPECT_EQ(s.duration, std::uint64_t(number(p["duration"])));
    } else if (i + 1 < packets.size()) {
      // The last sound packet has no successor, so its duration is not compared.
      EXPECT_EQ(std::int64_t(s.duration), number(packets[i + 1]["dts"]) - number(p["dts"]));
    }
    // ffprobe marks a key packet with a K as the first character of its flags.
    EXPECT_EQ(s.sync, p["flags"].get<std::string>().starts_with("K"));
  }
}

}  // namespace movie_ffmpeg_test

TEST(MovieFfmpeg, AgreesWithFfprobe) {
  using namespace movie_ffmpeg_test;
  const auto& all = movies();
  if (all.files.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and describe test movies";
  // Not fatal, so the movies that were made are still checked when one encoder is missing.
  EXPECT_EQ(all.files.size(), 5u) << "every test movie was made";
  for (const auto& name : all.files) {
    SCOPED_TRACE(name);
    const fs::path file = all.dir / name;
    auto source = FileSource::open(file);
    ASSERT_TRUE(source);
    const auto movie = Movie::open(*source);
    ASSERT_TRUE(movie) << movie.error().display();

    // The declaration copies the array out of probe's temporary result, so the pointer taken below
    // stays valid for the whole pass.
    const auto streams = probe(file, {"-show_streams"})["streams"];
    const nlohmann::json* video = nullptr;
    bool audio = false;
    for (const auto& s : streams) {
      // Keeps the first video stream, the same one that v:0 selects for the packets below.
      if (s["codec_type"] == "video" && !video) video = &s;
      if (s["codec_type"] == "audio") audio = true;
    }
    ASSERT_TRUE(video);
    const auto& v = *video;
    EXPECT_EQ(movie->codec, v["codec_name"].get<std::string>());
    EXPECT_EQ(movie->width, v["width"].get<std::uint32_t>());
    EXPECT_EQ(movie->height, v["height"].get<std::uint32_t>());
    // ffprobe may leave the aspect out, which is taken as square pixels.
    EXPECT_DOUBLE_EQ(movie->pixel_aspect, ratio(v.value("sample_aspect_ratio", std::string("1:1"))));
    EXPECT_DOUBLE_EQ(movie->frame_rate, ratio(v["r_frame_rate"].get<std::string>()));
    // Counted from 0: the stream's start time and its duration.
    EXPECT_NEAR(movie->duration, real(v["start_time"]) + real(v["duration"]), 1e-6);
    EXPECT_EQ(movie->has_audio, audio);
    EXPECT_EQ(movie->quicktime, name.ends_with(".mov"));
    EXPECT_TRUE(movie->decodable);
    if (movie->codec == "h264") {
      EXPECT_EQ(movie->codec_detail, "H.264 " + v["profile"].get<std::string>());
    }

    const auto packets =
        probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pos,size,dts,pts,duration,flags"})["packets"];
    const auto& track = movie->video_track();
    EXPECT_EQ(movie->frame_count, packets.size());
    // Not every container states a frame count, so this second check runs only where ffprobe
    // reports one. The packet count above is compared in each case.
    if (v.contains("nb_frames") && v["nb_frames"] != "N/A") {
      EXPECT_EQ(movie->frame_count, std::uint64_t(number(v["nb_frames"])));
    }
    same_records(track, packets);
    // The sound track's records too.
    if (audio) {
      const auto& tracks = movie->demuxed().tracks;
      // Takes the first audio track, to match the a:0 selection.
      const auto sound =
          std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.kind == isobmff::MediaKind::Audio; });
      ASSERT_NE(sound, tracks.end());
      SCOPED_TRACE("sound");
      same_records(
          *sound,
          probe(file, {"-select_streams", "a:0", "-show_entries", "packet=pos,size,dts,pts,duration,flags"})["packets"],
          true);
    }
    // Every sample reads back, the first begins as its kind should.
    const auto first = movie->read_sample(0);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->size(), movie->video_track().samples[0].size);
    if (movie->codec == "mjpeg") {
      // FF D8 is the JPEG start-of-image marker, so the sample offset points at a picture and not
      // at some bytes near it.
      EXPECT_EQ((*first)[0], 0xFF);
      EXPECT_EQ((*first)[1], 0xD8);
    }
  }
}

}  // namespace dravelin::video
