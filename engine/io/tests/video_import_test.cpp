/*
 * Runs file.import_video through an engine and checks its JSON result, the session it leaves and
 * the notices it posts. Picture and sound are imported as two halves: when one fails the other
 * still goes in with a notice, and when both fail the command is refused and the session stays the
 * same object. Most tests share movies that ffmpeg makes on first use and skip when it cannot; the
 * one on lengths builds its movie from bytes and needs no ffmpeg. The last test sends the sound
 * through the audio cache.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "io/atomic.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io_test_support.hpp"
#include "model/session.hpp"
#include "tool_run.hpp"
#include "../../../video/tests/box_writer.hpp"

namespace dravelin::io {
namespace video_import_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Movies made once by ffmpeg: H.264 with AAC sound, ProRes without sound.
struct Movies {
  // Stays empty when ffmpeg is not found, which tells the destructor that there is no folder to
  // remove.
  fs::path dir;
  bool made = false;
  Movies() {
    const auto ffmpeg = tool_run::find_tool("ffmpeg");
    if (!ffmpeg) return;
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("dravelin_video_import_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Arguments common to both movies: half a second of a 64x48 test picture. Each movie works on
    // its own copy, as options and output differ.
    const std::vector<std::string> picture = {
        "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5"};
    auto avc = picture;
    for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=48000", "-pix_fmt",
                          "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest"})
      avc.push_back(a);
    // The output path goes last because ffmpeg applies options to the file named after them.
    avc.push_back((dir / "clip.mov").string());
    auto prores = picture;
    for (const char* a : {"-c:v", "prores_ks", "-profile:v", "0"}) prores.push_back(a);
    prores.push_back((dir / "pic.mov").string());
    // True only if both runs succeed, so one flag is enough for tests that use either movie.
    made = tool_run::run_tool(*ffmpeg, avc) && tool_run::run_tool(*ffmpeg, prores);
  }
  ~Movies() {
    // The error code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const Movies& movies() {
  // Built on the first call, so a run that filters these tests out never starts ffmpeg, and
  // destroyed at program exit, which removes the folder.
  static const Movies m;
  return m;
}

}  // namespace video_import_test

namespace fs = std::filesystem;

TEST(VideoImport, PictureAndSound) {
  using video_import_test::json;
  const auto& m = video_import_test::movies();
  if (!m.made) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  engine::Engine e;
  const std::string clip = (m.dir / "clip.mov").string();
  const auto r = testing::run(e, "file.import_video", json{{"path", clip}, {"at", -5}});
  ASSERT_TRUE(r.is_object());
  EXPECT_TRUE(r["audio_error"].is_null());
  const auto& info = r["video"]["info"];
  EXPECT_EQ(info["codec"], "h264");
  EXPECT_EQ(info["codec_detail"], "H.264 High");
  EXPECT_EQ(info["width"], 64);
  EXPECT_EQ(info["quicktime"], true);
  EXPECT_EQ(info["has_audio"], true);
  // Pins the number of fields, so one added to or dropped from the info fails here even if no
  // other line names it.
  EXPECT_EQ(info.size(), 11u);
  const double duration = info["duration"].get<double>();
  const std::int64_t length = r["video"]["length"].get<std::int64_t>();
  // The clip length is the duration in samples at 48000 Hz, rounded to the nearest; 0.5 s would be
  // 24000.
  EXPECT_EQ(length, std::llround(duration * 48000));

  const model::Session& s = e.session();
  ASSERT_EQ(s.tracks.size(), 2u);
  // The Video track is on top although it was created after the sound track, so track order and id
  // order differ here.
  EXPECT_EQ(s.tracks[0]->kind, model::TrackKind::Video);
  EXPECT_EQ(s.tracks[0]->id, r["video"]["track"]);
  EXPECT_EQ(s.tracks[1]->name, "clip audio");
  EXPECT_EQ(s.tracks[1]->id, r["audio"]["track"]);
  ASSERT_EQ(s.videos.size(), 1u);
  EXPECT_EQ(s.videos[0].name, "clip");
  // Compared in canonical form, since the temporary folder may be reached through a link and the
  // plain string would then differ.
  EXPECT_EQ(s.videos[0].path, fs::canonical(clip).string());
  EXPECT_EQ(s.videos[0].codec, "h264");
  const model::Clip* c = s.find_clip(r["video"]["clip"]);
  ASSERT_NE(c, nullptr);
  // The request asked for -5: a negative start moves to 0, and the clip keeps its full length
  // instead of losing five samples.
  EXPECT_EQ(c->start, 0);
  EXPECT_EQ(c->length, length);
  EXPECT_EQ(c->name, "clip");
  // Ids: sound source, track, clip, then video source, Video track, clip.
  EXPECT_LT(r["audio"]["clip"].get<std::uint64_t>(), r["video"]["source"].get<std::uint64_t>());
  EXPECT_LT(r["video"]["source"].get<std::uint64_t>(), r["video"]["track"].get<std::uint64_t>());
  EXPECT_LT(r["video"]["track"].get<std::uint64_t>(), r["video"]["clip"].get<std::uint64_t>());

  // Again at 0: the first Video track is occupied, a new one goes on top;
  // after the end of the clips the first Video track takes it.
  const auto again = testing::run(e, "file.import_video", json{{"path", clip}});
  EXPECT_EQ(e.session().tracks[0]->id, again["video"]["track"]);
  EXPECT_NE(again["video"]["track"], r["video"]["track"]);
  // The first Video track is now the one from the second import. Its clip ends at the movie's
  // length, so a start ten samples later is free there and no third Video track is made.
  const auto later = testing::run(e, "file.import_video", json{{"path", clip}, {"at", length + 10}});
  EXPECT_EQ(later["video"]["track"], again["video"]["track"]);
}

TEST(VideoImport, HalvesFailApart) {
  using video_import_test::json;
  const auto& m = video_import_test::movies();
  if (!m.made) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  testing::TempDir dir;
  engine::Engine e;
  // This movie has no sound: the audio half becomes null with a reason, while the picture still
  // adds its single track and no audio source.
  const auto pic = testing::run(e, "file.import_video", json{{"path", (m.dir / "pic.mov").string()}});
  EXPECT_TRUE(pic["audio"].is_null());
  ASSERT_TRUE(pic["audio_error"].is_string());
  EXPECT_EQ(pic["video"]["info"]["codec_detail"], "Apple ProRes 422 Proxy");
  EXPECT_EQ(pic["video"]["info"]["has_audio"], false);
  ASSERT_FALSE(e.notices().empty());
  EXPECT_EQ(e.notices().back(), fmt::format("pic: no usable audio stream ({})", pic["audio_error"].get<std::string>()));
  EXPECT_EQ(e.session().tracks.size(), 1u);
  EXPECT_TRUE(e.session().sources.empty());

  // The reverse case: a WAV file has sound but no moov box, so only the picture half fails.
  testing::write_wav(dir / "tone.wav", testing::tone(1, 48000, 4800));
  const auto wav = testing::run(e, "file.import_video", json{{"path", (dir / "tone.wav").string()}});
  EXPECT_TRUE(wav["video"].is_null());
  EXPECT_EQ(wav["video_error"], "not a readable movie: no moov box found");
  EXPECT_EQ(wav["audio"]["frames"], 4800);
  EXPECT_EQ(e.notices().back(), "tone: imported the audio; no picture (not a readable movie: no moov box found)");

  testing::spit(dir / "notes.txt", "just some text\n");
  // Comparing this pointer after the refusal shows that the engine still holds the very same
  // session, not an equal copy.
  const auto before = e.session_ptr();
  const std::string text = (dir / "notes.txt").string();
  const auto refused = testing::refusal(e, "file.import_video", json{{"path", text}});
  // Only the beginning is compared, because the reason for the sound failure follows inside the
  // parentheses.
  EXPECT_TRUE(refused.starts_with(text + ": not a readable movie: no moov box found; no usable audio stream (notes "
                                         "audio.txt: "))
      << refused;
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(testing::refusal(e, "file.import_video", json::object()),
            "bad parameters for `file.import_video`: `path` required");
}

TEST(VideoImport, RefusesOnceIdentifiersRunOut) {
  using video_import_test::json;
  const auto& m = video_import_test::movies();
  if (!m.made) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  model::Session s;
  // At most two identifiers are left, but a picture needs three: source, track and clip. The
  // import has to be refused as a whole, without leaving a video source behind.
  s.next_id = std::numeric_limits<std::uint64_t>::max() - 1;
  engine::Engine e(s);
  const auto before = e.session_ptr();
  EXPECT_EQ(testing::refusal(e, "file.import_video", json{{"path", (m.dir / "pic.mov").string()}}),
            "the session has run out of identifiers");
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_TRUE(e.session().videos.empty());
}

TEST(VideoImport, LengthsAndCodecsNotDrawn) {
  using namespace video::box_writer;
  testing::TempDir dir;
  // One sample of 60 hours in an HEVC movie made by hand: the clip is cut to
  // 48 hours, the picture is described but not drawn.
  TrackSpec t;
  // With a timescale of 1 a unit is one second, so the sample's 216000 units are 60 hours.
  t.timescale = 1;
  t.stbl = simple_stbl(visual_entry("hvc1", 32, 32, box("hvcC", Bytes(23, 0))), 1, 216000, 4, 0);
  const Bytes movie = cat({ftyp("isom"), moov(1, {trak(t)})});
  testing::spit(dir / "long.mp4", std::string(movie.begin(), movie.end()));
  engine::Engine e;
  const auto r = testing::run(e, "file.import_video", video_import_test::json{{"path", (dir / "long.mp4").string()}});
  // 48 hours are 172800 s, or 8,294,400,000 samples. That exceeds 32 bits, hence the cast before
  // the multiplication.
  EXPECT_EQ(r["video"]["length"], std::int64_t(48000) * 172800);
  EXPECT_EQ(r["video"]["info"]["decodable"], false);
  EXPECT_EQ(r["video"]["info"]["codec_detail"], "HEVC");
  const auto& notices = e.notices();
  ASSERT_GE(notices.size(), 2u);
  // The picture's notice comes before the one about the sound, so it is second from the end.
  EXPECT_EQ(notices[notices.size() - 2],
            "long: HEVC pictures cannot be shown yet; the Video track shows the clip only");
  EXPECT_TRUE(notices.back().starts_with("long: no usable audio stream (")) << notices.back();
}

}  // namespace dravelin::io

namespace dravelin::io {

// The movie's sound, decoded a block at a time into the cache, is the
// sound a whole-file decode gives; a movie cut short while it is read is
// refused and leaves the session as it was.
TEST(VideoImport, SoundThroughTheCacheAndAMovieCutWhileRead) {
  using video_import_test::json;
  const auto& m = video_import_test::movies();
  if (!m.made) GTEST_SKIP() << "ffmpeg is needed to make the test movies";
  testing::TempDir dir;
  // The cache is set for the whole process, not for one engine, so it must be in place before the
  // import and taken out again afterwards.
  use_audio_cache(
      std::make_shared<const AudioCache>(dir / "cache", AudioCache::kDefaultLimit, this_boot(), FreeSpaceRule{0, 0}));
  // Declared after the temporary folder and so destroyed before it: the cache is dropped and
  // pending flushes finish while their folder still exists. This also happens when a failed ASSERT
  // leaves the test early.
  struct Reset {
    ~Reset() {
      use_audio_cache(nullptr);
      AudioCache::wait_for_flushes();
    }
  } reset;
  // Works on a copy because the movie is truncated below, and the original is shared with the
  // other tests.
  const fs::path movie = dir / "clip.mov";
  fs::copy_file(m.dir / "clip.mov", movie);
  engine::Engine e;
  testing::run(e, "file.import_video", json{{"path", movie.string()}});
  ASSERT_EQ(e.session().sources.size(), 1u);
  const auto bytes = read_input_file(movie);
  ASSERT_TRUE(bytes);
  auto decoded = audio_io::decode(*bytes, "mp4");
  ASSERT_TRUE(decoded);
  // The expected sound is made without the cache: the whole file is read, decoded and resampled to
  // 48000 Hz, the rate of the session.
  auto want = resample_buffer(std::move(decoded->buffer), 48000, kImportSampleLimit);
  ASSERT_TRUE(want);
  // Both sides are dereferenced, so the audio itself is compared and not the pointers.
  EXPECT_EQ(*e.session().source_audio.at(e.session().sources[0].id), *model::share_audio(std::move(*want)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cache"), fs::directory_iterator()), 1);

  // Cuts the movie to 2000 bytes when a read step reaches it; other steps and paths are left
  // alone. The hook stays active until the end of the test, so it covers the import below.
  fault::ScopedHook cut([&](fault::Step step, const fs::path& p) {
    if (step == fault::Step::Read && p == movie) {
      EXPECT_EQ(::truncate(p.c_str(), 2000), 0);
    }
    return 0;
  });
  // Taken after the successful import, so the comparison shows that the refused one neither added
  // to that session nor replaced it.
  const auto before = e.session_ptr();
  EXPECT_EQ(testing::refusal(e, "file.import_video", json{{"path", movie.string()}}),
            movie.string() + ": the file changed while it was read");
  EXPECT_EQ(e.session_ptr(), before);
}

}  // namespace dravelin::io
