// Steady-state blocks of the mix allocate nothing: the global operator new
// of this program counts while `allocation_test::counting` is on (from any
// thread, so the pool's workers count too); the other tests run unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mix/mix_block.hpp"
#include "mix/pool.hpp"
#include "mix_test_support.hpp"

namespace allocation_test {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace allocation_test

void* operator new(std::size_t size) {
  if (allocation_test::counting.load(std::memory_order_relaxed))
    allocation_test::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace dravelin::mix {
namespace {
namespace allocation_test {

using model::ChannelFormat;
using model::TrackKind;

// Audio tracks with clip effects (one of them bypassed), an instrument track
// with a MIDI offset and every real-time property, playing notes that start
// and stop inside the counted blocks.
model::Session busy_session() {
  auto s = test::make_session();
  for (int i = 0; i < 4; ++i) {
    const auto t = test::add_track(s, TrackKind::Audio);
    const auto src = test::add_source(s, 2, 48000, [i](std::size_t c, std::size_t j) {
      return 0.1f * std::sin(0.003f * float(j * (i + 1)) + float(c));
    });
    const auto clip = test::add_clip(s, t, src, 0, 48000);
    const std::string prefix = "clip_fx." + std::to_string(clip) + ".";
    s.edit.values[prefix + "gain"] = -3.0;
    s.edit.values[prefix + "eq.mid_gain"] = 4.0;
    s.edit.values[prefix + "comp.threshold"] = -30.0;
    if (i == 3) s.edit.flags.insert("clip_fx.bypass." + std::to_string(clip));
  }
  const auto inst = test::add_track(s, TrackKind::Instrument);
  test::track(s, inst).instrument = test::make_insert("subtractive_synth");
  model::Sequence seq;
  for (std::int64_t k = 0; k < 40; ++k)
    seq.notes.push_back(model::Note{std::uint8_t(48 + k % 24), 90, 64, 0, k * 24, 30});
  model::Clip clip;
  clip.id = *s.take_id();
  clip.start = 0;
  clip.length = 48000;
  clip.content = model::content::Midi{std::move(seq)};
  test::track(s, inst).playlists[0].clips.push_back(std::move(clip));
  const std::string id = std::to_string(inst);
  s.edit.values["midi.offset." + id] = 256.0;
  s.edit.values["rtp." + id + ".velocity"] = -10.0;
  s.edit.values["rtp." + id + ".transpose"] = 5.0;
  s.edit.values["rtp." + id + ".duration"] = 150.0;
  s.edit.values["rtp." + id + ".delay"] = 12.0;
  return s;
}

TEST(SteadyState, BlocksAllocateNothing) {
  const auto session = busy_session();
  for (std::size_t workers : {1u, 4u}) {
    set_worker_count(workers);
    MixRenderState state(512, 48000.0f);
    Channels out = test::zeros(2, 512);
    std::int64_t position = 0;
    for (int i = 0; i < 4; ++i, position += 512) render_mix_block(state, session, position, 512, out);
    // The thread library starts pool threads lazily, and a thread that starts
    // allocates its own bookkeeping once; on a busy machine that may fall
    // into a counted window. With several workers a few windows are tried:
    // an allocation of the renderer happens in every window.
    const int windows = workers == 1 ? 1 : 8;
    std::size_t fewest = ~std::size_t(0);
    float loudest = 0.0f;
    for (int w = 0; w < windows && fewest != 0; ++w) {
      ::allocation_test::allocations = 0;
      ::allocation_test::counting = true;
      for (int i = 0; i < 40; ++i, position += 512) {
        render_mix_block(state, session, position, 512, out);
        for (const auto& ch : out)
          for (float v : ch) loudest = std::max(loudest, std::fabs(v));
      }
      ::allocation_test::counting = false;
      fewest = std::min(fewest, ::allocation_test::allocations.load());
    }
    EXPECT_EQ(fewest, 0u) << workers << " workers";
    EXPECT_GT(loudest, 0.0f);
  }
  set_worker_count(0);
}

}  // namespace allocation_test
}  // namespace
}  // namespace dravelin::mix
