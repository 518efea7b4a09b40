/*
 * Builds fixtures from the inside out: W collects the fields of a payload, box puts the size and
 * type in front, and the result becomes part of the payload of the next box. Sizes therefore come
 * out right without patching, but chunk offsets are written as given, so the caller must know
 * where the sample data will lie in the finished file. Nothing is validated, which lets tests
 * assemble damaged files from the same pieces. source_of then presents the bytes through the
 * ByteSource interface.
 */
#pragma once
// The one writer of hand-made movie fixtures: big-endian fields, boxes, the
// usual movie, track and sample-table boxes, and an in-memory byte source.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "video/movie.hpp"

namespace dravelin::video::box_writer {

using Bytes = std::vector<std::uint8_t>;

// A growing byte string with big-endian field writers.
struct W {
  Bytes b;
  W& u8(std::uint64_t v) {
    // Keeps the low 8 bits. The wider writers all end here, so a value too large for its field
    // loses its high bits silently: u24(0x123456) writes 12 34 56, and so would u24(0xFF123456).
    b.push_back(std::uint8_t(v));
    return *this;
  }
  W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
  W& u24(std::uint64_t v) { return u8(v >> 16).u16(v); }
  W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
  W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
  W& cc(std::string_view four) {
    for (std::size_t i = 0; i < 4; ++i) u8(std::uint8_t(four[i]));
    return *this;
  }
  W& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  W& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  W& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // Lets a chain of writers be passed directly where Bytes are expected; the bytes are copied.
  operator Bytes() const { return b; }
  // A view for a parser call within the same expression.
  operator std::span<const std::uint8_t>() const { return b; }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box: 32-bit size, type, payload.
inline Bytes box(std::string_view type, const Bytes& payload) {
  // The size counts its own 8 header bytes: a payload of 2 bytes gives a size field of 10. The
  // 64-bit size form is not produced.
  return W{}.u32(8 + payload.size()).cc(type).raw(payload);
}
// A box with version and flags before its payload.
inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  // Version and flags are part of the payload, so the box is 12 bytes longer than `payload`.
  return box(type, W{}.u8(version).u24(flags).raw(payload));
}

inline Bytes ftyp(std::string_view major, std::initializer_list<std::string_view> brands = {}) {
  W w;
  w.cc(major).u32(0x200);
  for (auto b : brands) w.cc(b);
  return box("ftyp", w);
}

inline Bytes mvhd(std::uint32_t timescale, std::uint32_t duration) {
  // Version 0 has 32-bit times. The 80 zero bytes cover the fields from the rate to the next track
  // ID, so rate, volume and matrix are all zero.
  return full_box("mvhd", 0, 0, W{}.u32(0).u32(0).u32(timescale).u32(duration).zeros(80));
}

inline Bytes tkhd(std::uint32_t track_id, std::uint32_t width, std::uint32_t height, std::uint32_t flags = 1,
                  std::uint32_t duration = 0) {
  W w;
  w.u32(0).u32(0).u32(track_id).u32(0).u32(duration).zeros(8).u16(0).u16(0).u16(0).u16(0);
  // The identity matrix: 1.0 is 0x10000 in the 16.16 entries and 0x40000000 in the last one, which
  // is 2.30.
  for (std::uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) w.u32(m);
  // Sizes are 16.16 fixed point, so 1920 is written as 0x07800000 and only values below 65536
  // survive the shift.
  w.u32(width << 16).u32(height << 16);
  return full_box("tkhd", 0, flags, w);
}

// The language packs three letters of 5 bits, each less 0x60: 0x55C4 holds 21, 14 and 4, which is
// "und".
inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration, std::uint16_t language = 0x55C4) {
  return full_box("mdhd", 0, 0, W{}.u32(0).u32(0).u32(timescale).u32(duration).u16(language).u16(0));
}

inline Bytes hdlr(std::string_view handler, std::string_view name = "") {
  return full_box("hdlr", 0, 0, W{}.u32(0).cc(handler).zeros(12).text(name).u8(0));
}

inline Bytes stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  W w;
  // The count is that of the runs, not of the samples they cover.
  w.u32(runs.size());
  for (auto [c, d] : runs) w.u32(c).u32(d);
  return full_box("stts", 0, 0, w);
}
inline Bytes ctts(const std::vector<std::pair<std::uint32_t, std::int32_t>>& runs, std::uint8_t version = 0) {
  W w;
  w.u32(runs.size());
  // A negative offset is written in two's complement, -1 as FFFFFFFF. The caller must pass version
  // 1 for it to be read as signed.
  for (auto [c, o] : runs) w.u32(c).u32(std::uint32_t(o));
  return full_box("ctts", version, 0, w);
}
inline Bytes stsc(const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& runs) {
  W w;
  w.u32(runs.size());
  // First chunk, counted from 1, then samples per chunk and sample description index; a run lasts
  // until the next one's first chunk.
  for (auto [f, n, d] : runs) w.u32(f).u32(n).u32(d);
  return full_box("stsc", 0, 0, w);
}
inline Bytes stsz(std::uint32_t constant, const std::vector<std::uint32_t>& sizes, std::uint32_t count = 0) {
  W w;
  // With a nonzero constant size, `count` gives the number of samples and `sizes` is not used;
  // with 0, `sizes` supplies both the number and the table, and `count` is ignored.
  w.u32(constant).u32(constant != 0 ? count : sizes.size());
  if (constant == 0)
    for (auto s : sizes) w.u32(s);
  return full_box("stsz", 0, 0, w);
}
inline Bytes stco(const std::vector<std::uint64_t>& offsets) {
  W w;
  w.u32(offsets.size());
  // Offsets keep only their low 32 bits here; larger ones need co64.
  for (auto o : offsets) w.u32(o);
  return full_box("stco", 0, 0, w);
}
inline Bytes co64(const std::vector<std::uint64_t>& offsets) {
  W w;
  w.u32(offsets.size());
  for (auto o : offsets) w.u64(o);
  return full_box("co64", 0, 0, w);
}
inline Bytes stss(const std::vector<std::uint32_t>& numbers) {
  W w;
  w.u32(numbers.size());
  for (auto n : numbers) w.u32(n);
  return full_box("stss", 0, 0, w);
}
inline Bytes stsd(const std::vector<Bytes>& entries) {
  return full_box("stsd", 0, 0, cat({W{}.u32(entries.size()), cat(entries)}));
}

