/*
 * Builds sample entry boxes byte by byte, parses them, and checks the codec, visual, audio and
 * timecode fields that come back. The helper entry() splits a box into its type and payload for
 * parse_sample_entry, and error_of() turns the same result into text, so that the error table can
 * compare plain strings. The tests after the table parse well-formed or oddly formed entries and
 * read the typed codec configuration out of its variant. Whether an entry is read by QuickTime
 * rules is passed in by the caller, and it changes how the same sound bytes are understood.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/sample_entry.hpp"

namespace dravelin::video::isobmff {
namespace demux_entry_test {

using namespace box_writer;

// Parses a whole entry box (header included) for a handler.
Result<SampleEntry> entry(const Bytes& whole, std::string_view handler = "vide", bool quicktime = true) {
  // The box must have a plain 32-bit size header, so that the type lies at bytes 4 to 7 and the
  // payload starts at byte 8. Anything shorter than 8 bytes breaks this.
  const ByteView p(whole);
  return parse_sample_entry(fourcc_at(p, 4), p.subspan(8), fourcc_at(W{}.cc(handler).b, 0), quicktime);
}

// Success becomes "ok", so accepted and rejected entries can share one table.
std::string error_of(const Bytes& whole, std::string_view handler = "vide", bool quicktime = true) {
  const auto e = entry(whole, handler, quicktime);
  return e ? "ok" : e.error().display();
}

Bytes esds(std::uint8_t oti, const Bytes& dsi) {
  // 13 counts the fixed bytes after the length: 1 + 1 + 3 + 4 + 4. The extra 2 are the tag and
  // length of the nested descriptor. With a 2-byte dsi the length is 17 and dc holds 19 bytes.
  const Bytes dc = cat({W{}.u8(4).u8(13 + 2 + dsi.size()).u8(oti).u8(0x15).u24(0).u32(128000).u32(96000),
                        W{}.u8(5).u8(dsi.size()).raw(dsi)});
  // Three bytes, the u16 and the u8, come before dc. Every length here is a single byte, and a set
  // high bit would mean that the length continues, so dsi has to stay at 107 bytes or fewer.
  return full_box("esds", 0, 0, cat({W{}.u8(3).u8(3 + dc.size()).u16(1).u8(0), dc}));
}

}  // namespace demux_entry_test

TEST(SampleEntries, Errors) {
  using namespace box_writer;
  using demux_entry_test::error_of;
  // The fixed part of a visual entry is 78 bytes after the box header, so these two sit on either
  // side of the limit. The longer one has no avcC and still parses.
  const Bytes v77 = box("avc1", Bytes(77, 0));
  const Bytes v78 = box("avc1", Bytes(78, 0));
  struct Case {
    Bytes entry;
    std::string handler;
    std::string error;
  };
  // Several payloads stop one byte short of a full structure, such as 11 of 12 for btrt, 31 of 32
  // for clap and 35 of 36 for the version 2 sound fields. Not every short child is an error:
  // one-byte clli, mdcv and colr boxes are tolerated, while short avcC, pcmC, pasp, fiel and gama
  // boxes fail the whole entry.
  const std::vector<Case> cases = {
      {box("avc1", Bytes(7, 0)), "vide", "truncated data while reading sample entry"},
      {v77, "vide", "truncated data while reading sample entry"},
      {v78, "vide", "ok"},
      {visual_entry("avc1", 8, 8, box("avcC", {1, 2, 3})), "vide", "truncated data while reading avcC"},
      {visual_entry("apch", 8, 8, box("btrt", Bytes(11, 0))), "vide", "truncated data while reading btrt"},
      {visual_entry("apch", 8, 8, box("clap", Bytes(31, 0))), "vide", "truncated data while reading clap"},
      {visual_entry("apch", 8, 8, box("fiel", {1})), "vide", "truncated data while reading fiel"},
      {visual_entry("apch", 8, 8, box("gama", {1})), "vide", "truncated data while reading gama"},
      {visual_entry("apch", 8, 8, box("pasp", Bytes(7, 0))), "vide", "truncated data while reading pasp"},
      {visual_entry("apch", 8, 8, cat({box("clli", {1}), box("mdcv", {1}), box("colr", {1})})), "vide", "ok"},
      {box("sowt", Bytes(27, 0)), "soun", "truncated data while reading sample entry"},
      {sound_entry("sowt", 2, 2, 16, 48000, Bytes(35, 0)), "soun", "truncated data while reading sample entry"},
      {sound_entry("ipcm", 0, 2, 16, 48000, box("pcmC", Bytes(5, 0))), "soun", "truncated data while reading pcmC"},
      {box("tmcd", Bytes(25, 0)), "tmcd", "truncated data while reading sample entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.entry, c.handler), c.error) << c.handler;
}

TEST(SampleEntries, Visual) {
  using namespace box_writer;
  using demux_entry_test::entry;
  // Two avcC: the second is kept; pasp, colr, fiel; a name of 40 bytes.
  const Bytes children =
      cat({box("avcC", avcc_payload(66)), box("avcC", avcc_payload(100)), box("pasp", W{}.u32(16).u32(15)),
           box("colr", W{}.cc("nclx").u16(1).u16(1).u16(1).u8(0x80)), box("fiel", {2, 9}), box("hvcC", Bytes(3, 0))});
  Bytes whole = visual_entry("avc1", 720, 576, children, "name");
  // Payload byte 42 is the length of the compressor name, whose field is 32 bytes including that
  // length. A claim of 40 must therefore be held to 31.
  whole[8 + 42] = 40;
  whole[8 + 43] = 0xFF;
  const auto e = entry(whole);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->codec.codec, Codec::H264);
  EXPECT_EQ(std::get<AvcConfig>(e->codec.config).profile_idc, 100);
  ASSERT_TRUE(e->visual);
  EXPECT_EQ(e->visual->width, 720);
  EXPECT_EQ(e->visual->height, 576);
  EXPECT_EQ(e->visual->depth, 24);
  EXPECT_EQ(e->visual->compressor_name.substr(0, 6), "\uFFFDame");
  // Of the 31 bytes taken, the first is 0xFF and grows into the 3-byte replacement character. The
  // other 30 stay as they are, padding included, which gives 33.
  EXPECT_EQ(e->visual->compressor_name.size(), 3u + 30u);
  EXPECT_EQ(e->visual->pixel_aspect, (PixelAspect{16, 15}));
  EXPECT_EQ(e->visual->colour, (std::optional<ColourInfo>(ColourNclx{1, 1, 1, true})));
  EXPECT_EQ(e->visual->field_info, (std::optional<FieldInfo>(FieldInfo{2, 9})));
  EXPECT_EQ(e->data_reference_index, 1);

  // A short later colr removes the earlier one; no config box: Unknown with the payload.
  const Bytes bare = visual_entry(
      "avc1", 8, 8, cat({box("colr", W{}.cc("nclx").u16(1).u16(1).u16(1)), box("colr", W{}.cc("nclx").u16(1))}));
  const auto u = entry(bare);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->codec.codec, Codec::Unknown);
  // An unknown codec keeps the whole entry apart from its 8-byte box header, with the fixed fields
  // and children still in place.
  EXPECT_EQ(std::get<UnknownCodec>(u->codec.config).payload.size(), bare.size() - 8);
  EXPECT_FALSE(u->visual->colour);

  struct Kind {
    const char* type;
    const char* handler;
    Codec codec;
    bool visual;
  };
  // A recognised type outranks the handler: AVdh under soun is still visual, and tmcd under vide
  // is still timecode. For an unrecognised type the handler decides, so xyzw has visual fields
  // under vide and none under text.
  for (const Kind k : {Kind{"apcn", "vide", Codec::ProRes, true},
                       {"mjpb", "vide", Codec::Mjpeg, true},
                       {"AVdh", "soun", Codec::Dnxhd, true},
                       {"jpeg", "tmcd", Codec::Mjpeg, true},
                       {"mp4v", "vide", Codec::Unknown, true},
                       {"xyzw", "vide", Codec::Unknown, true},
                       {"xyzw", "text", Codec::Unknown, false},
                       {"tmcd", "vide", Codec::Timecode, false}}) {
    // For the non-visual kinds 80 zero bytes are enough, since the timecode entry needs 26.
    const Bytes whole_entry =
        std::string_view(k.type) == "tmcd" || !k.visual ? box(k.type, Bytes(80, 0)) : visual_entry(k.type, 8, 8);
    const auto r = entry(whole_entry, k.handler);
    ASSERT_TRUE(r) << k.type;
    EXPECT_EQ(r->codec.codec, k.codec) << k.type;
    EXPECT_EQ(r->visual.has_value(), k.visual) << k.type;
    EXPECT_FALSE(r->audio) << k.type;
  }
}

TEST(SampleEntries, Sound) {
  using namespace box_writer;
  using demux_entry_test::entry;
  // Object type 0x40 selects AAC. The bits of 0x12 0x10 split into 00010, 0100 and 0010: object
  // type 2, frequency index 4 (44100 Hz) and 2 channels.
  const auto aac = entry(sound_entry("mp4a", 0, 2, 16, 44100, demux_entry_test::esds(0x40, {0x12, 0x10})), "soun");
  ASSERT_TRUE(aac) << aac.error().display();
  EXPECT_EQ(aac->codec.codec, Codec::Aac);
  const auto& cfg = std::get<AacConfig>(aac->codec.config);
  EXPECT_EQ(cfg.audio_object_type, 2);
  EXPECT_EQ(cfg.sample_rate, 44100u);
  EXPECT_EQ(cfg.channel_configuration, 2);
  EXPECT_EQ(cfg.max_bitrate, 128000u);
  EXPECT_EQ(aac->audio->sample_rate, 44100.0);
  EXPECT_EQ(aac->audio->channel_count, 2u);
  // Object type 0x6B selects MP3 and needs no decoder specific bytes. The handler is vide here,
  // yet mp4a is still read as sound.
  const auto mp3 = entry(sound_entry("mp4a", 0, 2, 16, 44100, demux_entry_test::esds(0x6B, {})), "vide");
  ASSERT_TRUE(mp3);
  EXPECT_EQ(mp3->codec.codec, Codec::Mp3);

  // Version 1 outside QuickTime reads as version 0, children from 28.
  const Bytes v1 = sound_entry("fl32", 1, 2, 32, 48000, cat({W{}.u32(1).u32(4).u32(8).u32(4), box("enda", {0, 1})}));
  // By QuickTime rules the four words are version 1 fields and enda follows them. By the other
  // rules they are read as a child box whose size of 1 announces a 64-bit size, 0x800000004, far
  // past the entry. The walk then ends before enda, without an error.
  const auto qt = entry(v1, "soun", true);
  const auto iso = entry(v1, "soun", false);
  ASSERT_TRUE(qt && iso);
  EXPECT_EQ(qt->audio->samples_per_packet, 1u);
  EXPECT_EQ(qt->audio->little_endian, std::optional<bool>(true));
  EXPECT_EQ(iso->audio->samples_per_packet, 0u);
  EXPECT_FALSE(iso->audio->little_endian);
  // The fields run: rate, channels, bits, float, big endian, signed. Here enda has turned the byte
  // order to little endian; without it fl32 is big endian, as the next check shows.
  EXPECT_EQ(std::get<PcmFormat>(qt->codec.config), (PcmFormat{48000.0, 2, 32, true, false, true}));
  EXPECT_EQ(std::get<PcmFormat>(iso->codec.config).big_endian, true);

  // fl32 with enda inside wave; ipcm and fpcm; missing configuration boxes.
  const auto wave = entry(sound_entry("fl32", 0, 1, 32, 48000, box("wave", box("enda", {0, 1}))), "soun");
  EXPECT_FALSE(std::get<PcmFormat>(wave->codec.config).big_endian);
  const auto fpcm = entry(sound_entry("fpcm", 0, 1, 24, 48000), "soun");
  EXPECT_EQ(std::get<PcmFormat>(fpcm->codec.config), (PcmFormat{48000.0, 1, 24, true, true, true}));
  // After four bytes of version and flags, 1 means little endian and 16 is the sample size, which
  // replaces the 24 of the entry. The fpcm entry above has no pcmC and keeps 24 bits, big endian.
  const auto ipcm = entry(sound_entry("ipcm", 0, 1, 24, 48000, box("pcmC", {0, 0, 0, 0, 1, 16})), "soun");
  EXPECT_EQ(std::get<PcmFormat>(ipcm->codec.config), (PcmFormat{48000.0, 1, 16, false, false, true}));
  // Without a child box these types come back as Unknown rather than as errors.
  for (const char* t : {"Opus", "ulaw", "alaw", "enca", "fLaC"}) {
    const auto r = entry(sound_entry(t, 0, 2, 16, 48000), "soun");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codec.codec, Codec::Unknown) << t;
  }
  // A 3-byte alac box also ends as Unknown, unlike a short avcC or pcmC, which fails the entry.
  // The ac-3 entry below keeps its codec with an empty configuration.
  const auto alac = entry(sound_entry("alac", 0, 2, 16, 48000, box("alac", {0, 0, 0})), "soun");
  EXPECT_EQ(alac->codec.codec, Codec::Unknown);
  const auto ac3 = entry(sound_entry("ac-3", 0, 2, 16, 48000), "soun");
  EXPECT_EQ(ac3->codec, (CodecConfig{Codec::Ac3, Bytes{}}));

  // Version 2 in QuickTime: 64-bit rate and 32-bit channel count.
  W v2;
  // 0x40E7700000000000 is the double 48000.0. The flags 0x0E have the float bit (1) clear and the
  // big endian (2) and signed (4) bits set, matching the expected format.
  v2.u32(72).u64(0x40E7700000000000ull).u32(6).u32(0x7F000000).u32(24).u32(0x0E).u32(18).u32(1);
  // The 3 channels, 16 bits and rate of 1 in the base fields must give way to the version 2
  // values.
  const auto lpcm = entry(sound_entry("lpcm", 2, 3, 16, 1, v2), "soun");
  ASSERT_TRUE(lpcm) << lpcm.error().display();
  EXPECT_EQ(lpcm->audio->sample_rate, 48000.0);
  EXPECT_EQ(lpcm->audio->channel_count, 6u);
  EXPECT_EQ(std::get<PcmFormat>(lpcm->codec.config), (PcmFormat{48000.0, 6, 24, false, true, true}));

  // PCM rules by type.
  struct Pcm {
    const char* type;
    std::uint16_t sample_size;
    std::uint16_t bits;
    bool big_endian, is_signed;
  };
  // A sample size of 0 falls back to a width set by the type: 8 for NONE, 16 for twos and sowt, 24
  // for in24. NONE is unsigned at 8 bits but signed at 16.
  for (const Pcm p : {Pcm{"NONE", 0, 8, true, false},
                      {"NONE", 16, 16, true, true},
                      {"twos", 0, 16, true, true},
                      {"sowt", 0, 16, false, true},
                      {"in24", 0, 24, true, true}}) {
    // The rules are called directly, without building an entry, and only the sample size is set.
    AudioFields a;
    a.sample_size = p.sample_size;
    const auto f = PcmFormat::from_entry(fourcc_at(W{}.cc(p.type).b, 0), a);
    EXPECT_EQ(f.bits_per_sample, p.bits) << p.type;
    EXPECT_EQ(f.big_endian, p.big_endian) << p.type;
    EXPECT_EQ(f.is_signed, p.is_signed) << p.type;
  }
}

TEST(SampleEntries, Timecode) {
  using namespace box_writer;
  // The stated text length of 20 exceeds the 8 bytes present, and the name is expected to stop at
  // the end of its box.
  const Bytes name = box("name", W{}.u16(20).u16(0).text("Timecode"));
  // The fixed part is 26 bytes, 6 + 2 + 4 + 4 + 4 + 4 + 1 + 1, and the name box follows directly.
  const Bytes tc = box("tmcd", cat({W{}.zeros(6).u16(1).u32(0).u32(3).u32(30000).u32(1001).u8(30).u8(0), name}));
  const auto e = demux_entry_test::entry(tc, "tmcd");
  ASSERT_TRUE(e) << e.error().display();
  const auto& t = std::get<TimecodeConfig>(e->codec.config);
  EXPECT_EQ(t.name, std::optional<std::string>("Timecode"));
  EXPECT_EQ(t.flags, 3u);
  EXPECT_EQ(t.timescale, 30000u);
  EXPECT_EQ(t.frame_duration, 1001u);
  EXPECT_EQ(t.number_of_frames, 30);
}

}  // namespace dravelin::video::isobmff
