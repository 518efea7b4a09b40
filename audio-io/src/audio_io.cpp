/*
 * Recognises audio by its content, falling back on the extension, and sends it down one of two
 * paths: PCM that the WAV and AIFF readers accept is converted here, and the rest goes to the
 * decoder component. Whole decoding, block decoding and probing share that choice. A reader
 * answers with a PcmHeader, with Declined, which passes the file to the component, or with an
 * error, which ends the call at once. Encoding goes the other way, picking an encoder by the
 * format in the options.
 */
#include "audio_io/audio_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>

#include "audio_io/aiff.hpp"
#include "audio_io/component.hpp"
#include "audio_io/flac.hpp"
#include "audio_io/pcm.hpp"
#include "audio_io/wav.hpp"
#include "byte_io.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "encoding_texts.hpp"
#include "audio_io/file_view.hpp"

namespace dravelin::audio_io {

namespace {

using bytes::Bytes;

bool starts(Bytes b, std::uint64_t off, std::string_view id) { return bytes::id_is(b, off, id); }

// The content checks; nothing when the content is not recognised. `nested`
// marks the look behind an ID3 tag, where a second tag means MP3 at once.
std::optional<FileFormat> sniff_content(Bytes b, bool nested) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  // The type at offset 8 must match too, because other kinds of file, such as AVI, also open with
  // RIFF.
  if (n >= 12 && (starts(b, 0, "RIFF") || starts(b, 0, "RF64") || starts(b, 0, "BW64")) && starts(b, 8, "WAVE"))
    return FileFormat::Wav;
  if (n >= 12 && starts(b, 0, "FORM") && (starts(b, 8, "AIFF") || starts(b, 8, "AIFC"))) return FileFormat::Aiff;
  // The EBML signature of Matroska and WebM. As a hint, Other makes the component name the format
  // after the codec it finds.
  if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return FileFormat::Other;
  if (starts(b, 0, "OggS")) return FileFormat::Ogg;
  if (starts(b, 0, "caff")) return FileFormat::Caf;
  if (starts(b, 0, "fLaC")) return FileFormat::Flac;
  if (n >= 8) {
    if (starts(b, 4, "ftyp")) {
      // The first sample description, wherever the boxes put it (a movie
      // written in one pass keeps it at its end, behind all its media).
      if (const void* found = ::memmem(b.data(), n, "stsd", 4)) {
        const auto k = std::size_t(static_cast<const std::uint8_t*>(found) - b.data());
        // Counted from the box name, the version and flags, the entry count and the entry size
        // come before the codec's four letters: 4 + 4 + 4 + 4 = 16. Those letters end at 20, hence
        // the length check.
        if (n >= k + 20 && starts(b, k + 16, "alac")) return FileFormat::Alac;
      }
      return FileFormat::Aac;
    }
    if (n >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
      if (nested) return FileFormat::Mp3;
      // The size holds 7 bits per byte, so the bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, and the
      // audio starts at 267 after the 10 header bytes.
      std::uint64_t tag = 10 + ((std::uint64_t(b[6] & 0x7F) << 21) | (std::uint64_t(b[7] & 0x7F) << 14) |
                                (std::uint64_t(b[8] & 0x7F) << 7) | std::uint64_t(b[9] & 0x7F));
      // This flag announces a 10-byte footer, which the stored size leaves out.
      if (b[5] & 0x10) tag += 10;
      // A tag that runs past the bytes at hand, or is followed by nothing recognisable, still
      // counts as MP3, the usual carrier of such tags.
      if (n >= tag) {
        if (auto inner = sniff_content(b.subspan(static_cast<std::size_t>(tag)), true)) return inner;
      }
      return FileFormat::Mp3;
    }
  }
  // MPEG audio frames start with eleven set bits, and the two layer bits tell the kinds apart. FF
  // FB has a layer and is MP3; FF F1 has layer zero and the longer twelve-bit sync of ADTS, so it
  // is AAC; FF E1 has neither and stays unrecognised.
  if (b[0] == 0xFF && b[1] >= 0xE0) {
    if ((b[1] & 0x06) != 0) return FileFormat::Mp3;
    if (b[1] >= 0xF0) return FileFormat::Aac;
  }
  return std::nullopt;
}

std::string normalise_extension(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ascii_lowercase(ext);
}

FileFormat format_from_extension(std::string_view extension) {
  // Names are stored in lower case and without a dot, as normalise_extension delivers them. An m4a
  // name maps to AAC, since only the content can reveal ALAC.
  static constexpr std::array<std::pair<std::string_view, FileFormat>, 19> kTable = {{
      {"wav", FileFormat::Wav},  {"bwf", FileFormat::Wav},   {"wave", FileFormat::Wav},  {"rf64", FileFormat::Wav},
      {"aif", FileFormat::Aiff}, {"aiff", FileFormat::Aiff}, {"aifc", FileFormat::Aiff}, {"flac", FileFormat::Flac},
      {"mp3", FileFormat::Mp3},  {"mp2", FileFormat::Mp3},   {"mp1", FileFormat::Mp3},   {"ogg", FileFormat::Ogg},
      {"oga", FileFormat::Ogg},  {"aac", FileFormat::Aac},   {"m4a", FileFormat::Aac},   {"m4b", FileFormat::Aac},
      {"mp4", FileFormat::Aac},  {"adts", FileFormat::Aac},  {"caf", FileFormat::Caf},
  }};
  if (extension.empty()) return FileFormat::Other;
  const std::string ext = normalise_extension(extension);
  for (const auto& [name, format] : kTable)
    if (name == ext) return format;
  return FileFormat::Other;
}

Result<Decoded> decode_pcm(Bytes b, const PcmHeader& h) {
  auto channels = pcm::decode_interleaved(pcm_data(b, h), h.layout, h.info.channels, h.info.frames);
  if (!channels) return std::unexpected(channels.error());
  Decoded d;
  d.info = h.info;
  d.buffer.channels = std::move(*channels);
  d.buffer.sample_rate = h.info.sample_rate;
  // The header may declare more frames than the data holds, so the info takes the count that was
  // really decoded.
  d.info.frames = d.buffer.frames();
  return d;
}

constexpr std::string_view kCutShort = "the file was cut short while it was read";

// Frames of PCM data decoded at once by `decode_blocks`.
constexpr std::uint64_t kPcmBlock = 65536;

// Interleaved PCM frames turned into one array per channel, a block at a
// time. The arrays are kept from block to block: fresh ones each time
// would be cleared and faulted in anew.
struct PcmBlock {
  std::vector<std::vector<float>> channels;
  std::vector<float*> arrays;

