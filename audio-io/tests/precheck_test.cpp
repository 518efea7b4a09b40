/*
 * Tests the checks that walk the structure of WAV, FLAC, MP4 and CAF bytes and report sizes that
 * the file cannot hold. Each format has small builders that nest byte strings into a file, and an
 * optional declared size lets a size field disagree with the bytes behind it, so huge claims fit
 * in tiny files. Tables of cases pair such files with the expected error text, or with none, and
 * expect_outcome compares the two. Often a bad element is placed behind the feature being tested:
 * an error then proves that the walk got there, and a pass proves that it stopped or stepped
 * elsewhere. The MP4 walk also tells whether it ended cleanly.
 */
#include "audio_io/precheck.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "decoder_test_util.hpp"

namespace dravelin::audio_io {
namespace {

using namespace dravelin::audio_io::testing;
using testing::Bytes;
using precheck::Mp4Context;
using namespace std::literals;

// These texts are compared whole with the message of the error, so a change of wording in the
// checks has to be repeated here.
constexpr const char* kWavError = "a WAV INFO entry is larger than the file";
constexpr const char* kWavBext = "a WAV bext chunk is larger than the file";
constexpr const char* kFlacError = "a FLAC metadata field is larger than its block";
constexpr const char* kMp4Table = "MP4 sample table is larger than the file";
constexpr const char* kMp4Sample = "MP4 sample is larger than the file";
constexpr const char* kCafCbr = "a constant bit rate CAF lists packets";
constexpr const char* kCafCookie = "CAF magic cookie is larger than the file";
constexpr const char* kCafTable = "CAF packet table is larger than the file";
constexpr const char* kCafPacket = "CAF packet is larger than the file";

// Compares a check's outcome with the expected error text (none: passes).
template <class T>
void expect_outcome(const Result<T>& r, const std::optional<std::string>& error, const std::string& name) {
  if (error) {
    // A failed ASSERT returns from this helper before r.error() is read from a result that holds
    // no error. The caller's loop goes on with the next case.
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, AudioIoError::Kind::Malformed) << name;
    EXPECT_EQ(r.error().message, *error) << name;
  } else {
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().message);
  }
}

// ------------------------------------------------------------------ WAV ----

Bytes chunk(std::string_view id, const Bytes& payload, std::optional<std::uint32_t> declared = {}) {
  // A declared size replaces the size field and nothing else. The pad byte depends on the real
  // payload: 5 bytes are followed by one zero byte, which the size field does not count.
  Bytes b = text(id);
  put_le(b, declared.value_or(std::uint32_t(payload.size())), 4);
  put(b, payload);
  if (payload.size() % 2) b.push_back(0);
  return b;
}
Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes body = text("WAVE");
  for (const auto& c : chunks) put(body, c);
  Bytes b = text("RIFF");
  // The RIFF size counts the form type WAVE and the chunks, but not the 8 bytes of RIFF and the
  // size itself.
  put_le(b, body.size(), 4);
  return put(b, body);
}
Bytes pcm_fmt() {
  Bytes p;
  // PCM, mono, 8000 Hz, 16 bits: 2 bytes per frame make the 16000 bytes per second.
  put_le(p, 1, 2), put_le(p, 1, 2), put_le(p, 8000, 4), put_le(p, 16000, 4), put_le(p, 2, 2), put_le(p, 16, 2);
  return chunk("fmt ", p);
}
// Unlike chunk, the declared size is always given, so each case states whether the entry tells the
// truth about its data.
Bytes entry(std::string_view id, std::uint32_t declared, std::string_view data) {
  Bytes b = text(id);
  put_le(b, declared, 4);
  put(b, data);
  if (data.size() % 2) b.push_back(0);
  return b;
}
Bytes info_list(std::initializer_list<Bytes> entries) {
  Bytes p = text("INFO");
  for (const auto& e : entries) put(p, e);
  return chunk("LIST", p);
}
// The marker of the WAV cases: the list's own size is right, but its entry claims 1,000,000 bytes
// for the 5 of its text. A walk that reaches it must report kWavError.
Bytes bad_info() { return info_list({entry("INAM", 1000000, "title")}); }
// An 18-byte fmt chunk of a coding the decoder reads: tag, mono, 8 kHz,
// block align 1, 8 bits and the extension size.
Bytes coded_fmt(std::uint16_t tag, std::uint16_t extension_size) {
  Bytes p;
  put_le(p, tag, 2), put_le(p, 1, 2), put_le(p, 8000, 4), put_le(p, 8000, 4), put_le(p, 1, 2), put_le(p, 8, 2);
  // The extension size is written without any extension behind it, so the chunk stays 18 bytes
  // long whatever the field claims.
  put_le(p, extension_size, 2);
  return chunk("fmt ", p);
}

