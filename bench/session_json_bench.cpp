// Writing and reading a session document of about 50 MB (many tracks with
// many clips, MIDI clips with notes, automation), and the system's own
// parser against nlohmann::json::parse on the same text, in the same run.

#include "model/json.hpp"
#include "model/json_forms.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>

namespace json = dravelin::model::json;
namespace m = dravelin::model;

namespace {

// Times the writing and reading of a large generated session as JSON, stage by stage. One session
// is built from a fixed seed, written once to text, and that text is parsed once into a tree; each
// of the three is kept in a function-local static and handed out by const reference. The
// benchmarks fetch what they need before their timed loop, so building the input is not measured.
// The separate parse and record timings help show where the time of a whole read goes.
constexpr int kTracks = 80;
constexpr int kClipsPerTrack = 325;

// Builds one clip whose optional parts follow from its id, so the document mixes shapes in fixed
// proportions. Id 21, for example, gives an audio clip on source 21, time-locked, rated 3 and
// without a colour. Only lengths and gains are random.
m::Clip make_clip(std::mt19937_64& rng, std::uint64_t id, std::int64_t start) {
  std::uniform_real_distribution<float> gain(-24.0f, 6.0f);
  std::uniform_int_distribution<std::int64_t> len(480, 480000);
  m::Clip c;
  c.id = id;
  c.name = "Take " + std::to_string(id) + " \u00e9";
  c.start = start;
  c.length = len(rng);
  // MIDI clips skip the second length draw that audio clips make, so the random sequence depends
  // on the ids too. Changing this rule changes the clips that follow.
  if (id % 10 == 0) {
    m::Sequence seq;
    for (int n = 0; n < 16; ++n) seq.notes.push_back({std::uint8_t(36 + n), 100, 64, 0, n * 240, 240});
    seq.ctrls.push_back({0, 0, m::ctrl::Cc{7}, 100});
    seq.ctrls.push_back({960, 0, m::ctrl::PitchBend{}, -200});
    c.content = m::content::Midi{std::move(seq)};
  } else {
    c.content = m::content::Audio{id % 97, len(rng)};
  }
  c.gain_db = gain(rng);
  for (int i = 0; i < 4; ++i) c.gain_env.push_back({i * 1000, gain(rng)});
  c.fade_in = {480, m::FadeShape::EqualPower, 0.0f};
  c.fade_out = {960, m::FadeShape::SCurve, 0.25f};
  c.time_locked = id % 7 == 0;
  c.rating = std::uint8_t(id % 6);
  if (id % 3 != 0) c.color = m::Rgb{200, 120, 40};
  return c;
}

const m::Session& big_session() {
  // Built on the first call only. The fixed seed repeats the same draws on each run with the same
  // standard library, which keeps timings comparable.
  static const m::Session session = [] {
    std::mt19937_64 rng(42);
    m::Session s;
    s.name = "Benchmark Session";
    for (int t = 0; t < kTracks; ++t) s.add_track(m::TrackKind::Audio, m::ChannelFormat::Stereo).value();
    for (auto& cow : s.tracks) {
      m::Track& t = cow.mut();
      std::int64_t at = 0;
      for (int c = 0; c < kClipsPerTrack; ++c) {
        m::Clip clip = make_clip(rng, s.take_id().value(), at);
        // Leaves a gap of 100 after each clip, so clips on a track never overlap: a clip of length
        // 480 at 0 puts the next one at 580.
        at += clip.length + 100;
        t.playlists[0].clips.push_back(std::move(clip));
      }
      m::AutomationLane lane;
      lane.param = m::auto_param::Volume{};
      // 200 points from 0 to 955200, with values cycling through -6 to 6.
      for (int p = 0; p < 200; ++p) lane.points.push_back({p * 4800, float(p % 13) - 6.0f});
      t.automation.push_back(std::move(lane));
      t.mixer.inserts[0] = m::Insert{"eq", {{"freq", 1000.0f}, {"gain", -3.0f}, {"q", 0.707f}}};
    }
    for (int i = 0; i < 97; ++i) {
      m::Source src;
      src.id = s.take_id().value();
      src.name = "Source " + std::to_string(i);
      src.path = "Audio Files/Source " + std::to_string(i) + ".wav";
      src.channels = 2;
      src.frames = 48000 * 60;
      src.sample_rate = 48000;
      s.sources.push_back(std::move(src));
    }
    return s;
  }();
  return session;
}

const std::string& session_text() {
  static const std::string text = [] {
    // The text comes from the session's own writer, so all the readers below work on exactly what
    // a save produces.
    std::string out = big_session().to_json().value();
    // Goes to stderr, apart from the results that the benchmark library prints to stdout by
    // default.
    std::fprintf(stderr, "session document: %.1f MB, %d tracks, %d clips\n", double(out.size()) / 1e6, kTracks,
                 kTracks * kClipsPerTrack);
    return out;
  }();
  return text;
}

const nlohmann::json& session_tree() {
  // Initialised with = because braces could make nlohmann wrap the tree in a one-element array.
  static const nlohmann::json tree = *json::parse(session_text());
  return tree;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  // Needs the finished iteration count, so call it after the timed loop.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// The whole save: records to pretty text.
void BM_SessionToJson(benchmark::State& state) {
  const m::Session& s = big_session();
  std::size_t bytes = 0;
  // The result is local to the loop body, so freeing it is part of the measured time, here and in
  // the loops below.
  for (auto _ : state) {
    auto text = s.to_json();
    if (!text) state.SkipWithError("write failed");
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}

// The whole open: parse into a tree, version gate, records, repair.
void BM_SessionFromJson(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    auto s = m::Session::from_json(text);
    if (!s) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state, text.size());
}

// The parsing step alone: our parser and nlohmann's on the same text.
void BM_ParseOwnReader(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, text.size());
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    // Reports bad input by throwing, so there is no result to check here.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, text.size());
}

// The record step alone: the session taken from an already parsed tree.
void BM_RecordsFromTree(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  for (auto _ : state) {
    auto s = json::from_value<m::Session>(tree);
    if (!s) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s);
  }
  // No text is read in this loop; the text's size is used so that the rate compares directly with
  // the parsing benchmarks.
  set_bytes(state, session_text().size());
}

// The records read straight from the text, without a tree.
void BM_RecordsStraightFromText(benchmark::State& state) {
  const std::string& text = session_text();
  for (auto _ : state) {
    auto s = json::from_text<m::Session>(text);
    if (!s) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state, text.size());
}

// Printing the same tree with nlohmann, for scale.
void BM_DumpNlohmannPretty(benchmark::State& state) {
  const nlohmann::json& tree = session_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tree.dump(2);
    // Counts nlohmann's own output, which need not be the same length as the session's text.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}

}  // namespace

// Each benchmark repeats until it has at least two seconds of measured time. The library may call
// a function several times to find the iteration count, and the statics keep the input from being
// rebuilt.
BENCHMARK(BM_SessionToJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SessionFromJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseOwnReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordsFromTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordsStraightFromText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DumpNlohmannPretty)->Unit(benchmark::kMillisecond)->MinTime(2.0);
