#pragma once
// Stand-ins for the video frame service's tests: a movie of flat-colour
// frames behind a gate that holds the worker where a test wants it, and a
// harness frame helper.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "ui/video_track/decode.hpp"
#include "ui/video_track/frames.hpp"
#include "uitk/testing.hpp"

namespace video_track_rig {

namespace vt = dravelin::ui::video_track;
namespace video = dravelin::video;

// Where the worker is held and what it did: every open, frame and thumbnail
// passes through it and is logged.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int entered = 0;
  std::vector<std::string> log;

  void pass(std::string what) {
    std::unique_lock lock(mutex);
    log.push_back(std::move(what));
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  // Waits (generously) until `n` passes have begun; false when they never do.
  bool wait_entered(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return log;
  }
};

// A movie of `count` frames at `fps`, each one colour; frame k is grey 10 × k.
struct FakeMovie final : vt::DecodableMovie {
  std::shared_ptr<Gate> gate;
  std::vector<double> times;
  std::uint32_t width = 32, height = 18;

  FakeMovie(std::shared_ptr<Gate> g, int count, double fps) : gate(std::move(g)) {
    for (int k = 0; k < count; ++k) times.push_back(k / fps);
  }
  vt::VideoInfo info() const override {
    vt::VideoInfo i;
    i.codec = "fake";
    i.codec_detail = "Fake";
    i.width = width;
    i.height = height;
    i.duration = duration();
    i.frame_count = times.size();
    i.decodable = true;
    return i;
  }
  double duration() const override { return times.empty() ? 0.0 : times.back() + (times.size() > 1 ? times[1] : 1.0); }
  const std::vector<double>& frame_times() const override { return times; }
  video::SharedPicture picture(std::uint64_t index, std::uint32_t w, std::uint32_t h) const {
    auto p = std::make_shared<video::Picture>();
    p->width = w;
    p->height = h;
    p->frame = index;
    p->rgba.assign(std::size_t(w) * h * 4, 255);
    for (std::size_t i = 0; i < p->rgba.size(); i += 4)
      p->rgba[i] = p->rgba[i + 1] = p->rgba[i + 2] = std::uint8_t(10 * index);
    return p;
  }
  std::expected<video::SharedPicture, video::VideoError> frame(std::uint64_t index) override {
    gate->pass("frame " + std::to_string(index));
    if (index >= times.size()) return std::unexpected(video::VideoError::decode("frame out of range"));
    return picture(index, width, height);
  }
  std::expected<video::SharedPicture, video::VideoError> thumbnail_at(std::uint32_t h, double t) override {
    gate->pass("thumb " + std::to_string(std::llround(t * 1000)));
    if (!(t >= 0 && t < duration())) return std::unexpected(video::VideoError::no_picture_at_time());
    return picture(0, h * width / height, h);
  }
};

// Opens every readable regular file as a fake movie of 10 frames at 10 fps;
// a file holding "broken" is not a movie.
inline vt::MovieOpener fake_opener(std::shared_ptr<Gate> gate, int count = 10, double fps = 10) {
  return [gate, count, fps](std::shared_ptr<const video::ByteSource> source)
             -> std::expected<std::unique_ptr<vt::DecodableMovie>, video::VideoError> {
    gate->pass("open");
    std::uint8_t head[6] = {};
    if (source->len().value_or(0) >= 6 && source->read_exact_at(head, 0) &&
        std::string(reinterpret_cast<char*>(head), 6) == "broken")
      return std::unexpected(video::VideoError::not_readable("no boxes"));
    return std::make_unique<FakeMovie>(gate, count, fps);
  };
}

// A file with these bytes in the folder.
inline std::string write_file(const test_support::TempDir& dir, const std::string& name,
                              const std::string& bytes = "movie") {
  const std::filesystem::path p = dir.path / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// Runs harness frames (the clock moving on) until `done` holds; false after
// a generous limit.
template <class F>
bool frames_until(uitk::testing::Harness& h, vt::VideoFrames& frames, F&& done) {
  for (int i = 0; i < 20000; ++i) {
    bool ok = false;
    h.frame([&](uitk::Context& ctx) {
      frames.poll(ctx);
      ok = done();
    });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace video_track_rig
