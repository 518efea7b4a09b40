// Descriptive texts of the moov box: meta item lists (named by codes or by
// a key table) and QuickTime user-data text items.

#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {

void parse_meta(ByteView payload, std::vector<MetadataItem>& out) {
  ByteView children;
  // QuickTime's meta holds its children directly, while the ISO form puts four version and flag
  // bytes first; a hdlr type at byte 4 tells them apart.
  if (payload.size() >= 8 && fourcc_at(payload, 4) == fourcc("hdlr"))
    children = payload;
  else if (payload.size() >= 4)
    children = payload.subspan(4);
  std::vector<std::string> keys;
  if (const auto k = find_child(children, fourcc("keys")); k && k->size() >= 8) {
    const std::uint32_t n = be32(*k, 4);
    if (n != 0 && std::uint64_t(n) * 8 <= k->size() - 8) {
      std::size_t at = 8;
      for (std::uint32_t i = 0; i < n; ++i) {
        // A damaged entry ends the list but keeps the keys read so far; item numbers still match
        // because they count from the front.
        if (k->size() - at < 8) break;
        const std::uint32_t s = be32(*k, at);
        const std::uint64_t text = s < 8 ? 0 : s - 8;
        if (k->size() - at - 8 < text) break;
        keys.push_back(utf8_text(k->subspan(at + 8, text)));
        at += 8 + text;
      }
    }
  }
  const auto ilst = find_child(children, fourcc("ilst"));
  if (!ilst) return;
  ChildBoxes walk(*ilst);
  while (auto item = next_child_lenient(walk)) {
    // With a key table the item's type is a 1-based index, so 00 00 00 01 names keys[0]; otherwise
    // its four characters are the name.
    const std::uint32_t number = be32(item->header.type, 0);
    std::string name =
        !keys.empty() && number >= 1 && number <= keys.size() ? keys[number - 1] : fourcc_text(item->header.type);
    const auto data = find_child(item->payload, fourcc("data"));
    if (!data || data->size() < 8) continue;
    const std::uint32_t kind = be24(*data, 1);
    if (kind != 0 && kind != 1) continue;
    out.push_back({std::move(name), utf8_text(data->subspan(8))});
  }
}

void parse_udta(ByteView payload, std::vector<MetadataItem>& out) {
  ChildBoxes walk(payload);
  while (auto child = next_child_lenient(walk)) {
    const FourCC& t = child->header.type;
    const ByteView p = child->payload;
    if (t == fourcc("meta")) {
      parse_meta(p, out);
    } else if (t[0] == 0xA9 && p.size() >= 4) {
      // An item is a 16-bit text length, two bytes skipped here, then the text. Only the first
      // text is taken, and a length beyond the payload drops the item.
      const std::size_t n = be16(p, 0);
      if (p.size() - 4 >= n) out.push_back({fourcc_text(t), utf8_text(p.subspan(4, n))});
    }
  }
}

}  // namespace dravelin::video::isobmff
