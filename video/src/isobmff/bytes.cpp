/*
 * Turns raw bytes into the boxes of a movie file, refusing lengths that the data at hand cannot
 * back. BoxHeader::read decodes one header; next_child uses it to step a ChildBoxes cursor through
 * a container, and both find_child and the lenient variant build on that step. Payloads are views
 * into the caller's buffer, so that buffer must outlive them. Failures travel as DemuxError
 * values, whose display() builds the message.
 */
#include "video/isobmff/bytes.hpp"

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::video::isobmff {

std::string DemuxError::display() const {
  switch (kind) {
    case Kind::Io: return fmt::format("I/O error: {}", io.text);
    case Kind::Truncated: return fmt::format("truncated data while reading {}", text);
    case Kind::InvalidData: return fmt::format("invalid data: {}", text);
    case Kind::Unsupported: return fmt::format("unsupported: {}", text);
    case Kind::SizeLimit: return fmt::format("size limit exceeded: {}", text);
    case Kind::NoMoov: return "no moov box found";
    case Kind::TrackIndex: return fmt::format("track index {} out of range", index);
    case Kind::SampleIndex: return fmt::format("sample index {} out of range", index);
  }
  return {};
}

std::string fourcc_text(const FourCC& code) {
  std::string out;
  for (const std::uint8_t b : code) {
    if (b == 0xA9)
      append_utf8(out, U'\u00A9');
    else if (b >= 0x20 && b <= 0x7E)
      out.push_back(char(b));
    else
      out.push_back('?');
  }
  return out;
}

std::string utf8_text(ByteView bytes) {
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Bytes> read_range(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
  // Tested by subtraction because offset + length could wrap round to a small number and pass the
  // length check below. That check comes before the buffer exists, so a false length cannot
  // allocate more than the source holds.
  if (offset > kU64Max - length) return std::unexpected(DemuxError::truncated("sample"));
  const auto len = source.len();
  if (!len) return std::unexpected(DemuxError::io_error(len.error()));
  if (*len < offset + length) return std::unexpected(DemuxError::truncated("sample data"));
  Bytes buffer(length);
  if (auto r = source.read_exact_at(buffer, offset); !r) return std::unexpected(DemuxError::io_error(r.error()));
  return buffer;
}

Result<BoxHeader> BoxHeader::read(ByteView bytes, std::uint64_t available) {
  const std::uint64_t have = std::min<std::uint64_t>(available, bytes.size());
  if (have < 8) return std::unexpected(DemuxError::truncated("box header"));
  BoxHeader h;
  const std::uint32_t stored = be32(bytes, 0);
  h.type = fourcc_at(bytes, 4);
  // A stored size of 1 means a 64-bit size follows the type; 0 leaves size unset, which callers
  // take as running to the end of the container or file.
  if (stored == 1) {
    if (have < 16) return std::unexpected(DemuxError::truncated("box header"));
    h.size = be64(bytes, 8);
    h.header_length = 16;
  } else if (stored != 0) {
    h.size = stored;
  }
  if (h.type == fourcc("uuid")) {
    const std::uint64_t at = h.header_length;
    h.header_length += 16;
    if (h.header_length > have) return std::unexpected(DemuxError::truncated("box header"));
    std::array<std::uint8_t, 16> ext{};
    for (std::size_t i = 0; i < 16; ++i) ext[i] = bytes[at + i];
    h.extended_type = ext;
  }
  // Callers subtract header_length from the size and advance by the size, so a smaller one would
  // wrap the payload length or stall the walk.
  if (h.size && *h.size < h.header_length)
    return std::unexpected(
        DemuxError::invalid(fmt::format("box '{}' size {} smaller than its header", fourcc_text(h.type), *h.size)));
  return h;
}

Result<std::optional<ChildBox>> next_child(ChildBoxes& walk) {
  if (walk.finished) return std::nullopt;
  const std::uint64_t total = walk.container.size();
  if (walk.position >= total) {
    walk.finished = true;
    return std::nullopt;
  }
  const std::uint64_t remaining = total - walk.position;
  const ByteView rest = walk.container.subspan(walk.position);
  if (remaining < 8) {
    walk.finished = true;
    // Fewer than 8 bytes cannot hold a header. Zeros here count as padding and end the walk
    // normally; other values mean a cut-off box.
    for (const std::uint8_t b : rest)
      if (b != 0) return std::unexpected(DemuxError::truncated("box header"));
    return std::nullopt;
  }
  auto header = BoxHeader::read(rest.first(std::min<std::uint64_t>(remaining, 32)), remaining);
  if (!header) {
    walk.finished = true;
    return std::unexpected(header.error());
  }
  const std::uint64_t box_len = header->size.value_or(remaining);
  if (box_len > remaining) {
    walk.finished = true;
    return std::unexpected(DemuxError::invalid(fmt::format("box '{}' size {} exceeds its container ({} bytes left)",
                                                           fourcc_text(header->type), box_len, remaining)));
  }
  ChildBox child{*header, rest.subspan(header->header_length, box_len - header->header_length)};
  walk.position += box_len;
  return child;
}

std::optional<ChildBox> next_child_lenient(ChildBoxes& walk) {
  // An error looks the same as the end, so children before a damaged one are still delivered and
  // the rest are dropped.
  auto r = next_child(walk);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<ByteView> find_child(ByteView payload, const FourCC& type) {
  ChildBoxes walk(payload);
  while (true) {
    auto r = next_child(walk);
    if (!r || !*r) return std::nullopt;
    if ((*r)->header.type == type) return (*r)->payload;
  }
}

Result<std::uint32_t> ByteReader::read_u32() {
  // A failed read leaves position where it was.
  if (position > kU64Max - 4 || position + 4 > data.size()) return std::unexpected(DemuxError::truncated(context));
  const auto v = be32(data, position);
  position += 4;
  return v;
}

Result<std::uint64_t> ByteReader::read_u64() {
  if (position > kU64Max - 8 || position + 8 > data.size()) return std::unexpected(DemuxError::truncated(context));
  const auto v = be64(data, position);
  position += 8;
  return v;
}

}  // namespace dravelin::video::isobmff
