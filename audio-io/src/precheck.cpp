/*
 * Walks the chunk or box structure of WAV, FLAC, MP4 and CAF files and reports a malformed-file
 * error where a declared size or count asks for more than the file or block holds. The walkers
 * wrap the bytes in a Reader, step from header to header with 64-bit offsets and compare lengths
 * with the room left. A layout that cannot be followed ends a walk without an error, so success
 * means that no oversized field was met, not that the file is valid. mp4_boxes calls itself for
 * nested boxes and hands sample tables to two check functions; the other walkers do not recurse.
 */
#include "audio_io/precheck.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/arith.hpp"

namespace dravelin::audio_io::precheck {
namespace {

constexpr std::string_view kWavInfoTooLarge = "a WAV INFO entry is larger than the file";
constexpr std::string_view kWavBextTooLarge = "a WAV bext chunk is larger than the file";
constexpr std::string_view kFlacFieldTooLarge = "a FLAC metadata field is larger than its block";
constexpr std::string_view kCafCbrPackets = "a constant bit rate CAF lists packets";

AudioIoError mp4_error(std::string_view what) {
  return AudioIoError::malformed(fmt::format("MP4 {} is larger than the file", what));
}
AudioIoError mp4_atom_error(std::string_view box) { return mp4_error(fmt::format("`{}` atom", box)); }
AudioIoError caf_error(std::string_view what) {
  return AudioIoError::malformed(fmt::format("CAF {} is larger than the file", what));
}

// Bounds-checked big- and little-endian reads over the whole file. Every
// caller checks `fits` first; the reads themselves never go past the end.
class Reader {
 public:
  explicit Reader(Bytes b) : b_(b) {}

  std::uint64_t len() const { return b_.size(); }
  // At least n bytes from pos are in the file.
  bool fits(std::uint64_t pos, std::uint64_t n) const { return pos <= len() && len() - pos >= n; }
  // Bytes of the file from pos to its end (0 past the end).
  std::uint64_t room(std::uint64_t pos) const { return pos <= len() ? len() - pos : 0; }

  // Past the end this yields 0, so a longer read that starts near the end is filled up with zero
  // bytes.
  std::uint8_t u8(std::uint64_t pos) const { return pos < len() ? b_[pos] : 0; }
  // n is at most 8, or the high bytes are shifted out. The bytes 00 00 01 02 read with n = 4 give
  // 258.
  std::uint64_t be(std::uint64_t pos, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | u8(pos + std::uint64_t(i));
    return v;
  }
  std::uint64_t le(std::uint64_t pos, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | u8(pos + std::uint64_t(i));
    return v;
  }
  // Needs the whole tag inside the file; a tag cut off by the end does not match.
  bool tag(std::uint64_t pos, std::string_view t) const {
    if (!fits(pos, t.size())) return false;
    return std::equal(t.begin(), t.end(), b_.begin() + std::ptrdiff_t(pos),
                      [](char c, std::uint8_t x) { return std::uint8_t(c) == x; });
  }

