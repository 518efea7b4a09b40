/*
 * Parses just enough of a FLAC file to cut it at frame boundaries without decoding samples.
 * read_stream takes the parameters and the start of the audio from the metadata; find_frame scans
 * bytes for a header that frame_at accepts against those parameters, which also gives the frame's
 * first sample; piece_head builds the header that makes a run of frames a stream of its own. Input
 * that does not fit yields an empty optional, with no reason given.
 */
#include "flac_pieces.hpp"

#include <algorithm>
#include <cstring>

#include "audio_io/flac.hpp"
#include "posix_file.hpp"

namespace dravelin::io::detail::flac_pieces {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be24(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]; }

using audio_io::flac::kBitsOfCode;
using audio_io::flac::kRateOfCode;

}  // namespace

std::optional<Stream> read_stream(int fd, std::uint64_t file_size) {
  // "fLaC", then STREAMINFO first: its header (not last or last) and 34 bytes.
  std::array<std::uint8_t, kHeadBytes> head{};
  if (file_size <= head.size() || !posix::read_exactly_at(fd, head, 0) || std::memcmp(head.data(), "fLaC", 4) != 0)
    return std::nullopt;
  // The top bit only marks the last metadata block, so it is masked off before the type is
  // compared with 0, STREAMINFO.
  if ((head[4] & 0x7F) != 0 || be24(&head[5]) != 34) return std::nullopt;
  Stream s;
  std::copy_n(head.begin() + 8, s.info.size(), s.info.begin());
  const std::uint8_t* i = s.info.data();
  s.min_block = be16(i);
  s.max_block = be16(i + 2);
  s.max_frame_bytes = be24(i + 7);
  // The rate is 20 bits wide and shares its last byte with the channel count and the sample size.
  // Bytes 0A C4 42 F0 give 0xAC44, or 44100 Hz, then 2 channels and 16 bits; the latter two are
  // stored less one.
  s.rate = (std::uint32_t(i[10]) << 12) | (std::uint32_t(i[11]) << 4) | (i[12] >> 4);
  s.channels = ((i[12] >> 1) & 7) + 1;
  s.bits = (((i[12] & 1) << 4) | (i[13] >> 4)) + 1;
  s.frames = (std::uint64_t(i[13] & 0x0F) << 32) | (std::uint64_t(i[14]) << 24) | (std::uint64_t(i[15]) << 16) |
             (std::uint64_t(i[16]) << 8) | i[17];
  // Fixed blocks only: a frame's number then places its samples.
  if (s.min_block != s.max_block || s.max_block < 16 || s.rate == 0 || s.frames == 0) return std::nullopt;
  // The other metadata blocks, to the last one.
  std::uint64_t at = 4;
  // The walk begins at the STREAMINFO header again, so a file with no other block ends at 4 + 4 +
  // 34 = 42. Each step moves on by at least 4 bytes and is checked against the file's size, so the
  // loop ends even on damaged lengths.
  for (bool last = false; !last;) {
    std::array<std::uint8_t, 4> block{};
    if (at + block.size() > file_size || !posix::read_exactly_at(fd, block, at)) return std::nullopt;
    last = (block[0] & 0x80) != 0;
    at += 4 + be24(&block[1]);
  }
  if (at >= file_size) return std::nullopt;
  s.audio_at = at;
  return s;
}

