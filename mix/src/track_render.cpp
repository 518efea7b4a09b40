#include "mix/track_render.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <variant>

#include "common/arith.hpp"
#include "common/interrupt_cleanup.hpp"
#include "dsp/four.hpp"
#include "finite_check.hpp"
#include "level_gains.hpp"
#include "mix/clip_render.hpp"
#include "mix/insert.hpp"
#include "mix/pan.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"
#include "shared_helpers.hpp"

namespace dravelin::mix {

namespace {

constexpr std::size_t kMaxChainLatency = 1048576;

void zero(Channels& buffers, std::size_t frames) noexcept {
  for (auto& b : buffers) std::fill_n(b.begin(), std::min(frames, b.size()), 0.0f);
}

// The first device input a hardware input route names: "In 3-4" starts at
// input 3 (index 2); anything that is not a number starts at the first.
std::size_t first_input(const model::Route& route) noexcept {
  const auto* hw = std::get_if<model::route::Hardware>(&route);
  if (!hw) return 0;
  std::string_view name = hw->name;
  while (name.starts_with("In ")) name.remove_prefix(3);
  name = name.substr(0, std::min(name.find_first_of("- "), name.size()));
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n == 0) return 0;
  return std::size_t(n - 1);
}

void monitor_input(const model::Track& track, TrackRenderState& state, std::span<const std::vector<float>> input,
                   std::size_t frames) noexcept {
  const std::size_t count = input.size();
  const std::size_t first = first_input(track.mixer.input) % count;
  for (std::size_t k = 0; k < state.post.size(); ++k) {
    const auto& in = input[(first + k % count) % count];
    auto& out = state.post[k];
    const std::size_t n = std::min({in.size(), out.size(), frames});
    std::copy_n(in.begin(), n, out.begin());
  }
}

// The clips of the block summed into the track's buffers, which are cleared
// first unless `cleared` says they are: where the first clip of the block
// covers all of it, it is written over them instead (the same samples).
// `cleared` is true once the buffers hold the block.
void render_audio_clips(const model::Session& session, const model::Track& track, TrackRenderState& state,
                        std::int64_t position, std::size_t frames, bool& cleared) {
  const auto clear = [&] {
    if (!cleared) zero(state.post, frames);
    cleared = true;
  };
  const model::Playlist* playlist = track.active();
  if (!playlist) {
    clear();
    return;
  }
  const std::int64_t block_end = sat_add(position, std::int64_t(std::min<std::size_t>(frames, kI64Max)));
  const std::size_t channels = state.post.size();
  // After a jump every clip's effects start anew, as in a render that
  // starts here.
  if (state.discontinuity) {
    for (auto& [id, fx] : state.clip_fx) fx.reset();
    state.discontinuity = false;
  }
  constexpr auto kReach = std::int64_t(kMaxClipFxReach);
  for (const model::Clip& clip : playlist->clips) {
    if (clip.muted || !std::holds_alternative<model::content::Audio>(clip.content)) continue;
    const std::int64_t clip_end = sat_add(clip.start, clip.length);
    const bool overlaps = clip.start < block_end && clip_end > position;
    // A clip's effects may sound a little before it (their latency, read
    // ahead) and after it (their tail).
    if (!overlaps && !(clip.start < sat_add(block_end, kReach) && sat_add(clip_end, kReach) > position)) continue;
    // The keys are made when the session is handed over; a clip the state
    // has not seen yet gets them here.
    auto keys = state.clip_keys.find(clip.id);
    if (keys == state.clip_keys.end()) keys = state.clip_keys.emplace(clip.id, clip_fx_keys(clip.id)).first;
    const ClipFxRange entries = clip_fx_range(session, keys->second);
    if (entries.empty()) {
      if (!overlaps) continue;
      if (!cleared && render_clip_over(session.source_audio, clip, position, frames, state.post)) {
        cleared = true;
        continue;
      }
      clear();
      render_clip(session.source_audio, clip, position, frames, state.post);
      continue;
    }
    auto [it, created] = state.clip_fx.try_emplace(clip.id);
    if (created) {
      it->second.channels = channels;
      it->second.gain_db = 0.0f;
      it->second.sample_rate = float(session.sample_rate);
    }
    ClipFxState& fx = it->second;
    fx.configure(entries);
    // The chain delays the clip by its latency, so it is fed the clip that
    // far ahead: its output lies where the clip does, as a latency-free
    // chain's would.
    const auto ahead = std::int64_t(fx.latency());
    if (!(sat_sub(clip.start, ahead) < block_end && sat_add(clip_end, std::int64_t(fx.tail())) > position)) continue;
    clear();
    auto& scratch = state.clip_scratch;
    if (scratch.size() != channels) scratch.resize(channels);
    for (auto& s : scratch)
      if (s.size() < frames) s.resize(frames);
    const auto feed = [&](std::int64_t from, std::size_t n) {
      for (auto& s : scratch) std::fill_n(s.begin(), n, 0.0f);
      render_clip(session.source_audio, clip, from, n, scratch);
      fx.process(scratch, n);
    };
    if (!fx.primed && frames > 0) {
      // A chain that starts here first takes in what lies between the
      // block's start and its look-ahead; what it gives for that is its
      // delay, and goes.
      for (std::int64_t done = 0; done < ahead;) {
        const std::size_t n = std::min<std::size_t>(frames, std::size_t(ahead - done));
        feed(sat_add(position, done), n);
        done += std::int64_t(n);
      }
      fx.primed = true;
    }
    feed(sat_add(position, ahead), frames);
    for (std::size_t k = 0; k < channels; ++k) {
      auto& out = state.post[k];
      const std::size_t n = std::min(frames, out.size());
      for (std::size_t i = 0; i < n; ++i) out[i] += scratch[k][i];
    }
  }
  clear();
}

// An aux or folder track's input bus through the gain matrix from the
// bus's layout to the track's.
void render_bus_input(const model::Track& track, TrackRenderState& state, const BusTable& busses,
                      std::size_t frames) noexcept {
  const auto* in = std::get_if<model::route::Bus>(&track.mixer.input);
  if (!in) return;
  const auto found = busses.find(in->id);
  if (found == busses.end()) return;
  const BusBuffers& bus = found->second;
  const std::size_t channels = state.post.size();
  const model::ChannelFormat layout =
      format_channels(track.format) == channels ? track.format : model::ChannelFormat::for_channel_count(channels);
  const std::size_t bus_channels = bus.channels.size();
  const bool mono_bus = bus.format.kind == model::ChannelFormat::Kind::Mono;
  GainMatrix matrix;
  if (bus.format == layout && bus_channels == channels) {
    matrix = identity_matrix(bus_channels);
  } else if (mono_bus && layout.kind == model::ChannelFormat::Kind::Stereo) {
    matrix(0, 0) = 1.0f;
    matrix(0, 1) = 1.0f;
  } else {
    PanInput pan;
    pan.pan0 = mono_bus ? 0.0f : -1.0f;
    pan.pan1 = mono_bus ? 0.0f : 1.0f;
    pan.law = 0;
    matrix = pan_matrix(bus.format, bus_channels, layout, channels, pan);
  }
  mix_matrix(bus.channels, 0, frames, state.post, 1.0f, matrix);
}

// The first `frames` samples of every channel times g, four at a time.
void scale(Channels& buffers, std::size_t frames, float g) noexcept {
  const dsp::Four four = dsp::splat4(g);
  for (auto& b : buffers) {
    const std::size_t n = std::min(frames, b.size());
    float* x = b.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) dsp::store4(x + i, dsp::load4(x + i) * four);
    for (; i < n; ++i) x[i] *= g;
  }
}