  // The `n` frames of `raw`, each array exactly `n` long.
  void convert(Bytes raw, const PcmHeader& h, std::size_t n) {
    channels.resize(h.info.channels);
    arrays.resize(h.info.channels);
    // The pointers are taken again for each block because a resize can move an array. The resize
    // also shortens the arrays for a last block that is not full.
    for (std::size_t c = 0; c < channels.size(); ++c) {
      channels[c].resize(n);
      arrays[c] = channels[c].data();
    }
    pcm::convert_frames(raw, h.layout, arrays, n);
  }
};

// `decode_pcm` block by block.
Result<AudioInfo> decode_pcm_blocks(Bytes b, const PcmHeader& h, const BlockConsumer& use) {
  Bytes slice;
  if (h.data_offset < b.size()) {
    // A huge declared length would wrap a plain sum to an end before the start, and the
    // subtraction below would then underflow.
    const std::uint64_t end = std::min<std::uint64_t>(sat_add_u64(h.data_offset, h.data_len), b.size());
    slice = b.subspan(static_cast<std::size_t>(h.data_offset), static_cast<std::size_t>(end - h.data_offset));
  }
  const std::uint64_t frame_size = std::uint64_t{h.info.channels} * h.layout.bytes;
  // Only whole frames count: 4098 bytes of 16-bit stereo, at 4 bytes a frame, give 1024 frames and
  // the last 2 bytes are left out. A frame size of zero must not reach the division.
  const std::uint64_t frames = frame_size == 0 ? 0 : std::min<std::uint64_t>(slice.size() / frame_size, h.info.frames);
  // The whole file's refusals (no frame size, past the decode limit) come
  // before any block.
  if (frame_size == 0 || u128(frames) * h.info.channels > kDecodeLimit) {
    // Run for its error, so that block decoding refuses a file in the same way as decode_pcm.
    auto refused = pcm::decode_interleaved(slice, h.layout, h.info.channels, h.info.frames);
    if (!refused) return std::unexpected(refused.error());
  }
  PcmBlock block;
  for (std::uint64_t at = 0; at < frames; at += kPcmBlock) {
    // A file of 100000 frames arrives as blocks of 65536 and 34464.
    const std::uint64_t n = std::min(kPcmBlock, frames - at);
    block.convert(slice.subspan(std::size_t(at * frame_size), std::size_t(n * frame_size)), h, std::size_t(n));
    // The consumer also gets the offset in the file just behind this block, which counts the
    // header bytes too.
    const std::uint64_t read = h.data_offset + (at + n) * frame_size;
    // A consumer that returns false ends the loop without an error, and the info returned still
    // counts the frames of the whole file.
    if (!use(block.channels, std::size_t(n), read)) break;
  }
  AudioInfo info = h.info;
  info.frames = frames;
  return info;
}

// `decode_pcm_blocks` reading the samples from the file open on `fd`, whose
// view `b` holds its structure.
Result<AudioInfo> decode_pcm_file_blocks(int fd, Bytes b, const PcmHeader& h, const BlockConsumer& use,
                                         const DecodeStart& starting) {
  const std::uint64_t size = b.size();
  // The offset is clamped first, so the size minus the offset cannot go below zero on the next
  // line, and no sum is needed that could overflow.
  const std::uint64_t data_at = std::min<std::uint64_t>(h.data_offset, size);
  const std::uint64_t data_bytes = std::min<std::uint64_t>(h.data_len, size - data_at);
  const std::uint64_t frame_size = std::uint64_t{h.info.channels} * h.layout.bytes;
  const std::uint64_t frames = frame_size == 0 ? 0 : std::min<std::uint64_t>(data_bytes / frame_size, h.info.frames);
  if (frame_size == 0 || u128(frames) * h.info.channels > kDecodeLimit) {
    auto refused = pcm::decode_interleaved(pcm_data(b, h), h.layout, h.info.channels, h.info.frames);
    if (!refused) return std::unexpected(refused.error());
  }
  // Runs after the refusals and before the first read, with the frame count already cut to what
  // the file holds. The callback may be empty.
  if (starting) {
    AudioInfo declared = h.info;
    declared.frames = frames;
    starting(declared);
  }
  std::vector<std::uint8_t> raw;
  PcmBlock block;
  for (std::uint64_t at = 0; at < frames; at += kPcmBlock) {
    const std::uint64_t n = std::min(kPcmBlock, frames - at);
    raw.resize(std::size_t(n * frame_size));
    const int r = read_exactly_at(fd, raw, data_at + at * frame_size);
    // A negative result means the file ended before the block was full, so it has shrunk since its
    // size was taken; a positive one is a system error number. Blocks handed over earlier stay
    // with the consumer.
    if (r < 0) return std::unexpected(AudioIoError::malformed(std::string(kCutShort)));
    if (r > 0) return std::unexpected(AudioIoError::io(std::error_code(r, std::system_category())));
    block.convert(raw, h, std::size_t(n));
    if (!use(block.channels, std::size_t(n), data_at + (at + n) * frame_size)) break;
  }
  AudioInfo info = h.info;
  info.frames = frames;
  return info;
}

}  // namespace

