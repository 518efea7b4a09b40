// Reading and writing a large session-shaped JSON document (about 50 MB:
// many tracks, each with a playlist of many clip objects), the system's own
// reader and writer against nlohmann::json on the same text in the same run.

#include "model/json.hpp"
#include "model/json_record.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>

namespace json = dravelin::model::json;

namespace {

// Builds one synthetic session document and times two JSON libraries parsing and writing it,
// reporting throughput in bytes per second. Clips are generated from a seeded random generator,
// gathered into tracks and serialised to a text held in a function-local static. The read
// benchmarks take that text, while the write benchmarks take a tree parsed from it. Both are
// fetched before the timing loop, so building them is not measured, and any benchmark can run
// alone under a filter.
nlohmann::json make_clip(std::mt19937_64& rng, std::uint64_t id) {
  std::uniform_real_distribution<double> gain(-24.0, 6.0);
  std::uniform_int_distribution<std::int64_t> pos(0, std::int64_t(1) << 32);
  nlohmann::json clip = nlohmann::json::object();
  clip["id"] = id;
  clip["name"] = "Take " + std::to_string(id) + " \u00e9";
  // The order of the draws from rng is part of the data: adding, dropping or moving one changes
  // the values of what is generated after it.
  clip["start"] = pos(rng);
  clip["length"] = pos(rng) / 16;
  clip["content"] = {{"Audio", {{"source", id % 97}, {"offset", pos(rng) / 64}}}};
  clip["gain_db"] = double(float(gain(rng)));
  nlohmann::json env = nlohmann::json::array();
  // The target is an array, so the braces append a two-element [position, gain] array. Braced
  // elements are evaluated left to right, which keeps the draw order fixed.
  for (int i = 0; i < 4; ++i) env.push_back({pos(rng) / 8, double(float(gain(rng)))});
  clip["gain_env"] = env;
  clip["fade_in"] = {{"len", 480}, {"shape", "EqualPower"}, {"curvature", 0.0}};
  clip["fade_out"] = {{"len", 960}, {"shape", "SCurve"}, {"curvature", 0.25}};
  clip["muted"] = false;
  clip["edit_locked"] = false;
  clip["time_locked"] = id % 7 == 0;
  clip["rating"] = id % 6;
  clip["sync_point"] = 0;
  // Both arms must be JSON values for the conditional to have one type. Ids 3 and 6 get null, id 4
  // gets the array.
  clip["color"] = id % 3 == 0 ? nlohmann::json(nullptr) : nlohmann::json::array({200, 120, 40});
  clip["stretch"] = 1.0;
  clip["group"] = nullptr;
  clip["loop_id"] = nullptr;
  return clip;
}

// Built on the first call and shared by reference afterwards, so the readers get identical bytes.
const std::string& session_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    nlohmann::json session = nlohmann::json::object();
    session["format_version"] = 1;
    session["name"] = "Benchmark Session";
    session["sample_rate"] = 48000;
    nlohmann::json tracks = nlohmann::json::array();
    std::uint64_t id = 1;
    for (int t = 0; t < 70; ++t) {
      nlohmann::json clips = nlohmann::json::array();
      // Clips and tracks draw from one id counter: the first track's clips take 1 to 500 and the
      // track itself 501, so the next track's clips start at 502.
      for (int c = 0; c < 500; ++c) clips.push_back(make_clip(rng, id++));
      nlohmann::json track = nlohmann::json::object();
      track["id"] = id++;
      track["name"] = "Audio " + std::to_string(t + 1);
      track["kind"] = "Audio";
      track["playlists"] = nlohmann::json::array({{{"name", "Main"}, {"clips", std::move(clips)}}});
      track["mixer"] = {{"volume_db", -3.5}, {"pan", {0.0, 0.25}}, {"mute", false}, {"solo", false}};
      tracks.push_back(std::move(track));
    }
    session["tracks"] = std::move(tracks);
    // 70 tracks of 501 ids each use up 1 to 35070, so this stores 35071, the first free id.
    session["next_id"] = id;
    std::string out = json::write(session);
    // Goes to stderr, which keeps it out of a report written to stdout.
    std::fprintf(stderr, "session document: %.1f MB\n", double(out.size()) / 1e6);
    return out;
  }();
  return text;
}

// The tree comes from the system's own reader, and both libraries' writers are given this same
// object.
const nlohmann::json& session_tree() {
  static const nlohmann::json tree = *json::parse(session_text());
  return tree;
}

void BM_ParseOwnReader(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so freeing the tree counts in the time, as
    // it does in the nlohmann loop.
    auto v = json::parse(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    // This call throws on malformed text by default, so there is no result to test.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// The text reader (document order, positions) walking the whole document.
void BM_ReadStraightFromText(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    auto v = json::from_text<nlohmann::json>(text);
    if (!v) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_WriteOwnWriterPretty(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write(tree);
    // The rate is based on output size, so pretty and compact rates have different bases; compare
    // those by time per pass.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_WriteNlohmannPretty(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tree.dump(2);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_WriteOwnWriterCompact(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write(tree, json::Style::Compact);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_WriteNlohmannCompact(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tree.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

}  // namespace

// At least two seconds of measuring: a pass of 100 ms would be repeated about 20 times.
BENCHMARK(BM_ParseOwnReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadStraightFromText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteOwnWriterPretty)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteNlohmannPretty)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteOwnWriterCompact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteNlohmannCompact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