// A visual sample entry (78 payload bytes before its children).
inline Bytes visual_entry(std::string_view type, std::uint16_t width, std::uint16_t height, const Bytes& children = {},
                          std::string_view compressor = "") {
  W w;
  w.zeros(6).u16(1).zeros(4).cc("appl").u32(0).u32(0).u16(width).u16(height).u32(0x480000).u32(0x480000).u32(0);
  w.u16(1).u8(compressor.size());
  // The name field is always 31 bytes, zero-filled after the text, so the children start at the
  // same place whatever the name.
  Bytes name(31, 0);
  std::memcpy(name.data(), compressor.data(), std::min<std::size_t>(compressor.size(), 31));
  w.raw(name).u16(24).u16(0xFFFF).raw(children);
  return box(type, w);
}

// A sound sample entry of description version 0 (28 payload bytes before
// `rest`, which holds version fields and children).
inline Bytes sound_entry(std::string_view type, std::uint16_t version, std::uint16_t channels,
                         std::uint16_t sample_size, std::uint32_t rate, const Bytes& rest = {}) {
  W w;
  // The rate is 16.16 fixed point: 48000 becomes 0xBB800000, while rates of 65536 and above lose
  // their high bits. `version` sets only the field; the extra fields of that version must come in
  // `rest`.
  w.zeros(6).u16(1).u16(version).zeros(6).u16(channels).u16(sample_size).u16(0).u16(0).u32(rate << 16).raw(rest);
  return box(type, w);
}

// An avcC record with one SPS and one PPS.
inline Bytes avcc_payload(std::uint8_t profile, const Bytes& sps = {0x67, 0x42}, const Bytes& pps = {0x68}) {
  // The low two bits of 0xFF give NAL length fields of 4 bytes, and the low five bits of 0xE1 the
  // single SPS. Each parameter set follows its 16-bit length.
  return W{}.u8(1).u8(profile).u8(0).u8(30).u8(0xFF).u8(0xE1).u16(sps.size()).raw(sps).u8(1).u16(pps.size()).raw(pps);
}

struct TrackSpec {
  std::string_view handler = "vide";
  std::uint32_t track_id = 1;
  std::uint32_t timescale = 1000;
  std::uint32_t flags = 1;
  std::uint32_t width = 0, height = 0;
  Bytes stbl;       // the stbl children (stsd, stts, stsc, stsz, stco, ...)
  Bytes trak_more;  // more trak children (edts, tref, ...)
  // When false, minf is left empty and `stbl` is ignored.
  bool with_stbl = true;
};

inline Bytes trak(const TrackSpec& t) {
  const Bytes minf = box("minf", t.with_stbl ? box("stbl", t.stbl) : Bytes{});
  const Bytes mdia = box("mdia", cat({mdhd(t.timescale, 0), hdlr(t.handler), minf}));
  // `trak_more` goes between tkhd and mdia. The track and media durations are written as 0.
  return box("trak", cat({tkhd(t.track_id, t.width, t.height, t.flags), t.trak_more, mdia}));
}

inline Bytes moov(std::uint32_t timescale, const std::vector<Bytes>& children) {
  return box("moov", cat({mvhd(timescale, 0), cat(children)}));
}

// A video track's sample table: `n` samples of `size` bytes in one chunk at
// `offset`, each lasting `delta`.
inline Bytes simple_stbl(const Bytes& entry, std::uint32_t n, std::uint32_t delta, std::uint32_t size,
                         std::uint64_t offset) {
  // Needs a nonzero `size`: with 0, stsz would take its count from the empty list and declare no
  // samples. For n = 3, size 100 and offset 48, the samples start at 48, 148 and 248.
  return cat({stsd({entry}), stts({{n, delta}}), stsc({{1, n, 1}}), stsz(size, {}, n), stco({offset})});
}

// Read-only bytes in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes b) : bytes_(std::move(b)) {}
  std::expected<std::uint64_t, IoError> len() const override { return bytes_.size(); }
  std::expected<void, IoError> read_exact_at(std::span<std::uint8_t> buf, std::uint64_t offset) const override {
    // Comparing with the bytes left avoids the sum of offset and length, which could wrap; the
    // first test keeps the subtraction from going below zero. An empty read at the very end
    // succeeds.
    if (offset > bytes_.size() || buf.size() > bytes_.size() - offset)
      return std::unexpected(IoError{IoError::Kind::UnexpectedEof, "read past end"});
    // An empty vector or span may have a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (!buf.empty()) std::memcpy(buf.data(), bytes_.data() + offset, buf.size());
    return {};
  }
  bool is_empty() const override { return bytes_.empty(); }

 private:
  Bytes bytes_;
};

// The source owns its bytes, so it stays valid after the caller's fixture is gone.
inline std::shared_ptr<const ByteSource> source_of(Bytes b) { return std::make_shared<MemorySource>(std::move(b)); }

}  // namespace dravelin::video::box_writer
