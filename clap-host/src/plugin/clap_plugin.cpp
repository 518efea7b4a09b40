/*
 * Drives one CLAP plug-in as an audio processor. prepare reads its ports, sizes the buffers and
 * activates it; without a successful activation process and idle do nothing. Parameter, note and
 * MIDI calls put events into pending_, a list of fixed room sorted by time, and process cuts the
 * host's block into chunks that run passes to the plug-in with their events. Parameter values that
 * find the list full are marked in unsent_ and queued later. Changes reported by the plug-in go
 * into the shared host state, where PluginCell::service collects them.
 */
#include "plugin/clap_plugin.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/log.hpp"
#include "ffi/guard.hpp"

namespace dravelin::clap_host {

namespace {

constexpr std::string_view kPluginTarget = "dravelin_clap_host::plugin";
constexpr std::size_t kMaxPorts = 16;
constexpr std::size_t kMaxPortChannels = 64;
constexpr std::size_t kMaxBlock = 65536;
constexpr std::size_t kMaxChannels = 64;

std::uint32_t parse_clap_id(std::string_view text) noexcept {
  // from_chars leaves v alone when it fails, so text without leading digits or a number beyond 32
  // bits gives 0, while 42x gives 42.
  std::uint32_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// x × 2^31 rounded half away from zero, saturated; 0 when not finite.
std::int64_t fixed_point(double x) noexcept {
  if (!std::isfinite(x)) return 0;
  // CLAP's fixed-point positions have 31 fraction bits: 1.5 beats becomes 3221225472.
  const double v = std::round(x * 2147483648.0);
  // As a double this literal is 2^63, so a value that reaches the cast below fits in 64 bits;
  // converting a larger one would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

struct PortInfo {
  std::size_t channels = 0;
  bool main = false;
};

// A port whose get fails stays in the list with no channels, so that an index here still equals
// the plug-in's port index. A missing extension gives an empty list.
std::vector<PortInfo> read_ports(const ClapInstance& inst, bool input) {
  std::vector<PortInfo> ports;
  const clap_plugin_audio_ports_t* ap = inst.audio_ports;
  if (ap == nullptr || ap->count == nullptr || ap->get == nullptr) return ports;
  const std::uint32_t count = guarded(0u, [&] { return ap->count(inst.plugin, input); });
  for (std::uint32_t i = 0; i < count && ports.size() < kMaxPorts; ++i) {
    clap_audio_port_info_t info{};
    PortInfo p;
    if (guarded(false, [&] { return ap->get(inst.plugin, i, input, &info); })) {
      p.channels = std::min<std::size_t>(info.channel_count, kMaxPortChannels);
      p.main = (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0;
    }
    ports.push_back(p);
  }
  return ports;
}

// Prefers the first port flagged main, then the first of any kind, skipping ports without channels
// both times: an empty port 0 followed by an unflagged stereo port gives 1.
std::optional<std::size_t> choose_main(const std::vector<PortInfo>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].main && ports[i].channels > 0) return i;
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].channels > 0) return i;
  }
  return std::nullopt;
}

// Gives each channel its own zeroed buffer of capacity samples. The old buffers are freed, so this
// must not run while the plug-in is processing; prepare stops it first.
void build_ports(PortBuffers& out, const std::vector<PortInfo>& ports, std::size_t capacity) {
  out.ports.clear();
  out.buffers.clear();
  out.capacity = capacity;
  for (const PortInfo& p : ports) {
    PortBuffers::Port port;
    port.channels.assign(p.channels, std::vector<float>(capacity, 0.0f));
    for (auto& c : port.channels) port.pointers.push_back(c.data());
    // Moving the port leaves the sample buffers where they are, so the pointers collected above
    // stay valid.
    out.ports.push_back(std::move(port));
  }
  out.buffers.resize(out.ports.size());
}

// Redone before each process call, as the plug-in may write into these structs, for example
// constant_mask on its outputs.
void fill_buffers(PortBuffers& set) noexcept {
  for (std::size_t i = 0; i < set.ports.size(); ++i) {
    clap_audio_buffer_t& b = set.buffers[i];
    b.data32 = set.ports[i].pointers.data();
    b.data64 = nullptr;
    b.channel_count = static_cast<std::uint32_t>(set.ports[i].pointers.size());
    b.latency = 0;
    b.constant_mask = 0;
  }
}

