/*
 * Checks how movie fragments turn into sample records: file offsets, decode and composition times,
 * sync flags, limits and durations. The first two tests build the traf boxes of one moof and pass
 * them through run() to parse_fragment, which appends to two prepared tracks. The later tests
 * write whole files and go through read_movie, so that samples from the moov and from fragments
 * meet in one track. State carries over between runs and fragments: the next data position, the
 * next decode time for a track, and a count of records for the whole movie.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {
namespace demux_fragment_test {

using namespace box_writer;

// The flags announce which optional fields follow the track ID. Nothing here checks that fields
// agrees with them, which lets the error cases leave bytes out.
Bytes tfhd(std::uint32_t flags, std::uint32_t track, const Bytes& fields = {}) {
  return full_box("tfhd", 0, flags, cat({W{}.u32(track), fields}));
}
// As with tfhd, the flags and count are written as given, so a run can claim more samples than its
// bytes hold.
Bytes trun(std::uint8_t version, std::uint32_t flags, std::uint32_t count, const Bytes& fields) {
  return full_box("trun", version, flags, cat({W{}.u32(count), fields}));
}
Bytes traf(const std::vector<Bytes>& children) { return box("traf", cat(children)); }

// The tracks are returned even when parsing fails, so a test can check what had been appended by
// then. An empty error means success.
struct Run {
  std::vector<MovieTrack> tracks;
  std::optional<DemuxError> error;
  std::uint64_t records = 0;
};

// Parses one moof payload at `offset` over tracks with the IDs 1 and 2.
Run run(const std::vector<Bytes>& trafs, std::uint64_t offset = 1000, std::uint64_t file_length = 1ull << 30,
        std::map<std::uint32_t, TrexDefaults> trex = {}, std::uint64_t records = 0) {
  Run r;
  r.tracks.resize(2);
  r.tracks[0].track_id = 1;
  r.tracks[1].track_id = 2;
  // One next decode time for each track, in the same order as r.tracks, starting at 0.
  std::vector<std::int64_t> next(2, 0);
  r.records = records;
  const Bytes payload = cat(trafs);
  // The payload is the content of the moof without its box header, while offset is the position of
  // the moof in the file.
  if (auto e = parse_fragment(offset, payload, r.tracks, trex, next, file_length, r.records); !e) r.error = e.error();
  return r;
}

std::string error_of(const std::vector<Bytes>& trafs, std::uint64_t file_length = 1ull << 30) {
  const auto r = run(trafs, 1000, file_length);
  return r.error ? r.error->display() : "ok";
}

}  // namespace demux_fragment_test

TEST(Fragments, Errors) {
  using namespace box_writer;
  using namespace demux_fragment_test;
  struct Case {
    std::vector<Bytes> trafs;
    std::string error;
  };
  // Flag 0x01 needs an 8-byte base offset but gets 4. 0x28 needs two words and gets one. 0x300
  // takes 8 bytes per sample, so 3 samples need 24 bytes, not 16. 0x005 needs its two words even
  // with no samples. The last two rows hold the same million-sample run, but track 7 does not
  // exist, so its traf is skipped before the count matters.
  const std::vector<Case> cases = {
      {{traf({trun(0, 0, 0, {})})}, "invalid data: traf without tfhd"},
      {{traf({full_box("tfhd", 0, 0, {})})}, "truncated data while reading tfhd"},
      {{traf({tfhd(0x01, 1, W{}.u32(0))})}, "truncated data while reading tfhd"},
      {{traf({tfhd(0x28, 1, W{}.u32(5))})}, "truncated data while reading tfhd"},
      {{traf({tfhd(0, 1), full_box("tfdt", 1, 0, W{}.u32(0))})}, "truncated data while reading tfdt"},
      {{traf({tfhd(0, 1), box("tfdt", {0, 0})})}, "truncated data while reading tfdt"},
      {{traf({tfhd(0, 1), full_box("tfdt", 0, 0, {})})}, "truncated data while reading tfdt"},
      {{traf({tfhd(0, 1), box("trun", {0, 0, 0})})}, "truncated data while reading trun"},
      {{traf({tfhd(0, 1), trun(0, 0x300, 3, Bytes(16, 0))})}, "truncated data while reading trun"},
      {{traf({tfhd(0, 1), trun(0, 0x101, 1, W{}.u32(4))})}, "truncated data while reading trun"},
      {{traf({tfhd(0, 1), trun(0, 0x005, 0, W{}.u32(4))})}, "truncated data while reading trun"},
      {{traf({tfhd(0, 1), trun(0, 0, 1000000, {})})}, "size limit exceeded: trun sample count"},
      {{traf({tfhd(0, 7), trun(0, 0, 1000000, {})})}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.trafs, 10000), c.error);

  // The record limit counts the whole movie's records.
  const auto under = run({traf({tfhd(0x10, 1, W{}.u32(1)), trun(0, 0, 2, {})})}, 0, 1 << 20, {}, kMaxSampleRecords - 2);
  // The count may reach the limit exactly: kMaxSampleRecords - 2 plus 2 samples.
  EXPECT_FALSE(under.error);
  EXPECT_EQ(under.records, kMaxSampleRecords);
  const auto over = run({traf({tfhd(0x10, 1, W{}.u32(1)), trun(0, 0, 2, {})})}, 0, 1 << 20, {}, kMaxSampleRecords - 1);
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->display(), "size limit exceeded: sample count");
  // The run is refused as a whole: although one of its two samples would still fit, none is
  // appended.
  EXPECT_TRUE(over.tracks[0].samples.empty());
}

TEST(Fragments, OffsetsTimesAndFlags) {
  using namespace box_writer;
  using namespace demux_fragment_test;
  // default-base-is-moof with a data offset of 16; first-sample flags.
  const auto a = run({traf(
      {tfhd(0x020038, 1, W{}.u32(10).u32(100).u32(0x01010000)), trun(0, 0x005, 3, W{}.u32(16).u32(0x02000000))})});
  ASSERT_FALSE(a.error) << a.error->display();
  const auto& s = a.tracks[0].samples;
  ASSERT_EQ(s.size(), 3u);
  // The moof lies at 1000 and the data offset adds 16. With a default size of 100 the third sample
  // starts at 1016 + 200 = 1216.
  EXPECT_EQ(s[0].offset, 1016u);
  EXPECT_EQ(s[2].offset, 1216u);
  // The default flags 0x01010000 contain the non-sync bit 0x10000. The first-sample flags
  // 0x02000000 lack it and apply to that sample alone.
  EXPECT_TRUE(s[0].sync);
  EXPECT_FALSE(s[1].sync);
  EXPECT_EQ(s[2].dts, 20);

  // Two trafs without any base: the second continues after the first; a
  // second trun continues after the first; the trex defaults apply.
  std::map<std::uint32_t, TrexDefaults> trex{{2, {3, 7, 50, 0}}};
  const auto b = run({traf({tfhd(0x10, 1, W{}.u32(100)), trun(0, 0, 2, {})}),
                      traf({tfhd(0, 2), trun(0, 0, 1, {}), trun(0, 0x200, 1, W{}.u32(9))})},
                     1000, 1ull << 30, trex);
  ASSERT_FALSE(b.error) << b.error->display();
  ASSERT_EQ(b.tracks[1].samples.size(), 2u);
  // The first traf starts at the moof and uses 2 x 100 bytes, so the second starts at 1200. Its
  // first sample takes size 50 from trex, which puts the next at 1250, where the run gives its own
  // size of 9.
  EXPECT_EQ(b.tracks[1].samples[0].offset, 1200u);
  EXPECT_EQ(b.tracks[1].samples[1].offset, 1250u);
  EXPECT_EQ(b.tracks[1].samples[1].size, 9u);
  // The second run continues in time as well, after one sample with the trex duration of 7.
  EXPECT_EQ(b.tracks[1].samples[1].dts, 7);
  EXPECT_EQ(b.tracks[1].samples[0].description_index, 3u);

  // Composition offsets: unsigned in version 0, signed otherwise; tfdt v1
  // saturates at 2^63 - 1.
  const Bytes cto = W{}.u32(0xFFFFFFFF);
  // The same four bytes 0xFFFFFFFF add 4294967295 here and subtract 1 in the version 1 run below.
  const auto v0 = run({traf({tfhd(0, 1), full_box("tfdt", 0, 0, W{}.u32(100)), trun(0, 0x800, 1, cto)})});
  EXPECT_EQ(v0.tracks[0].samples[0].pts, 100 + 4294967295ll);
  const auto v1 = run({traf({tfhd(0, 1), full_box("tfdt", 0, 0, W{}.u32(100)), trun(1, 0x800, 1, cto)})});
  EXPECT_EQ(v1.tracks[0].samples[0].pts, 99);
  // A decode time of 2^63 + 5 does not fit the signed field, so it is held at the maximum instead
  // of turning negative.
  const auto big = run({traf({tfhd(0, 1), full_box("tfdt", 1, 0, W{}.u64((1ull << 63) + 5)), trun(1, 0x800, 1, cto)})});
  EXPECT_EQ(big.tracks[0].samples[0].dts, std::numeric_limits<std::int64_t>::max());
}

TEST(Fragments, JoinTheMovieTrack) {
  using namespace box_writer;
  using namespace demux_fragment_test;
  // 100 samples in the moov ending at 9000, then a fragment without tfdt.
  TrackSpec t;
  t.timescale = 90;
  t.stbl = simple_stbl(visual_entry("avc1", 16, 16, box("avcC", avcc_payload(66))), 100, 90, 10, 0);
  // The trex gives duration 90, size 10 and non-sync flags. The box after it claims 100 bytes,
  // more than mvex has left; the movie must still open with the trex values in use.
  const Bytes mvex = box(
      "mvex", cat({full_box("trex", 0, 0, W{}.u32(1).u32(1).u32(90).u32(10).u32(0x10000)), W{}.u32(100).cc("bad ")}));
  const Bytes movie = box("moov", cat({mvhd(1000, 0), trak(t), mvex}));
  const Bytes moof =
      box("moof", cat({full_box("mfhd", 0, 0, W{}.u32(1)), traf({tfhd(0x020000, 1), trun(0, 0x001, 5, W{}.u32(0))})}));
  const Bytes file = cat({ftyp("iso6"), movie, moof, box("mdat", Bytes(1000, 0))});
  const auto m = read_movie(MemorySource(file));
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_TRUE(m->fragmented);
  const auto& s = m->tracks[0].samples;
  ASSERT_EQ(s.size(), 105u);
  // Without tfdt the fragment starts where the moov samples end: 100 x 90 = 9000.
  EXPECT_EQ(s[100].dts, 9000);
  // The data offset is 0 from the start of the moof. Counting back from the end of the file, that
  // is past the 1008 bytes of mdat and the moof itself.
  EXPECT_EQ(s[100].offset, file.size() - 1008 - moof.size());
  EXPECT_FALSE(s[100].sync);
  EXPECT_EQ(m->tracks[0].media_duration, 105u * 90);
  // 105 samples x 90 units at timescale 90 are 105 seconds, or 105000 units of the movie timescale
  // 1000. The mvhd itself states 0.
  EXPECT_EQ(m->duration, 105000u);
  // The five fragment samples are non-sync, so the list still holds the 100 from the moov.
  EXPECT_EQ(m->tracks[0].sync_samples.size(), 100u);
}

TEST(Fragments, MovieDurationSaturates) {
  using namespace box_writer;
  using namespace demux_fragment_test;
  // One sample of 2^32 - 1 units at media timescale 1 and movie timescale
  // 2^32 - 1 just fits 64 bits in movie units; eight of them do not.
  TrackSpec t;
  t.timescale = 1;
  // The one sample of each moof takes its duration of 2^32 - 1 from here, and its size is 0.
  const Bytes mvex = box("mvex", full_box("trex", 0, 0, W{}.u32(1).u32(1).u32(0xFFFFFFFF).u32(0).u32(0)));
  const Bytes movie = box("moov", cat({mvhd(0xFFFFFFFF, 0), trak(t), mvex}));
  const Bytes moof = box("moof", traf({tfhd(0x020000, 1), trun(0, 0, 1, {})}));
  const auto m = read_movie(MemorySource(cat({movie, moof, box("mdat", Bytes(8, 0))})));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->tracks[0].media_duration, 0xFFFFFFFFull);
  // (2^32 - 1)^2 equals 2^64 - 2^33 + 1, which is still below 2^64.
  EXPECT_EQ(m->duration, 0xFFFFFFFFull * 0xFFFFFFFF);
  const Bytes moofs = cat({moof, moof, moof, moof});
  const auto huge = read_movie(MemorySource(cat({movie, moofs, moofs, box("mdat", Bytes(8, 0))})));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->tracks[0].media_duration, 8ull * 0xFFFFFFFF);
  // Eight fragments still fit in media units, but eight times the product above does not fit 64
  // bits, so the duration stays at the maximum instead of wrapping.
  EXPECT_EQ(huge->duration, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace dravelin::video::isobmff