struct WavCase {
  std::string name;
  Bytes file;
  std::optional<std::string> error;
};

std::vector<WavCase> wav_cases() {
  std::vector<WavCase> cases;
  cases.push_back({"entry claiming 1,000,000 bytes of a 50,000-byte file",
                   riff({pcm_fmt(), bad_info(), chunk("data", filler(49900))}), kWavError});
  cases.push_back({"the same entry after the data chunk is checked too",
                   riff({pcm_fmt(), chunk("data", filler(49900)), bad_info()}), kWavError});
  // The bad LIST lies inside the data. A walk that took the size 0 literally would come to it next
  // and report an error.
  cases.push_back({"a data chunk of size 0 runs to the end: its samples are not walked",
                   riff({pcm_fmt(), chunk("data", bad_info(), 0)}), std::nullopt});
  // Misread without the pad byte, the second header would claim 596 bytes.
  cases.push_back(
      {"entries with pad bytes that fit",
       riff({pcm_fmt(), info_list({entry("INAM", 5, "title"), entry("ICMT", 2, "ok")}), chunk("data", filler(4))}),
       std::nullopt});
  {
    // The bad LIST stays in the file, so a walk that ignored the form type would be noticed. The
    // form type is at offset 8, after RIFF and the size.
    Bytes wave = riff({pcm_fmt(), bad_info(), chunk("data", filler(4))});
    set_be(wave, 8, 0x41564920, 4);  // "AVI "
    cases.push_back({"a RIFF file that is not WAVE is not walked", wave, std::nullopt});
  }
  cases.push_back({"a file shorter than its first chunk header", text("RIFF\x04\0\0\0WAVE"sv), std::nullopt});
  // Every chunk is stepped over by its own size and one pad byte when odd,
  // whatever its body says.
  cases.push_back({"an odd LIST is followed after one pad byte",
                   riff({pcm_fmt(), chunk("LIST", text("adtl\x01")), bad_info(), chunk("data", filler(4))}),
                   kWavError});
  {
    Bytes ext;  // extensible fmt whose size field says 18
    put_le(ext, 0xFFFE, 2), put_le(ext, 1, 2), put(ext, filler(14));
    cases.push_back({"an extensible fmt chunk is walked by its size",
                     riff({chunk("fmt ", ext), bad_info(), chunk("data", filler(4))}), kWavError});
  }
  for (const std::uint16_t tag : {2, 6, 7, 17}) {
    cases.push_back({"a fmt chunk of format " + std::to_string(tag) + " is walked by its size, not its extension size",
                     riff({coded_fmt(tag, 0xFFFF), bad_info(), chunk("data", filler(4))}), kWavError});
  }
  {
    // The list claims room for one entry header only; the entry's data
    // runs on past it, but the next chunk is where the list ends.
    Bytes list = text("LIST");
    // The 12 bytes are INFO, INAM and the entry's size. The 6 bytes the entry claims are really
    // the first 6 of the next LIST header, so a walk that followed the entry would land inside
    // that header and miss the bad list.
    put_le(list, 12, 4), put(list, "INFO"), put(list, "INAM"), put_le(list, 6, 4);
    cases.push_back({"entries running past their list do not move the walk",
                     riff({pcm_fmt(), list, bad_info(), chunk("data", filler(4))}), kWavError});
  }
  // Each of these under 100 bytes made the decoder allocate 2 GiB.
  {
    Bytes huge_list = text("LIST");
    // The entry fits its list by the declared sizes: 0x7FFFFFE0 plus 12 bytes for INFO and the
    // entry header is below 0x7FFFFFF0. Comparing the entry with its list would not be enough; it
    // has to be compared with the file.
    put_le(huge_list, 0x7FFFFFF0, 4), put(huge_list, "INFO"), put(huge_list, entry("INAM", 0x7FFFFFE0, "ab"));
    cases.push_back({"an extension size past the fmt chunk does not hide a LIST",
                     riff({coded_fmt(7, 0xFFFF), huge_list}), kWavError});
    cases.push_back(
        {"a LIST after a 2-byte data chunk", riff({coded_fmt(7, 0), chunk("data", filler(2)), huge_list}), kWavError});
    for (const char* form : {"RF64", "BW64"}) {
      // The data chunk's size is a placeholder; its length is the ds64 one.
      Bytes ds64;
      // The fields are the RIFF size, the data size, the sample count and an empty table. The walk
      // needs the data size of 2 to step to the LIST; going by the placeholder 0xFFFFFFFF it would
      // leave the file and find nothing.
      put_le(ds64, 0, 8), put_le(ds64, 2, 8), put_le(ds64, 2, 8), put_le(ds64, 0, 4);
      Bytes wave = text(form);
      put_le(wave, 0xFFFFFFFF, 4), put(wave, "WAVE"), put(wave, chunk("ds64", ds64)), put(wave, coded_fmt(7, 0));
      put(wave, "data"), put_le(wave, 0xFFFFFFFF, 4), put(wave, filler(2)), put(wave, huge_list);
      cases.push_back({std::string("a LIST after the data of a ") + form + " file", wave, kWavError});
    }
  }
  {
    Bytes bext = text("bext");
    // The chunk holds 602 bytes and claims 0x7FFFFFFF. The last case of this group holds the same
    // 602 bytes with a true size and passes.
    put_le(bext, 0x7FFFFFFF, 4), put(bext, filler(602));
    cases.push_back({"a bext chunk declaring 2 GiB", riff({coded_fmt(7, 0), bext}), kWavBext});
    cases.push_back({"a bext chunk after the data", riff({coded_fmt(7, 0), chunk("data", filler(2)), bext}), kWavBext});
    cases.push_back({"a bext chunk that fits",
                     riff({coded_fmt(7, 0), chunk("bext", filler(602)), chunk("data", filler(2))}), std::nullopt});
  }
  return cases;
}

