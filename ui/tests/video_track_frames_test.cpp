// The video frame service: movie keys, the request queue and its limits, the
// worker's answers, the thumbnail cache and its textures, and the worker's end.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tool_run.hpp"
#include "video_track_rig.hpp"

namespace {

using namespace video_track_rig;
using vt::MovieKey;
using vt::ThumbKey;

// Takes the characters alone, without a closing NUL, since the hash depends on the message length.
std::vector<std::uint8_t> video_key_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(VideoTrackKeys, SipHash13MatchesAnIndependentImplementation) {
  // Values of another SipHash-1-3 implementation with both keys zero
  // (CPython's byte-string hash with hash randomisation off).
  std::vector<std::uint8_t> fifteen(15), sixty_four(64);
  for (std::size_t i = 0; i < 64; ++i) {
    if (i < 15) fifteen[i] = std::uint8_t(i);
    sixty_four[i] = std::uint8_t(i);
  }
  // SipHash reads 8-byte words and puts the leftover bytes into a last word with the length. The
  // messages therefore lie around the word size: 7 bytes are all leftover, 8 fill one word with
  // none left, 17 are two words and one byte, 15 one word and seven, and 64 exactly eight words.
  const struct {
    std::vector<std::uint8_t> message;
    std::uint64_t hash;
  } cases[] = {
      {video_key_bytes("a"), 4644417185603328019ull},
      {video_key_bytes("abcdefg"), 7904145750247929094ull},
      {video_key_bytes("abcdefgh"), 4574395652268504554ull},
      {video_key_bytes("abcdefghijklmnopq"), 7044894726457044172ull},
      {fifteen, 17514137373579004394ull},
      {sixty_four, 8493894268803903686ull},
  };
  for (const auto& c : cases) EXPECT_EQ(vt::siphash13(c.message), c.hash) << c.message.size();
}

TEST(VideoTrackKeys, MovieKeyHashesThePathAndAClosingByte) {
  const MovieKey k = vt::movie_key(7, "/movies/a.mov");
  EXPECT_EQ(k.source, 7u);
  EXPECT_EQ(k.path_hash, 1137280119721653414ull);
  // The hash depends on the path alone; the source number is a separate part of the key, so two
  // sources of one file share the hash but not the key.
  EXPECT_EQ(vt::movie_key(9, "/movies/a.mov").path_hash, k.path_hash);
  EXPECT_NE(vt::movie_key(7, "/movies/b.mov"), k);
  // A long path hashes the same way as a short one would.
  const std::string long_path(5000, 'x');
  std::vector<std::uint8_t> b(long_path.begin(), long_path.end());
  // The hashed message is the path's bytes followed by one 0xff byte, here 5001 bytes in all.
  b.push_back(0xff);
  EXPECT_EQ(vt::movie_key(1, long_path).path_hash, vt::siphash13(b));
}

TEST(VideoTrackKeys, ThumbKeyMillisecondsAndText) {
  const MovieKey m{3, 17};
  // The key holds whole milliseconds, so 1.5 s becomes 1500, and the last number is the
  // thumbnail's height.
  EXPECT_EQ(ThumbKey::make(m, 1.5, 48).text(), "(MovieKey(3, 17), 1500, 48)");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const struct {
    // Halves round away from zero: 2.5 ms gives 3 and -2.5 ms gives -3, while 0.4 ms gives 0. NaN
    // has no integer value and becomes 0, and times beyond the 64-bit range stop at its ends, so a
    // bad time still yields a usable key.
    double seconds;
    std::int64_t millis;
  } cases[] = {
      {1.5, 1500},   {0.0025, 3},         {-0.0025, -3},        {0.0004, 0},
      {nan, 0},      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ThumbKey::make(m, c.seconds, 48).millis, c.millis) << c.seconds;
}

// ---- the worker's own steps, without its thread

struct VideoWorkerSteps : ::testing::Test {
  test_support::TempDir dir{"video-track"};
  // The gate logs what the fake movies are asked to do and can hold the caller at that point,
  // which lets a test see both the order of work and the moment it happens.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  vt::MovieOpener opener = fake_opener(gate);
  vt::MovieTable table;
  // Takes the messages that the worker would otherwise send back to the service.
  std::vector<vt::DecodeMessage> out;
};

TEST_F(VideoWorkerSteps, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  const std::string fifo = (dir.path / "pipe.mov").string();
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang the
  // worker, so the file's type has to be settled without such a wait. No writer exists here: a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir.path / "gone.mov").string();
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, fifo + ": not a regular file"},
      {dir.path.string(), dir.path.string() + ": not a regular file"},
      {missing, missing + ": No such file or directory"},
      {std::string("a\0b", 3), std::string("a\0b", 3) + ": file name contained an unexpected NUL byte"},
  };
  // The last path is built with an explicit length of 3, because a plain C string would end at its
  // NUL and name the file "a". It has to be refused before it reaches a system call that would cut
  // it short in the same way.
  for (const auto& c : cases) {
    auto f = vt::open_movie_file(c.path);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), c.error);
  }
  ASSERT_TRUE(vt::open_movie_file(write_file(dir, "ok.mov")));
}