Result<AudioInfo> decode_file_blocks(int fd, std::string_view extension, const BlockConsumer& use,
                                     const DecodeStart& starting) {
  auto view = FileView::read(fd);
  if (!view) return std::unexpected(AudioIoError::io(std::move(view.error())));
  // This span refers to the view, which therefore has to live until the decoding below is done.
  const Bytes bytes = view->bytes();
  const FileFormat kind = sniff_format(bytes, extension);
  // The kind may rest on the extension alone, so the content is confirmed before the reader runs.
  // A file merely named wav goes to the component below, with Wav as its hint.
  if (kind == FileFormat::Wav && wav::is_wave(bytes)) {
    auto r = wav::read(bytes);
    if (!r) return std::unexpected(r.error());
    // Points into r, which has to outlive the component call because bwf is copied from it
    // afterwards.
    if (auto* declined = std::get_if<Declined>(&*r)) {
      auto info = component::decode_file_blocks_guarded(bytes, fd, FileFormat::Wav, use, starting);
      if (info) info->bwf = declined->bwf;
      return info;
    }
    return decode_pcm_file_blocks(fd, bytes, std::get<PcmHeader>(*r), use, starting);
  }
  if (kind == FileFormat::Aiff && aiff::is_aiff(bytes)) {
    auto r = aiff::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (std::holds_alternative<Declined>(*r))
      return component::decode_file_blocks_guarded(bytes, fd, FileFormat::Aiff, use, starting);
    return decode_pcm_file_blocks(fd, bytes, std::get<PcmHeader>(*r), use, starting);
  }
  return component::decode_file_blocks_guarded(bytes, fd, kind, use, starting);
}