void apply_trim_and_polarity(const model::Mixer& mixer, Channels& buffers, std::size_t frames) noexcept {
  float g = db_gain(mixer.trim_db);
  if (mixer.phase_invert) g = -g;
  if (!(std::fabs(g - 1.0f) > 1.1920929e-7f)) return;
  scale(buffers, frames, g);
}

void run_inserts(const model::Track& track, TrackRenderState& state, const dsp::Transport& transport,
                 std::int64_t position, std::size_t frames) noexcept {
  std::size_t chain_latency = 0;
  float gain_reduction = 0.0f;
  const auto& inserts = track.mixer.inserts;
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    if (i >= state.slots.size() || !inserts[i] || !state.slots[i]) continue;
    const model::Insert& insert = *inserts[i];
    InsertSlotState& slot = *state.slots[i];
    if (!slot.processor || !insert.active || insert.bypass || slot.failed) continue;
    const interrupt_cleanup::PluginCall in_plugin(slot.plugin.c_str());
    apply_insert_params(slot, insert, track, i, position);
    slot.processor->set_transport(transport);
    slot.processor->process(state.post, frames);
    if (!finite_block(state.post, frames)) {
      zero(state.post, frames);
      slot.failed = true;
      state.failures = sat_add_u32(state.failures, 1);
      state.failed_slot = std::int64_t(i);
      continue;
    }
    chain_latency = std::size_t(sat_add_u64(chain_latency, slot.processor->latency()));
    if (gain_reduction == 0.0f) gain_reduction = slot.processor->gain_reduction();
  }
  state.gain_reduction = gain_reduction;
  state.latency = std::min(chain_latency, kMaxChainLatency);
}