TEST_F(VideoWorkerSteps, OpenReportsOnceAndRemembersFailures) {
  const std::string good = write_file(dir, "good.mov");
  const std::string bad = write_file(dir, "bad.mov", "broken");
  const std::string fifo = (dir.path / "pipe.mov").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The table remembers failures as well as open movies, so the second call with a key answers
  // from it and adds no message: five calls give three statuses.
  EXPECT_NE(vt::open_movie(table, opener, {1, 1}, good, out), nullptr);
  EXPECT_NE(vt::open_movie(table, opener, {1, 1}, good, out), nullptr);
  EXPECT_EQ(vt::open_movie(table, opener, {2, 2}, bad, out), nullptr);
  EXPECT_EQ(vt::open_movie(table, opener, {2, 2}, bad, out), nullptr);
  EXPECT_EQ(vt::open_movie(table, opener, {3, 3}, fifo, out), nullptr);
  ASSERT_EQ(out.size(), 3u);  // one status per first look
  const auto& s1 = std::get<vt::decode_message::Status>(out[0]);
  ASSERT_NE(s1.status.info(), nullptr);
  EXPECT_EQ(s1.status.info()->width, 32u);
  EXPECT_EQ(*std::get<vt::decode_message::Status>(out[1]).status.failure(), "not a readable movie: no boxes");
  EXPECT_EQ(*std::get<vt::decode_message::Status>(out[2]).status.failure(), fifo + ": not a regular file");
  // One open for the good file and one for the broken one; the repeated calls don't open anything
  // again.
  EXPECT_EQ(gate->snapshot().size(), 2u);  // the FIFO never reached the opener
}

// The table holds eight movies. A ninth key clears all of them before it is added, so the size
// drops from 8 to 1 and the earlier movies have to be opened again when asked for.
TEST_F(VideoWorkerSteps, TheNinthMovieEmptiesTheTable) {
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i) paths.push_back(write_file(dir, "m" + std::to_string(i) + ".mov"));
  for (std::uint64_t i = 0; i < 8; ++i) vt::open_movie(table, opener, {i, i}, paths[i], out);
  EXPECT_EQ(table.size(), 8u);
  vt::open_movie(table, opener, {8, 8}, paths[8], out);
  EXPECT_EQ(table.size(), 1u);
  // Cleared so that the count below covers the reopening alone.
  out.clear();
  ASSERT_NE(vt::open_movie(table, opener, {0, 0}, paths[0], out), nullptr);
  EXPECT_EQ(out.size(), 1u);  // reopened, and its status reported again
}