 private:
  Bytes b_;
};

// pos + n, or nothing when the sum overflows.
std::optional<std::uint64_t> checked_add(std::uint64_t pos, std::uint64_t n) {
  // Compares with the distance to the maximum, because pos + n itself would already have wrapped.
  if (n > kU64Max - pos) return std::nullopt;
  return pos + n;
}

// ---------------------------------------------------------------- MP4 ----

Result<bool> table_check(const Reader& r, std::uint64_t content, std::uint64_t box_end, std::uint64_t entry_size) {
  // An error means the table cannot fit in the file, false means the walk should stop quietly, and
  // true means it may go on. The entry count sits after 4 bytes of version and flags, and the
  // entries start at content + 8. A 32-bit count times at most 12 bytes cannot overflow 64 bits. A
  // table that fits in the file but runs over its own box gives false.
  if (!r.fits(content, 8)) return false;
  const std::uint64_t table = r.be(content + 4, 4) * entry_size;
  if (table > r.room(content + 8)) return std::unexpected(mp4_error("sample table"));
  return content + 8 + table <= box_end;
}

// Same three results as table_check, for a table that has either one size shared by all samples or
// a 4-byte size for each.
Result<bool> sample_size_check(const Reader& r, std::uint64_t content, std::uint64_t box_end) {
  if (!r.fits(content, 12)) return false;
  const std::uint64_t constant = r.be(content + 4, 4);
  if (constant > r.len()) return std::unexpected(mp4_error("sample"));
  // A nonzero shared size means that no per-sample table follows, so there is nothing more to
  // measure.
  if (constant != 0) return true;
  const std::uint64_t count = r.be(content + 8, 4);
  const std::uint64_t table = count * 4;
  if (table > r.room(content + 12)) return std::unexpected(mp4_error("sample table"));
  std::uint64_t e = content + 12;
  // Stops at box_end as well as at count. The callers cut box_end to the file length, so the scan
  // reads real entries even when the table overruns its box.
  for (std::uint64_t i = 0; i < count && e + 4 <= box_end; ++i, e += 4)
    if (r.be(e, 4) > r.len()) return std::unexpected(mp4_error("sample"));
  return content + 12 + table <= box_end;
}

// ---------------------------------------------------------------- CAF ----

// A base-128 number of at most 9 bytes, most significant group first.
std::optional<std::uint64_t> read_vlq(const Reader& r, std::uint64_t& q) {
  // Moves q past the bytes it consumes, so successive calls read successive numbers. The bytes 81
  // 00 give 1 << 7 | 0 = 128. Nine groups of 7 bits make 63, so the value cannot overflow.
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (q >= r.len()) return std::nullopt;
    const std::uint8_t byte = r.u8(q++);
    v = (v << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return v;
  }
  return std::nullopt;  // the ninth byte still continues
}

}  // namespace

// ---------------------------------------------------------------- WAV ----

Result<void> wav_info(Bytes bytes, std::uint64_t start) {
  const Reader r(bytes);
  // Bytes that are not a WAVE form count as success; there is nothing here to measure.
  if (!r.fits(start, 16) || !r.tag(start + 8, "WAVE")) return {};
  // The decoder reads every chunk up to the end of the file, the ones after
  // the samples too, and moves from one to the next by the chunk's own size
  // (plus the pad byte of an odd size), whatever it read of the body. In the
  // RF64 and BW64 forms the data chunk's size is the one of the ds64 chunk.
  const bool rf64 = r.tag(start, "RF64") || r.tag(start, "BW64");
  std::uint64_t ds64_data = 0;
  std::uint64_t p = start + 12;
  while (r.fits(p, 8)) {
    std::uint64_t size = r.le(p + 4, 4);
    if (r.tag(p, "LIST")) {
      // Too short to hold even the 4-byte list type.
      if (size < 4) break;
      // 12 bytes is the least that holds the list type and one 8-byte entry header.
      if (size > 11 && r.tag(p + 8, "INFO")) {
        const std::uint64_t list_room = size - 4;  // room for entries after the list type
        std::uint64_t o = 0;                       // offset of the next entry in the list
        while (o + 8 <= list_room) {
          const std::uint64_t q = p + 12 + o;
          if (!r.fits(q, 8)) break;
          const std::uint64_t entry = r.le(q + 4, 4);
          // The limit is the end of the file, not the end of the list. An entry that overruns only
          // its list passes, and the offset then ends the inner loop.
          if (entry > r.room(q + 8)) return std::unexpected(AudioIoError::malformed(std::string(kWavInfoTooLarge)));
          o += 8 + entry;
          // Entries start at even offsets: a 5-byte entry at offset 0 moves o to 13, then to 14.
          o += o & 1;
        }
      }
    } else if (r.tag(p, "bext")) {
      // The coding history after the fixed fields is allocated at the
      // length the chunk declares.
      if (size > r.room(p + 8)) return std::unexpected(AudioIoError::malformed(std::string(kWavBextTooLarge)));
    } else if (r.tag(p, "ds64") && rf64 && size >= 16 && r.fits(p + 8, 16)) {
      // The data size is the second 8-byte field of the ds64 body, which starts at p + 8. The
      // chunk has to come before the data chunk to have an effect there.
      ds64_data = r.le(p + 16, 8);
    } else if (r.tag(p, "data")) {
      if (size == 0 && !r.tag(start, "RF64")) break;  // unfinished: the samples run to the end of the file
      if (rf64) size = ds64_data;
    }
    // Header, body and pad: a size of 5 advances by 14. The step is at least 8, so the loop ends,
    // and a huge ds64 size saturates p instead of wrapping it back into the file.
    p = sat_add_u64(p, sat_add_u64(8 + (size & 1), size));
  }
  return {};
}

// --------------------------------------------------------------- FLAC ----

Result<void> flac_metadata(Bytes bytes, std::uint64_t start) {
  const Reader r(bytes);
  const auto too_large = [] { return std::unexpected(AudioIoError::malformed(std::string(kFlacFieldTooLarge))); };
  // Skips the 4-byte stream marker. A block header is one byte of last-block flag and type, then a
  // 3-byte length.
  std::uint64_t b = sat_add_u64(start, 4);
  while (r.fits(b, 4)) {
    const bool last = (r.u8(b) & 0x80) != 0;
    const int type = r.u8(b) & 0x7F;
    const std::uint64_t length = r.be(b + 1, 3);
    // Cut to the file length, so a block that claims more than the file has is measured by the
    // bytes present.
    const std::uint64_t block_end = std::min(b + 4 + length, r.len());
    // A 4-byte length field at `at` lies within the block.
    const auto within = [&](std::uint64_t at) { return at <= block_end && block_end - at >= 4; };
    // The room after a field at `at` in the block.
    const auto room_after = [&](std::uint64_t at) { return block_end - (at + 4); };

    if (type == 6) {  // PICTURE: type, MIME, description, 4 numbers, data
      // The body starts at b + 4 and opens with the 4-byte picture type, which puts the MIME
      // length at b + 8.
      std::uint64_t f = b + 8;
      if (within(f)) {
        const std::uint64_t mime = r.be(f, 4);
        // room_after would wrap below zero if the length field were outside the block, so
        // within(f) has to be tested first.
        if (mime > room_after(f)) return too_large();
        f += 4 + mime;
        if (within(f)) {
          const std::uint64_t desc = r.be(f, 4);
          if (desc > room_after(f)) return too_large();
          // May put f beyond block_end; within then returns false and the data length is not read.
          f += 4 + desc + 16;
          if (within(f) && r.be(f, 4) > room_after(f)) return too_large();
        }
      }
    } else if (type == 4 && within(b + 4)) {  // VORBIS_COMMENT, little-endian
      const std::uint64_t vendor = r.le(b + 4, 4);
      // First comment: 4 bytes of header, 4 of vendor length, the vendor text and 4 of comment
      // count. With c inside the block, the count read just before it is inside too. A vendor text
      // that is too long skips the block without an error.
      std::uint64_t c = b + 12 + vendor;
      if (c <= block_end) {
        const std::uint64_t count = r.le(b + 8 + vendor, 4);
        // count is only an upper limit; the loop also ends when no further length field fits in
        // the block, so a huge count costs nothing.
        for (std::uint64_t i = 0; i < count && within(c); ++i) {
          const std::uint64_t comment = r.le(c, 4);
          if (comment > room_after(c)) return too_large();
          c += 4 + comment;
        }
      }
    }
    if (last) break;
    b = b + 4 + length;
  }
  return {};
}

// ---------------------------------------------------------------- MP4 ----

Result<bool> mp4_boxes(Bytes bytes, std::uint64_t start, std::uint64_t end, Mp4Context context) {
  using C = Mp4Context;
  // Walks sibling boxes from start to end; context says which box types matter at this level. True
  // means the range was walked to its end, false that the layout stopped the walk, and an error
  // that something is larger than the file. A nested walk moves to a deeper context and none leads
  // back, so recursion is at most six levels deep.
  const Reader r(bytes);
  std::uint64_t pos = start;
  while (pos < end) {
    if (!r.fits(pos, 8)) return false;
    std::uint64_t size = r.be(pos, 4);
    std::uint64_t header = 8;
    const bool to_end = size == 0;
    // A 32-bit size of 1 means that the real size is a 64-bit number after the type, making the
    // header 16 bytes.
    if (size == 1) {
      if (!r.fits(pos, 16)) return false;
      size = r.be(pos + 8, 8);
      header = 16;
    } else if (to_end) {
      // A size of 0 means the box runs to the end of the range. The value 8 only lets it pass the
      // size checks below; box_end and next are set from to_end.
      size = 8;
    }
    // Also guarantees progress: without it a box smaller than its header could hold the loop in
    // place.
    if (size < header) return false;

    const bool in_file = r.len() - pos >= size;
    const std::uint64_t content = pos + header;
    const std::optional<std::uint64_t> box_stop = checked_add(pos, size);
    // Cut to the file length but not to the parent's end; overrunning the parent is caught when
    // pos moves on.
    const std::uint64_t box_end = to_end ? std::min(end, r.len()) : std::min(box_stop.value_or(kU64Max), r.len());
    const std::uint64_t next = to_end ? end : box_stop.value_or(kU64Max);

    const auto walk = [&](std::uint64_t from, C inner) { return mp4_boxes(bytes, from, box_end, inner); };
    const auto atom = [&](std::string_view name) -> Result<bool> {
      if (!in_file) return std::unexpected(mp4_atom_error(name));
      return true;
    };
    const auto is = [&](std::string_view t) { return r.tag(pos + 4, t); };

    Result<bool> done = true;
    switch (context) {
      case C::TopLevel:
        // A meta box has 4 bytes of version and flags before its children, hence the extra 4 in
        // its walk.
        if (is("moov"))
          done = walk(content, C::Movie);
        else if (is("meta"))
          done = walk(sat_add_u64(content, 4), C::Metadata);
        break;
      case C::Movie:
        if (is("trak"))
          done = walk(content, C::Track);
        else if (is("udta"))
          done = walk(content, C::UserData);
        break;
      case C::Track:
        if (is("mdia")) done = walk(content, C::Media);
        break;
      case C::Media:
        if (is("hdlr"))
          done = atom("hdlr");
        else if (is("minf"))
          done = walk(content, C::MediaInfo);
        break;
      case C::MediaInfo:
        if (is("stbl")) done = walk(content, C::SampleTable);
        break;
      case C::SampleTable:
        if (is("stco"))
          done = table_check(r, content, box_end, 4);
        else if (is("co64") || is("stts"))
          done = table_check(r, content, box_end, 8);
        else if (is("stsc"))
          done = table_check(r, content, box_end, 12);
        else if (is("stsz"))
          done = sample_size_check(r, content, box_end);
        break;
      case C::UserData:
        if (is("meta")) done = walk(sat_add_u64(content, 4), C::Metadata);
        break;
      case C::Metadata:
        if (is("ilst")) done = walk(content, C::ItemList);
        break;
      // Children of the item list are entered whatever their type, since the type is the tag's own
      // name.
      case C::ItemList: done = walk(content, C::Item); break;
      case C::Item:
        if (is("data"))
          done = atom("data");
        else if (is("name"))
          done = atom("name");
        else if (is("mean"))
          done = atom("mean");
        break;
    }
    if (!done) return std::unexpected(done.error());
    // A quiet stop in a child stops the parents too. So does a box whose end overflows, as no next
    // sibling can be found.
    if (!*done || !box_stop) return false;
    pos = next;
    // The box overran its parent: with end = 100, a 20-byte box at 90 leads to 110.
    if (pos > end) return false;
  }
  return true;
}

// ---------------------------------------------------------------- CAF ----

Result<void> caf_chunks(Bytes bytes, std::uint64_t start) {
  const Reader r(bytes);
  // Only version 1 is walked. The file header is 8 bytes, and each chunk header is a 4-byte type
  // and a signed 8-byte size.
  if (!r.fits(start, 6) || r.be(start + 4, 2) != 1) return {};
  std::uint64_t p = start + 8;
  // Stays true until one chunk has been passed. Only the desc branch gets by while it is set, so
  // the walk needs desc as the first chunk.
  bool first = true;
  bool desc_seen = false;
  bool var_bytes = false;
  bool var_frames = false;
  while (r.fits(p, 12)) {
    const auto size = static_cast<std::int64_t>(r.be(p + 4, 8));
    std::uint64_t length = 0;
    if (r.tag(p, "desc")) {
      if (size != 32) break;
      // Zero bytes per packet, or zero frames per packet in the next field, means that the value
      // varies and the packet table lists it for each packet.
      if (r.fits(p, 32) && r.be(p + 28, 4) == 0) var_bytes = true;
      if (r.fits(p, 36) && r.be(p + 32, 4) == 0) var_frames = true;
      desc_seen = true;
      length = 32;
    } else if (r.tag(p, "chan")) {
      if (size < 12 || !r.fits(p, 24) || first) break;
      // The length comes from the number of channel descriptions, not from the declared size: 2
      // descriptions give 12 + 40 = 52.
      length = 12 + 20 * r.be(p + 20, 4);
    } else if (r.tag(p, "data") && size == -1) {
      if (first) break;
      length = 4;  // unknown length: the walk goes on inside the audio data
    } else if (r.tag(p, "pakt")) {
      if (size <= 23 || !desc_seen || !r.fits(p, 28)) break;
      const auto packets = static_cast<std::int64_t>(r.be(p + 12, 8));
      // Stops on a negative packet count or a negative count of valid frames, whose sign is the
      // top bit of its first byte.
      if (packets < 0 || (r.u8(p + 20) & 0x80) != 0) break;
      // 12 bytes of chunk header and 24 of packet table header come before the entries.
      std::uint64_t q = p + 36;
      // A listed packet takes at least one byte, so a higher count cannot be true. This also
      // bounds the loop below by the file size.
      if (std::uint64_t(packets) > r.room(q)) return std::unexpected(caf_error("packet table"));
      if (!var_bytes && !var_frames) {
        if (packets != 0) return std::unexpected(AudioIoError::malformed(std::string(kCafCbrPackets)));
        if (first) break;
        length = 24;
        var_bytes = var_frames = false;
      } else {
        for (std::int64_t i = 0; i < packets; ++i) {
          // An entry holds the byte size first and then the frame count, each present only if it
          // varies. Reading them in another order would misread the rest of the table.
          if (var_bytes) {
            const auto n = read_vlq(r, q);
            if (!n) return std::unexpected(caf_error("packet table"));
            if (*n > r.len()) return std::unexpected(caf_error("packet"));
          }
          if (var_frames && !read_vlq(r, q)) return std::unexpected(caf_error("packet table"));
        }
        // The next chunk is sought where the entries ended, not where the declared size says.
        // Three one-byte entries give 39 - 12 = 27.
        length = q - (p + 12);
        if (first) break;
      }
    } else {
      if (r.tag(p, "kuki") && size >= 0 && std::uint64_t(size) > r.room(p + 12))
        return std::unexpected(caf_error("magic cookie"));
      if (first || size < 0) break;
      length = std::uint64_t(size);
    }
    first = false;
    const auto next = checked_add(p + 12, length);
    if (!next) break;
    p = *next;
  }
  return {};
}

}  // namespace dravelin::audio_io::precheck
