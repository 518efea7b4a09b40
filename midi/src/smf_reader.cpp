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

// How a track chunk breaks off, and where: a trivial value, so that the
// steps below, taken for every event, return it without the cost of an
// SmfError (which holds a string); `smf_error` makes the reader's error.
struct ChunkFault {
  enum class Kind : std::uint8_t { UnexpectedEnd, VlqTooLong, NoRunningStatus, SystemStatus, StatusForData };
  Kind kind;
  std::uint64_t offset;
};
template <class T>
using ChunkResult = std::expected<T, ChunkFault>;

SmfError smf_error(ChunkFault f) {
  switch (f.kind) {
    case ChunkFault::Kind::UnexpectedEnd: return SmfError::unexpected_end(f.offset);
    case ChunkFault::Kind::VlqTooLong: return SmfError::vlq_too_long(f.offset);
    case ChunkFault::Kind::NoRunningStatus: return SmfError::invalid_data(f.offset, text::kNoRunningStatus);
    case ChunkFault::Kind::SystemStatus: return SmfError::invalid_data(f.offset, text::kSystemStatus);
    case ChunkFault::Kind::StatusForData: return SmfError::invalid_data(f.offset, text::kStatusForData);
  }
  return SmfError::unexpected_end(f.offset);
}

// Where the reading of one track chunk stands: the position in the chunk,
// the running status and the ticks so far. Each step reads one part of an
// event and answers the error of a chunk that ends or breaks the rules
// there. (Kept apart from the track being built, so that the compiler
// keeps it in registers.)
class TrackCursor {
 public:
  TrackCursor(std::span<const std::uint8_t> data, std::uint64_t data_offset, TickScale scale)
      : data_(data), end_(data.size()), data_offset_(data_offset), scale_(scale) {}

  bool at_end() const noexcept { return pos_ >= end_; }
  std::size_t pos() const noexcept { return pos_; }
  // The file offset of chunk byte `i`.
  std::uint64_t at(std::size_t i) const noexcept { return data_offset_ + i; }
  // The tick of the last event read.
  std::int64_t last_tick() const noexcept { return last_tick_; }

  // The delta time, added to the file's tick: answers the event's tick in
  // the internal resolution.
  ChunkResult<std::int64_t> read_delta_time() {
    const auto delta = read_vlq(data_, pos_);
    if (!delta) {
      return fault(delta.error() == VlqFail::End ? ChunkFault::Kind::UnexpectedEnd : ChunkFault::Kind::VlqTooLong,
                   delta.error() == VlqFail::End ? end_ : pos_);
    }
    pos_ = delta->next;
    file_tick_ = sat_add_u64(file_tick_, delta->value);
    return to_internal_tick(file_tick_, scale_);
  }

  // The status byte, or the running status before a data byte.
  ChunkResult<std::uint8_t> read_status() {
    if (pos_ >= end_) return fault(ChunkFault::Kind::UnexpectedEnd, pos_);
    if (data_[pos_] & 0x80) return data_[pos_++];
    if (running_valid_) return running_;
    return fault(ChunkFault::Kind::NoRunningStatus, pos_);
  }

  // A system exclusive event's length and bytes, skipped; it cancels the
  // running status.
  ChunkResult<void> skip_sysex(std::int64_t tick) {
    auto bytes = read_length_prefixed();
    if (!bytes) return std::unexpected(bytes.error());
    end_system_event(tick);
    return {};
  }

  // A meta event's type and data; it cancels the running status.
  ChunkResult<std::pair<std::uint8_t, std::span<const std::uint8_t>>> read_meta(std::int64_t tick) {
    if (pos_ >= end_) return fault(ChunkFault::Kind::UnexpectedEnd, pos_);
    const std::uint8_t type = data_[pos_++];
    auto payload = read_length_prefixed();
    if (!payload) return std::unexpected(payload.error());
    end_system_event(tick);
    return std::pair{type, *payload};
  }