std::optional<std::uint64_t> frame_at(std::span<const std::uint8_t> b, const Stream& s) {
  // Sync code, reserved bit 0, fixed blocks.
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xF8) return std::nullopt;
  const unsigned block_code = b[2] >> 4, rate_code = b[2] & 0x0F;
  const unsigned assignment = b[3] >> 4, size_code = (b[3] >> 1) & 7;
  // These codes are reserved or invalid; turning them down early also weeds out chance matches of
  // the sync bytes in audio data.
  if (block_code == 0 || rate_code == 15 || assignment > 10 || size_code == 3 || (b[3] & 1) != 0) return std::nullopt;
  // Assignments 0 to 7 mean one to eight separate channels; 8 to 10 are the joint stereo forms,
  // which have two.
  if ((assignment < 8 ? assignment + 1 : 2) != s.channels) return std::nullopt;
  // Code 0 in the size or rate field defers to STREAMINFO, so there is nothing to compare.
  if (size_code != 0 && kBitsOfCode[size_code] != s.bits) return std::nullopt;
  if (rate_code != 0 && rate_code < 12 && kRateOfCode[rate_code] != s.rate) return std::nullopt;
  // The frame number, coded as UTF-8 is (up to six bytes for 31 bits).
  std::size_t at = 4;
  const std::uint8_t lead = b[at++];
  unsigned more = 0;
  std::uint64_t number = lead;
  if (lead >= 0x80) {
    while (more < 6 && (lead & (0x40 >> more)) != 0) ++more;
    // No further bytes means that the lead is itself a continuation byte; more than five would
    // exceed 31 bits. For C2 80, one byte follows and the number is (2 << 6) | 0 = 128.
    if (more == 0 || more > 5) return std::nullopt;
    number = lead & (0x3F >> more);
    for (unsigned k = 0; k < more; ++k) {
      if (at >= b.size() || (b[at] & 0xC0) != 0x80) return std::nullopt;
      number = (number << 6) | (b[at++] & 0x3F);
    }
  }
  std::uint32_t block = 0;
  if (block_code == 1) {
    block = 192;
  } else if (block_code <= 5) {
    block = 576u << (block_code - 2);
  } else if (block_code <= 7) {
    const std::size_t n = block_code == 6 ? 1 : 2;
    if (at + n > b.size()) return std::nullopt;
    block = (n == 1 ? b[at] : be16(&b[at])) + 1;
    at += n;
  } else {
    block = 256u << (block_code - 8);
  }
  // Rate codes 12 to 14 put the rate after the block size, in kHz, Hz or tens of Hz. The order of
  // these two reads matters, as both move the position that the CRC check relies on.
  if (rate_code >= 12) {
    const std::size_t n = rate_code == 12 ? 1 : 2;
    if (at + n > b.size()) return std::nullopt;
    const std::uint32_t v = n == 1 ? b[at] : be16(&b[at]);
    at += n;
    const std::uint32_t rate = rate_code == 12 ? v * 1000 : rate_code == 13 ? v : v * 10;
    if (rate != s.rate) return std::nullopt;
  }
  if (at >= b.size() || audio_io::flac::crc8(b.first(at)) != b[at]) return std::nullopt;
  // Every frame but the last has the stream's block size; the last ends
  // the stream.
  const std::uint64_t first = number * s.max_block;
  if (first >= s.frames) return std::nullopt;
  if (block != s.max_block && first + block != s.frames) return std::nullopt;
  return first;
}

std::optional<Found> find_frame(std::span<const std::uint8_t> bytes, std::size_t from, const Stream& stream) {
  for (std::size_t at = from; at + 1 < bytes.size();) {
    // The last byte is left out of the search because a sync code needs two. A rejected hit moves
    // the scan on by a single byte, so a true header right behind it is still found.
    const void* hit = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at - 1);
    if (hit == nullptr) return std::nullopt;
    at = std::size_t(static_cast<const std::uint8_t*>(hit) - bytes.data());
    if (auto first = frame_at(bytes.subspan(at), stream)) return Found{at, *first};
    ++at;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> piece_head(const Stream& stream, std::uint64_t frames) {
  constexpr std::array<std::uint8_t, 8> kStart = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  static_assert(kStart.size() + std::tuple_size_v<decltype(stream.info)> == kHeadBytes);
  std::vector<std::uint8_t> head(kHeadBytes);
  std::copy(kStart.begin(), kStart.end(), head.begin());
  std::copy(stream.info.begin(), stream.info.end(), head.begin() + kStart.size());
  std::uint8_t* i = head.data() + kStart.size();
  // The upper four bits of this byte belong to the sample size and have to survive; the 36-bit
  // sample count starts in the lower four.
  i[13] = std::uint8_t((i[13] & 0xF0) | ((frames >> 32) & 0x0F));
  i[14] = std::uint8_t(frames >> 24);
  i[15] = std::uint8_t(frames >> 16);
  i[16] = std::uint8_t(frames >> 8);
  i[17] = std::uint8_t(frames);
  std::fill(i + 18, i + 34, std::uint8_t(0));
  return head;
}

}  // namespace dravelin::io::detail::flac_pieces