TEST(PrecheckWav, Cases) {
  for (const auto& c : wav_cases()) expect_outcome(precheck::wav_info(c.file, 0), c.error, c.name);
}

TEST(PrecheckWav, StartsAtTheGivenOffset) {
  // The RIFF header starts at byte 10. From offset 0 the check sees filler and passes, so it does
  // not search for the header.
  const Bytes file = cat({filler(10, 0xEE), riff({pcm_fmt(), bad_info(), chunk("data", filler(4))})});
  expect_outcome(precheck::wav_info(file, 10), kWavError, "offset 10");
  expect_outcome(precheck::wav_info(file, 0), std::nullopt, "offset 0 has no WAVE");
}

// ----------------------------------------------------------------- FLAC ----

Bytes block(int type, bool last, const Bytes& payload, std::optional<std::uint32_t> declared = {}) {
  Bytes b;
  // The top bit of the first byte marks the last block and the other seven hold the type. The size
  // that follows is 24 bits, big-endian, and does not count this 4-byte header.
  b.push_back(std::uint8_t((last ? 0x80 : 0) | type));
  put_be(b, declared.value_or(std::uint32_t(payload.size())), 3);
  return put(b, payload);
}
Bytes flac(std::initializer_list<Bytes> blocks) {
  Bytes b = text("fLaC");
  for (const auto& x : blocks) put(b, x);
  return b;
}
Bytes streaminfo(bool last = false) { return block(0, last, filler(34)); }

// A FLAC picture whose length fields are kept apart from the bytes they describe, so that a case
// can make one of them lie. The defaults agree with each other and give a payload of 53 bytes.
struct Picture {
  std::uint32_t mime_len = 9;
  std::string mime = "image/png";
  std::uint32_t desc_len = 4;
  std::string desc = "logo";
  std::uint32_t data_len = 8;
  std::size_t data_bytes = 8;
  Bytes payload() const {
    Bytes p;
    put_be(p, 3, 4), put_be(p, mime_len, 4), put(p, mime), put_be(p, desc_len, 4), put(p, desc);
    // The 16 bytes stand in the place of width, height, depth and colour count. The data length
    // comes after them, so finding it depends on the MIME and description lengths before it.
    put(p, filler(16)), put_be(p, data_len, 4), put(p, filler(data_bytes, 0x55));
    return p;
  }
};
// Starts from the well-formed picture and lets f change it, so a case names just the field it
// spoils.
Picture picture_with(const std::function<void(Picture&)>& f) {
  Picture p;
  f(p);
  return p;
}

