#pragma once
// Test pictures made by ffmpeg: movies in a temporary folder made once per
// test program, their video packets, and ffmpeg's own raw decode of them as
// the oracle. Without ffmpeg the tests that need it skip.

#include "tool_run.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace dravelin::video::picture_samples {

using Bytes = std::vector<std::uint8_t>;

inline const std::optional<std::filesystem::path>& ffmpeg() {
  static const auto path = tool_run::find_tool("ffmpeg");
  return path;
}

// The folder the samples of this test run go to (removed at exit).
inline const std::filesystem::path& folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path = std::filesystem::temp_directory_path() / ("dravelin-video-samples-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder f;
  return f.path;
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs ffmpeg quietly with the arguments; true on success.
inline bool run_ffmpeg(std::vector<std::string> args) {
  if (!ffmpeg()) return false;
  args.insert(args.begin(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  return tool_run::run_quiet(*ffmpeg(), std::move(args));
}

// Makes `name` in the folder once with the encoding arguments placed between
// the input and the output; its path, or nothing when ffmpeg failed.
inline std::optional<std::filesystem::path> make_movie(const std::string& name, const std::vector<std::string>& input,
                                                       const std::vector<std::string>& encode) {
  const auto path = folder() / name;
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> args = input;
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(path.string());
  if (!run_ffmpeg(args)) return std::nullopt;
  return path;
}

// The video packets of a movie written back to back.
inline Bytes video_packets(const std::filesystem::path& movie) {
  const auto out = movie.string() + ".packets";
  if (!std::filesystem::exists(out) && !run_ffmpeg({"-i", movie.string(), "-map", "0:v", "-c:v", "copy", "-f", "data", out}))
    return {};
  return read_file(out);
}

// ffmpeg's decode of every frame in the pixel format given.
inline Bytes raw_decode(const std::filesystem::path& movie, const std::string& pix_fmt) {
  const auto out = movie.string() + "." + pix_fmt + ".raw";
  if (!std::filesystem::exists(out) &&
      !run_ffmpeg({"-i", movie.string(), "-map", "0:v", "-f", "rawvideo", "-pix_fmt", pix_fmt, out}))
    return {};
  return read_file(out);
}

}  // namespace dravelin::video::picture_samples
