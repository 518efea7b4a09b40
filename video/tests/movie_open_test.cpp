/*
 * Builds small movies in memory, opens them and checks the description, frame order, codec state
 * and error texts that result. A test adjusts a Track, track_box turns it into sample tables, and
 * open wraps the tracks in a complete movie for Movie::open. The samples are single bytes and no
 * picture is decoded, so an entry may name any codec or size. The last test uses a real temporary
 * file and a source whose reads fail, to check how I/O errors are passed on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "box_writer.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace dravelin::video {
namespace movie_open_test {

using namespace box_writer;

// The defaults describe a valid enabled video track: H.264 High, 64x48, three samples of 40 ms. A
// test changes only the fields it is about.
struct Track {
  Bytes entry = visual_entry("avc1", 64, 48, box("avcC", avcc_payload(100)));
  std::vector<std::uint32_t> durations = {40, 40, 40};
  // Signed composition offsets in timescale units, where pts = dts + offset. When given, there
  // should be one for each duration.
  std::vector<std::int32_t> cts;  // per sample, empty: none
  std::string_view handler = "vide";
  std::uint32_t timescale = 1000;
  // Bit 0 is the track header's enabled flag, so 0 makes a disabled track.
  std::uint32_t flags = 1;
  // The size in the track header, separate from the one in the sample entry.
  std::uint32_t width = 0, height = 0;
  // Extra boxes placed in the trak box, such as an edit list.
  Bytes trak_more;
  // Leaves the stsd box out altogether, which differs from an entry with an unknown code.
  bool no_entry = false;
};

// The number of durations sets the number of samples. All of them lie in one chunk at file offset
// 0, one byte each, so sample 1 is the second byte of the file and lies in the ftyp box, not in
// mdat.
Bytes track_box(const Track& t, std::uint32_t id) {
  const std::uint32_t n = std::uint32_t(t.durations.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> deltas;
  // Writes a run of length one for each sample, even where neighbours are equal, so the durations
  // need no grouping.
  for (auto d : t.durations) deltas.emplace_back(1, d);
  std::vector<std::pair<std::uint32_t, std::int32_t>> offsets;
  for (auto c : t.cts) offsets.emplace_back(1, c);
  TrackSpec s;
  s.handler = t.handler;
  s.track_id = id;
  s.timescale = t.timescale;
  s.flags = t.flags;
  s.width = t.width;
  s.height = t.height;
  s.trak_more = t.trak_more;
  // Empty cts means no ctts box, and presentation times then equal decode times. stsc puts all n
  // samples in chunk 1, and stsz gives them the common size 1.
  s.stbl = cat({t.no_entry ? Bytes{} : stsd({t.entry}), stts(deltas), offsets.empty() ? Bytes{} : ctts(offsets),
                stsc({{1, n, 1}}), stsz(1, {}, n), stco({0})});
  return trak(s);
}

std::expected<Movie, VideoError> open(const std::vector<Track>& tracks, std::uint32_t movie_timescale = 1000) {
  std::vector<Bytes> traks;
  // Track ids start at 1 because 0 is not a valid id, while the index of the chosen video track
  // counts from 0.
  for (std::size_t i = 0; i < tracks.size(); ++i) traks.push_back(track_box(tracks[i], std::uint32_t(i + 1)));
  return Movie::open(source_of(cat({ftyp("isom"), moov(movie_timescale, traks), box("mdat", Bytes(64, 0))})));
}

// Makes an edit list that starts the track at media_time, after a pause of empty movie ticks when
// that is not 0. edit(0, 500) writes one entry: duration 1000, media time 500, rate 1.
Bytes edit(std::uint32_t empty, std::int32_t media_time) {
  W w;
  w.u32(empty ? 2 : 1);
  // A media time of -1, written as FFFFFFFF, marks an empty edit. 0x10000 is the rate 1.0 in 16.16
  // fixed point.
  if (empty) w.u32(empty).u32(0xFFFFFFFF).u32(0x10000);
  w.u32(1000).u32(std::uint32_t(media_time)).u32(0x10000);
  return box("edts", full_box("elst", 0, 0, w));
}

// A source claiming 100 bytes more than it holds, whose reads there fail.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(Bytes b) : bytes_(std::move(b)) {}
  // The overstated length lets a reader's own bounds check pass, so that the failure comes from
  // the read itself.
  std::expected<std::uint64_t, IoError> len() const override { return bytes_.size() + 100; }
  std::expected<void, IoError> read_exact_at(std::span<std::uint8_t> buf, std::uint64_t offset) const override {
    // A read that goes past the real bytes by even one fails as a whole and leaves the buffer
    // untouched. The kind is Other, so it cannot be taken for an ordinary end of file.
    if (offset + buf.size() > bytes_.size()) return std::unexpected(IoError{IoError::Kind::Other, "device gone"});
    std::copy_n(bytes_.begin() + std::ptrdiff_t(offset), buf.size(), buf.begin());
    return {};
  }
  bool is_empty() const override { return false; }

 private:
  Bytes bytes_;
};

}  // namespace movie_open_test

TEST(MovieOpen, ErrorsAndTexts) {
  using namespace box_writer;
  using movie_open_test::Track;
  // Seven bytes are too few even for one box header, which takes eight.
  const auto bad = Movie::open(source_of(Bytes(7, 0)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "not a readable movie: no moov box found");
  Track sound;
  sound.handler = "soun";
  sound.entry = sound_entry("sowt", 0, 2, 16, 48000);
  Track empty;
  empty.durations.clear();
  // A video track without samples does not count as one, so this gives the same error as a movie
  // with sound alone.
  const auto none = movie_open_test::open({sound, empty});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "the movie has no video track");

  Track huge;
  // One column over the largest accepted size. The 8192x8192 entry below lies exactly on the limit
  // and must open.
  huge.entry = visual_entry("apch", 8193, 8192);
  const auto big = movie_open_test::open({huge});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "unsupported: 8193x8192 is larger than Dravelin decodes");
  huge.entry = visual_entry("apch", 8192, 8192);
  EXPECT_TRUE(movie_open_test::open({huge}));

  EXPECT_EQ(VideoError::decode("x").display(), "could not decode the picture: x");
  EXPECT_EQ(VideoError::no_picture_at_time().display(), "no picture at that time");
}

TEST(MovieOpen, TrackChoice) {
  using movie_open_test::Track;
  Track disabled;
  disabled.flags = 0;
  disabled.entry = box_writer::visual_entry("apcn", 10, 10);
  Track empty;
  empty.durations.clear();
  Track second;
  second.entry = box_writer::visual_entry("apco", 20, 20);
  Track sound;
  sound.handler = "soun";
  sound.entry = box_writer::sound_entry("sowt", 0, 2, 16, 48000);

  // A disabled track is still used when there is nothing better.
  const auto only_disabled = movie_open_test::open({disabled});
  ASSERT_TRUE(only_disabled);
  EXPECT_EQ(only_disabled->width, 10u);
  EXPECT_FALSE(only_disabled->has_audio);

  // The disabled track and the one without samples are both passed over although they come first,
  // which leaves index 2. The Proxy name confirms that the description comes from that track as
  // well.
  const auto m = movie_open_test::open({disabled, empty, second, sound});
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->video_track_index(), 2u);
  EXPECT_EQ(m->codec_detail, "Apple ProRes 422 Proxy");
  EXPECT_TRUE(m->has_audio);
  // The file type brand written by open is isom, not QuickTime's.
  EXPECT_FALSE(m->quicktime);
}

TEST(MovieOpen, FrameOrderRateAndDuration) {
  using movie_open_test::Track;
  // B-frame order: decode 0 1 2 3 with pts 0 120 40 80 (stable for ties).
  Track b;
  // Decode times are 0, 40, 80, 120 and 160. Adding the offsets below gives presentation times 0,
  // 120, 80, 120 and 120, so samples 1, 3 and 4 tie.
  b.durations = {40, 40, 40, 40, 40};
  b.cts = {0, 80, 0, 0, -40};
  const auto m = movie_open_test::open({b});
  ASSERT_TRUE(m) << m.error().display();
  // pts: 0, 120, 80, 120, 120.
  EXPECT_EQ(m->sample_of_frame(), (std::vector<std::uint64_t>{0, 2, 1, 3, 4}));
  // The inverse of the list above. Both look the same because the order only swaps 1 and 2. The
  // tied samples keep their decode order.
  EXPECT_EQ(m->frame_of_sample(), (std::vector<std::uint64_t>{0, 2, 1, 3, 4}));
  EXPECT_EQ(m->frame_times(), (std::vector<double>{0.0, 0.08, 0.12, 0.12, 0.12}));
  // The latest presentation time plus that frame's duration: 120 + 40 = 160 ms.
  EXPECT_DOUBLE_EQ(m->duration, 0.16);
  EXPECT_DOUBLE_EQ(m->frame_rate, 25.0);
  EXPECT_EQ(m->frame_count, 5u);

  struct Rate {
    std::vector<std::uint32_t> durations;
    std::uint32_t timescale;
    double rate;
  };
  // The most frequent duration sets the rate. With two of each, 1000 wins over 1001 and gives 30.
  // Three of 1001 against two of 1000 give 30000/1001. Zero durations without any time span give
  // 0. A timescale of 0 counts as 1, so a duration of 5 gives 0.2.
  for (const auto& r : {Rate{{1001, 1001, 1000, 1000}, 30000, 30.0}, Rate{std::vector<std::uint32_t>(10, 0), 1, 0.0},
                        Rate{{1001, 1000, 1000, 1001, 1001}, 30000, 30000.0 / 1001}, Rate{{5, 5}, 0, 0.2}}) {
    Track t;
    t.durations = r.durations;
    t.timescale = r.timescale;
    const auto o = movie_open_test::open({t});
    ASSERT_TRUE(o);
    EXPECT_DOUBLE_EQ(o->frame_rate, r.rate);
  }
  // All durations 0: 10 samples over 2 seconds (an edit shift lays them out).
  Track zero;
  zero.durations = std::vector<std::uint32_t>(10, 0);
  // With zero durations each decode time is 0, so these offsets alone are the frame times. The
  // last one, at 2000, makes the span two seconds, and the rate falls back to 10 frames / 2 s = 5.
  zero.cts = {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 2000};
  const auto z = movie_open_test::open({zero});
  ASSERT_TRUE(z);
  EXPECT_DOUBLE_EQ(z->duration, 2.0);
  EXPECT_DOUBLE_EQ(z->frame_rate, 5.0);

  // An edit moving the first frame to -0.5 s.
  Track shifted;
  // Media time 500 becomes movie time 0, so the first sample lands at (0 - 500) / 1000 = -0.5 s.
  shifted.trak_more = movie_open_test::edit(0, 500);
  const auto s = movie_open_test::open({shifted});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->frame_times()[0], -0.5);
  // Comes to 0.12 s, the length of the three 40 ms frames: the shift moves the times but does not
  // shorten the movie.
  EXPECT_DOUBLE_EQ(s->duration, 0.12 - 0.5 + 0.5);
}

TEST(MovieOpen, SizeAspectAndCodecs) {
  using namespace box_writer;
  using movie_open_test::Track;
  Track t;
  // A zero width in the sample entry makes both dimensions come from the track header. The
  // expected height is therefore 576 and not the entry's 480.
  t.entry = visual_entry("apch", 0, 480, box("pasp", W{}.u32(16).u32(15)));
  t.width = 720;
  t.height = 576;
  const auto m = movie_open_test::open({t});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 720u);
  EXPECT_EQ(m->height, 576u);
  EXPECT_DOUBLE_EQ(m->pixel_aspect, 16.0 / 15.0);
  EXPECT_EQ(m->codec_state().kind, CodecState::Kind::ProRes);

  struct Case {
    Bytes entry;
    std::string codec, detail, reason;
    // Needed only by the H.264 rows, where it rebuilds the expected avcC payload.
    std::uint8_t profile = 0;
  };
  const auto avc = [](std::uint8_t profile) {
    return visual_entry("avc1", 16, 16, box("avcC", avcc_payload(profile)));
  };
  // An empty reason means the codec can be decoded. Profile 118 has no known name and is still
  // accepted, while 110, 122 and 244 are refused for their sample format. mjpb shares the codec
  // name mjpeg with jpeg and mjpa but is not decodable, so the name alone does not decide.
  const std::vector<Case> cases = {
      {avc(66), "h264", "H.264 Baseline", "", 66},
      {avc(77), "h264", "H.264 Main", "", 77},
      {avc(88), "h264", "H.264 Extended", "", 88},
      {avc(100), "h264", "H.264 High", "", 100},
      {avc(118), "h264", "H.264 ?", "", 118},
      {avc(110), "h264", "H.264 High 10", "H.264 High 10 (only 8-bit 4:2:0 H.264 is supported)", 110},
      {avc(122), "h264", "H.264 High 4:2:2", "H.264 High 4:2:2 (only 8-bit 4:2:0 H.264 is supported)", 122},
      {avc(244), "h264", "H.264 High 4:4:4", "H.264 High 4:4:4 (only 8-bit 4:2:0 H.264 is supported)", 244},
      {visual_entry("hvc1", 16, 16, box("hvcC", Bytes(23, 0))), "hevc", "HEVC",
       "hevc pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
      {visual_entry("jpeg", 16, 16), "mjpeg", "Motion JPEG", ""},
      {visual_entry("mjpa", 16, 16), "mjpeg", "Motion JPEG", ""},
      {visual_entry("mjpb", 16, 16), "mjpeg", "MJPEG",
       "mjpeg pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
      {visual_entry("ap4x", 16, 16), "prores", "Apple ProRes 4444 XQ", ""},
      {visual_entry("ap4h", 16, 16), "prores", "Apple ProRes 4444", ""},
      {visual_entry("apcs", 16, 16), "prores", "Apple ProRes 422 LT", ""},
      {visual_entry("AVdn", 16, 16), "dnxhd", "DNXHD",
       "dnxhd pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
      {visual_entry("mp4v", 16, 16), "unknown", "UNKNOWN",
       "unknown pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
      {sound_entry("mp4a", 0, 2, 16, 48000), "unknown", "UNKNOWN",
       "unknown pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
  };
  for (const auto& c : cases) {
    Track k;
    k.entry = c.entry;
    const auto o = movie_open_test::open({k});
    // Opening succeeds for unsupported codecs too. The movie is described as usual, and the
    // refusal is kept in the codec state.
    ASSERT_TRUE(o) << c.detail;
    EXPECT_EQ(o->codec, c.codec);
    EXPECT_EQ(o->codec_detail, c.detail);
    EXPECT_EQ(o->decodable, c.reason.empty()) << c.detail;
    EXPECT_EQ(o->codec_state().reason, c.reason);
    if (c.codec == "h264" && c.reason.empty()) {
      EXPECT_EQ(o->codec_state().kind, CodecState::Kind::H264);
      // The avcC payload must be kept byte for byte.
      EXPECT_EQ(o->codec_state().avcc, avcc_payload(c.profile));
    }
  }
  Track bare;
  bare.no_entry = true;
  const auto b = movie_open_test::open({bare});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->codec, "unknown");
  // Lower case here, unlike the UNKNOWN of an unrecognised entry, because there is no sample
  // description to name at all.
  EXPECT_EQ(b->codec_detail, "unknown");
  EXPECT_EQ(b->codec_state().reason, "the video track has no sample description");
}

TEST(MovieOpen, SampleReadsAndTimescaleZero) {
  using namespace box_writer;
  using movie_open_test::Track;
  Track t;
  // A timescale of 0 is treated as 1, which avoids dividing by zero: two samples of one tick last
  // 2 s at 1 frame a second.
  t.timescale = 0;
  t.durations = {1, 1};
  const auto m = movie_open_test::open({t});
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->frame_rate, 1.0);
  EXPECT_DOUBLE_EQ(m->duration, 2.0);
  const auto s = m->read_sample(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 1u);
  // Valid indexes are 0 and 1, so an index equal to the sample count is the first one refused.
  EXPECT_EQ(m->read_sample(2).error().display(), "not a readable movie: sample index 2 out of range");

  // 256 MiB is 268435456 bytes, so this is one byte over the limit.
  const std::uint64_t big = 268435457;
  const Bytes entry = visual_entry("apch", 16, 16);
  TrackSpec spec;
  // A common size of 0 makes stsz carry a size for each sample, here a single one. The source
  // holds nowhere near that much, so the error text shows that the limit is checked before the
  // read.
  spec.stbl = cat({stsd({entry}), stts({{1, 1}}), stsc({{1, 1, 1}}), stsz(0, {std::uint32_t(big)}), stco({0})});
  const auto huge = Movie::open(source_of(cat({moov(1000, {trak(spec)}), box("mdat", {})})));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->read_sample(0).error().display(), "could not decode the picture: sample larger than 256 MiB");
}

TEST(MovieOpen, FileSourceAndReadFailures) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("dravelin_file_source_" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out << "0123456789";
  }
  auto src = FileSource::open(file);
  ASSERT_TRUE(src);
  EXPECT_EQ(*(*src)->len(), 10u);
  EXPECT_FALSE((*src)->is_empty());
  std::vector<std::uint8_t> buf(4);
  // Ends exactly at the tenth byte, the last position where a read of four can succeed.
  ASSERT_TRUE((*src)->read_exact_at(buf, 6));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "6789");
  // An empty read succeeds even far past the end, as there is nothing to fetch.
  EXPECT_TRUE((*src)->read_exact_at(std::span<std::uint8_t>(), 500));
  // Only two bytes remain at offset 8. A partial read is an error, not a short result.
  const auto short_read = (*src)->read_exact_at(buf, 8);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), (IoError{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
  { std::ofstream(file, std::ios::binary | std::ios::trunc); }
  // The file was cut to nothing after it was opened, so the answer must follow its current size
  // and not one remembered from open.
  EXPECT_TRUE((*src)->is_empty());
  fs::remove(file);
  const auto missing = FileSource::open(file);
  ASSERT_FALSE(missing);
  // The error carries the system's own text with nothing added.
  EXPECT_EQ(missing.error().text, std::strerror(ENOENT));

  // A source failing under the demuxer: the movie is not readable, with the
  // source's own text.
  using namespace box_writer;
  // The moov header promises 500 bytes and none follow, so reading the box body reaches past what
  // the source holds.
  const Bytes head = cat({ftyp("isom"), W{}.u32(500).cc("moov")});
  const auto failed = Movie::open(std::make_shared<movie_open_test::FailingSource>(head));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "not a readable movie: I/O error: device gone");
}

}  // namespace dravelin::video