TEST_F(VideoWorkerSteps, FrameChoiceAndTimesWithoutAPicture) {
  // A time picks the frame on show at that moment, so 0.25 gives frame 2. A time a hair short of a
  // frame counts as that frame: 5e-8 s before 0.3 gives frame 3, but 2e-7 s before it still gives
  // frame 2. The end is exclusive, so 1.0 has no picture, nor have negative, infinite or NaN
  // times.
  FakeMovie movie(gate, 10, 10);  // frames at 0.0, 0.1, … 0.9; duration 1.0
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const struct {
    double seconds;
    std::optional<std::uint64_t> frame;  // none: "no picture at that time"
  } cases[] = {
      {0.0, 0},  {-0.0, 0},          {0.25, 2},         {0.3 - 5e-8, 3}, {0.3 - 2e-7, 2},
      {0.95, 9}, {1.0, std::nullopt}, {-0.01, std::nullopt}, {nan, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    const vt::PictureResult r = vt::decode_frame(&movie, c.seconds);
    if (c.frame) {
      ASSERT_TRUE(r) << c.seconds;
      EXPECT_EQ((*r)->frame, *c.frame) << c.seconds;
    } else {
      ASSERT_FALSE(r) << c.seconds;
      EXPECT_EQ(r.error(), "no picture at that time");
    }
  }
  // A null movie is how a failed open reaches the decoders, and it gives a different error from a
  // time outside the movie.
  EXPECT_EQ(vt::decode_frame(nullptr, 0.5).error(), "movie offline");
  EXPECT_EQ(vt::decode_thumbnail(nullptr, 0.5, 48).error(), "movie offline");
  EXPECT_EQ(vt::decode_thumbnail(&movie, 1.0, 48).error(), "no picture at that time");
}

// ---- the service with its worker

struct VideoService : ::testing::Test {
  // Null means the thumbnail isn't in the cache at all, which differs from an entry that is still
  // Pending.
  const vt::ThumbState* state_of(const ThumbKey& k) const {
    auto it = frames.thumbnails.find(k);
    return it == frames.thumbnails.end() ? nullptr : &it->second;
  }
  template <class S>
  bool is(const ThumbKey& k) const {
    const vt::ThumbState* st = state_of(k);
    return st && std::holds_alternative<S>(*st);
  }
  test_support::TempDir dir{"video-track"};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  uitk::testing::Harness h;
  // Declared after the gate and the harness, so it is destroyed before them, while what its worker
  // and textures use still exists.
  vt::VideoFrames frames{fake_opener(gate)};
  std::string path = write_file(dir, "a.mov");
  MovieKey key = vt::movie_key(1, path);

  // With a step of 0 the clock moves when a test advances it and not with each frame, so the
  // timeout of pending thumbnails can be hit exactly.
  VideoService() { h.frame_dt = 0; }
  // Runs before the members are destroyed. Destroying the service waits for its worker, and a
  // worker still held at the gate would never end.
  ~VideoService() override { gate->release(); }

  uitk::FullOutput frame(const std::function<void(uitk::Context&)>& f) { return h.frame(f); }
  // Usable once a request has started the worker; until then there is no handle to follow.
  vt::DecodeQueue& queue() { return *frames.handle->queue(); }
  // Holds the worker in its first open: what is filed afterwards waits.
  void hold_worker() {
    // The gate must be closed before the request is filed, or the worker could be through the open
    // already. Once it has entered, it has taken the request out of the queue, so whatever a test
    // finds there was filed later.
    gate->close();
    frame([&](uitk::Context& c) { frames.request_frame(c, key, path, 0.0, 25); });
    ASSERT_TRUE(gate->wait_entered(1));
  }
};

TEST_F(VideoService, FrameRequestsRepeatOncePerQuarterFrame) {
  hold_worker();
  // At 25 frames a second a quarter frame is 10 ms, so 0.009 falls in step 0, and 0.011 and 0.012
  // both in step 1. A rate of zero or below uses steps of 0.25 s: 0.5 and 0.7 are both step 2, and
  // 0.76 is step 3.
  const struct {
    double seconds, rate;
    bool sent;
  } steps[] = {
      {0.0, 25, false},    // the same quarter frame as the held request
      {0.009, 25, false},  // 0.9 of a quarter frame
      {0.011, 25, true},  {0.012, 25, false}, {0.5, 0, true}, {0.7, 0, false},  // rate 0: quarter seconds
      {0.76, -3, true},
  };
  for (const auto& s : steps) {
    {
      std::lock_guard lock(queue().mutex);
      // Emptying the slot first makes its content tell whether this step filed a request. The
      // service compares with the time it last asked for, so an empty slot doesn't make it ask
      // again.
      queue().frame.reset();
    }
    frame([&](uitk::Context& c) { frames.request_frame(c, key, path, s.seconds, s.rate); });
    std::lock_guard lock(queue().mutex);
    EXPECT_EQ(queue().frame.has_value(), s.sent) << s.seconds << " at " << s.rate;
    if (s.sent) {
      EXPECT_EQ(queue().frame->seconds, s.seconds);  // the exact time, not the quarter
    }
  }
}

TEST_F(VideoService, OnlyTheLatestPictureRequestIsDecoded) {
  hold_worker();
  // At 10 frames a second these times lie in different quarter frames, so all four are filed, and
  // each replaces the one before it in the single slot.
  for (double t : {0.1, 0.2, 0.3, 0.4}) frame([&](uitk::Context& c) { frames.request_frame(c, key, path, t, 10); });
  gate->release();
  ASSERT_TRUE(frames_until(h, frames, [&] {
    return frames.frame_texture && frames.shown_movie == key && gate->snapshot().size() >= 3 && !frames.last_error;
  }));
  // The held request (0.0 s) and then only the newest (0.4 s).
  EXPECT_EQ(gate->snapshot(), (std::vector<std::string>{"open", "frame 0", "frame 4"}));
}

// The worker is held, so 100 requests pile up at 0 to 99 ms. The queue keeps 96 and drops the
// oldest, which leaves 4 to 99, while the cache has an entry for all 100.
TEST_F(VideoService, TheNewest96ThumbnailsWaitAndAreServedNewestFirst) {
  hold_worker();
  frame([&](uitk::Context& c) {
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(frames.thumbnail(c, key, path, i / 1000.0, 16));
  });
  {
    std::lock_guard lock(queue().mutex);
    ASSERT_EQ(queue().thumbnails.size(), 96u);
    EXPECT_EQ(queue().thumbnails.front().key.millis, 4);
    EXPECT_EQ(queue().thumbnails.back().key.millis, 99);
  }
  EXPECT_EQ(frames.thumbnails.size(), 100u);
  gate->release();
  ASSERT_TRUE(frames_until(h, frames, [&] {
    return std::ranges::count_if(frames.thumbnails, [](const auto& e) {
             return std::holds_alternative<vt::thumb_state::Ready>(e.second);
           }) == 96;
  }));
  const std::vector<std::string> log = gate->snapshot();
  ASSERT_GE(log.size(), 4u);
  // The held picture request is finished first. The thumbnails are then taken from the back of the
  // queue, from 99 down to 4, so those asked for last appear first.
  EXPECT_EQ(log[1], "frame 0");
  EXPECT_EQ(log[2], "thumb 99");
  EXPECT_EQ(log.back(), "thumb 4");

  // The four dropped requests stay Pending until 2 s have passed, then the
  // sweep forgets them and the next ask files them again.
  h.clock().advance(1.9);
  // At 1.9 s the dropped entries are still kept as Pending, which stops them from being filed
  // again; at 2.1 s the next poll removes them.
  frame([&](uitk::Context& c) { frames.poll(c); });
  EXPECT_EQ(frames.thumbnails.size(), 100u);
  h.clock().advance(0.2);
  frame([&](uitk::Context& c) { frames.poll(c); });
  EXPECT_EQ(frames.thumbnails.size(), 96u);
  EXPECT_FALSE(frames.thumbnails.contains(ThumbKey::make(key, 0.002, 16)));
  gate->close();
  frame([&](uitk::Context& c) { EXPECT_FALSE(frames.thumbnail(c, key, path, 0.002, 16)); });
  // The gate counts entries from the start of the test, so the next one is the log's size plus
  // one. The movie is still open, so that entry is the thumbnail and not another open.
  ASSERT_TRUE(gate->wait_entered(int(log.size()) + 1));
  EXPECT_EQ(gate->snapshot().back(), "thumb 2");
}

TEST_F(VideoService, AThumbnailIsFiledOnceAndThenReturnedAsTheSameTexture) {
  // The first ask files the request and leaves a Pending entry, and the next two find that entry,
  // so the log ends up with a single decode.
  for (int i = 0; i < 3; ++i) frame([&](uitk::Context& c) { EXPECT_FALSE(frames.thumbnail(c, key, path, 0.5, 32)); });
  ASSERT_TRUE(frames_until(h, frames, [&] { return is<vt::thumb_state::Ready>(ThumbKey::make(key, 0.5, 32)); }));
  std::optional<uitk::TextureHandle> a, b;
  frame([&](uitk::Context& c) { a = frames.thumbnail(c, key, path, 0.5, 32); });
  frame([&](uitk::Context& c) { b = frames.thumbnail(c, key, path, 0.5, 32); });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->size, (uitk::Vec2{56, 32}));
  EXPECT_EQ(std::ranges::count(gate->snapshot(), std::string("thumb 500")), 1);
  // A failed thumbnail is remembered and not asked for again.
  frame([&](uitk::Context& c) { frames.thumbnail(c, key, path, 5.0, 32); });
  const ThumbKey late = ThumbKey::make(key, 5.0, 32);
  ASSERT_TRUE(frames_until(h, frames, [&] { return is<vt::thumb_state::Failed>(late); }));
  frame([&](uitk::Context& c) { EXPECT_FALSE(frames.thumbnail(c, key, path, 5.0, 32)); });
  EXPECT_EQ(std::ranges::count(gate->snapshot(), std::string("thumb 5000")), 1);
}

