/*
 * Checks how tags from meta and udta boxes become a flat list of name and text pairs. The helpers
 * write item lists, key tables and data boxes, and meta() runs parse_meta over one payload. The
 * user data test calls parse_udta directly and then opens a movie to see both sources joined.
 * Order and duplicates matter, since whole lists are compared.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {
namespace demux_metadata_test {

using namespace box_writer;

Bytes data_box(std::uint32_t type, std::string_view text) { return box("data", W{}.u32(type).u32(0).text(text)); }
// The code is passed as raw bytes because it may be a four-character type or a numeric key index.
Bytes item(const Bytes& code, const Bytes& children) { return cat({W{}.u32(8 + children.size()), code, children}); }
// The count is separate from the names, so a table can announce more entries than it holds.
Bytes keys(const std::vector<std::string_view>& names, std::uint32_t count) {
  W w;
  w.u32(count);
  for (auto n : names) w.u32(8 + n.size()).cc("mdta").text(n);
  return full_box("keys", 0, 0, w);
}

std::vector<MetadataItem> meta(const Bytes& payload) {
  std::vector<MetadataItem> out;
  parse_meta(payload, out);
  return out;
}

}  // namespace demux_metadata_test

TEST(Metadata, ItemLists) {
  using namespace box_writer;
  using namespace demux_metadata_test;
  const Bytes nam = {0xA9, 'n', 'a', 'm'};
  // Two of the four items yield nothing: tmpo has data type 21, which is not text, and cprt has no
  // data box. In desc the invalid byte becomes U+FFFD.
  const Bytes iso =
      cat({W{}.u32(0), hdlr("mdir"),
           box("ilst", cat({item(nam, data_box(1, "My Movie")), item(W{}.cc("tmpo"), data_box(21, "\x01")),
                            item(W{}.cc("cprt"), {}), item(W{}.cc("desc"), data_box(0, "\xFFok"))}))});
  EXPECT_EQ(meta(iso), (std::vector<MetadataItem>{{"\u00A9nam", "My Movie"}, {"desc", "\uFFFDok"}}));

  // QuickTime form: no version and flags, items named by the key table.
  const Bytes qt = cat({hdlr("mdta"), keys({"com.apple.quicktime.title", "com.apple.quicktime.artist"}, 2),
                        box("ilst", cat({item(W{}.u32(2), data_box(1, "Ann")), item(W{}.u32(3), data_box(1, "x"))}))});
  EXPECT_EQ(meta(qt), (std::vector<MetadataItem>{{"com.apple.quicktime.artist", "Ann"}, {"????", "x"}}));

  // A key table announcing 3 whose second entry runs past keeps the first.
  Bytes short_keys = keys({"first", "second"}, 3);
  // The cut takes 3 bytes off "second", and the size byte is then patched from 43 to 40 so that
  // the box itself stays well formed.
  short_keys.resize(short_keys.size() - 3);
  short_keys[3] = std::uint8_t(short_keys.size());
  const Bytes cut = cat({hdlr("mdta"), short_keys,
                         box("ilst", cat({item(W{}.u32(1), data_box(1, "a")), item(W{}.u32(2), data_box(1, "b"))}))});
  EXPECT_EQ(meta(cut), (std::vector<MetadataItem>{{"first", "a"}, {"????", "b"}}));

  // A malformed item ends the walk, keeping what came before.
  const Bytes broken = cat({W{}.u32(0), box("ilst", cat({item(nam, data_box(1, "A")), W{}.u32(99).cc("junk")}))});
  EXPECT_EQ(meta(broken).size(), 1u);
  EXPECT_TRUE(meta({1, 2}).empty());
}

TEST(Metadata, UserData) {
  using namespace box_writer;
  using namespace demux_metadata_test;
  // Written in two parts because in "\xA9day" the hex escape would also take in the d and the a.
  const Bytes day = W{}.u8(0xA9).text("day").b;
  const Bytes good = item(day, W{}.u16(4).u16(0x55C4).text("2024"));
  // The text length of 10 exceeds the 4 bytes present. The box size is right, so just this item is
  // dropped and the walk goes on.
  const Bytes cut = item(day, W{}.u16(10).u16(0x55C4).text("2024"));
  const Bytes inner_meta = box("meta", cat({W{}.u32(0), box("ilst", item(W{}.cc("titl"), data_box(1, "T")))}));
  std::vector<MetadataItem> out;
  parse_udta(cat({good, cut, box("name", W{}.text("x")), inner_meta, good}), out);
  // The repeated day item appears twice: nothing merges equal names.
  EXPECT_EQ(out, (std::vector<MetadataItem>{{"\u00A9day", "2024"}, {"titl", "T"}, {"\u00A9day", "2024"}}));

  // Moov-level udta and meta reach the movie in the order found.
  const Bytes movie = box("moov", cat({mvhd(600, 0), box("udta", good), inner_meta}));
  const auto m = read_movie(MemorySource(movie));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->metadata, (std::vector<MetadataItem>{{"\u00A9day", "2024"}, {"titl", "T"}}));
}

}  // namespace dravelin::video::isobmff
