/*
 * Checks the reading of box headers, the walk over child boxes, bounded reads and the text form of
 * type codes, on bytes built with box_writer. Errors are compared by their displayed text, so a
 * change of wording in the reader breaks these tests. The walks go through walk_types, which
 * gathers the types met before the end or the first error.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/bytes.hpp"

namespace dravelin::video::isobmff {
namespace box_reader_test {

using box_writer::W;

// Sets `error` only on failure and never clears it, so a caller that reuses the variable must
// reset it between walks. The types found before the error are still returned.
std::vector<std::string> walk_types(ByteView payload, std::optional<DemuxError>& error) {
  std::vector<std::string> out;
  ChildBoxes walk(payload);
  while (true) {
    auto r = next_child(walk);
    if (!r) {
      error = r.error();
      EXPECT_FALSE(*next_child(walk)) << "a walk ends after an error";
      return out;
    }
    // A successful result holding no box is the normal end of the walk.
    if (!*r) return out;
    out.push_back(fourcc_text((*r)->header.type));
  }
}

}  // namespace box_reader_test

TEST(BoxReader, HeaderForms) {
  using box_writer::W;
  struct Case {
    Bytes bytes;
    // The bytes the box may occupy, header included; it can exceed `bytes`, since only the header
    // is parsed.
    std::uint64_t available;
    // Empty for a size field of 0, where the box runs to the end of its container.
    std::optional<std::uint64_t> size;
    std::uint64_t header_length;
    std::string error;
  };
  // A size field of 1 puts a 64-bit size after the type, making the header 16 bytes. A uuid box
  // adds a 16-byte type, making it 24, so a declared size of 20 is too small even though it
  // exceeds 8.
  const std::vector<Case> cases = {
      {W{}.u32(20).cc("free"), 20, 20, 8, ""},
      {W{}.u32(0).cc("mdat"), 100, std::nullopt, 8, ""},
      {W{}.u32(1).cc("mdat").u64(5000), 5000, 5000, 16, ""},
      {W{}.u32(1).cc("mdat").u64(15), 100, {}, 0, "invalid data: box 'mdat' size 15 smaller than its header"},
      {W{}.u32(20).cc("uuid").zeros(16), 30, {}, 0, "invalid data: box 'uuid' size 20 smaller than its header"},
      {W{}.u32(40).cc("uuid").zeros(16), 40, 40, 24, ""},
      {W{}.u32(40).cc("uuid").zeros(8), 16, {}, 0, "truncated data while reading box header"},
      {W{}.u32(1).cc("mdat").u32(0), 12, {}, 0, "truncated data while reading box header"},
      {W{}.u32(7).cc("abc"), 7, {}, 0, "truncated data while reading box header"},
      {W{}.u32(4).cc("free"), 8, {}, 0, "invalid data: box 'free' size 4 smaller than its header"},
  };
  for (const auto& c : cases) {
    const auto h = BoxHeader::read(c.bytes, c.available);
    if (c.error.empty()) {
      ASSERT_TRUE(h.has_value()) << h.error().display();
      EXPECT_EQ(h->size, c.size);
      EXPECT_EQ(h->header_length, c.header_length);
      EXPECT_EQ(h->extended_type.has_value(), h->type == fourcc("uuid"));
    } else {
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error().display(), c.error);
    }
  }
}

TEST(BoxReader, ChildWalks) {
  using namespace box_writer;
  std::optional<DemuxError> err;
  // A size-0 last child covers the rest; 4 trailing zero bytes end cleanly.
  const Bytes a = cat({box("free", {1, 2}), W{}.u32(0).cc("mdat").u32(7)});
  EXPECT_EQ(box_reader_test::walk_types(a, err), (std::vector<std::string>{"free", "mdat"}));
  EXPECT_FALSE(err);
  const Bytes b = cat({box("free", {}), W{}.u32(0)});
  EXPECT_EQ(box_reader_test::walk_types(b, err), (std::vector<std::string>{"free"}));
  EXPECT_FALSE(err);
  // Four trailing bytes are accepted only when they are zero; here they hold 1 and count as a
  // cut-off header.
  const Bytes c = cat({box("free", {}), W{}.u32(1)});
  EXPECT_EQ(box_reader_test::walk_types(c, err), (std::vector<std::string>{"free"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "truncated data while reading box header");
  err.reset();
  // The 60 bytes left are counted from the start of the trak box: 8 of header and 52 of zeros.
  const Bytes d = cat({box("free", {}), W{}.u32(100).cc("trak").zeros(52)});
  EXPECT_EQ(box_reader_test::walk_types(d, err), (std::vector<std::string>{"free"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "invalid data: box 'trak' size 100 exceeds its container (60 bytes left)");

  // find_child stops at the first malformed child, silently.
  const Bytes e = cat({box("tkhd", {9}), W{}.u32(100).cc("mdia"), box("edts", {})});
  const auto found = find_child(e, fourcc("tkhd"));
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found->begin(), found->end()), Bytes{9});
  // The edts box is well formed but lies behind the malformed mdia, so the search never reaches
  // it.
  EXPECT_FALSE(find_child(e, fourcc("edts")));
}

TEST(BoxReader, RangesIntegersAndCodes) {
  const auto src = box_writer::source_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(*read_range(*src, 10, 0), Bytes{});
  EXPECT_EQ(*read_range(*src, 8, 2), (Bytes{9, 10}));
  EXPECT_EQ(read_range(*src, 9, 2).error().display(), "truncated data while reading sample data");
  // Offset plus length overflows 64 bits here, which is reported with a different text from a
  // range that merely passes the end.
  EXPECT_EQ(read_range(*src, ~0ull, 2).error().display(), "truncated data while reading sample");

  const Bytes six = {0, 0, 0, 5, 0xFF, 0xFF};
  ByteReader r{six, 0, "stbl child"};
  EXPECT_EQ(*r.read_u32(), 5u);
  EXPECT_EQ(r.read_u32().error().display(), "truncated data while reading stbl child");
  // A failed read leaves the position where it was, even though two bytes remained.
  EXPECT_EQ(r.position, 4u);
  r.position = 0;
  EXPECT_EQ(r.read_u64().error().display(), "truncated data while reading stbl child");

  EXPECT_EQ(fourcc_text({0xA9, 'n', 'a', 'm'}), "\u00A9nam");
  EXPECT_EQ(fourcc_text({'a', 0x00, 0x7F, 0xFF}), "a???");
  EXPECT_EQ(fourcc_text({0, 0, 0, 0}), "????");
}

}  // namespace dravelin::video::isobmff