TEST_F(VideoService, TheFrameTextureIsReplacedInPlaceAndKeepsTheLastGoodPicture) {
  frame([&](uitk::Context& c) { frames.request_frame(c, key, path, 0.0, 10); });
  ASSERT_TRUE(frames_until(h, frames, [&] { return frames.frame_texture.has_value(); }));
  const uitk::TextureId first = frames.frame_texture->id;
  // A later picture goes into the same texture: no new texture, nothing freed.
  frame([&](uitk::Context& c) { frames.request_frame(c, key, path, 0.3, 10); });
  bool replaced = false;
  // The worker answers on its own thread, so the loop polls with a bound of 20000 frames and short
  // sleeps. It reads each frame's texture changes itself because the new image appears just in the
  // frame that uploads it.
  for (int i = 0; i < 20000 && !replaced; ++i) {
    uitk::FullOutput out = h.frame([&](uitk::Context& c) { frames.poll(c); });
    for (const auto& s : out.textures_delta.set) {
      EXPECT_EQ(s.id, first);
      // An update without a position replaces the whole texture and not a part of it.
      EXPECT_FALSE(s.pos);
      ASSERT_TRUE(s.image);
      EXPECT_EQ(s.image->at(0, 0), uitk::Color32::from_gray(30));  // frame 3
      replaced = true;
    }
    EXPECT_TRUE(out.textures_delta.free.empty());
    if (!replaced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(replaced);
  EXPECT_EQ(frames.frame_texture->id, first);
  // A time past the end: the error is kept, the picture stays.
  frame([&](uitk::Context& c) { frames.request_frame(c, key, path, 1.0, 10); });
  // 1.0 is the exclusive end of the movie, so this request fails without touching the texture or
  // the movie it belongs to.
  ASSERT_TRUE(frames_until(h, frames, [&] { return frames.last_error.has_value(); }));
  EXPECT_EQ(*frames.last_error, (std::pair<MovieKey, std::string>{key, "no picture at that time"}));
  EXPECT_EQ(frames.frame_texture->id, first);
  EXPECT_EQ(frames.shown_movie, key);
}

TEST_F(VideoService, AMovieThatCannotBeOpenedIsOfflineWithItsReason) {
  const std::string fifo = (dir.path / "pipe.mov").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const MovieKey k = vt::movie_key(2, fifo);
  frame([&](uitk::Context& c) { frames.request_frame(c, k, fifo, 0.0, 25); });
  ASSERT_TRUE(frames_until(h, frames, [&] { return frames.last_error.has_value(); }));
  // The picture request reports the general error, while the reason the file was refused is kept
  // in the movie's status.
  EXPECT_EQ(frames.last_error->second, "movie offline");
  ASSERT_TRUE(frames.statuses.contains(k));
  EXPECT_EQ(*frames.statuses.at(k).failure(), fifo + ": not a regular file");
  EXPECT_FALSE(frames.frame_texture);
}

TEST_F(VideoService, PrunedTexturesAreFreedOnlyInALaterFrame) {
  std::vector<uitk::TextureId> ready;
  // Fills the cache to its limit with a third each of Pending, Ready and Failed entries, so the
  // next request must prune. The texture ids are made up, and start at 1000 so that they can be
  // recognised when they are freed.
  for (std::uint64_t i = 0; i < vt::kThumbnailCacheLimit; ++i) {
    const ThumbKey k = ThumbKey::make(key, double(i), 16);
    if (i % 3 == 0) {
      frames.thumbnails.emplace(k, vt::thumb_state::Pending{0});
    } else if (i % 3 == 1) {
      ready.push_back({1000 + i});
      frames.thumbnails.emplace(k, vt::thumb_state::Ready{{ready.back(), {16, 9}}});
    } else {
      frames.thumbnails.emplace(k, vt::thumb_state::Failed{});
    }
  }
  // With the gate closed the new thumbnail can't be answered, so it stays Pending and brings no
  // texture of its own into the counts.
  gate->close();
  uitk::FullOutput out = frame([&](uitk::Context& c) { frames.thumbnail(c, key, path, 9999.0, 16); });
  // Pruning drops what is Ready or Failed. Pending entries stay because their answers are still on
  // the way.
  EXPECT_EQ(frames.thumbnails.size(), vt::kThumbnailCacheLimit / 3 + 1);  // the Pending ones and the new one
  EXPECT_TRUE(out.textures_delta.free.empty());                           // this frame's draw list may still show them
  out = frame([&](uitk::Context& c) { frames.poll(c); });
  std::vector<uitk::TextureId> freed = out.textures_delta.free;
  // Sorted because the order in which the textures are freed isn't part of the contract; the
  // expected ids were added in rising order.
  std::ranges::sort(freed);
  EXPECT_EQ(freed, ready);
  // The frame after that frees nothing, so no texture is freed twice.
  out = frame([&](uitk::Context& c) { frames.poll(c); });
  EXPECT_TRUE(out.textures_delta.free.empty());
}

TEST(VideoTrackService, DroppingTheServiceEndsTheWorkerWithoutAnsweringTheRest) {
  test_support::TempDir dir{"video-track"};
  auto gate = std::make_shared<Gate>();
  const std::string path = write_file(dir, "a.mov");
  uitk::testing::Harness h;
  // Held by pointer so that the service can be dropped in the middle of the test.
  auto frames = std::make_unique<vt::VideoFrames>(fake_opener(gate));
  gate->close();
  h.frame([&](uitk::Context& c) {
    frames->request_frame(c, vt::movie_key(1, path), path, 0.0, 25);
    for (int i = 0; i < 5; ++i) frames->thumbnail(c, vt::movie_key(1, path), path, i, 16);
  });
  ASSERT_TRUE(gate->wait_entered(1));
  // A shared reference keeps the queue readable after the service that made it has gone.
  const std::shared_ptr<vt::DecodeQueue> queue = frames->handle->queue();
  // The drop waits for the worker, which sits at the closed gate, so it needs a thread of its own:
  // on this one it would block before the gate could be released.
  std::thread dropper([&] { frames.reset(); });
  // Let the worker go only once the drop has closed the queue.
  bool closed = false;
  for (int i = 0; i < 30000 && !closed; ++i) {
    {
      std::lock_guard lock(queue->mutex);
      closed = queue->closed;
    }
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(closed);
  // Released after the queue is closed. In the other order the worker could finish the open and
  // start on the five thumbnails before it learned that it should stop.
  gate->release();
  dropper.join();
  // The worker has ended (its copy of the opener, which holds the gate, is
  // gone) and took none of the waiting thumbnails.
  EXPECT_EQ(gate.use_count(), 1);
  const std::vector<std::string> log = gate->snapshot();
  EXPECT_LE(log.size(), 2u);  // "open", and at most the held request's frame
}

TEST(VideoTrackService, TheWakerGoesQuietWithTheContext) {
  // Held by pointer so that the context can be destroyed while the waker lives on, as a worker's
  // waker may outlast the window.
  auto h = std::make_unique<uitk::testing::Harness>();
  int wakes = 0;
  h->ctx().set_request_repaint_callback([&] { ++wakes; });
  std::shared_ptr<vt::RepaintWaker> waker = vt::make_repaint_waker(h->ctx());
  waker->wake();
  EXPECT_EQ(wakes, 1);
  h.reset();
  waker->wake();  // the context is gone: nothing is called
  EXPECT_EQ(wakes, 1);
}

TEST(VideoTrackService, WithoutAWorkerNothingIsFiledAndPollReturns) {
  uitk::testing::Harness h;
  vt::VideoFrames frames;
  // Marks the worker as failed to start before any request, so the calls below must return without
  // creating a handle.
  frames.spawn_failed = true;
  h.frame([&](uitk::Context& c) {
    frames.request_frame(c, {1, 1}, "/nowhere.mov", 0.0, 25);
    EXPECT_FALSE(frames.thumbnail(c, {1, 1}, "/nowhere.mov", 0.0, 16));
    frames.poll(c);
  });
  EXPECT_FALSE(frames.handle);
  EXPECT_TRUE(frames.statuses.empty());
}

// Flat-colour movies made by ffmpeg, decoded by the movie library on the worker.
TEST(VideoTrackService, RealMoviesArriveAsTexturesAndStatuses) {
  // The encoder is an outside program, so a machine without it skips the test and doesn't fail it.
  const auto ffmpeg = dravelin::tool_run::find_tool("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed: the tests with real movies are skipped";
  test_support::TempDir dir{"video-track"};
  const struct {
    const char* name;
    std::vector<std::string> codec;
  } cases[] = {
      {"prores.mov", {"-c:v", "prores_ks", "-profile:v", "2"}},
      {"h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "4", "-bf", "2"}},
  };
  // The first codec stores each picture on its own. The second has a key frame at least every 4
  // frames and B-frames between, so the picture at 0.1 s, frame 2, can depend on its neighbours.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / c.name).string();
    // 0.24 s at 25 frames a second makes six frames of 64 by 48 in one colour, red 200 with green
    // and blue 30.
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xC81E1E:s=64x48:r=25:d=0.24"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(path);
    if (!dravelin::tool_run::run_quiet(*ffmpeg, args)) GTEST_SKIP() << "ffmpeg could not make " << c.name;

    uitk::testing::Harness h;
    h.frame_dt = 0;
    vt::VideoFrames frames;
    const MovieKey key = vt::movie_key(1, path);
    std::shared_ptr<const uitk::ColorImage> picture;
    std::optional<uitk::TextureHandle> thumb;
    for (int i = 0; i < 30000 && !(picture && thumb); ++i) {
      uitk::FullOutput out = h.frame([&](uitk::Context& ctx) {
        frames.poll(ctx);
        // Asked again in each pass, as a window would do while drawing; the quarter-frame rule
        // keeps the repeats from being filed.
        frames.request_frame(ctx, key, path, 0.1, 25);
        if (!thumb) thumb = frames.thumbnail(ctx, key, path, 0.0, 16);
      });
      // The texture handle carries no pixels, so the picture is caught from the upload in the
      // frame's texture changes.
      for (const auto& s : out.textures_delta.set)
        if (frames.frame_texture && s.id == frames.frame_texture->id) picture = s.image;
      ASSERT_FALSE(frames.last_error) << frames.last_error->second;
      if (!(picture && thumb)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(picture && thumb);
    EXPECT_EQ(frames.shown_movie, key);
    ASSERT_EQ(picture->width, 64);
    ASSERT_EQ(picture->height, 48);
    const uitk::Color32 px = picture->at(32, 24);
    // Both codecs are lossy and store the colour in another form than RGB, so the values come back
    // near 200 and 30 and not exact.
    EXPECT_NEAR(px.r, 200, 12);
    EXPECT_NEAR(px.g, 30, 12);
    EXPECT_NEAR(px.b, 30, 12);
    EXPECT_EQ(px.a, 255);
    EXPECT_EQ(thumb->size.y, 16);
    ASSERT_TRUE(frames.statuses.contains(key));
    const vt::VideoInfo* info = frames.statuses.at(key).info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 64u);
    EXPECT_EQ(info->height, 48u);
    EXPECT_NEAR(info->frame_rate, 25, 0.01);
  }
}

}  // namespace