Bytes vorbis_comment(std::uint32_t vendor_len, std::string_view vendor,
                     std::initializer_list<std::pair<std::uint32_t, std::string_view>> comments) {
  Bytes p;
  // Lengths inside a Vorbis comment are little-endian, although the FLAC block header around it is
  // big-endian. The number of comments is always true here; the vendor length and the comment
  // lengths may not be.
  put_le(p, vendor_len, 4), put(p, vendor), put_le(p, comments.size(), 4);
  for (const auto& [len, s] : comments) put_le(p, len, 4), put(p, s);
  return p;
}

TEST(PrecheckFlac, Cases) {
  const Picture good;
  struct Case {
    std::string name;
    Bytes file;
    std::optional<std::string> error;
  };
  const auto pic = [](const Picture& p, std::optional<std::uint32_t> declared = {}) {
    return flac({streaminfo(), block(6, true, p.payload(), declared)});
  };
  // A data length of 9 is one byte more than the picture holds, the smallest possible overrun.
  // Where the block claims 100000 bytes, the end of the file takes over as the limit, so 8 bytes
  // of data still pass and 9 still fail. The block declared as 6 bytes ends in the middle of the
  // MIME length, so the 0xFFFFFFFF there is never used. In the case with two flagged blocks, the
  // first one ends the walk before the bad picture.
  const std::vector<Case> cases = {
      {"a well-formed picture", pic(good), std::nullopt},
      {"MIME length past the block", pic(picture_with([](Picture& p) { p.mime_len = 100; })), kFlacError},
      {"description length past the block", pic(picture_with([](Picture& p) { p.desc_len = 100; })), kFlacError},
      {"data length past the block", pic(picture_with([](Picture& p) { p.data_len = 9; })), kFlacError},
      // A block that claims more than the file is measured against the file's end.
      {"data filling a block cut by the end of the file", pic(good, 100000), std::nullopt},
      {"data past the end of an over-long block", pic(picture_with([](Picture& p) { p.data_len = 9; }), 100000),
       kFlacError},
      {"fields outside a short block are not read",
       flac({block(6, true, picture_with([](Picture& p) { p.mime_len = 0xFFFFFFFF; }).payload(), 6)}), std::nullopt},
      {"a first block header cut off", text("fLaC\x06\x00"sv), std::nullopt},
      {"comments that fit", flac({streaminfo(), block(4, true, vorbis_comment(3, "abc", {{2, "a="}, {3, "bb="}}))}),
       std::nullopt},
      {"a comment longer than its block",
       flac({streaminfo(), block(4, true, vorbis_comment(3, "abc", {{2, "a="}, {300, "bb="}}))}), kFlacError},
      {"the vendor length is not checked",
       flac({streaminfo(), block(4, true, vorbis_comment(0x7FFFFFFF, "abc", {{2, "a="}}))}), std::nullopt},
      {"blocks after the last block are not read",
       flac({streaminfo(true), block(6, true, picture_with([](Picture& p) { p.mime_len = 100; }).payload())}),
       std::nullopt},
      {"a bad picture after other blocks",
       flac({streaminfo(), block(1, false, filler(10)),
             block(6, true, picture_with([](Picture& p) { p.mime_len = 100; }).payload())}),
       kFlacError},
  };
  for (const auto& c : cases) expect_outcome(precheck::flac_metadata(c.file, 0), c.error, c.name);
}

// ------------------------------------------------------------------ MP4 ----

