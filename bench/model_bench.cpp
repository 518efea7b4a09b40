// The cost of one undo snapshot: copying a session of 200 tracks with 500
// clips each. Copies share tracks until one is written, so the snapshot
// itself is a pointer per track; the first write to a track clones that
// track alone. The full deep copy is measured for comparison.

#include <benchmark/benchmark.h>

#include "model/session.hpp"

using namespace dravelin::model;

namespace {

Session big_session() {
  Session s;
  for (int t = 0; t < 200; ++t) {
    const auto id = s.add_track(TrackKind::Audio, ChannelFormat::Stereo).value();
    Track& track = *s.track_by_id_mut(id);
    for (int c = 0; c < 500; ++c) {
      Clip clip;
      clip.id = s.take_id().value();
      clip.name = "Clip " + std::to_string(c);
      clip.start = std::int64_t(c) * 48000;
      clip.length = 40000;
      clip.content = content::Audio{1, 0};
      track.playlists[0].clips.push_back(std::move(clip));
    }
  }
  return s;
}

const Session& fixture() {
  static const Session s = big_session();
  return s;
}

void BM_SnapshotCopy(benchmark::State& state) {
  const Session& s = fixture();
  for (auto _ : state) {
    Session copy = s;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMicrosecond);

void BM_SnapshotCopyAndWriteOneTrack(benchmark::State& state) {
  const Session& s = fixture();
  for (auto _ : state) {
    Session copy = s;
    copy.tracks[100].mut().playlists[0].clips[7].start += 1;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SnapshotCopyAndWriteOneTrack)->Unit(benchmark::kMicrosecond);

void BM_DeepCopyEveryTrack(benchmark::State& state) {
  const Session& s = fixture();
  for (auto _ : state) {
    Session copy = s;
    for (auto& t : copy.tracks) t.mut();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopyEveryTrack)->Unit(benchmark::kMillisecond);

}  // namespace