  // A channel message's one or two data bytes, into `d` (the event began at
  // `event_start`); its status becomes the running status. (The bytes go
  // out through `d` rather than in the result: read back as one word after
  // two byte stores, they would stall every event.)
  ChunkResult<void> read_channel_data(std::uint8_t status, std::size_t event_start, std::int64_t tick,
                                      std::array<std::uint8_t, 2>& d) {
    const std::uint8_t type = status & 0xF0;
    const std::size_t count = (type == 0xC0 || type == 0xD0) ? 1 : 2;
    for (std::size_t i = 0; i < count; ++i) {
      if (pos_ >= end_) return fault(ChunkFault::Kind::UnexpectedEnd, pos_);
      if (data_[pos_] & 0x80) {
        return fault(ChunkFault::Kind::StatusForData, event_start);
      }
      d[i] = data_[pos_++];
    }
    running_valid_ = true;
    running_ = status;
    last_tick_ = tick;
    return {};
  }

 private:
  // A length as a variable-length quantity and that many bytes after it.
  ChunkResult<std::span<const std::uint8_t>> read_length_prefixed() {
    const auto len = read_vlq(data_, pos_);
    if (!len) {
      return fault(len.error() == VlqFail::End ? ChunkFault::Kind::UnexpectedEnd : ChunkFault::Kind::VlqTooLong, pos_);
    }
    pos_ = len->next;
    if (len->value > end_ - pos_) return fault(ChunkFault::Kind::UnexpectedEnd, pos_);
    const auto bytes = data_.subspan(pos_, len->value);
    pos_ += len->value;
    return bytes;
  }

  // The fault of the chunk's byte `i`.
  std::unexpected<ChunkFault> fault(ChunkFault::Kind kind, std::size_t i) const noexcept {
    return std::unexpected(ChunkFault{kind, at(i)});
  }

  void end_system_event(std::int64_t tick) noexcept {
    running_valid_ = false;
    last_tick_ = tick;
  }

  std::span<const std::uint8_t> data_;
  std::size_t end_;
  std::uint64_t data_offset_;
  TickScale scale_;
  std::size_t pos_ = 0;
  bool running_valid_ = false;
  std::uint8_t running_ = 0;
  std::uint64_t file_tick_ = 0;
  std::int64_t last_tick_ = 0;
};

// The track a chunk's events make: its name, notes and controller events,
// and the file-wide meta events it adds to `meta`.
class TrackBuilder {
 public:
  explicit TrackBuilder(const SmfMetaLists& meta) : meta_(meta) {}

  // The track name (the first one), markers, tempos, meters and keys; other
  // meta events and malformed ones are left out.
  void take_meta(std::uint8_t type, std::span<const std::uint8_t> payload, std::int64_t tick) {
    switch (type) {
      case 0x03:
        if (!have_name_) {
          track_.name = utf8_text(payload);
          have_name_ = true;
        }
        break;
      case 0x06: meta_.markers.push_back(SmfMarker{tick, utf8_text(payload)}); break;
      case 0x51:
        if (payload.size() == 3) {
          const std::uint32_t us = (std::uint32_t(payload[0]) << 16) | (std::uint32_t(payload[1]) << 8) | payload[2];
          if (us != 0) meta_.tempos.push_back(TempoEvent{tick, 60'000'000.0 / double(us)});
        }
        break;
      case 0x58:
        if (payload.size() >= 2 && payload[0] != 0 && payload[1] <= 7) {
          meta_.meters.push_back(SmfMeter{tick, payload[0], std::uint8_t(1u << payload[1])});
        }
        break;
      case 0x59:
        if (payload.size() >= 2) {
          const auto sharps = static_cast<std::int8_t>(payload[0]);
          if (sharps >= -7 && sharps <= 7) meta_.keys.push_back(SmfKey{tick, sharps, payload[1] == 1});
        }
        break;
      default: break;
    }
  }

  // A channel message: a note's start or end, or a controller event.
  void take_channel_message(std::uint8_t status, const std::array<std::uint8_t, 2>& d, std::int64_t tick) {
    const std::uint8_t channel = status & 0x0F;
    const auto ctrl = [&](CtrlKind kind, std::int32_t value) {
      track_.ctrls.push_back(CtrlEvent{tick, channel, kind, value});
    };
    switch (status & 0xF0) {
      case 0x90:
        if (d[1] > 0) {
          note_on(channel, d[0], d[1], tick);
        } else {
          note_off(channel, d[0], kReleaseDefault, tick);
        }
        break;
      case 0x80: note_off(channel, d[0], d[1], tick); break;
      case 0xA0: ctrl(model::ctrl::PolyPressure{d[0]}, d[1]); break;
      case 0xB0: ctrl(model::ctrl::Cc{d[0]}, d[1]); break;
      case 0xC0: ctrl(model::ctrl::Program{}, d[0]); break;
      case 0xD0: ctrl(model::ctrl::ChannelPressure{}, d[0]); break;
      case 0xE0: ctrl(model::ctrl::PitchBend{}, std::int32_t(d[0]) + 128 * std::int32_t(d[1]) - 8192); break;
      default: break;
    }
  }