Bytes box(std::string_view type, const Bytes& payload, std::optional<std::uint64_t> declared = {}) {
  // The size field counts its own 8-byte header, so an empty box has size 8. Two declared values
  // are special: 0 runs to the end of the file, and 1 says that a 64-bit size follows, as in
  // box64.
  Bytes b;
  put_be(b, declared.value_or(8 + payload.size()), 4), put(b, type);
  return put(b, payload);
}
Bytes box64(std::string_view type, const Bytes& payload) {
  Bytes b;
  // The 64-bit size counts a header of 16 bytes: the 32-bit 1, the type and the size itself.
  put_be(b, 1, 4), put(b, type), put_be(b, 16 + payload.size(), 8);
  return put(b, payload);
}
// A full box's content: version and flags, then the body.
Bytes full(const Bytes& body) { return cat({filler(4), body}); }
// The count field and the number of entry bytes are independent, so a table can claim 0x10000000
// entries and hold 4 bytes.
Bytes table_box(std::string_view type, std::uint32_t count, std::size_t entry_bytes) {
  Bytes body;
  put_be(body, count, 4), put(body, filler(entry_bytes));
  return box(type, full(body));
}
Bytes stsz(std::uint32_t constant, std::initializer_list<std::uint32_t> sizes,
           std::optional<std::uint32_t> count = {}) {
  Bytes body;
  // The count follows the sizes listed unless it is given. stsz(1000000, {}) therefore has a count
  // of 0, and its constant size is still expected to be refused.
  put_be(body, constant, 4), put_be(body, count.value_or(std::uint32_t(sizes.size())), 4);
  for (auto s : sizes) put_be(body, s, 4);
  return box("stsz", full(body));
}
// The sv suffix keeps the zero bytes inside the text; a plain literal would end at the first one.
Bytes ftyp() { return box("ftyp", text("M4A \0\0\0\0M4A mp42"sv)); }
Bytes hdlr() { return box("hdlr", full(cat({filler(4), text("soun"), filler(13)}))); }
Bytes track_with(const Bytes& stbl_children, const Bytes& mdia_extra = {}) {
  return box("trak", box("mdia", cat({hdlr(), mdia_extra, box("minf", box("stbl", stbl_children))})));
}
Bytes mp4(const Bytes& moov_content, const Bytes& tail = {}) { return cat({ftyp(), box("moov", moov_content), tail}); }
// Each count agrees with its entry bytes. The sample sizes 100 and 120 are more than the 64 bytes
// in the mdat of the case that uses them, yet must pass, because they are measured against the
// whole file.
Bytes good_tables() {
  return cat({table_box("stts", 1, 8), table_box("stsc", 1, 12), stsz(0, {100, 120}), table_box("stco", 1, 4)});
}
// Builds meta, ilst, an item and one atom inside the item, and the declared size goes to that
// innermost atom. The boxes around it keep true sizes, so an error can come from the atom alone.
Bytes item_list_meta(std::string_view item_atom, std::uint64_t declared) {
  const Bytes item = box("\xa9nam", box(item_atom, full(text("title")), declared));
  return box("meta", cat({filler(4), box("ilst", item)}));
}

using Mp4Expect = std::variant<bool, std::string>;  // clean end, or the error text

void expect_mp4(const Bytes& file, const Mp4Expect& want, const std::string& name) {
  // The walk gets the whole file as its range and starts in the top-level context. Its bool says
  // whether it ended cleanly, which differs from passing: a file can be accepted without a clean
  // end.
  const auto r = precheck::mp4_boxes(file, 0, file.size(), Mp4Context::TopLevel);
  if (const auto* text = std::get_if<std::string>(&want)) {
    expect_outcome(r, *text, name);
  } else {
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().message;
    EXPECT_EQ(*r, std::get<bool>(want)) << name;
  }
}

