/*
 * Keeps the render state of tracks and busses in step with the session: buffers, plugin instances,
 * delays, meters and clip keys. sync is the way in: it hashes the parts of the session that shape
 * this state and rebuilds when the hash or the counts differ. A rebuild keeps what still fits and
 * moves replaced processors to a retired list. With live instances that list is held until
 * take_instances collects it; offline it is emptied at once. Installing or taking instances forces
 * the next sync to rebuild, since the hash cannot see them.
 */
#include "mix/render_state.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstring>

#include "common/siphash.hpp"
#include "model/session.hpp"
#include "model/state_text.hpp"
#include "shared_helpers.hpp"

namespace dravelin::mix {
namespace {

using common::SipHasher;

// The order is hashed for Ambisonics alone, so for another kind a leftover order value cannot
// cause a rebuild.
void hash_format(SipHasher& h, model::ChannelFormat f) noexcept {
  h.u8(std::uint8_t(f.kind));
  if (f.kind == model::ChannelFormat::Kind::Ambisonics) h.u8(f.order);
}

// The index of the alternative goes in first, so routes of different kinds differ even where they
// carry no id or name.
void hash_route(SipHasher& h, const model::Route& r) noexcept {
  h.u8(std::uint8_t(r.index()));
  if (const auto* b = std::get_if<model::route::Bus>(&r)) h.u64(b->id);
  if (const auto* hw = std::get_if<model::route::Hardware>(&r)) h.text(hw->name);
}

std::optional<std::uint64_t> bus_of(const model::Route& r) noexcept {
  if (const auto* b = std::get_if<model::route::Bus>(&r)) return b->id;
  return std::nullopt;
}

// True when the track sends or outputs into bus `id`.
bool feeds_bus(const model::Track& t, std::uint64_t id) noexcept {
  // An empty optional does not equal any id, so an output that goes elsewhere than a bus fails
  // this test without a check of its own.
  if (bus_of(t.mixer.output) == id) return true;
  for (const auto& s : t.mixer.sends)
    if (s && bus_of(s->target) == id) return true;
  return false;
}

// Hands the processor over instead of destroying it here, so that the owner of the list decides
// when it is destroyed.
void release(dsp::ProcessorPtr& p, std::vector<dsp::ProcessorPtr>& retired) {
  if (p) retired.push_back(std::move(p));
}

}  // namespace

// The main mix has at least two channels and, for Ambisonics, at most 16. Third order, with 4
// times 4 channels, is kept; fourth order, with 25, falls back to stereo.
model::ChannelFormat main_format_of(const model::Session& session) noexcept {
  if (session.outputs.empty()) return model::ChannelFormat::Stereo;
  const model::ChannelFormat f = session.outputs.front().format;
  if (f.kind == model::ChannelFormat::Kind::Mono) return model::ChannelFormat::Stereo;
  if (f.kind == model::ChannelFormat::Kind::Ambisonics && f.channels() > 16) return model::ChannelFormat::Stereo;
  return f;
}

// The master follows the main output whatever its own format says, and a mono instrument track is
// rendered in stereo.
std::size_t render_channels(const model::Session& session, const model::Track& track) noexcept {
  if (track.kind == model::TrackKind::Master) return capped(main_format_of(session));
  if (track.kind == model::TrackKind::Instrument && track.format.kind == model::ChannelFormat::Kind::Mono) return 2;
  return capped(track.format);
}

// Whatever rebuild must react to has to be hashed here, or a change to it goes unnoticed. Insert
// parameters, saved plugin state and track names are left out, so editing those alone keeps the
// running instances.
std::uint64_t mix_fingerprint(const model::Session& session) noexcept {
  SipHasher h;
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    h.u64(t.id);
    h.u8(std::uint8_t(t.kind));
    hash_format(h, t.format);
    h.u8(t.inactive ? 1 : 0);
    h.u64(t.mixer.inserts.size());
    hash_route(h, t.mixer.input);
    hash_route(h, t.mixer.output);
    for (const auto& ins : t.mixer.inserts) {
      // The presence byte keeps an empty slot apart from a filled one, so moving a plugin from
      // slot 0 to slot 1 changes the hash.
      h.u8(ins ? 1 : 0);
      if (ins) h.text(ins->plugin);
    }
    for (const auto& send : t.mixer.sends) {
      h.u8(send ? 1 : 0);
      if (send) hash_route(h, send->target);
    }
    h.u8(t.instrument ? 1 : 0);
    if (t.instrument) {
      h.text(t.instrument->plugin);
      h.u8(t.instrument->sample ? 1 : 0);
      if (t.instrument->sample) {
        h.u64(*t.instrument->sample);
        auto it = session.source_audio.find(*t.instrument->sample);
        // The address of the audio is hashed, so new audio under the same id is noticed. It also
        // makes the fingerprint meaningless outside this process.
        if (it != session.source_audio.end()) h.u64(std::uint64_t(reinterpret_cast<std::uintptr_t>(it->second.get())));
      }
    }
  }
  h.u8(0xfe);
  for (const auto& bus : session.busses) {
    h.u64(bus.id);
    hash_format(h, bus.format);
  }
  h.u8(0xfd);
  hash_format(h, main_format_of(session));
  return h.finish();
}