bool aims_at(const model::Track& t, std::uint64_t bus) noexcept {
  const auto at_bus = [bus](const model::Route& r) {
    const auto* b = std::get_if<model::route::Bus>(&r);
    return b && b->id == bus;
  };
  if (at_bus(t.mixer.output)) return true;
  return std::any_of(t.mixer.sends.begin(), t.mixer.sends.end(), [&](const auto& s) { return s && at_bus(s->target); });
}

bool solo_muted(const model::Session& session, const model::Track& track, bool any_solo) noexcept {
  if (!any_solo || track.mixer.solo || track.mixer.solo_safe) return false;
  if (const auto* in = std::get_if<model::route::Bus>(&track.mixer.input)) {
    for (const auto& t : session.tracks)
      if (t->mixer.solo && aims_at(*t, in->id)) return false;
  }
  return true;
}

bool mute_decision(const model::Session& session, const model::Track& track, std::int64_t position,
                   bool any_solo) noexcept {
  if (track.mixer.mute) return true;
  if (track.mixer.automation_mode != model::AutomationMode::Off) {
    if (const auto* lane = track.lane(model::auto_param::Mute{}); lane && lane->value_at(position, 0.0f) >= 0.5f)
      return true;
  }
  return solo_muted(session, track, any_solo);
}

const model::AutomationLane* trim_lane(const model::Track& track) noexcept {
  for (const auto& lane : track.automation) {
    const auto* p = lane.param.get_if<model::auto_param::Plugin>();
    if (p && p->slot == kTrimSlot && p->param == "trim") return lane.points.empty() ? nullptr : &lane;
  }
  return nullptr;
}

const model::Track* vca_master(const model::Session& session, std::uint64_t id) noexcept {
  for (const auto& t : session.tracks)
    if (t->kind == model::TrackKind::Vca && t->id == id) return &t.get();
  return nullptr;
}

// What sets a strip's fader level: its volume and Volume lane, its trim
// lane, and its VCA master's volume and Volume lane, summed in that order.
struct FaderLevel {
  float volume = 0.0f;
  const model::AutomationLane* volume_lane = nullptr;
  const model::AutomationLane* trim = nullptr;
  float vca_volume = 0.0f;
  const model::AutomationLane* vca_lane = nullptr;

  std::array<LevelTerm, 3> terms() const noexcept {
    return {LevelTerm{volume_lane, volume}, LevelTerm{trim, 0.0f}, LevelTerm{vca_lane, vca_volume}};
  }
  // Whether a lane may change the level between two positions.
  bool moves(std::int64_t from, std::int64_t to) const noexcept {
    return lane_moves(volume_lane, from, to) || lane_moves(trim, from, to) || lane_moves(vca_lane, from, to);
  }
};

// The fader never raises a strip by more than this.
constexpr double kFaderCeilingDb = 12.0;