TEST(PrecheckMp4, Cases) {
  const Bytes mdat = box("mdat", filler(64));
  struct Case {
    std::string name;
    Bytes file;
    // The cases wrap error texts in std::string because a bare character pointer can also convert
    // to bool, which would turn the expected error into a clean end.
    Mp4Expect want;
  };
  // Here false means that the walk gave up without an error. The free box of size 4 is smaller
  // than its own 8-byte header, so the walk stops there and the bad stco behind it goes
  // unreported. The same item list, with an atom claiming 100000 bytes, is passed over directly in
  // moov but refused in udta and at the top level, so the place of a box decides whether it is
  // walked.
  const std::vector<Case> cases = {
      {"consistent sample tables end cleanly", mp4(track_with(good_tables()), mdat), true},
      {"stco count beyond the file", mp4(track_with(table_box("stco", 0x10000000, 4)), mdat), std::string(kMp4Table)},
      {"stsz constant sample size beyond the file", mp4(track_with(stsz(1000000, {})), mdat), std::string(kMp4Sample)},
      {"stsz entry beyond the file", mp4(track_with(stsz(0, {100, 1000000})), mdat), std::string(kMp4Sample)},
      {"stsz table beyond the file", mp4(track_with(stsz(0, {100}, 0x1000000)), mdat), std::string(kMp4Table)},
      {"hdlr in mdia past the end of the file",
       cat({ftyp(), box("moov", box("trak", box("mdia", box("hdlr", full(filler(8)), 100000))))}),
       std::string("MP4 `hdlr` atom is larger than the file")},
      {"hdlr in meta is not checked", cat({ftyp(), box("meta", cat({filler(4), box("hdlr", filler(8), 100000)}))}),
       false},
      {"meta directly in moov is not walked", mp4(item_list_meta("data", 100000)), true},
      {"meta in udta is walked", mp4(box("udta", item_list_meta("data", 100000))),
       std::string("MP4 `data` atom is larger than the file")},
      {"name atoms are checked", mp4(box("udta", item_list_meta("name", 100000))),
       std::string("MP4 `name` atom is larger than the file")},
      {"mean atoms are checked", mp4(box("udta", item_list_meta("mean", 100000))),
       std::string("MP4 `mean` atom is larger than the file")},
      {"other item atoms are not checked", mp4(box("udta", item_list_meta("free", 100000))), false},
      {"top-level meta is walked", cat({ftyp(), item_list_meta("data", 100000)}),
       std::string("MP4 `data` atom is larger than the file")},
      {"a box smaller than its header stops the walk",
       mp4(cat({box("free", {}, 4), track_with(table_box("stco", 0x10000000, 4))})), false},
      {"a 64-bit box size", cat({ftyp(), box64("moov", track_with(table_box("stco", 0x10000000, 4)))}),
       std::string(kMp4Table)},
      {"a box of size 0 runs to the end", cat({ftyp(), box("moov", track_with(table_box("stco", 0x10000000, 4)), 0)}),
       std::string(kMp4Table)},
      {"a header cut off ends uncleanly", cat({ftyp(), filler(4)}), false},
  };
  for (const auto& c : cases) expect_mp4(c.file, c.want, c.name);
}

// The entry size of each table: one more entry than the file holds fails,
// as many as it holds pass (running past the box, so not cleanly).
TEST(PrecheckMp4, TableEntrySizes) {
  const std::vector<std::pair<std::string, std::uint32_t>> tables = {
      {"stco", 4}, {"co64", 8}, {"stts", 8}, {"stsc", 12}};
  for (const auto& [type, entry] : tables) {
    // The table starts with no entries and is the last thing before the mdat, so the 108 bytes of
    // that box are what entries could take up.
    Bytes file = mp4(track_with(table_box(type, 0, 0)), box("mdat", filler(100)));
    const std::size_t content = find_tag(file, type) + 4;
    // The content starts with 4 bytes of version and flags and 4 of count, so entries begin at
    // content + 8. The 108 bytes left hold 27 entries of stco, 13 of co64 or stts and 9 of stsc;
    // 28 stco entries would need 112 and must fail.
    const std::uint64_t fit = (file.size() - (content + 8)) / entry;
    set_be(file, content + 4, fit + 1, 4);
    expect_mp4(file, std::string(kMp4Table), type + " one entry too many");
    set_be(file, content + 4, fit, 4);
    expect_mp4(file, false, type + " entries up to the end of the file");
  }
}

// ------------------------------------------------------------------ CAF ----

Bytes caf(std::initializer_list<Bytes> chunks, std::uint16_t version = 1) {
  Bytes b = text("caff");
  put_be(b, version, 2), put_be(b, 0, 2);
  for (const auto& c : chunks) put(b, c);
  return b;
}
// The size is a signed 64-bit number that leaves out the 12-byte header. The value -1 stands for
// data of unknown length.
Bytes cchunk(std::string_view type, const Bytes& payload, std::optional<std::int64_t> declared = {}) {
  Bytes b = text(type);
  put_be(b, std::uint64_t(declared.value_or(std::int64_t(payload.size()))), 8);
  return put(b, payload);
}
Bytes desc(std::uint32_t bytes_per_packet, std::uint32_t frames_per_packet, std::optional<std::int64_t> declared = {}) {
  Bytes p;
  // The sample rate is stored as the bits of a double, big-endian. The whole description takes 32
  // bytes, and a case that declares 40 expects the walk to stop.
  put_be(p, std::bit_cast<std::uint64_t>(44100.0), 8), put(p, "aac "), put_be(p, 0, 4);
  put_be(p, bytes_per_packet, 4), put_be(p, frames_per_packet, 4), put_be(p, 1, 4), put_be(p, 0, 4);
  return cchunk("desc", p, declared);
}
// The packet count is given apart from the entries, so a table can claim more packets than it
// lists. The entries start after 24 bytes of fixed fields.
Bytes pakt(std::int64_t packets, const Bytes& entries) {
  Bytes p;
  put_be(p, std::uint64_t(packets), 8), put_be(p, 1024, 8), put_be(p, 0, 4), put_be(p, 0, 4);
  return cchunk("pakt", put(p, entries));
}
// The marker of the CAF cases: 8 bytes that claim 2^40. Placed last, it gives kCafCookie if the
// walk gets to it and no error if the walk stopped before.
Bytes huge_kuki() { return cchunk("kuki", filler(8), std::int64_t(1) << 40); }
Bytes audio_data() { return cchunk("data", filler(16)); }