Result<AudioInfo> decode_blocks(std::span<const std::uint8_t> bytes, std::string_view extension,
                                const BlockConsumer& use) {
  const FileFormat kind = sniff_format(bytes, extension);
  if (kind == FileFormat::Wav && wav::is_wave(bytes)) {
    auto r = wav::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (auto* declined = std::get_if<Declined>(&*r)) {
      auto info = component::decode_blocks_guarded(bytes, FileFormat::Wav, use);
      if (info) info->bwf = declined->bwf;
      return info;
    }
    // Samples come straight from the caller's bytes, and unlike decode_file_blocks there is no
    // announcement before the first block.
    return decode_pcm_blocks(bytes, std::get<PcmHeader>(*r), use);
  }
  if (kind == FileFormat::Aiff && aiff::is_aiff(bytes)) {
    auto r = aiff::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (std::holds_alternative<Declined>(*r)) return component::decode_blocks_guarded(bytes, FileFormat::Aiff, use);
    return decode_pcm_blocks(bytes, std::get<PcmHeader>(*r), use);
  }
  return component::decode_blocks_guarded(bytes, kind, use);
}

FileFormat sniff_format(std::span<const std::uint8_t> bytes, std::string_view extension) {
  // Content wins over the name: a FLAC file called song.wav is treated as FLAC.
  if (auto f = sniff_content(bytes, false)) return *f;
  return format_from_extension(extension);
}

Result<Decoded> decode(std::span<const std::uint8_t> bytes, std::string_view extension) {
  const FileFormat kind = sniff_format(bytes, extension);
  if (kind == FileFormat::Wav && wav::is_wave(bytes)) {
    auto r = wav::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (auto* declined = std::get_if<Declined>(&*r)) {
      auto d = component::decode_guarded(bytes, FileFormat::Wav);
      if (d) d->info.bwf = declined->bwf;
      return d;
    }
    return decode_pcm(bytes, std::get<PcmHeader>(*r));
  }
  if (kind == FileFormat::Aiff && aiff::is_aiff(bytes)) {
    auto r = aiff::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (std::holds_alternative<Declined>(*r)) return component::decode_guarded(bytes, FileFormat::Aiff);
    return decode_pcm(bytes, std::get<PcmHeader>(*r));
  }
  return component::decode_guarded(bytes, kind);
}

std::optional<PcmHeader> pcm_header(std::span<const std::uint8_t> bytes, std::string_view extension) {
  const FileFormat kind = sniff_format(bytes, extension);
  // Starts as an error, so a file that neither branch below takes ends as nullopt, just like one
  // whose header cannot be read or is declined.
  Result<ReadOutcome> r = std::unexpected(AudioIoError::unsupported({}));
  if (kind == FileFormat::Wav && wav::is_wave(bytes)) {
    r = wav::read(bytes);
  } else if (kind == FileFormat::Aiff && aiff::is_aiff(bytes)) {
    r = aiff::read(bytes);
  }
  if (!r) return std::nullopt;
  if (const auto* h = std::get_if<PcmHeader>(&*r)) return *h;
  return std::nullopt;
}