// Tracks that are not aux come first in session order, then the aux tracks, each after those that
// feed it. An aux is fed by another when that one sends or outputs into the bus it takes as input.
std::vector<std::size_t> track_order(const model::Session& session) {
  const auto& tracks = session.tracks;
  std::vector<std::size_t> order;
  std::vector<std::size_t> aux;
  for (std::size_t i = 0; i < tracks.size(); ++i) (is_aux_kind(tracks[i]->kind) ? aux : order).push_back(i);
  std::vector<int> depth(tracks.size(), 0);
  std::vector<char> set(tracks.size(), 0), next(tracks.size(), 0);
  for (std::size_t t : aux) {
    std::fill(set.begin(), set.end(), 0);
    set[t] = 1;
    int passes = 0;
    // Each pass steps one level upstream, from the tracks in set to the aux tracks feeding them,
    // until a level is empty. The count is the longest chain above t: for A into B into C, C finds
    // B, then A, then nothing, and gets depth 2. The limit of seven passes ends the walk when
    // tracks feed each other in a circle; those get 8 and sort last.
    for (; passes < 7; ++passes) {
      std::fill(next.begin(), next.end(), 0);
      bool any = false;
      for (std::size_t u : aux) {
        for (std::size_t m = 0; m < tracks.size() && !next[u]; ++m) {
          if (!set[m]) continue;
          if (auto in = bus_of(tracks[m]->mixer.input); in && feeds_bus(*tracks[u], *in)) {
            next[u] = 1;
            any = true;
          }
        }
      }
      if (!any) break;
      set.swap(next);
    }
    depth[t] = passes == 7 ? 8 : passes;
  }
  // The sort is stable, so aux tracks of equal depth stay in session order.
  std::stable_sort(aux.begin(), aux.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  order.insert(order.end(), aux.begin(), aux.end());
  return order;
}

void CompensationDelay::set_delay(std::size_t delay, std::size_t channels) {
  delay = std::min(delay, kMaxDelay);
  // An unchanged delay keeps the audio in its rings. Any change starts from silence, so the tail
  // of the old setting is lost.
  if (delay == length && channels == rings.size()) return;
  rings.assign(channels, std::vector<float>(delay, 0.0f));
  position = 0;
  length = delay;
}

void CompensationDelay::process(std::span<std::vector<float>> buffers, std::size_t frames) noexcept {
  if (length == 0) return;
  const std::size_t n = std::min(buffers.size(), rings.size());
  for (std::size_t c = 0; c < n; ++c) {
    auto& buf = buffers[c];
    auto& ring = rings[c];
    if (ring.size() < length) continue;
    std::size_t p = position;
    const std::size_t end = std::min(frames, buf.size());
    for (std::size_t j = 0; j < end; ++j) {
      // The swap takes out the oldest sample and stores the new one in its place. With a length of
      // 3, the sample put in slot 0 at frame 0 comes back at frame 3, when p has gone round.
      std::swap(buf[j], ring[p]);
      if (++p == length) p = 0;
    }
  }
  // Moved once, after the loop, because all channels start from the same position. From position 2
  // in a ring of 5, 8 frames lead to (2 + 3) % 5 = 0.
  position = (position + frames % length) % length;
}

// The peaks are those of this block alone, with no hold or decay. A buffer shorter than the block
// reads as 0 instead of being measured in part.
void TrackMeter::update(std::span<const std::vector<float>> buffers, std::size_t frames, float reduction) noexcept {
  if (peaks.size() != buffers.size()) peaks.resize(buffers.size(), 0.0f);
  for (std::size_t c = 0; c < buffers.size(); ++c) {
    float peak = 0.0f;
    if (buffers[c].size() >= frames) {
      // Eight running maxima side by side, folded at the end; an infinite or
      // NaN sample counts as silence.
      constexpr std::size_t kLanes = 8;
      std::array<float, kLanes> lane{};
      const float* v = buffers[c].data();
      // The part that divides by eight: of 100 frames, 96 go through the lanes and the last 4 one
      // by one.
      const std::size_t whole = frames - frames % kLanes;
      for (std::size_t j = 0; j < whole; j += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) {
          const float a = std::fabs(v[j + k]);
          const float x = a <= std::numeric_limits<float>::max() ? a : 0.0f;
          lane[k] = x > lane[k] ? x : lane[k];
        }
      for (std::size_t j = whole; j < frames; ++j) {
        const float a = std::fabs(v[j]);
        if (a <= std::numeric_limits<float>::max() && a > peak) peak = a;
      }
      for (const float x : lane) peak = x > peak ? x : peak;
    }
    peaks[c] = peak;
  }
  left = peaks.empty() ? 0.0f : peaks[0];
  // With a single channel both sides show the same peak.
  right = peaks.empty() ? 0.0f : (peaks.size() > 1 ? peaks[1] : peaks[0]);
  gain_reduction = reduction;
}

// The block size is held between 16 and 16384 frames, and a rate that is not finite and positive
// becomes 48000. The main mix has two channels until the first rebuild learns the real format.
MixRenderState::MixRenderState(std::size_t block, float rate)
    : max_block(std::clamp<std::size_t>(block, 16, 16384)),
      sample_rate(std::isfinite(rate) && rate > 0.0f ? rate : 48000.0f) {
  main.assign(2, std::vector<float>(max_block, 0.0f));
}

// No session can hold this many tracks or busses, so the counts alone make the next sync rebuild,
// even if the hash happened to match.
void MixRenderState::force_rebuild() noexcept {
  fingerprint = ~std::uint64_t{0};
  track_count = ~std::uint64_t{0};
  bus_count = ~std::uint64_t{0};
}

void MixRenderState::sync(const model::Session& session) {
  const std::uint64_t hash = mix_fingerprint(session);
  if (hash == fingerprint && track_count == session.tracks.size() && bus_count == session.busses.size()) {
    // Clips are not part of the fingerprint, so another session object with the same hash may
    // still have different ones; its keys are prepared without a rebuild.
    if (&session != keyed_session) prepare_keys(session);
    return;
  }
  rebuild(session);
  // Qualified because the member of the same name hides the function here.
  track_order = mix::track_order(session);
  // Recorded after the rebuild, so if that throws, the old values stand and the next sync tries
  // again.
  fingerprint = hash;
  track_count = session.tracks.size();
  bus_count = session.busses.size();
  prepare_keys(session);
}

// Marks each audio clip of the active playlist with the number of this pass and then drops the
// keys not marked. Existing keys are kept, not made again. It must run after rebuild, because
// tracks that have no state yet are skipped. A track without an active playlist loses all its clip
// keys.
void MixRenderState::prepare_keys(const model::Session& session) {
  keyed_session = &session;
  ++key_pass;
  for (const auto& cow : session.tracks) {
    const model::Track& track = cow.get();
    const auto it = tracks.find(track.id);
    const model::Playlist* playlist = track.active();
    if (it == tracks.end() || track.kind != model::TrackKind::Audio) continue;
    auto& keys = it->second.clip_keys;
    if (playlist) {
      for (const model::Clip& clip : playlist->clips) {
        if (!std::holds_alternative<model::content::Audio>(clip.content)) continue;
        auto [entry, made] = keys.try_emplace(clip.id);
        if (made) entry->second = clip_fx_keys(clip.id);
        entry->second.seen = key_pass;
      }
    }
    std::erase_if(keys, [this](const auto& entry) { return entry.second.seen != key_pass; });
  }
}

void MixRenderState::retire_slot_instance(std::optional<InsertSlotState>& slot) {
  if (slot) release(slot->processor, retired);
  slot.reset();
}

std::optional<InsertSlotState> MixRenderState::create_slot_state(const model::Track& track, std::int64_t slot,
                                                                 const model::Insert& insert, std::size_t channels) {
  dsp::ProcessorPtr processor;
  if (is_hosted(insert.plugin) && use_live_instances) {
    auto it = live.find(LiveKey{track.id, slot});
    // With live instances in use, a hosted plugin is not created here: the slot stays empty until
    // one is installed for it.
    if (it == live.end()) return std::nullopt;
    LiveInstance inst = std::move(it->second);
    // Taken out before the checks, so an instance is claimed once at most, and one that does not
    // fit is retired below instead of staying in the map.
    live.erase(it);
    if (inst.plugin != insert.plugin || inst.channels != channels) {
      release(inst.processor, retired);
      return std::nullopt;
    }
    processor = std::move(inst.processor);
  } else {
    std::optional<std::vector<std::uint8_t>> bytes;
    // Saved state is decoded for hosted plugins alone. The span passed on points into bytes, which
    // has to live until instantiate returns.
    if (is_hosted(insert.plugin) && insert.state) bytes = model::base64_decode(insert.state->view());
    std::optional<std::span<const std::uint8_t>> state;
    if (bytes) state = std::span<const std::uint8_t>(*bytes);
    auto made = instantiate(insert.plugin, state, insert.params, max_block, sample_rate, channels,
                            slot_place(track.name, slot));
    if (!made) return std::nullopt;
    processor = std::move(made->processor);
  }
  if (!processor) return std::nullopt;
  InsertSlotState s;
  s.plugin = insert.plugin;
  s.processor = std::move(processor);
  s.channels = channels;
  return s;
}

void MixRenderState::rebuild(const model::Session& session) {
  // 1. Main buffers.
  main_format = main_format_of(session);
  const std::size_t main_count = capped(main_format);
  if (main.size() != main_count) main.assign(main_count, std::vector<float>(max_block, 0.0f));

  // 2. States of tracks that are gone.
  for (auto it = tracks.begin(); it != tracks.end();) {
    if (session.track_by_id(it->first)) {
      ++it;
      continue;
    }
    // Must come before the erase, which would destroy the processors along with the track state
    // instead of retiring them.
    for (auto& slot : it->second.slots) retire_slot_instance(slot);
    retire_slot_instance(it->second.instrument);
    it = tracks.erase(it);
  }

  // 3. Every track in session order.
  for (const auto& cow : session.tracks) {
    const model::Track& track = cow.get();
    const std::size_t channels = render_channels(session, track);
    TrackRenderState& ts = tracks[track.id];
    if (!ts.keys.made_for(track.id)) ts.keys = track_keys(track.id);
    if (ts.post.size() != channels || (!ts.post.empty() && ts.post.front().size() != max_block))
      ts.post.assign(channels, std::vector<float>(max_block, 0.0f));

    const auto& inserts = track.mixer.inserts;
    // Surplus slots are retired one at a time, as the resize below would destroy their processors
    // on the spot.
    while (ts.slots.size() > inserts.size()) {
      retire_slot_instance(ts.slots.back());
      ts.slots.pop_back();
    }
    ts.slots.resize(inserts.size());
    // Brings one slot in line with its insert and returns true when the slot was emptied or
    // replaced. An instance whose plugin and channel count still match is left running, with its
    // sound intact.
    auto refresh = [&](std::optional<InsertSlotState>& slot, const std::optional<model::Insert>& insert,
                       std::int64_t index, std::size_t count) {
      if (!insert) {
        retire_slot_instance(slot);
        return true;
      }
      // A waiting live instance replaces the current one even if plugin and channel count are the
      // same; otherwise it would be retired unused at the end of the rebuild.
      const bool live_waiting = use_live_instances && live.contains(LiveKey{track.id, index});
      if (!slot || slot->plugin != insert->plugin || slot->channels != count || live_waiting) {
        retire_slot_instance(slot);
        slot = create_slot_state(track, index, *insert, count);
        return true;
      }
      return false;
    };
    for (std::size_t i = 0; i < inserts.size(); ++i) refresh(ts.slots[i], inserts[i], std::int64_t(i), channels);

    // After a change the remembered sample is forgotten, so the comparison below sees a difference
    // and gives the sample to the new processor.
    if (refresh(ts.instrument, track.instrument, kInstrumentSlot, std::max<std::size_t>(channels, 2)))
      ts.instrument_sample.reset();

    model::SharedAudio wanted;
    if (track.instrument && track.instrument->sample) {
      auto it = session.source_audio.find(*track.instrument->sample);
      if (it != session.source_audio.end()) wanted = it->second;
    }
    // Compares the shared audio, not the sample id, so new audio under the same id is passed on as
    // well. When the sample is gone, the processor gets an empty source.
    if (wanted != ts.instrument_sample) {
      if (ts.instrument && ts.instrument->processor)
        ts.instrument->processor->set_sample(wanted ? std::make_shared<const AudioSampleSource>(wanted)
                                                    : dsp::SharedSampleSource{});
      ts.instrument_sample = wanted;
    }
  }

  // 4. Live instances no slot took.
  for (auto& [key, inst] : live) release(inst.processor, retired);
  // An installed instance thus has a single rebuild in which to be claimed.
  live.clear();

  // 5. Offline the retired instances go at once.
  if (!use_live_instances) retired.clear();

  // 6. Bus buffers.
  for (const auto& bus : session.busses) {
    auto& entry = busses[bus.id];
    entry.format = bus.format;
    const std::size_t n = capped(bus.format);
    if (entry.channels.size() != n) entry.channels.assign(n, std::vector<float>(max_block, 0.0f));
  }
  std::erase_if(busses, [&](const auto& kv) {
    return std::none_of(session.busses.begin(), session.busses.end(),
                        [&](const model::Bus& b) { return b.id == kv.first; });
  });
}

void MixRenderState::install_live_instances(std::vector<LiveInstance> instances) {
  for (auto& inst : instances) {
    const LiveKey key{inst.track, inst.slot};
    auto it = live.find(key);
    // A second instance for the same slot takes the place of the first, which is retired, not
    // lost.
    if (it != live.end()) {
      release(it->second.processor, retired);
      it->second = std::move(inst);
    } else {
      live.emplace(key, std::move(inst));
    }
  }
  // Without this, an unchanged session would match its fingerprint and sync would return before
  // any slot took the new instances.
  force_rebuild();
}

// Empties this state of processors: the retired ones, those in slots and those still waiting. The
// caller owns them from here on, and the next sync has to fill the slots again.
std::vector<dsp::ProcessorPtr> MixRenderState::take_instances() {
  std::vector<dsp::ProcessorPtr> out = std::move(retired);
  retired.clear();
  for (auto& [id, ts] : tracks) {
    for (auto& slot : ts.slots) {
      if (slot && slot->processor) out.push_back(std::move(slot->processor));
      slot.reset();
    }
    if (ts.instrument && ts.instrument->processor) out.push_back(std::move(ts.instrument->processor));
    ts.instrument.reset();
    ts.instrument_sample.reset();
  }
  for (auto& [key, inst] : live)
    if (inst.processor) out.push_back(std::move(inst.processor));
  live.clear();
  force_rebuild();
  return out;
}

// Silences everything without giving up an instance or a buffer: processors are reset, and slots
// marked as failed get another chance.
void MixRenderState::reset() noexcept {
  for (auto& [id, ts] : tracks) {
    for (auto& slot : ts.slots) {
      if (!slot) continue;
      if (slot->processor) slot->processor->reset();
      slot->failed = false;
    }
    if (ts.instrument) {
      if (ts.instrument->processor) {
        ts.instrument->processor->all_notes_off();
        ts.instrument->processor->reset();
      }
      ts.instrument->failed = false;
    }
    ts.held_notes.clear();
    ts.discontinuity = true;
    // The rings are zeroed in place, so each delay keeps its length and nothing is allocated.
    for (auto* d : {&ts.track_delay, &ts.pre_delay, &ts.aux_delay})
      for (auto& ring : d->rings) std::fill(ring.begin(), ring.end(), 0.0f);
  }
  meters.clear();
  main_meter.peaks.clear();
  main_meter.left = 0.0f;
  main_meter.right = 0.0f;
  main_meter.failed_slot = 0;
  main_meter.failures = 0;
  main_meter.gain_reduction = 0.0f;
}

}  // namespace dravelin::mix
