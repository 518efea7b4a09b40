/*
 * Opens small movie files built in memory and checks the top-level walk, the movie and track
 * headers, edit lists, track references and the start frame of a timecode track. Most tests go
 * through read_movie, while the track header test calls parse_trak on a bare trak payload. The
 * helpers build a track with no sample table, so that header behaviour can be tested without
 * samples. The timecode test does need a sample, because its start frame is read from the media
 * data and not from the moov.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {
namespace demux_movie_test {

using namespace box_writer;

Result<DemuxedMovie> read(const Bytes& b) { return read_movie(MemorySource(b)); }

// A movie that opens gives "opened", so good and bad files can share one table.
std::string error_of(const Bytes& b) {
  const auto m = read(b);
  return m ? std::string("opened") : m.error().display();
}

// A track without a sample table, with more trak children.
Bytes bare_trak(const Bytes& more = {}, std::uint32_t timescale = 30000) {
  TrackSpec t;
  t.timescale = timescale;
  t.with_stbl = false;
  t.trak_more = more;
  return trak(t);
}

// Writes version 0 entries: a 32-bit duration in movie units, then a media time. The cast turns -1
// into 0xFFFFFFFF, the mark of an empty edit. The rate 0x10000 is 1.0 in fixed point.
Bytes elst(const std::vector<std::pair<std::uint32_t, std::int32_t>>& edits) {
  W w;
  w.u32(edits.size());
  for (auto [d, m] : edits) w.u32(d).u32(std::uint32_t(m)).u32(0x10000);
  return box("edts", full_box("elst", 0, 0, w));
}

}  // namespace demux_movie_test

TEST(DemuxMovie, TopLevelWalkAndErrors) {
  using namespace box_writer;
  using demux_movie_test::error_of;
  const Bytes good = moov(1000, {demux_movie_test::bare_trak()});
  struct Case {
    Bytes file;
    std::string error;
  };
  // Seven bytes cannot hold a box header, yet the result is a missing moov and not a truncation
  // error. The trex row has 16 of 20 bytes, the tkhd row 79 of 80 and the hdlr row 19 of 20. The
  // 17 bytes of mdhd end in the middle of the language, and the elst announces two entries but
  // carries the 12 bytes of one.
  const std::vector<Case> cases = {
      {Bytes(7, 0), "no moov box found"},
      {cat({ftyp("isom"), box("free", Bytes(10, 0))}), "no moov box found"},
      {cat({W{}.u32(8 + 70000).cc("ftyp").zeros(70000), good}), "size limit exceeded: header box"},
      {cat({box("ftyp", {1, 2}), good}), "truncated data while reading ftyp"},
      {moov(1000, {demux_movie_test::bare_trak(), box("cmov", {})}), "unsupported: compressed movie header (cmov)"},
      {box("moov", full_box("mvhd", 0, 0, Bytes(10, 0))), "truncated data while reading mvhd"},
      {box("moov", full_box("mvhd", 1, 0, Bytes(24, 0))), "truncated data while reading mvhd"},
      {moov(1000, {box("trak", tkhd(1, 0, 0))}), "invalid data: trak without mdia"},
      {moov(1000, {box("mvex", full_box("trex", 0, 0, Bytes(16, 0)))}), "truncated data while reading trex"},
      {moov(1000, {box("trak", full_box("tkhd", 0, 0, Bytes(79, 0)))}), "truncated data while reading tkhd"},
      {moov(1000, {box("trak", cat({box("mdia", full_box("mdhd", 0, 0, Bytes(17, 0)))}))}),
       "truncated data while reading mdhd"},
      {moov(1000, {box("trak", cat({box("mdia", full_box("hdlr", 0, 0, Bytes(19, 0)))}))}),
       "truncated data while reading hdlr"},
      {moov(1000, {demux_movie_test::bare_trak(box("edts", full_box("elst", 0, 0, W{}.u32(2).zeros(12))))}),
       "truncated data while reading elst"},
      {good, "opened"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.file), c.error);

  // A moov of size 0 runs to the end of the file; one claiming 1000 bytes
  // past the end is cut there.
  Bytes zero = good;
  zero[0] = zero[1] = zero[2] = zero[3] = 0;
  EXPECT_EQ(error_of(zero), "opened");
  // The stated size is replaced by one 1000 bytes too large; everything from the type onwards is
  // unchanged.
  Bytes longer = cat({W{}.u32(good.size() + 1000), Bytes(good.begin() + 4, good.end())});
  EXPECT_EQ(error_of(longer), "opened");
  // ... and a child then running past the cut payload fails.
  Bytes cut = cat({W{}.u32(1000).cc("moov"), W{}.u32(500).cc("trak").zeros(8)});
  // The file has 24 bytes, so the moov payload is cut to 16. Only the outer box gets this
  // leniency: a child must fit in what is left.
  EXPECT_EQ(error_of(cut), "invalid data: box 'trak' size 500 exceeds its container (16 bytes left)");
}

TEST(DemuxMovie, FileTypeAndMovieHeader) {
  using namespace box_writer;
  const Bytes m1 = moov(600, {demux_movie_test::bare_trak()});
  const auto plain = demux_movie_test::read(m1);
  ASSERT_TRUE(plain);
  // Without ftyp the file counts as QuickTime and the brand stays zero.
  EXPECT_TRUE(plain->quicktime);
  EXPECT_EQ(plain->major_brand, (FourCC{0, 0, 0, 0}));
  EXPECT_EQ(plain->timescale, 600u);
  EXPECT_FALSE(plain->fragmented);

  const auto iso =
      demux_movie_test::read(cat({ftyp("isom", {"qt  ", "mp41"}), box("ftyp", W{}.cc("qt  ")), m1, moov(90000, {})}));
  ASSERT_TRUE(iso);
  // The major brand of the first ftyp decides. Neither "qt  " among the compatible brands nor a
  // second ftyp that names it changes the answer.
  EXPECT_FALSE(iso->quicktime);
  EXPECT_EQ(iso->compatible_brands, (std::vector<FourCC>{fourcc("qt  "), fourcc("mp41")}));
  EXPECT_EQ(iso->minor_version, 0x200u);
  EXPECT_EQ(iso->timescale, 600u) << "the second moov is ignored";
  EXPECT_EQ(iso->tracks.size(), 1u);

  // The payload is the brand plus a single byte, too little for a minor version, which then reads
  // as 0. The 2-byte ftyp in the error table cannot even hold the brand and fails.
  const auto qt = demux_movie_test::read(cat({box("ftyp", W{}.cc("qt  ").u8(1)), m1}));
  ASSERT_TRUE(qt);
  EXPECT_TRUE(qt->quicktime);
  EXPECT_EQ(qt->minor_version, 0u);

  // Version 1 has 64-bit times and duration: 8 + 8 + 4 + 8 = 28 bytes. The header may end there,
  // and a moov without tracks opens.
  const auto v1 =
      demux_movie_test::read(box("moov", full_box("mvhd", 1, 0, W{}.u64(0).u64(0).u32(48000).u64(1ull << 40))));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->timescale, 48000u);
  EXPECT_EQ(v1->duration, 1ull << 40);
}

TEST(DemuxMovie, TrackHeaders) {
  using namespace box_writer;
  // tkhd of exactly 84 bytes, mdhd languages, hdlr names.
  struct Lang {
    std::uint16_t code;
    const char* text;
  };
  // A packed language is three 5-bit groups, each added to 0x60: 0x15C7 gives 5, 14, 7, which is
  // "eng". Code 0 is also English, as in the old Macintosh numbering. 0x0123 and 0x7FFF contain
  // groups that are not letters, so they give "und".
  for (const Lang l : {Lang{0x15C7, "eng"}, {0x55C4, "und"}, {0, "eng"}, {0x0123, "und"}, {0x7FFF, "und"}}) {
    const Bytes mdia = box("mdia", cat({mdhd(25, 0, l.code), hdlr("vide")}));
    // The last argument holds the tkhd flags; 0 leaves the track disabled.
    const Bytes body = cat({tkhd(3, 1920, 1080, 0), mdia});
    const auto t = parse_trak(body, 600, false, 0);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->language, l.text) << l.code;
    EXPECT_EQ(t->width, 1920u);
    EXPECT_EQ(t->height, 1080u);
    EXPECT_EQ(t->track_id, 3u);
    EXPECT_FALSE(t->enabled);
    EXPECT_EQ(t->kind, MediaKind::Video);
  }
  // The first name starts with a count byte of 7, which must not become part of the text. The
  // second is ended by a zero byte, so "junk" is dropped. In the third, 0xFF is not taken as a
  // count but replaced as invalid UTF-8.
  const Bytes counted = full_box("hdlr", 0, 0, W{}.u32(0).cc("soun").zeros(12).u8(7).text("Sound 1"));
  const Bytes iso_name = full_box("hdlr", 0, 0, W{}.u32(0).cc("tmcd").zeros(12).text("Movie").u8(0).text("junk"));
  const Bytes bad_utf8 = full_box("hdlr", 0, 0, W{}.u32(0).cc("sbtl").zeros(12).u8(0xFF).u8('a'));
  struct HdlrCase {
    Bytes hdlr;
    std::string name;
    MediaKind kind;
  };
  for (const auto& c :
       {HdlrCase{counted, "Sound 1", MediaKind::Audio}, HdlrCase{iso_name, "Movie", MediaKind::Timecode},
        HdlrCase{bad_utf8, "\uFFFDa", MediaKind::Text}}) {
    const Bytes body = cat({tkhd(1, 0, 0), box("mdia", cat({mdhd(25, 0), c.hdlr}))});
    const auto t = parse_trak(body, 600, false, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->handler_name, c.name);
    EXPECT_EQ(t->kind, c.kind);
  }
  // A missing hdlr or sample table is not an error, unlike a missing mdia.
  const auto none = parse_trak(cat({tkhd(1, 0, 0), box("mdia", mdhd(25, 0))}), 600, false, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, MediaKind::Other);
  EXPECT_TRUE(none->samples.empty());
}

TEST(DemuxMovie, EditShiftAndReferences) {
  using namespace box_writer;
  using demux_movie_test::elst;
  struct Case {
    std::vector<std::pair<std::uint32_t, std::int32_t>> edits;
    std::uint32_t movie_timescale;
    std::int64_t shift;
  };
  // The shift is the length of the leading empty edits in media units (30000 per second) minus the
  // media time of the first real edit. In the first row 1000 movie units are one second, so 30000
  // - 2002 = 27998. With a movie timescale of 0 the empty edit cannot be converted and adds
  // nothing. A list of empty edits alone gives 0, and an empty edit after a real one does not
  // count, so the last row is 13999.
  const std::vector<Case> cases = {
      {{{1000, -1}, {5000, 2002}}, 1000, 27998},
      {{{5000, 0}}, 1000, 0},
      {{{1000, -1}, {5000, 2002}}, 0, -2002},
      {{{1000, -1}, {500, -1}}, 1000, 0},
      {{{500, -1}, {10, 1001}, {1000, -1}}, 1000, 15000 - 1001},
  };
  for (const auto& c : cases) {
    const auto m = demux_movie_test::read(moov(c.movie_timescale, {demux_movie_test::bare_trak(elst(c.edits))}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tracks[0].edit_shift, c.shift);
    EXPECT_EQ(m->tracks[0].edits.size(), c.edits.size());
  }
  // The ninth byte of tmcd is too short for another ID and is ignored. The empty chap is kept with
  // no IDs, and the box that claims 99 bytes ends the walk without failing the track.
  const Bytes tref = box("tref", cat({box("tmcd", W{}.u32(2).u32(3).u8(9)), box("chap", {}), W{}.u32(99).cc("bad ")}));
  const auto m = demux_movie_test::read(moov(1000, {demux_movie_test::bare_trak(tref)}));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks[0].references.size(), 2u);
  EXPECT_EQ(m->tracks[0].references[0].track_ids, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(m->tracks[0].references[1].reference_type, fourcc("chap"));
}

TEST(DemuxMovie, TimecodeStartFrame) {
  using namespace box_writer;
  // The first sample of a timecode track holds its start frame.
  const Bytes entry = box("tmcd", W{}.zeros(6).u16(1).u32(0).u32(0).u32(30000).u32(1001).u8(30).u8(0));
  TrackSpec t;
  t.handler = "tmcd";
  const Bytes mdat_payload = W{}.u32(0x00015180);
  const Bytes head = ftyp("qt  ");
  // The sample lies in the mdat that follows the moov; its offset is known
  // once the moov's size is: build twice.
  t.stbl = simple_stbl(entry, 1, 1001, 4, 0);
  // The offset of 0 is a placeholder. Its value does not change the size of the moov, so the size
  // measured here also holds for the second build.
  const std::size_t moov_size = moov(600, {trak(t)}).size();
  // The extra 8 skips the mdat header, so the offset points at the sample's four bytes.
  t.stbl = simple_stbl(entry, 1, 1001, 4, head.size() + moov_size + 8);
  const auto m = demux_movie_test::read(cat({head, moov(600, {trak(t)}), box("mdat", mdat_payload)}));
  ASSERT_TRUE(m) << m.error().display();
  const auto& tc = std::get<TimecodeConfig>(m->tracks[0].sample_entries[0].codec.config);
  // 0x00015180 is 86400, read as a big-endian 32-bit number.
  EXPECT_EQ(tc.start_frame, 86400u);
  EXPECT_EQ(m->tracks[0].kind, MediaKind::Timecode);
}

}  // namespace dravelin::video::isobmff