std::span<const std::uint8_t> pcm_data(std::span<const std::uint8_t> bytes, const PcmHeader& h) {
  // The result is a view into the caller's bytes and is cut to them: offset 44 and length 1000 in
  // 500 bytes give 456 bytes. An offset at or past the end gives an empty span.
  if (h.data_offset >= bytes.size()) return {};
  const std::uint64_t end = std::min<std::uint64_t>(sat_add_u64(h.data_offset, h.data_len), bytes.size());
  return bytes.subspan(static_cast<std::size_t>(h.data_offset), static_cast<std::size_t>(end - h.data_offset));
}

namespace {

// The probe of `bytes`: the whole file, or (with `fd` at least 0) the view
// of the file open on `fd`, from which the decoder reads what it counts.
Result<AudioInfo> probe_view(std::span<const std::uint8_t> bytes, int fd, std::string_view extension) {
  const FileFormat kind = sniff_format(bytes, extension);
  if (kind == FileFormat::Aiff && aiff::is_aiff(bytes)) {
    auto r = aiff::read(bytes);
    if (!r) return std::unexpected(r.error());
    // The header already carries the answer, so no sample is converted.
    if (auto* h = std::get_if<PcmHeader>(&*r)) return h->info;
    return component::probe_file_guarded(bytes, fd, FileFormat::Aiff);
  }
  if (kind == FileFormat::Wav && wav::is_wave(bytes)) {
    auto r = wav::read(bytes);
    if (!r) return std::unexpected(r.error());
    if (auto* h = std::get_if<PcmHeader>(&*r)) return h->info;
    auto info = component::probe_file_guarded(bytes, fd, FileFormat::Wav);
    // The PcmHeader case has returned above, so r holds Declined here and the access cannot throw.
    if (info) info->bwf = std::get<Declined>(*r).bwf;
    return info;
  }
  // This can cost a full decode: the component counts frames by decoding when it has no declared
  // length to rely on.
  return component::probe_file_guarded(bytes, fd, kind);
}

}  // namespace

Result<AudioInfo> probe(std::span<const std::uint8_t> bytes, std::string_view extension) {
  // A negative descriptor makes the component read from the bytes in memory.
  return probe_view(bytes, -1, extension);
}

Result<AudioInfo> probe_file(int fd, std::string_view extension) {
  auto view = FileView::read(fd);
  if (!view) return std::unexpected(AudioIoError::io(std::move(view.error())));
  return probe_view(view->bytes(), fd, extension);
}

std::optional<FileFormat> encode_format_for(std::string_view extension) {
  const std::string ext = normalise_extension(extension);
  // Narrower than the table for reading: names such as rf64, aifc and mp3 can be read, but give
  // nullopt here.
  if (ext == "wav" || ext == "wave" || ext == "bwf") return FileFormat::Wav;
  if (ext == "aif" || ext == "aiff") return FileFormat::Aiff;
  if (ext == "flac") return FileFormat::Flac;
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, const EncodeOptions& options) {
  switch (options.format) {
    case FileFormat::Wav:
      return wav::encode(buffer, options.bit_depth, options.dither, options.bwf, std::nullopt, false);
    case FileFormat::Aiff: return aiff::encode(buffer, options.bit_depth, options.dither);
    case FileFormat::Flac:
      // The FLAC encoder would cut every channel to the shortest one; refuse
      // unequal lengths here, after the layout check it runs first itself.
      if (auto r = pcm::check_layout(buffer.num_channels(), buffer.sample_rate); !r) return std::unexpected(r.error());
      if (auto r = pcm::common_frames(buffer); !r) return std::unexpected(r.error());
      return flac::encode(buffer, options.bit_depth, options.dither);
    // Reached by formats that can only be read, such as MP3 or Ogg.
    default:
      return std::unexpected(
          AudioIoError::unsupported(fmt::format(fmt::runtime(kNotSupported), model::name(options.format))));
  }
}

}  // namespace dravelin::audio_io
