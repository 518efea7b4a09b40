/*
 * Checks parse_stbl on hand-built sample tables, then the helpers that index and read the
 * resulting samples. The box writers assemble the children of one stbl, parse runs them through
 * parse_stbl into a fresh MovieTrack, and the tests compare the track's records or the displayed
 * error with values worked out by hand. Two modes are covered: one record per sample, and one
 * record per chunk for PCM sound. The last test also fills MovieTrack and DemuxedMovie directly,
 * so that index_samples, sync_sample_before and read_sample are exercised without boxes.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {
namespace demux_stbl_test {

using namespace box_writer;

const Bytes kAvc = visual_entry("avc1", 64, 48, box("avcC", avcc_payload(100)));

// The track sits beside the error because parse_stbl fills it through a reference; check the error
// before relying on the records.
struct Parsed {
  MovieTrack track;
  std::optional<DemuxError> error;
};

// The default file length of 2^40 bytes is too large to limit the sample counts used with it. The
// elsewhere argument is the number of records already charged to the rest of the movie, which
// counts against the same limit.
Parsed parse(const Bytes& children, std::uint64_t file_length = 1ull << 40, std::uint64_t elsewhere = 0,
             std::string_view handler = "vide") {
  Parsed p;
  auto r = parse_stbl(children, fourcc_at(W{}.cc(handler).b, 0), true, file_length, p.track, elsewhere);
  if (!r) p.error = r.error();
  return p;
}

// Folds success into the text "ok", so accepted and refused inputs can share one table of expected
// strings.
std::string error_text(const Bytes& children, std::uint64_t file_length = 1ull << 40, std::uint64_t elsewhere = 0) {
  const auto p = parse(children, file_length, elsewhere);
  return p.error ? p.error->display() : "ok";
}

// The count is written independently of the data, which lets a case claim more samples than it
// supplies.
Bytes stz2(std::uint8_t field, std::uint32_t count, const Bytes& data) {
  return full_box("stz2", 0, 0, W{}.u24(0).u8(field).u32(count).raw(data));
}

// A 16-bit stereo sowt entry, version 0 or a QuickTime version 1.
Bytes sowt(std::uint16_t version, std::uint32_t samples_per_packet = 0, std::uint32_t bytes_per_frame = 0) {
  // Version 1 appends four 32-bit words; version 0 appends nothing, so the two size arguments have
  // no effect there.
  const Bytes v1 = version == 1 ? W{}.u32(samples_per_packet).u32(0).u32(bytes_per_frame).u32(2).b : Bytes{};
  return sound_entry("sowt", version, 2, 16, 48000, v1);
}

}  // namespace demux_stbl_test

TEST(SampleTables, TableErrors) {
  using namespace box_writer;
  using demux_stbl_test::error_text;
  using demux_stbl_test::stz2;
  struct Case {
    Bytes children;
    std::string error;
  };
  // Four samples of 10 ticks in one chunk at offset 100, added to the stsc cases so that the chunk
  // runs are the only faulty table.
  const Bytes tail = cat({stts({{4, 10}}), stco({100})});
  // The truncated cases declare more than follows: the sgpd one announces two 4-byte entries and
  // holds 4 bytes. A first run starting at chunk 3 is accepted where 0 or a repeated 1 is refused.
  // An stsd may announce two entries and hold one, but not announce one and hold none.
  const std::vector<Case> cases = {
      {full_box("stts", 0, 0, W{}.u32(2).u32(1).u32(1)), "truncated data while reading stbl child"},
      {full_box("stsc", 0, 0, Bytes(3, 0)), "truncated data while reading stbl child"},
      {full_box("stsz", 0, 0, W{}.u32(0)), "truncated data while reading stbl child"},
      {full_box("stsz", 0, 0, W{}.u32(0).u32(2).u32(5)), "truncated data while reading stbl child"},
      {full_box("co64", 0, 0, W{}.u32(1).u32(0)), "truncated data while reading stbl child"},
      {full_box("stss", 0, 0, W{}.u32(1)), "truncated data while reading stbl child"},
      {box("sdtp", {1, 2}), "truncated data while reading stbl child"},
      {full_box("sbgp", 0, 0, W{}.cc("roll").u32(2).u32(1).u32(1)), "truncated data while reading stbl child"},
      {full_box("sgpd", 1, 0, W{}.cc("roll").u32(4).u32(2).u16(1).u16(2)), "truncated data while reading stbl child"},
      {stz2(12, 2, {0x12}), "invalid data: stz2 field size 12"},
      {stz2(8, 3, {1, 2}), "truncated data while reading stz2"},
      // The count is refused before anything is sized for it.
      {stz2(4, 0x80000000u, {}), "size limit exceeded: sample count"},
      {stz2(16, 67108865u, {}), "size limit exceeded: sample count"},
      {cat({stsz(10, {}, 4), stsc({{0, 4, 1}}), tail}),
       "invalid data: stsc first_chunk values are not increasing from 1"},
      {cat({stsz(10, {}, 4), stsc({{1, 4, 1}, {1, 2, 1}}), tail}),
       "invalid data: stsc first_chunk values are not increasing from 1"},
      {cat({stsz(10, {}, 4), stsc({{3, 2, 1}}), tail}), "ok"},
      {full_box("stsd", 0, 0, W{}.u32(2).raw(demux_stbl_test::kAvc)), "ok"},
      {full_box("stsd", 0, 0, W{}.u32(1)), "truncated data while reading stbl child"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.children), c.error);
}

TEST(SampleTables, RegularExpansion) {
  using namespace box_writer;
  // Chunk runs (1,2) (3,1) over four chunks: 2 + 2 + 1 + 1 = 6 records of 7.
  const Bytes a = cat({stsd({demux_stbl_test::kAvc}), stts({{2, 1001}, {0, 5}, {1, 2002}}), ctts({{1, -1000}, {1, 0}}),
                       stsc({{1, 2, 1}, {3, 1, 2}}), stsz(0, {10, 20, 30, 40, 50, 60, 70}),
                       stco({1000, 2000, 3000, 4000}), stss({3, 1})});
  const auto p = demux_stbl_test::parse(a);
  ASSERT_FALSE(p.error) << p.error->display();
  const auto& s = p.track.samples;
  ASSERT_EQ(s.size(), 6u);
  // Sizes accumulate inside a chunk (1000 + 10 = 1010) and restart at each chunk offset; the
  // seventh size stays unused. The stts runs cover three samples, the empty run being skipped, so
  // dts goes 0, 1001, 2002, 4004 and then stays there with duration 0. The first ctts offset gives
  // pts -1000, and samples past its runs have pts equal to dts. The stss numbers are 1-based and
  // unsorted: 3 and 1 mark records 2 and 0.
  const std::vector<SampleRecord> want = {
      {1000, 0, -1000, 10, 1001, 1, true},   {1010, 1001, 1001, 20, 1001, 1, false},
      {2000, 2002, 2002, 30, 2002, 1, true}, {2030, 4004, 4004, 40, 0, 1, false},
      {3000, 4004, 4004, 50, 0, 2, false},   {4000, 4004, 4004, 60, 0, 2, false},
  };
  EXPECT_EQ(s, want);
  EXPECT_EQ(p.track.sample_entries.size(), 1u);

  // Empty stss: no sync sample; no stss: all. Version-0 ctts offsets are signed.
  const Bytes b = cat({stts({{3, 1}}), ctts({{3, -1000}}, 0), stsc({{1, 3, 1}}), stsz(5, {}, 3), stco({0}), stss({})});
  const auto q = demux_stbl_test::parse(b);
  ASSERT_EQ(q.track.samples.size(), 3u);
  for (const auto& r : q.track.samples) EXPECT_FALSE(r.sync);
  EXPECT_EQ(q.track.samples[0].pts, -1000);
  // Without stts the durations are 0, yet the samples are still produced: stsc, stsz and the chunk
  // offsets are enough to place them.
  const auto all = demux_stbl_test::parse(cat({stsc({{1, 2, 1}}), stsz(5, {}, 2), stco({0})}));
  ASSERT_EQ(all.track.samples.size(), 2u);
  EXPECT_TRUE(all.track.samples[1].sync);
  EXPECT_EQ(all.track.samples[1].duration, 0u);

  // Offsets near the end of the 64-bit range saturate instead of wrapping.
  const auto big = demux_stbl_test::parse(
      cat({stsc({{1, 3, 1}}), stsz(0, {0xFFFFFFFFu, 0xFFFFFFFFu, 1}), co64({0xFFFFFFFF00000000ull})}));
  // The second sample lands exactly on the maximum, 0xFFFFFFFF00000000 + 0xFFFFFFFF. Adding its
  // size would overflow, so the third offset is held at the same value.
  ASSERT_EQ(big.track.samples.size(), 3u);
  EXPECT_EQ(big.track.samples[1].offset, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(big.track.samples[2].offset, 0xFFFFFFFFFFFFFFFFull);

  // A constant size bounds the count by the file: 10,000,000 / 1000.
  const auto bounded =
      demux_stbl_test::parse(cat({stsc({{1, 20000, 1}}), stsz(1000, {}, 1000000000u), stco({0})}), 10000000);
  EXPECT_EQ(bounded.track.samples.size(), 10000u);

  // stz2 nibbles, high first.
  const auto nib =
      demux_stbl_test::parse(cat({stsc({{1, 4, 1}}), demux_stbl_test::stz2(4, 4, {0x12, 0x34}), stco({0})}));
  ASSERT_EQ(nib.track.samples.size(), 4u);
  // The nibbles give sizes 1, 2, 3 and 4, so the last sample starts at 1 + 2 + 3 = 6.
  EXPECT_EQ(nib.track.samples[3].size, 4u);
  EXPECT_EQ(nib.track.samples[3].offset, 6u);
}

TEST(SampleTables, RecordLimitCountsTheWholeMovie) {
  using namespace box_writer;
  const Bytes table = cat({stsc({{1, 10, 1}}), stsz(1, {}, 10), stco({0})});
  const std::uint64_t limit = kMaxSampleRecords;
  // The limit is inclusive: limit - 10 elsewhere plus these 10 records just reaches it, while
  // limit - 9 makes one too many.
  EXPECT_EQ(demux_stbl_test::error_text(table, 1ull << 40, limit - 10), "ok");
  EXPECT_EQ(demux_stbl_test::error_text(table, 1ull << 40, limit - 9), "size limit exceeded: sample count");

  // A constant size lets a count reach the file length: only what the chunk
  // table describes is reserved.
  const auto p = demux_stbl_test::parse(cat({stsc({{1, 2, 1}}), stsz(1, {}, 60000000u), stco({0})}), 1ull << 40);
  ASSERT_FALSE(p.error);
  EXPECT_EQ(p.track.samples.size(), 2u);
  // Capacity is checked as well as size, because a reservation for the declared 60,000,000 samples
  // would still leave the size at 2.
  EXPECT_LE(p.track.samples.capacity(), 2u);
}

TEST(SampleTables, PcmChunkMode) {
  using namespace box_writer;
  using demux_stbl_test::sowt;
  const Bytes chunks = cat({stts({{3072, 1}}), stsc({{1, 1024, 1}}), stsz(1, {}, 3072), stco({100, 5000, 9000})});
  const auto a = demux_stbl_test::parse(cat({stsd({sowt(0)}), chunks}), 1ull << 40, 0, "soun");
  ASSERT_FALSE(a.error) << a.error->display();
  EXPECT_TRUE(a.track.chunk_samples);
  // Each chunk becomes one record of 1024 ticks. Its size comes from the sound entry, 1024 x 2
  // channels x 2 bytes = 4096, and not from the stsz size of 1.
  const std::vector<SampleRecord> want = {{100, 0, 0, 4096, 1024, 1, true},
                                          {5000, 1024, 1024, 4096, 1024, 1, true},
                                          {9000, 2048, 2048, 4096, 1024, 1, true}};
  EXPECT_EQ(a.track.samples, want);

  const auto v1 = demux_stbl_test::parse(
      cat({stsd({sowt(1, 1, 4)}), stts({{1024, 1}}), stsc({{1, 1024, 1}}), stsz(2, {}, 1024), stco({0})}), 1ull << 40,
      0, "soun");
  ASSERT_EQ(v1.track.samples.size(), 1u);
  // The version 1 fields give 1024 / 1 x 4 = 4096 bytes; the stsz size of 2 would have given 2048.
  EXPECT_EQ(v1.track.samples[0].size, 4096u);

  // Without a constant size the regular mode applies.
  const auto regular = demux_stbl_test::parse(cat({stsd({sowt(0)}), stsc({{1, 2, 1}}), stsz(0, {4, 4}), stco({0})}),
                                              1ull << 40, 0, "soun");
  EXPECT_FALSE(regular.track.chunk_samples);
  EXPECT_EQ(regular.track.samples.size(), 2u);

  // Chunks are what counts in this mode: 3 of them plus limit - 2 elsewhere is one too many.
  const auto limited =
      demux_stbl_test::parse(cat({stsd({sowt(0)}), chunks}), 1ull << 40, kMaxSampleRecords - 2, "soun");
  ASSERT_TRUE(limited.error);
  EXPECT_EQ(limited.error->display(), "size limit exceeded: chunk count");
}

TEST(SampleTables, GroupsIndexesAndReads) {
  using namespace box_writer;
  const Bytes groups =
      cat({full_box("sgpd", 1, 0, W{}.cc("roll").u32(2).u32(2).u16(1).u16(0xFFFF)),
           full_box("sbgp", 0, 0, W{}.cc("roll").u32(1).u32(5).u32(1)), full_box("sbgp", 0, 0, W{}.cc("roll").u32(0)),
           full_box("sgpd", 0, 0, W{}.cc("seig").u32(3).text("abc")), full_box("sdtp", 0, 0, {0x20, 0x10})});
  const auto p = demux_stbl_test::parse(groups);
  ASSERT_FALSE(p.error) << p.error->display();
  // Boxes are joined by grouping type, so "roll" forms one group and "seig" the other. The empty
  // sbgp leaves the earlier run (5, 1) in place. The version 1 sgpd states a length of 2, which
  // splits its data into two descriptions; version 0 states none, so nothing is split out.
  ASSERT_EQ(p.track.sample_groups.size(), 2u);
  EXPECT_EQ(p.track.sample_groups[0].descriptions, (std::vector<Bytes>{{0, 1}, {0xFF, 0xFF}}));
  EXPECT_EQ(p.track.sample_groups[0].entries, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 1}}));
  EXPECT_TRUE(p.track.sample_groups[1].descriptions.empty());
  EXPECT_EQ(p.track.sample_dependencies, (Bytes{0x20, 0x10}));

  MovieTrack t;
  // The pts values 0 and 20 mark sync samples, at indexes 0 and 4. Samples 2 and 3 share pts 10
  // and must keep their decode order in presentation_order.
  for (std::int64_t pts : {0, 30, 10, 10, 20}) t.samples.push_back({0, 0, pts, 1, 1, 1, pts % 20 == 0});
  index_samples(t);
  EXPECT_EQ(t.presentation_order, (std::vector<std::uint32_t>{0, 2, 3, 4, 1}));
  EXPECT_EQ(t.sync_samples, (std::vector<std::uint32_t>{0, 4}));

  MovieTrack s;
  s.sync_samples = {0, 30, 60};
  // The result is the last sync sample at or before the one given, so 60 returns itself. With none
  // that early, or an empty list, it falls back to 0.
  EXPECT_EQ(sync_sample_before(s, 45), 30u);
  EXPECT_EQ(sync_sample_before(s, 60), 60u);
  EXPECT_EQ(sync_sample_before(s, 100), 60u);
  s.sync_samples = {5, 10};
  EXPECT_EQ(sync_sample_before(s, 3), 0u);
  s.sync_samples.clear();
  EXPECT_EQ(sync_sample_before(s, 3), 0u);

  DemuxedMovie m;
  m.tracks.resize(1);
  // The first sample is bytes 2 to 4. The second would need bytes 8 to 10 and runs one byte past
  // the 10-byte source.
  m.tracks[0].samples = {{2, 0, 0, 3, 1, 1, true}, {8, 0, 0, 3, 1, 1, true}};
  const MemorySource src(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(*read_sample(m, src, 0, 0), (Bytes{2, 3, 4}));
  EXPECT_EQ(read_sample(m, src, 0, 1).error().display(), "truncated data while reading sample data");
  EXPECT_EQ(read_sample(m, src, 1, 0).error().display(), "track index 1 out of range");
  EXPECT_EQ(read_sample(m, src, 0, 2).error().display(), "sample index 2 out of range");
}

}  // namespace dravelin::video::isobmff
