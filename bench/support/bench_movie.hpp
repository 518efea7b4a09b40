#pragma once
// Opens a movie made for a benchmark, or skips the benchmark with the reason.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "video/movie.hpp"

namespace bench_support {

// The movie at `path` with `frames` frames (and, when given, of that codec);
// empty `path` means ffmpeg could not make it.
inline std::optional<dravelin::video::Movie> open_bench_movie(
    benchmark::State& state, const std::filesystem::path& path, std::uint64_t frames,
    std::optional<dravelin::video::CodecState::Kind> kind = std::nullopt, const std::string& kind_name = {}) {
  if (path.empty()) {
    state.SkipWithError("ffmpeg is not installed or could not make the movie");
    return std::nullopt;
  }
  auto source = dravelin::video::FileSource::open(path);
  if (!source) {
    state.SkipWithError("the movie does not open");
    return std::nullopt;
  }
  auto movie = dravelin::video::Movie::open(*source);
  if (!movie || movie->frame_count != frames || (kind && movie->codec_state().kind != *kind)) {
    state.SkipWithError(kind ? ("the movie does not open as " + kind_name).c_str() : "the movie does not open");
    return std::nullopt;
  }
  return std::move(*movie);
}

}  // namespace bench_support