// The CLAP event of a pending event, at `time` in the block.
EventSlot event_slot(const PendingEvent& p, std::uint32_t time) noexcept {
  EventSlot slot;
  std::memset(&slot, 0, sizeof slot);
  auto header = [&](std::uint32_t size, std::uint16_t type) {
    slot.header.size = size;
    slot.header.time = time;
    slot.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    slot.header.type = type;
    slot.header.flags = 0;
  };
  switch (p.kind) {
    case PendingEvent::Param:
      header(sizeof(clap_event_param_value_t), CLAP_EVENT_PARAM_VALUE);
      slot.param.param_id = p.param_id;
      slot.param.cookie = nullptr;
      // Minus one is CLAP's wildcard: the value applies to the whole plug-in and not to a single
      // note, port, channel or key.
      slot.param.note_id = -1;
      slot.param.port_index = -1;
      slot.param.channel = -1;
      slot.param.key = -1;
      slot.param.value = p.value;
      break;
    case PendingEvent::NoteOn:
    case PendingEvent::NoteOff:
      header(sizeof(clap_event_note_t), p.kind == PendingEvent::NoteOn ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF);
      slot.note.note_id = -1;
      slot.note.port_index = 0;
      slot.note.channel = 0;
      slot.note.key = p.bytes[0];
      slot.note.velocity = p.kind == PendingEvent::NoteOn ? p.value : 0.0;
      break;
    default:
      header(sizeof(clap_event_midi_t), CLAP_EVENT_MIDI);
      slot.midi.port_index = 0;
      std::memcpy(slot.midi.data, p.bytes.data(), 3);
      break;
  }
  return slot;
}

}  // namespace

// Positions go through fixed_point. A bar index outside 32 bits becomes 0 and a meter part above
// 65535 becomes 4, so 70000/8 is sent as 4/8.
clap_event_transport_t transport_event(const dsp::Transport& t) noexcept {
  clap_event_transport_t e{};
  e.header.size = sizeof(clap_event_transport_t);
  e.header.time = 0;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_TRANSPORT;
  e.header.flags = 0;
  e.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
            CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
  if (t.playing) e.flags |= CLAP_TRANSPORT_IS_PLAYING;
  if (t.recording) e.flags |= CLAP_TRANSPORT_IS_RECORDING;
  e.song_pos_beats = fixed_point(t.beats);
  e.song_pos_seconds = fixed_point(t.seconds);
  e.tempo = t.tempo;
  e.tempo_inc = 0.0;
  e.bar_start = fixed_point(t.bar_start);
  e.bar_number = (t.bar_index >= std::numeric_limits<std::int32_t>::min() &&
                  t.bar_index <= std::numeric_limits<std::int32_t>::max())
                     ? static_cast<std::int32_t>(t.bar_index)
                     : 0;
  e.tsig_num = t.meter_numerator <= 0xFFFF ? static_cast<std::uint16_t>(t.meter_numerator) : 4;
  e.tsig_denom = t.meter_denominator <= 0xFFFF ? static_cast<std::uint16_t>(t.meter_denominator) : 4;
  return e;
}

// Fills param_ids_, values_ and unsent_ in the order of the descriptor's parameters; the other
// methods rely on one index fitting all of them. A value starts as the plug-in reports it,
// clamped, or as the default when there is no finite answer.
ClapPlugin::ClapPlugin(std::unique_ptr<ClapInstance> instance, std::shared_ptr<const dsp::PluginInfo> descriptor)
    : instance_(std::move(instance)), descriptor_(std::move(descriptor)) {
  const auto& params = descriptor_->params;
  param_ids_.reserve(params.size());
  values_.reserve(params.size());
  const clap_plugin_params_t* cp = instance_->params;
  for (const dsp::ParamInfo& p : params) {
    const std::uint32_t id = parse_clap_id(p.id);
    param_ids_.push_back(id);
    double v = 0.0;
    const bool got = cp != nullptr && cp->get_value != nullptr &&
                     guarded(false, [&] { return cp->get_value(instance_->plugin, id, &v); }) && std::isfinite(v);
    values_.push_back(got ? p.clamp(static_cast<float>(v)) : p.default_value);
  }
  unsent_.assign(params.size(), 0);
  pending_.reserve(kPendingRoom);
}

