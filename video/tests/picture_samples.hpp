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

// A movie to make: its file name, which of the inputs it encodes and the
// encoding arguments.
struct Recipe {
  std::string name;
  std::size_t input = 0;
  std::vector<std::string> encode;
};

// Makes every movie of the recipes from the lavfi graphs in one ffmpeg run
// (ffmpeg's start-up dominates the time of small samples), and then writes
// beside each movie its video packets back to back (`<name>.packets`) and,
// when a pixel format is given, ffmpeg's raw decode (`<name>.raw`). True
// when everything was made.
inline bool make_movies(const std::vector<std::string>& graphs, const std::vector<Recipe>& recipes,
                        const std::vector<std::string>& raw_formats = {}) {
  std::vector<std::string> encode;
  for (const auto& g : graphs) encode.insert(encode.end(), {"-f", "lavfi", "-i", g});
  std::vector<std::string> extract;
  bool missing = false;
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const auto& r = recipes[i];
    const auto path = (folder() / r.name).string();
    missing |= !std::filesystem::exists(path + ".packets");
    encode.insert(encode.end(), {"-map", std::to_string(r.input) + ":v"});
    encode.insert(encode.end(), r.encode.begin(), r.encode.end());
    encode.push_back(path);
    extract.insert(extract.end(), {"-i", path});
  }
  if (!missing) return true;
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const auto path = (folder() / recipes[i].name).string();
    const auto stream = std::to_string(i) + ":v";
    extract.insert(extract.end(), {"-map", stream, "-c:v", "copy", "-f", "data", path + ".packets"});
    if (i < raw_formats.size() && !raw_formats[i].empty())
      extract.insert(extract.end(), {"-map", stream, "-f", "rawvideo", "-pix_fmt", raw_formats[i], path + ".raw"});
  }
  return run_ffmpeg(encode) && run_ffmpeg(extract);
}

inline Bytes packets_of(const std::string& name) { return read_file(folder() / (name + ".packets")); }
inline Bytes raw_of(const std::string& name) { return read_file(folder() / (name + ".raw")); }

}  // namespace dravelin::video::picture_samples
