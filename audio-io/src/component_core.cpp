#include "component_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/arith.hpp"
#include "common/log.hpp"

namespace dravelin::audio_io::component::detail {
namespace {

constexpr std::string_view kLogTarget = "dravelin_audio_io::component";

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

template <class T, class F>
void append_as(std::vector<float>& dst, const BlockView& b, int ch, std::size_t n, F to_float) {
  const std::uint8_t* base = b.planar ? b.planes[ch] : b.planes[0];
  const std::size_t stride = b.planar ? 1 : std::size_t(b.channels);
  const std::size_t first = b.planar ? 0 : std::size_t(ch);
  const std::size_t at = dst.size();
  dst.resize(at + n);
  float* out = dst.data() + at;
  // Whole numbers always give finite floats; only float samples are checked.
  auto convert_one = [&](T v) {
    if constexpr (std::is_floating_point_v<T>)
      return finite_or_zero(to_float(v));
    else
      return to_float(v);
  };
  std::size_t i = 0;
  if (stride == 1) {
    // Eight samples at a time through local arrays, which the compiler
    // converts side by side.
    constexpr std::size_t kLanes = 8;
    for (; i + kLanes <= n; i += kLanes) {
      T in[kLanes];
      std::memcpy(in, base + i * sizeof(T), sizeof in);
      float converted[kLanes];
      for (std::size_t j = 0; j < kLanes; ++j) converted[j] = convert_one(in[j]);
      std::memcpy(out + i, converted, sizeof converted);
    }
  }
  // Interleaved samples are converted one by one straight into the channel:
  // gathering them into a local array first and reading that back as a
  // vector stalls on every group.
  for (; i < n; ++i) out[i] = convert_one(load<T>(base + (i * stride + first) * sizeof(T)));
}

// Appends the first n frames of channel ch of the block to dst.
void append_channel(std::vector<float>& dst, const BlockView& b, int ch, std::size_t n) {
  switch (b.kind) {
    case SampleKind::U8:
      return append_as<std::uint8_t>(dst, b, ch, n, [](std::uint8_t v) { return float(int(v) - 128) / 128.0f; });
    case SampleKind::S16:
      return append_as<std::int16_t>(dst, b, ch, n, [](std::int16_t v) { return float(v) / 32768.0f; });
    case SampleKind::S32:
      return append_as<std::int32_t>(dst, b, ch, n, [](std::int32_t v) { return float(v) / 2147483648.0f; });
    case SampleKind::S64:
      return append_as<std::int64_t>(dst, b, ch, n,
                                     [](std::int64_t v) { return float(double(v) / 9223372036854775808.0); });
    case SampleKind::F32: return append_as<float>(dst, b, ch, n, [](float v) { return v; });
    case SampleKind::F64: return append_as<double>(dst, b, ch, n, [](double v) { return float(v); });
  }
}

}  // namespace

AudioIoError convert(const ComponentError& e) {
  switch (e.kind) {
    case ErrorKind::Unsupported: return AudioIoError::unsupported(e.text);
    case ErrorKind::Limit: return AudioIoError::too_large(e.text);
    default: return AudioIoError::malformed(e.text);
  }
}

Result<Decoded> run_packet_loop(PacketSource& source, const Track& track, bool count_only, const ChannelSink* stream) {
  std::vector<std::vector<float>> out;
  std::vector<std::vector<float>> block;  // the block being handed to `stream`
  bool created = false;
  std::uint64_t decoded = 0;
  std::uint64_t corrupt = 0;
  std::optional<AudioIoError> failure;
  const std::uint64_t cap = track.trim_to.value_or(kU64Max);

  const BlockSink sink = [&](const BlockView& b) {
    if (b.channels <= 0) return true;
    const std::uint64_t c = std::min<std::uint64_t>(std::uint64_t(b.channels), 65535);
    if (!created) {
      out.assign(c, {});
      created = true;
      if (!count_only && !stream)
        for (auto& ch : out) ch.reserve(std::min(track.reserve_frames, kDecodeLimit / c));
      if (stream) block.assign(c, {});
    }
    const std::uint64_t take = std::min<std::uint64_t>(b.frames, cap > decoded ? cap - decoded : 0);
    decoded = sat_add_u64(decoded, take);
    if (u128(decoded) * std::max<std::uint64_t>(c, out.size()) > kDecodeLimit) {
      failure = AudioIoError::too_large("decoded audio exceeds the 4 GiB limit");
      return false;
    }
    if (!count_only) {
      std::vector<std::vector<float>>& to = stream ? block : out;
      // Every output channel receives every block, so the channels stay of
      // one length and in step. The source remixes stretches of another
      // layout to the track's; should a block still have fewer channels than
      // the first one, the rest get silence, and channels beyond the first
      // block's count are dropped.
      for (std::size_t k = 0; k < to.size(); ++k) {
        if (stream) to[k].clear();
        if (k < c)
          append_channel(to[k], b, int(k), std::size_t(take));
        else
          to[k].insert(to[k].end(), std::size_t(take), 0.0f);
      }
      if (stream && take > 0 && !(*stream)(block, std::size_t(take))) return false;
    }
    return true;
  };

  for (;;) {
    const auto packet = source.next_packet();
    if (!packet) {
      const ComponentError& e = packet.error();
      if (e.kind == ErrorKind::EndOfFile || e.kind == ErrorKind::ResetRequired) break;
      if (decoded == 0) return std::unexpected(convert(e));
      log::log(log::Level::Warn, kLogTarget, "stopping decode after demux error: {}", e.text);
      break;
    }
    if (*packet != track.id) continue;

    const auto r = source.decode_packet(sink);
    if (failure) return std::unexpected(*failure);
    if (r) continue;
    const ComponentError& e = r.error();
    if (e.kind == ErrorKind::Decode) {
      log::log(log::Level::Debug, kLogTarget, "skipping corrupt packet: {}", e.text);
      ++corrupt;
      if (corrupt > kMaxCorruptBeforeAudio && decoded == 0)
        return std::unexpected(AudioIoError::malformed(fmt::format("no decodable packets: {}", e.text)));
      continue;
    }
    if (e.kind == ErrorKind::Io || e.kind == ErrorKind::EndOfFile) break;
    return std::unexpected(convert(e));
  }
  source.drain(sink);
  if (failure) return std::unexpected(*failure);

  const std::size_t channels = created ? out.size() : track.info.channels;
  if (channels == 0) return std::unexpected(AudioIoError::malformed("stream contains no audio"));
  if (!created) out.assign(channels, {});

  Decoded d;
  d.info = track.info;
  d.info.channels = static_cast<std::uint16_t>(channels);
  d.info.bwf.reset();
  d.buffer.channels = std::move(out);
  d.buffer.sample_rate = track.info.sample_rate;
  d.info.frames = count_only || stream ? decoded : d.buffer.frames();
  return d;
}

}  // namespace dravelin::audio_io::component::detail
