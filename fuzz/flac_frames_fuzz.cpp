// The FLAC frame finder that cuts long imports into pieces: any bytes give
// either no stream or one whose frames, as found, are frame headers the
// checker accepts at the offsets found, with nothing that passes for one
// skipped between them, each at a block's first sample within the declared length; and a piece's head
// before the frames reads back as the same stream.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz_check.hpp"

#include "flac_pieces.hpp"

namespace {

namespace fp = dravelin::io::detail::flac_pieces;

// The stream the bytes begin, read through a file as the import reads it.
std::optional<fp::Stream> stream_of(std::span<const std::uint8_t> bytes) {
  const int fd = ::memfd_create("flac", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  auto stream = done == bytes.size() ? fp::read_stream(fd, bytes.size()) : std::nullopt;
  ::close(fd);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes = dravelin::fuzz::bytes_of(data, size);
  const std::optional<fp::Stream> stream = stream_of(bytes);
  if (!stream) return 0;
  FUZZ_CHECK(stream->audio_at >= fp::kHeadBytes && stream->audio_at < size);
  FUZZ_CHECK(stream->min_block == stream->max_block && stream->max_block >= 16);
  FUZZ_CHECK(stream->rate != 0 && stream->frames != 0);
  FUZZ_CHECK(stream->channels >= 1 && stream->channels <= 8 && stream->bits >= 1 && stream->bits <= 32);

  std::size_t from = std::size_t(stream->audio_at);
  while (const auto found = fp::find_frame(bytes, from, *stream)) {
    FUZZ_CHECK(found->at >= from && found->at < size);
    const auto again = fp::frame_at(bytes.subspan(found->at), *stream);
    FUZZ_CHECK(again && *again == found->first_sample);
    FUZZ_CHECK(found->first_sample < stream->frames && found->first_sample % stream->max_block == 0);
    // Nothing between where the search began and what it found is a header.
    for (std::size_t at = from; at < found->at; ++at) FUZZ_CHECK(!fp::frame_at(bytes.subspan(at), *stream));
    from = found->at + 1;
  }

  // A piece: the head, then the frames from the first one.
  std::vector<std::uint8_t> piece = fp::piece_head(*stream, stream->frames);
  FUZZ_CHECK(piece.size() == fp::kHeadBytes);
  piece.insert(piece.end(), bytes.begin() + std::ptrdiff_t(stream->audio_at), bytes.end());
  const std::optional<fp::Stream> own = stream_of(piece);
  FUZZ_CHECK(own);
  FUZZ_CHECK(own->audio_at == fp::kHeadBytes && own->frames == stream->frames && own->rate == stream->rate);
  FUZZ_CHECK(own->channels == stream->channels && own->bits == stream->bits && own->max_block == stream->max_block);
  return 0;
}