  // The track, once the last event was read at `last_tick`: notes still
  // sounding last until then; notes and controller events in order.
  SmfTrack finish(std::int64_t last_tick) {
    end_sounding_notes(last_tick);
    std::stable_sort(track_.notes.begin(), track_.notes.end(), detail::note_less);
    std::stable_sort(track_.ctrls.begin(), track_.ctrls.end(),
                     [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
    return std::move(track_);
  }

 private:
  void note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity, std::int64_t tick) {
    // Copies of an empty queue: g++ value-initialises each of them with a
    // string store of its own otherwise, several times slower on short files.
    if (queues_.empty()) queues_.assign(kChannelKeys, PendingQueue{});
    queues_[std::size_t(channel) * 128 + key].items.push_back(Pending{tick, velocity});
  }

  // Ends the earliest note still sounding on the channel and key, if any.
  void note_off(std::uint8_t channel, std::uint8_t key, std::uint8_t release, std::int64_t tick) {
    if (queues_.empty()) return;
    PendingQueue& q = queues_[std::size_t(channel) * 128 + key];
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
    track_.notes.push_back(n);
  }

  void end_sounding_notes(std::int64_t last_tick) {
    for (std::size_t i = 0; i < queues_.size(); ++i) {
      const PendingQueue& q = queues_[i];
      for (std::size_t j = q.head; j < q.items.size(); ++j) {
        Note n;
        n.pitch = std::uint8_t(i % 128);
        n.channel = std::uint8_t(i / 128);
        n.velocity = q.items[j].velocity;
        n.release_velocity = kReleaseDefault;
        n.start = q.items[j].start;
        n.length = std::max<std::int64_t>(sat_sub(last_tick, n.start), 1);
        track_.notes.push_back(n);
      }
    }
  }

  const SmfMetaLists& meta_;
  SmfTrack track_;
  bool have_name_ = false;
  std::vector<PendingQueue> queues_;  // kChannelKeys of them once the first note starts
};

}  // namespace

SmfResult<SmfTrack> read_track_chunk(std::span<const std::uint8_t> data, std::uint64_t data_offset, TickScale scale,
                                     const SmfMetaLists& meta, std::uint64_t& event_budget) {
  TrackCursor cursor(data, data_offset, scale);
  TrackBuilder track(meta);
  while (!cursor.at_end()) {
    if (event_budget == 0) return std::unexpected(SmfError::too_many_events(kMaxSmfEvents));
    --event_budget;
    const auto tick = cursor.read_delta_time();
    if (!tick) return std::unexpected(smf_error(tick.error()));
    const std::size_t event_start = cursor.pos();
    const auto status = cursor.read_status();
    if (!status) return std::unexpected(smf_error(status.error()));
    if (*status == 0xF0 || *status == 0xF7) {
      if (auto skipped = cursor.skip_sysex(*tick); !skipped) return std::unexpected(smf_error(skipped.error()));
    } else if (*status == 0xFF) {
      const auto meta_event = cursor.read_meta(*tick);
      if (!meta_event) return std::unexpected(smf_error(meta_event.error()));
      const auto [type, payload] = *meta_event;
      if (type == 0x2F) break;  // end of track: later bytes of the chunk are ignored
      track.take_meta(type, payload, *tick);
    } else if (*status >= 0xF0) {
      return std::unexpected(smf_error({ChunkFault::Kind::SystemStatus, cursor.at(event_start)}));
    } else {
      std::array<std::uint8_t, 2> d{0, 0};
      const auto read = cursor.read_channel_data(*status, event_start, *tick, d);
      if (!read) return std::unexpected(smf_error(read.error()));
      track.take_channel_message(*status, d, *tick);
    }
  }
  return track.finish(cursor.last_tick());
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
