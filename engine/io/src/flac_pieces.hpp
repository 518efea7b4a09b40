#pragma once
// A FLAC file cut into pieces that decode on their own: every frame of a
// FLAC stream stands alone, so a run of whole frames behind the stream's
// own header is a stream of its own. The import decodes such pieces on
// several threads and joins their samples in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravelin::io::detail::flac_pieces {

// The bytes of frames a piece holds at the least (it ends at the first
// frame that begins past them).
inline constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// The bytes of "fLaC" and a STREAMINFO block, which begin every stream
// and every piece.
inline constexpr std::size_t kHeadBytes = 4 + 4 + 34;

// What the stream's STREAMINFO says, and where its first frame begins.
struct Stream {
  std::array<std::uint8_t, 34> info{};  // the STREAMINFO block's body
  std::uint32_t min_block = 0, max_block = 0;
  std::uint32_t max_frame_bytes = 0;  // 0: not known
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
  std::uint64_t frames = 0;  // samples per channel; 0: not known
  std::uint64_t audio_at = 0;
};

// The stream of the file open on `fd` (`file_size` bytes) when it begins
// with "fLaC" and a STREAMINFO, its metadata read with plain reads. Nothing
// for anything else, and for a stream this cut does not serve: one of
// variable block sizes, or one that does not declare its length.
std::optional<Stream> read_stream(int fd, std::uint64_t file_size);

// The first sample of the frame whose header begins `bytes` when it is a
// frame header of `stream` (sync code, fields the stream allows, CRC-8),
// counted from the stream's start. Nothing when it is not one, or when
// `bytes` ends before the header does.
std::optional<std::uint64_t> frame_at(std::span<const std::uint8_t> bytes, const Stream& stream);

// The offset of the first frame header of `stream` in `bytes` at or after
// `from`, with its first sample; nothing when none begins there whose
// header ends within `bytes`.
struct Found {
  std::size_t at = 0;
  std::uint64_t first_sample = 0;
};
std::optional<Found> find_frame(std::span<const std::uint8_t> bytes, std::size_t from, const Stream& stream);

// The head a piece's frames follow: "fLaC" and the stream's STREAMINFO,
// marked as the last metadata block, declaring `frames` samples (0: no
// length, for a piece that runs to the end of the file) and no
// checksum of them.
std::vector<std::uint8_t> piece_head(const Stream& stream, std::uint64_t frames);

}  // namespace dravelin::io::detail::flac_pieces