void apply_fader(const model::Session& session, const model::Track& track, TrackRenderState& state, bool muted,
                 std::int64_t position, std::size_t frames) noexcept {
  FaderLevel level{track.mixer.volume_db, volume_lane(track), trim_lane(track)};
  if (track.mixer.vca) {
    if (const model::Track* vca = vca_master(session, *track.mixer.vca)) {
      level.vca_volume = vca->mixer.volume_db;
      level.vca_lane = volume_lane(*vca);
      if (vca->mixer.mute) {
        muted = true;
        state.silenced = true;
      }
    }
  }
  if (frames == 0) return;
  const auto terms = level.terms();
  const std::int64_t last = sat_add(position, std::int64_t(std::min<std::size_t>(frames - 1, kI64Max)));
  if (muted || !level.moves(position, last)) {
    const float g = muted ? 0.0f : level_gain(terms, position, kFaderCeilingDb);
    if (g == 1.0f) return;
    scale(state.post, frames, g);
    return;
  }
  // Automation moves the level here: each sample takes the gain of its own
  // position, so that blocks of any length give the same samples.
  constexpr std::size_t kRun = 256;
  std::array<float, kRun> gains;
  for (std::size_t a = 0; a < frames; a += kRun) {
    const std::size_t n = std::min(kRun, frames - a);
    level_gains(terms, sat_add(position, std::int64_t(a)), std::span<float>(gains.data(), n), kFaderCeilingDb);
    for (auto& b : state.post) {
      if (a >= b.size()) continue;
      const std::size_t m = std::min(n, b.size() - a);
      float* __restrict x = b.data() + a;
      const float* __restrict g = gains.data();
      std::size_t p = 0;
      for (; p + 4 <= m; p += 4) dsp::store4(x + p, dsp::load4(x + p) * dsp::load4(g + p));
      for (; p < m; ++p) x[p] *= g[p];
    }
  }
}

}  // namespace

void render_track_block(const model::Session& session, const model::Track& track, TrackRenderState& state,
                        const BusTable& busses, const BlockContext& context, std::int64_t position, std::size_t frames,
                        bool any_solo) noexcept {
  const dsp::Transport transport = transport_at(session, position, !context.stopped, context.recording);
  const model::Mixer& mixer = track.mixer;
  const bool monitoring = track.kind == model::TrackKind::Audio && !context.input.empty() &&
                          (mixer.input_monitor || (mixer.record_arm && (context.stopped || context.recording)));
  // The clips of an audio track clear the buffers themselves, where they
  // need to.
  bool cleared = false;
  if (track.kind != model::TrackKind::Audio || monitoring || context.stopped) {
    zero(state.post, frames);
    cleared = true;
  }

  switch (track.kind) {
    case model::TrackKind::Audio: {
      if (monitoring) {
        monitor_input(track, state, context.input, frames);
      } else if (!context.stopped) {
        try {
          render_audio_clips(session, track, state, position, frames, cleared);
        } catch (...) {
          // Out of memory for the clip-effect scratch: the clips stay silent.
        }
        if (!cleared) zero(state.post, frames);
      }
      break;
    }
    case model::TrackKind::Aux:
    case model::TrackKind::Folder: render_bus_input(track, state, busses, frames); break;
    case model::TrackKind::Midi:
    case model::TrackKind::Instrument:
      render_instrument_source(session, track, state, context.stopped, position, frames, transport);
      break;
    default: break;
  }

  apply_trim_and_polarity(mixer, state.post, frames);
  run_inserts(track, state, transport, position, frames);

  const bool muted = mute_decision(session, track, position, any_solo);
  state.silenced = muted;

  if (std::any_of(mixer.sends.begin(), mixer.sends.end(), [](const auto& s) { return s && s->pre_fader; })) {
    try {
      state.pre.resize(state.post.size());
      for (std::size_t k = 0; k < state.post.size(); ++k) {
        auto& pre = state.pre[k];
        const auto& post = state.post[k];
        pre.resize(frames);
        const std::size_t n = std::min(frames, post.size());
        std::copy_n(post.begin(), n, pre.begin());
        std::fill(pre.begin() + std::ptrdiff_t(n), pre.end(), 0.0f);
      }
    } catch (...) {
      state.pre.clear();
    }
  }

  apply_fader(session, track, state, muted, position, frames);
}

}  // namespace dravelin::mix
