// Standard MIDI File reader. Every length and offset in the file is treated
// as hostile: reads are bounds-checked against the chunk, and the event
// budget and the track limit bound the work and memory one file can demand.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "midi/smf.hpp"
#include "note_order.hpp"
#include "smf_texts.hpp"

namespace dravelin::midi {
namespace {

constexpr std::size_t kChannelKeys = 16 * 128;
constexpr std::uint8_t kReleaseDefault = 64;

std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

enum class VlqFail { End, TooLong };
struct Vlq {
  std::uint32_t value;
  std::size_t next;
};

// A variable-length quantity of at most 4 bytes starting at `pos`.
std::expected<Vlq, VlqFail> read_vlq(std::span<const std::uint8_t> data, std::size_t pos) noexcept {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (pos + i >= data.size()) return std::unexpected(VlqFail::End);
    const std::uint8_t b = data[pos + i];
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return Vlq{v, pos + i + 1};
  }
  return std::unexpected(VlqFail::TooLong);
}

std::int64_t to_internal_tick(std::uint64_t file_tick, const TickScale& scale) noexcept {
  const u128 divisor = scale.divisor == 0 ? 1 : scale.divisor;
  const u128 t = (u128(file_tick) * scale.multiplier + divisor / 2) / divisor;
  return t > u128(kI64Max) ? kI64Max : std::int64_t(t);
}

std::string utf8_text(std::span<const std::uint8_t> bytes) {
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Note-ons waiting for their note-off, first in first out, for one channel and key.
struct Pending {
  std::int64_t start;
  std::uint8_t velocity;
};
struct PendingQueue {
  std::vector<Pending> items;
  std::size_t head = 0;
};

}  // namespace

SmfResult<SmfTrack> read_track_chunk(std::span<const std::uint8_t> data, std::uint64_t data_offset, TickScale scale,
                                     const SmfMetaLists& meta, std::uint64_t& event_budget) {
  const std::size_t end = data.size();
  auto at = [&](std::size_t i) { return data_offset + i; };

  SmfTrack track;
  bool have_name = false;
  bool running_valid = false;
  std::uint8_t running = 0;
  std::uint64_t file_tick = 0;
  std::int64_t last_tick = 0;
  std::vector<PendingQueue> queues;  // kChannelKeys of them once the first note starts

  std::size_t pos = 0;
  while (pos < end) {
    if (event_budget == 0) return std::unexpected(SmfError::too_many_events(kMaxSmfEvents));
    --event_budget;

    const auto delta = read_vlq(data, pos);
    if (!delta) {
      return std::unexpected(delta.error() == VlqFail::End ? SmfError::unexpected_end(at(end))
                                                           : SmfError::vlq_too_long(at(pos)));
    }
    pos = delta->next;
    file_tick = sat_add_u64(file_tick, delta->value);
    const std::int64_t tick = to_internal_tick(file_tick, scale);

    if (pos >= end) return std::unexpected(SmfError::unexpected_end(at(pos)));
    const std::size_t event_start = pos;
    std::uint8_t status;
    if (data[pos] & 0x80) {
      status = data[pos++];
    } else if (running_valid) {
      status = running;
    } else {
      return std::unexpected(SmfError::invalid_data(at(pos), text::kNoRunningStatus));
    }

    if (status == 0xF0 || status == 0xF7) {
      const auto len = read_vlq(data, pos);
      if (!len) {
        return std::unexpected(len.error() == VlqFail::End ? SmfError::unexpected_end(at(pos))
                                                           : SmfError::vlq_too_long(at(pos)));
      }
      pos = len->next;
      if (len->value > end - pos) return std::unexpected(SmfError::unexpected_end(at(pos)));
      pos += len->value;
      running_valid = false;
      last_tick = tick;
      continue;
    }

    if (status == 0xFF) {
      if (pos >= end) return std::unexpected(SmfError::unexpected_end(at(pos)));
      const std::uint8_t type = data[pos++];
      const auto len = read_vlq(data, pos);
      if (!len) {
        return std::unexpected(len.error() == VlqFail::End ? SmfError::unexpected_end(at(pos))
                                                           : SmfError::vlq_too_long(at(pos)));
      }
      pos = len->next;
      if (len->value > end - pos) return std::unexpected(SmfError::unexpected_end(at(pos)));
      const auto payload = data.subspan(pos, len->value);
      pos += len->value;
      running_valid = false;
      last_tick = tick;

      if (type == 0x2F) break;  // end of track: later bytes of the chunk are ignored
      switch (type) {
        case 0x03:
          if (!have_name) {
            track.name = utf8_text(payload);
            have_name = true;
          }
          break;
        case 0x06: meta.markers.push_back(SmfMarker{tick, utf8_text(payload)}); break;
        case 0x51:
          if (payload.size() == 3) {
            const std::uint32_t us = (std::uint32_t(payload[0]) << 16) | (std::uint32_t(payload[1]) << 8) | payload[2];
            if (us != 0) meta.tempos.push_back(TempoEvent{tick, 60'000'000.0 / double(us)});
          }
          break;
        case 0x58:
          if (payload.size() >= 2 && payload[0] != 0 && payload[1] <= 7) {
            meta.meters.push_back(SmfMeter{tick, payload[0], std::uint8_t(1u << payload[1])});
          }
          break;
        case 0x59:
          if (payload.size() >= 2) {
            const auto sharps = static_cast<std::int8_t>(payload[0]);
            if (sharps >= -7 && sharps <= 7) meta.keys.push_back(SmfKey{tick, sharps, payload[1] == 1});
          }
          break;
        default: break;
      }
      continue;
    }

    if (status >= 0xF0) {
      return std::unexpected(SmfError::invalid_data(at(event_start), text::kSystemStatus));
    }

    // Channel message.
    const std::uint8_t type = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    const std::size_t count = (type == 0xC0 || type == 0xD0) ? 1 : 2;
    std::array<std::uint8_t, 2> d{0, 0};
    for (std::size_t i = 0; i < count; ++i) {
      if (pos >= end) return std::unexpected(SmfError::unexpected_end(at(pos)));
      if (data[pos] & 0x80) {
        return std::unexpected(SmfError::invalid_data(at(event_start), text::kStatusForData));
      }
      d[i] = data[pos++];
    }
    running_valid = true;
    running = status;
    last_tick = tick;

    auto note_off = [&](std::uint8_t key, std::uint8_t release) {
      if (queues.empty()) return;
      PendingQueue& q = queues[std::size_t(channel) * 128 + key];
      if (q.head == q.items.size()) return;  // nothing to end
      const Pending p = q.items[q.head++];
      if (q.head == q.items.size()) {
        q.items.clear();
        q.head = 0;
      }
      Note n;
      n.pitch = key;
      n.velocity = p.velocity;
      n.release_velocity = release;
      n.channel = channel;
      n.start = p.start;
      n.length = std::max<std::int64_t>(sat_sub(tick, p.start), 1);
      track.notes.push_back(n);
    };
    auto ctrl = [&](CtrlKind kind, std::int32_t value) {
      track.ctrls.push_back(CtrlEvent{tick, channel, kind, value});
    };

    switch (type) {
      case 0x90:
        if (d[1] > 0) {
          if (queues.empty()) queues.resize(kChannelKeys);
          queues[std::size_t(channel) * 128 + d[0]].items.push_back(Pending{tick, d[1]});
        } else {
          note_off(d[0], kReleaseDefault);
        }
        break;
      case 0x80: note_off(d[0], d[1]); break;
      case 0xA0: ctrl(model::ctrl::PolyPressure{d[0]}, d[1]); break;
      case 0xB0: ctrl(model::ctrl::Cc{d[0]}, d[1]); break;
      case 0xC0: ctrl(model::ctrl::Program{}, d[0]); break;
      case 0xD0: ctrl(model::ctrl::ChannelPressure{}, d[0]); break;
      case 0xE0: ctrl(model::ctrl::PitchBend{}, std::int32_t(d[0]) + 128 * std::int32_t(d[1]) - 8192); break;
      default: break;
    }
  }

  // Notes still sounding at the end last until the last event read.
  for (std::size_t i = 0; i < queues.size(); ++i) {
    const PendingQueue& q = queues[i];
    for (std::size_t j = q.head; j < q.items.size(); ++j) {
      Note n;
      n.pitch = std::uint8_t(i % 128);
      n.channel = std::uint8_t(i / 128);
      n.velocity = q.items[j].velocity;
      n.release_velocity = kReleaseDefault;
      n.start = q.items[j].start;
      n.length = std::max<std::int64_t>(sat_sub(last_tick, n.start), 1);
      track.notes.push_back(n);
    }
  }

  std::stable_sort(track.notes.begin(), track.notes.end(), detail::note_less);
  std::stable_sort(track.ctrls.begin(), track.ctrls.end(),
                   [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
  return track;
}

SmfResult<SmfFile> read_smf(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0) return std::unexpected(SmfError::not_smf());
  if (size < 8) return std::unexpected(SmfError::unexpected_end(4));

  const std::uint32_t header_len = be32(bytes.data() + 4);
  if (header_len < 6) return std::unexpected(SmfError::invalid_data(4, text::kShortHeader));
  if (std::uint64_t(size) < std::uint64_t(header_len) + 8) {
    return std::unexpected(SmfError::chunk_length(4, header_len));
  }

  SmfFile file;
  file.format = std::uint16_t((std::uint16_t(bytes[8]) << 8) | bytes[9]);
  if (file.format > 2) return std::unexpected(SmfError::unsupported(text::kFormatAbove2));

  TickScale scale;
  const std::uint8_t div_hi = bytes[12];
  const std::uint8_t div_lo = bytes[13];
  if ((div_hi & 0x80) == 0) {
    const std::uint32_t q = (std::uint32_t(div_hi) << 8) | div_lo;
    if (q == 0) return std::unexpected(SmfError::invalid_data(12, text::kZeroDivision));
    scale = {960, q};
  } else {
    const std::uint32_t t = div_lo;
    if (t == 0) return std::unexpected(SmfError::invalid_data(12, text::kBadSmpteDivision));
    if (div_hi == 0xE3) {
      scale = {1'921'920, std::uint64_t(t) * 30'000};  // 29.97 drop frame: 1.001 / 30 s a frame
    } else {
      const std::uint32_t fps = std::uint32_t(-static_cast<std::int32_t>(static_cast<std::int8_t>(div_hi)));
      scale = {1'920, std::uint64_t(fps) * t};  // as if at 120 bpm: 1920 ticks a second
    }
  }

  const SmfMetaLists meta{file.tempos, file.meters, file.markers, file.keys};
  std::uint64_t budget = kMaxSmfEvents;
  std::uint64_t p = std::uint64_t(header_len) + 8;
  while (p < size) {
    if (size - p < 4) return std::unexpected(SmfError::unexpected_end(p));
    if (size - p < 8) return std::unexpected(SmfError::unexpected_end(p + 4));
    const std::uint32_t n = be32(bytes.data() + p + 4);
    if (n > size - p - 8) return std::unexpected(SmfError::chunk_length(p, n));
    if (std::memcmp(bytes.data() + p, "MTrk", 4) == 0) {
      if (file.tracks.size() >= kMaxSmfTracks) return std::unexpected(SmfError::too_many_tracks(kMaxSmfTracks));
      auto track = read_track_chunk(bytes.subspan(std::size_t(p + 8), n), p + 8, scale, meta, budget);
      if (!track) return std::unexpected(std::move(track.error()));
      file.tracks.push_back(std::move(*track));
    }
    p += 8 + std::uint64_t(n);
  }

  // The tempo track of a format 1 file holds no notes or controller events.
  if (file.format == 1 && file.tracks.size() > 1 && file.tracks.front().notes.empty() &&
      file.tracks.front().ctrls.empty()) {
    file.tracks.erase(file.tracks.begin());
    file.tempo_track_removed = true;
  }

  auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
  std::stable_sort(file.tempos.begin(), file.tempos.end(), by_tick);
  std::stable_sort(file.meters.begin(), file.meters.end(), by_tick);
  std::stable_sort(file.markers.begin(), file.markers.end(), by_tick);
  std::stable_sort(file.keys.begin(), file.keys.end(), by_tick);
  return file;
}

}  // namespace dravelin::midi