TEST(PrecheckCaf, Cases) {
  struct Case {
    std::string name;
    Bytes file;
    std::optional<std::string> error;
  };
  // Numbers are stored 7 bits to a byte, highest first, and a set top bit means that another byte
  // follows. These nine bytes give 2^56 + 1; the next constant needs one byte more and must be
  // refused for its length.
  const Bytes nine_byte_number = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  const Bytes ten_byte_number = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  // The two numbers of desc decide what a packet entry lists: a byte count if the first is 0, a
  // frame count if the second is 0, both if both are. With neither 0, listing packets is an error.
  // The bytes 0x84, 0x80, 0x00 make 4 * 128 * 128 = 65536, too large as a byte count here but
  // accepted as a frame count. The channel layout declares 12 bytes but holds 12 + 20 for its one
  // description; stepping by 12 would land in its filler and miss the cookie.
  const std::vector<Case> cases = {
      {"a variable bit rate packet table", caf({desc(0, 1024), pakt(2, {0x10, 0x20}), audio_data()}), std::nullopt},
      {"a constant bit rate file listing packets", caf({desc(8, 1), pakt(3, {1, 2, 3}), audio_data()}), kCafCbr},
      {"a constant bit rate file with an empty table", caf({desc(8, 1), pakt(0, {}), audio_data()}), std::nullopt},
      {"a number of 10 bytes", caf({desc(0, 1024), pakt(1, ten_byte_number)}), kCafTable},
      {"a number cut off by the end of the file", caf({desc(0, 1024), pakt(1, {0x81})}), kCafTable},
      {"more packets than bytes left", caf({desc(0, 1024), pakt(1000, {1, 2})}), kCafTable},
      {"a packet larger than the file", caf({desc(0, 1024), pakt(1, {0x84, 0x80, 0x00}), audio_data()}), kCafPacket},
      // Only byte counts are compared with the file; 9 bytes is the longest number.
      {"a long frame count", caf({desc(4, 0), pakt(1, nine_byte_number)}), std::nullopt},
      // Each entry holds the byte count first, then the frame count.
      {"entries with both counts", caf({desc(0, 0), pakt(1, {0x01, 0x84, 0x80, 0x00}), audio_data()}), std::nullopt},
      {"entries with both counts, byte count too large", caf({desc(0, 0), pakt(1, {0x84, 0x80, 0x00, 0x01})}),
       kCafPacket},
      {"a magic cookie of 2^40 bytes", caf({desc(0, 1024), huge_kuki()}), kCafCookie},
      {"a first chunk other than desc stops the walk", caf({cchunk("free", filler(4)), huge_kuki()}), std::nullopt},
      {"a file version other than 1 is not walked", caf({desc(0, 1024), huge_kuki()}, 2), std::nullopt},
      {"a desc chunk of another size stops the walk", caf({desc(0, 1024, 40), huge_kuki()}), std::nullopt},
      // Data of unknown length: the walk goes on 4 bytes after its header.
      {"data of unknown length", caf({desc(0, 1024), cchunk("data", cat({filler(4), huge_kuki()}), -1)}), kCafCookie},
      // The channel layout's length comes from its description count.
      {"a channel layout with one description",
       caf({desc(0, 1024), cchunk("chan", cat({filler(8), Bytes{0, 0, 0, 1}, filler(20)}), 12), huge_kuki()}),
       kCafCookie},
  };
  for (const auto& c : cases) expect_outcome(precheck::caf_chunks(c.file, 0), c.error, c.name);
}

}  // namespace
}  // namespace dravelin::audio_io