ClapPlugin::~ClapPlugin() = default;

// CLAP allows activate only on an inactive plug-in, hence the stop first. activated is set on
// success alone, and process tests it, so after a failure the host's buffers pass through
// unchanged.
std::expected<void, ClapError> ClapPlugin::activate(double rate) noexcept {
  ClapInstance& inst = *instance_;
  inst.stop_and_deactivate();
  if (inst.plugin->activate == nullptr) return std::unexpected(ClapError::processing("plugin has no activate"));
  const auto frames = static_cast<std::uint32_t>(max_block_);
  if (!guarded(false, [&] { return inst.plugin->activate(inst.plugin, rate, 1, frames); })) {
    return std::unexpected(ClapError::processing("activate failed"));
  }
  inst.activated = true;
  inst.activated_frames = max_block_;
  return {};
}

// Settings are pulled into range: a block of 0 becomes 1, 100000 becomes 65536, and a NaN or
// non-positive rate becomes 48000. The plug-in is stopped before its ports are read and its
// buffers rebuilt, and activated once they are in place. A failed activation is logged and leaves
// latency_ at 0.
void ClapPlugin::prepare(std::size_t max_block, std::size_t channels, float sample_rate) {
  ClapInstance& inst = *instance_;
  const double rate = (std::isfinite(sample_rate) && sample_rate > 0.0f) ? double(sample_rate) : 48000.0;
  const std::size_t block = std::min(max_block == 0 ? std::size_t(1) : max_block, kMaxBlock);
  channels_ = std::min(channels == 0 ? std::size_t(1) : channels, kMaxChannels);

  inst.stop_and_deactivate();
  if (HostState::take(inst.host_state->callback_requested) && inst.plugin->on_main_thread != nullptr) {
    guarded_void([&] { inst.plugin->on_main_thread(inst.plugin); });
  }
  flush_params();

  const auto in_ports = read_ports(inst, true);
  const auto out_ports = read_ports(inst, false);
  main_input_ = choose_main(in_ports);
  main_output_ = choose_main(out_ports);
  build_ports(inputs_, in_ports, block);
  build_ports(outputs_, out_ports, block);

  // Looks at the first input note port alone. CLAP notes are preferred for note_on and note_off;
  // midi_input_ is kept apart, so a port that takes both dialects gets CLAP notes and still
  // accepts raw messages.
  note_dialect_ = NoteDialect::None;
  midi_input_ = false;
  const clap_plugin_note_ports_t* np = inst.note_ports;
  if (np != nullptr && np->count != nullptr && np->get != nullptr &&
      guarded(0u, [&] { return np->count(inst.plugin, true); }) >= 1) {
    clap_note_port_info_t info{};
    if (guarded(false, [&] { return np->get(inst.plugin, 0, true, &info); })) {
      if ((info.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0) {
        note_dialect_ = NoteDialect::Clap;
      } else if ((info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0) {
        note_dialect_ = NoteDialect::Midi;
      }
      midi_input_ = (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0;
    }
  }

  // activate takes its maximum frame count from max_block_, so this has to be set before the call.
  max_block_ = block;
  inst.host_state->restart_requested.store(false);

  if (auto activated = activate(rate); !activated) {
    log::log(log::Level::Warn, kPluginTarget, "{}: {}", descriptor_->id, activated.error().text());
    latency_ = 0;
    return;
  }
  const clap_plugin_latency_t* lat = inst.latency;
  // Read after activate, because CLAP defines the latency for an activated plug-in.
  latency_ = (lat != nullptr && lat->get != nullptr) ? guarded(0u, [&] { return lat->get(inst.plugin); }) : 0;
  inst.host_state->latency_changed.store(false);
}

// The parameter values set since the last block, handed to the inactive
// plug-in on this (its main) thread: it holds them from now on, so that its
// state and its reported values are the ones set before anything plays.
void ClapPlugin::flush_params() noexcept {
  ClapInstance& inst = *instance_;
  const clap_plugin_params_t* cp = inst.params;
  // An active plug-in gets its parameters as events in process, so the pending ones wait for that.
  if (inst.activated || cp == nullptr || cp->flush == nullptr) return;
  queue_unsent();
  inst.input_slots.clear();
  for (const PendingEvent& e : pending_)
    if (e.kind == PendingEvent::Param && inst.input_slots.size() < ClapInstance::kEventRoom)
      inst.input_slots.push_back(event_slot(e, 0));
  if (inst.input_slots.empty()) return;
  inst.output_changes.clear();
  guarded_void([&] { cp->flush(inst.plugin, &inst.in_events.list, &inst.out_events.list); });
  inst.output_changes.clear();
  inst.out_events.gesture.reset();
  inst.input_slots.clear();
  // Parameter events leave the list after the flush, or the first block would send them again;
  // notes stay.
  std::erase_if(pending_, [](const PendingEvent& e) { return e.kind == PendingEvent::Param; });
}

// Drops queued notes and MIDI but keeps parameter events, so values set by the host survive a
// reset. held_ is cleared as well, so all_notes_off has nothing left to release.
void ClapPlugin::reset() noexcept {
  ClapInstance& inst = *instance_;
  if (inst.activated && inst.plugin->reset != nullptr) guarded_void([&] { inst.plugin->reset(inst.plugin); });
  std::erase_if(pending_, [](const PendingEvent& e) { return e.kind != PendingEvent::Param; });
  held_.fill(false);
}

// Searches from the end for the first event not later than e, so equal times keep their arrival
// order: a new 5 put into 0, 5, 5, 9 lands just before 9. A full list refuses the event.
bool ClapPlugin::insert_pending(const PendingEvent& e) noexcept {
  if (pending_.size() >= kPendingRoom) return false;
  auto at = pending_.end();
  while (at != pending_.begin() && std::prev(at)->time > e.time) --at;
  pending_.insert(at, e);  // within the reserved room: no allocation
  return true;
}

// Keeps at most one pending event per parameter: a second set before the next block overwrites the
// value in place and takes no room. False means that the list is full.
bool ClapPlugin::queue_param(std::size_t index) noexcept {
  const std::uint32_t id = param_ids_[index];
  for (PendingEvent& e : pending_) {
    if (e.kind == PendingEvent::Param && e.param_id == id) {
      e.value = values_[index];
      return true;
    }
  }
  PendingEvent e;
  e.kind = PendingEvent::Param;
  e.time = 0;
  e.param_id = id;
  e.value = values_[index];
  return insert_pending(e);
}

// unsent_count_ is the number of marks set in unsent_ and ends the loop once none are left. A
// refusal means a full list, so the remaining marks wait for a later call.
void ClapPlugin::queue_unsent() noexcept {
  for (std::size_t i = 0; i < unsent_.size() && unsent_count_ > 0; ++i) {
    if (unsent_[i] == 0) continue;
    if (!queue_param(i)) return;
    unsent_[i] = 0;
    --unsent_count_;
  }
}

// Returns false only for an unknown id. The clamped value lands in values_ at once, so param
// reports it before the plug-in has seen it.
bool ClapPlugin::set_param(std::string_view id, float value) noexcept {
  const auto& params = descriptor_->params;
  const std::size_t count = std::min(params.size(), values_.size());
  std::size_t index = 0;
  while (index < count && params[index].id != id) ++index;
  if (index >= count) return false;
  values_[index] = params[index].clamp(value);
  const bool queued = queue_param(index);
  if (queued && unsent_[index] != 0) {
    unsent_[index] = 0;
    --unsent_count_;
  } else if (!queued && unsent_[index] == 0) {
    // Full list: the value goes out with the next block.
    unsent_[index] = 1;
    ++unsent_count_;
  }
  return true;
}

std::optional<float> ClapPlugin::param(std::string_view id) const noexcept {
  const auto& params = descriptor_->params;
  for (std::size_t i = 0; i < params.size() && i < values_.size(); ++i) {
    if (params[i].id == id) return values_[i];
  }
  return std::nullopt;
}

// Processes one chunk. offset is its start in the host's block, and taken is the number of leading
// pending_ events that belong to it; the caller removes them afterwards. The caller also fills the
// inputs beforehand and picks up the result from outputs_.
std::expected<void, ClapError> ClapPlugin::run(std::size_t frames, std::size_t offset, std::size_t taken) noexcept {
  ClapInstance& inst = *instance_;
  if (!inst.activated) return std::unexpected(ClapError::processing("not active"));
  if (frames == 0 || frames > inst.activated_frames || frames > inputs_.capacity || frames > outputs_.capacity) {
    return std::unexpected(ClapError::processing("block larger than the activated size"));
  }
  // CLAP wants start_processing on the audio thread, so it waits for the first run after
  // activation and is not repeated while processing is set.
  if (!inst.processing) {
    if (inst.plugin->start_processing != nullptr &&
        !guarded(false, [&] { return inst.plugin->start_processing(inst.plugin); })) {
      return std::unexpected(ClapError::processing("start_processing failed"));
    }
    inst.processing = true;
  }
  if (inst.plugin->process == nullptr) return std::unexpected(ClapError::processing("plugin has no process"));

  inst.input_slots.clear();
  for (std::size_t i = 0; i < taken && i < ClapInstance::kEventRoom; ++i) {
    const PendingEvent& p = pending_[i];
    // Times become relative to the chunk: an event at 700 in a chunk starting at 512 is sent at
    // 188, and one before the start at 0.
    inst.input_slots.push_back(event_slot(p, p.time > offset ? static_cast<std::uint32_t>(p.time - offset) : 0));
  }

  fill_buffers(inputs_);
  fill_buffers(outputs_);
  clap_event_transport_t te{};
  if (transport_) te = transport_event(*transport_);

  inst.output_changes.clear();
  clap_process_t proc{};
  proc.steady_time = steady_time_;
  proc.frames_count = static_cast<std::uint32_t>(frames);
  proc.transport = transport_ ? &te : nullptr;
  proc.audio_inputs = inputs_.buffers.data();
  proc.audio_outputs = outputs_.buffers.data();
  proc.audio_inputs_count = static_cast<std::uint32_t>(inputs_.buffers.size());
  proc.audio_outputs_count = static_cast<std::uint32_t>(outputs_.buffers.size());
  proc.in_events = &inst.in_events.list;
  proc.out_events = &inst.out_events.list;
  const clap_process_status status =
      guarded(clap_process_status(CLAP_PROCESS_ERROR), [&] { return inst.plugin->process(inst.plugin, &proc); });

  if (!inst.output_changes.empty()) {
    HostState& hs = *inst.host_state;
    // try_lock keeps the audio thread from waiting for service. Changes are dropped when the lock
    // is taken or the queue has reached its room, beyond which it could allocate.
    if (hs.change_lock.try_lock()) {
      for (const auto& change : inst.output_changes) {
        if (hs.change_queue.size() >= HostState::kChangeQueueRoom) break;
        hs.change_queue.push_back(change);
      }
      hs.change_lock.unlock();
    }
    inst.output_changes.clear();
  }
  if (inst.out_events.gesture) {
    // Published after the values; the release pairs with the acquire load in take_param_changes.
    inst.host_state->gesture.store(*inst.out_events.gesture, std::memory_order_release);
    inst.out_events.gesture.reset();
  }
  if (status == CLAP_PROCESS_ERROR) return std::unexpected(ClapError::processing("plugin reported a processing error"));
  return {};
}

// Works in place: buffers holds the input and receives the output. Host channels beyond channels_
// are not touched, and the block is cut to the shortest channel in use.
void ClapPlugin::process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept {
  if (!instance_->activated || max_block_ == 0) return;
  const std::size_t n = std::min(buffers.size(), channels_);
  if (n == 0) return;
  std::size_t len = frames;
  for (std::size_t i = 0; i < n; ++i) len = std::min(len, buffers[i].size());
  if (len == 0) return;

  queue_unsent();
  const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(len - 1, 0xFFFFFFFFu));
  // An event past the block moves to its last sample, so the loop below takes each of them.
  // Capping the times keeps the list sorted.
  for (PendingEvent& e : pending_) e.time = std::min(e.time, last);

  // With max_block_ at 512, a block of 1200 runs as 512, 512 and 176 samples.
  for (std::size_t offset = 0; offset < len;) {
    const std::size_t chunk = std::min(max_block_, len - offset);
    if (main_input_) {
      auto& port = inputs_.ports[*main_input_];
      for (std::size_t k = 0; k < port.channels.size(); ++k) {
        // A port with more channels than the host gets the last host channel repeated, so a mono
        // host feeds both sides of a stereo port.
        const std::vector<float>& host = buffers[std::min(k, n - 1)];
        std::copy_n(host.data() + offset, chunk, port.channels[k].data());
      }
    }
    std::size_t taken = 0;
    while (taken < pending_.size() && pending_[taken].time < offset + chunk) ++taken;
    const auto result = run(chunk, offset, taken);
    // Events are removed even when run fails, so they are not sent again with a later chunk.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    // Comparing with the room that is left avoids overflow in the addition; the counter stops at
    // the 64-bit maximum.
    steady_time_ = chunk > std::size_t(std::numeric_limits<std::int64_t>::max() - steady_time_)
                       ? std::numeric_limits<std::int64_t>::max()
                       : steady_time_ + static_cast<std::int64_t>(chunk);
    // After a failure nothing is copied back, so this chunk keeps the host's own samples.
    if (!result) {
      log::log(log::Level::Debug, kPluginTarget, "{}: {}", descriptor_->id, result.error().text());
    } else if (main_output_) {
      const auto& port = outputs_.ports[*main_output_];
      const std::size_t c = port.channels.size();
      // A mono host gets the average of the first two channels, so 0.8 and 0.4 give 0.6. Otherwise
      // channels are copied one to one, and the last one is repeated for extra host channels.
      if (n == 1 && c >= 2) {
        float* out = buffers[0].data() + offset;
        const float* a = port.channels[0].data();
        const float* b = port.channels[1].data();
        for (std::size_t s = 0; s < chunk; ++s) out[s] = (a[s] + b[s]) * 0.5f;
      } else if (c > 0) {
        for (std::size_t l = 0; l < n; ++l) {
          std::copy_n(port.channels[std::min(l, c - 1)].data(), chunk, buffers[l].data() + offset);
        }
      }
    }
    offset += chunk;
  }
}

// In the CLAP dialect velocity is scaled so that 127 gives 1.0, with larger values capped first.
// In the MIDI dialect the note becomes a three-byte note-on for the first channel. held_ remembers
// the key for all_notes_off.
void ClapPlugin::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  if (key >= 128 || note_dialect_ == NoteDialect::None) return;
  const auto time = static_cast<std::uint32_t>(std::min<std::size_t>(offset, 0xFFFFFFFFu));
  const std::uint8_t vel = std::min<std::uint8_t>(velocity, 127);
  PendingEvent e;
  e.time = time;
  if (note_dialect_ == NoteDialect::Clap) {
    e.kind = PendingEvent::NoteOn;
    e.bytes = {key, 0, 0};
    e.value = vel / 127.0;
  } else {
    e.kind = PendingEvent::Midi;
    e.bytes = {0x90, key, vel};
  }
  insert_pending(e);
  held_[key] = true;
}

void ClapPlugin::note_off(std::size_t offset, std::uint8_t key) noexcept {
  if (key >= 128 || note_dialect_ == NoteDialect::None) return;
  PendingEvent e;
  e.time = static_cast<std::uint32_t>(std::min<std::size_t>(offset, 0xFFFFFFFFu));
  if (note_dialect_ == NoteDialect::Clap) {
    e.kind = PendingEvent::NoteOff;
    e.bytes = {key, 0, 0};
  } else {
    e.kind = PendingEvent::Midi;
    e.bytes = {0x80, key, 0};
  }
  insert_pending(e);
  held_[key] = false;
}

// Bytes are packed lowest first: 0x403C90 becomes 0x90, 0x3C, 0x40, a note-on for key 60 at
// velocity 64. held_ follows note_on and note_off, not raw messages.
void ClapPlugin::midi_event(std::size_t offset, std::uint32_t message) noexcept {
  if (!midi_input_) return;
  PendingEvent e;
  e.kind = PendingEvent::Midi;
  e.time = static_cast<std::uint32_t>(std::min<std::size_t>(offset, 0xFFFFFFFFu));
  e.bytes = {static_cast<std::uint8_t>(message & 0xFF), static_cast<std::uint8_t>((message >> 8) & 0xFF),
             static_cast<std::uint8_t>((message >> 16) & 0xFF)};
  insert_pending(e);
}

void ClapPlugin::all_notes_off() noexcept {
  for (std::size_t k = 0; k < held_.size(); ++k) {
    if (held_[k]) note_off(0, static_cast<std::uint8_t>(k));
  }
}

// Goes through the cell, whose lock keeps the save apart from editor calls and servicing.
std::optional<std::vector<std::uint8_t>> ClapPlugin::save_state() {
  if (instance_->state == nullptr) return std::nullopt;
  return instance_->cell->save_state();
}

// After a successful load values_ is read back from the plug-in; a parameter without a finite
// answer keeps its earlier value. A refused load leaves values_ and the queued events as they
// were.
bool ClapPlugin::load_state(std::span<const std::uint8_t> bytes) {
  ClapInstance& inst = *instance_;
  if (inst.state == nullptr || inst.state->load == nullptr) return false;
  IStream in(bytes);
  if (!guarded(false, [&] { return inst.state->load(inst.plugin, &in.stream); })) return false;
  const auto& params = descriptor_->params;
  const std::size_t count = std::min({values_.size(), params.size(), param_ids_.size()});
  const clap_plugin_params_t* cp = inst.params;
  for (std::size_t i = 0; i < count && cp != nullptr && cp->get_value != nullptr; ++i) {
    double v = 0.0;
    if (guarded(false, [&] { return cp->get_value(inst.plugin, param_ids_[i], &v); }) && std::isfinite(v)) {
      values_[i] = params[i].clamp(static_cast<float>(v));
    }
  }
  // Values queued before the load are dropped, since sending them later would overwrite what the
  // state has just set.
  std::erase_if(pending_, [](const PendingEvent& e) { return e.kind == PendingEvent::Param; });
  std::fill(unsent_.begin(), unsent_.end(), 0);
  unsent_count_ = 0;
  return true;
}

std::expected<void, std::string> ClapPlugin::open_editor() {
  if (!instance_->cell->editor_available()) return std::unexpected(std::string(kNoEditorText));
  return instance_->cell->open_editor(descriptor_->name);
}

void ClapPlugin::close_editor() {
  if (instance_->cell->editor_available()) instance_->cell->close_editor();
}

// The handle gets its own copy of the ids and uses the same cell and descriptor, so it does not
// refer back to this processor.
std::unique_ptr<dsp::EditorHandle> ClapPlugin::editor_handle() {
  if (!instance_->cell->editor_available()) return nullptr;
  return std::make_unique<ClapEditorHandle>(param_ids_, instance_->cell, descriptor_);
}

std::unique_ptr<dsp::StateHandle> ClapPlugin::state_handle() {
  if (instance_->state == nullptr) return nullptr;
  return std::make_unique<ClapStateHandle>(param_ids_, instance_->cell, descriptor_);
}

// Runs one silent block while the editor is shown, so that queued values reach the plug-in and its
// own changes come back although nothing plays. The output is discarded. frames is limited to the
// range from 1 to max_block_.
void ClapPlugin::idle(std::size_t frames) noexcept {
  ClapInstance& inst = *instance_;
  if (!inst.host_state->editor_shown.load(std::memory_order_relaxed) || !inst.activated || max_block_ == 0) return;
  const std::size_t chunk = std::min(std::max<std::size_t>(frames, 1), max_block_);
  for (auto& port : inputs_.ports)
    for (auto& channel : port.channels) std::fill_n(channel.data(), chunk, 0.0f);
  queue_unsent();
  const auto last = static_cast<std::uint32_t>(chunk - 1);
  // Everything pending goes into this one block, so with a chunk of 256 an event at 700 is sent at
  // 255.
  for (PendingEvent& e : pending_) e.time = std::min(e.time, last);
  const std::size_t taken = pending_.size();
  const auto result = run(chunk, 0, taken);
  pending_.clear();
  steady_time_ = chunk > std::size_t(std::numeric_limits<std::int64_t>::max() - steady_time_)
                     ? std::numeric_limits<std::int64_t>::max()
                     : steady_time_ + static_cast<std::int64_t>(chunk);
  if (!result) log::log(log::Level::Debug, kPluginTarget, "{}: {}", descriptor_->id, result.error().text());
}

// False when either main port is missing, so a plug-in without audio input does not count as mono.
bool ClapPlugin::mono_only() const noexcept {
  return main_input_ && main_output_ && inputs_.ports[*main_input_].channels.size() == 1 &&
         outputs_.ports[*main_output_].channels.size() == 1;
}

}  // namespace dravelin::clap_host
