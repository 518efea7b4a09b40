#include "mix/mix_block.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <span>
#include <thread>

#include "common/arith.hpp"
#include "common/interrupt_cleanup.hpp"
#include "dsp/four.hpp"
#include "mix/click.hpp"
#include "mix/pan.hpp"
#include "mix/pool.hpp"
#include "mix/track_render.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"
#include "level_gains.hpp"
#include "shared_helpers.hpp"
#include "stereo_rows_run.hpp"

namespace dravelin::mix {
namespace {

using model::TrackKind;

// Frames whose send levels are worked out at a time where a lane moves them.
constexpr std::size_t kLevelRun = 256;

bool is_source_kind(TrackKind k) noexcept { return k != TrackKind::Master && k != TrackKind::Vca && !is_aux_kind(k); }

const std::uint64_t* bus_id(const model::Route& r) noexcept {
  const auto* b = std::get_if<model::route::Bus>(&r);
  return b ? &b->id : nullptr;
}

void clear_front(std::vector<float>& v, std::size_t frames) noexcept {
  std::fill_n(v.begin(), std::min(v.size(), frames), 0.0f);
}

void grow(std::vector<float>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, 0.0f);
}

// The summed latency of the usable inserts of an aux, folder or master track,
// their parameters applied first; capped at the longest delay.
std::size_t chain_latency(TrackRenderState& ts, const model::Track& track, std::int64_t position) noexcept {
  std::uint64_t sum = 0;
  const auto& inserts = track.mixer.inserts;
  for (std::size_t i = 0; i < inserts.size() && i < ts.slots.size(); ++i) {
    const auto& ins = inserts[i];
    auto& slot = ts.slots[i];
    if (!ins || !ins->active || ins->bypass || !slot || !slot->processor) continue;
    apply_insert_params(*slot, *ins, track, i, position);
    sum = sat_add_u64(sum, slot->processor->latency());
  }
  return std::size_t(std::min<std::uint64_t>(sum, kMaxDelay));
}

bool any_finite_fault(std::span<const std::vector<float>> buffers, std::size_t frames) noexcept {
  for (const auto& b : buffers) {
    const std::size_t n = std::min(frames, b.size());
    for (std::size_t j = 0; j < n; ++j)
      if (!std::isfinite(b[j])) return true;
  }
  return false;
}

void master_stage(MixRenderState& state, const model::Track& track, TrackRenderState& ts,
                  const dsp::Transport& transport, std::int64_t position, std::size_t frames) noexcept {
  const std::size_t shared = std::min(state.main.size(), ts.post.size());
  for (std::size_t c = 0; c < shared; ++c)
    if (state.main[c].size() >= frames && ts.post[c].size() >= frames)
      std::copy_n(state.main[c].begin(), frames, ts.post[c].begin());

  const auto& inserts = track.mixer.inserts;
  for (std::size_t i = 0; i < inserts.size() && i < ts.slots.size(); ++i) {
    const auto& ins = inserts[i];
    auto& slot = ts.slots[i];
    if (!ins || !ins->active || ins->bypass || !slot || !slot->processor || slot->failed) continue;
    const interrupt_cleanup::PluginCall in_plugin(slot->plugin.c_str());
    apply_insert_params(*slot, *ins, track, i, position);
    slot->processor->set_transport(transport);
    slot->processor->process(ts.post, frames);
    if (any_finite_fault(ts.post, frames)) {
      for (auto& b : ts.post) clear_front(b, frames);
      slot->failed = true;
      ts.failures = sat_add_u32(ts.failures, 1);
      ts.failed_slot = std::int64_t(i);
    }
  }

  // The fader: where its automation moves within the block, each sample
  // takes the gain of its own position, so that blocks of any length give
  // the same samples.
  const LevelTerm term{volume_lane(track), track.mixer.volume_db};
  const std::int64_t last = sat_add(position, std::int64_t(std::min<std::size_t>(frames, kI64Max)) - 1);
  const bool moving = frames > 1 && lane_moves(term.lane, position, last);
  if (moving) {
    std::array<float, kLevelRun> gains;
    for (std::size_t a = 0; a < frames; a += kLevelRun) {
      const std::size_t n = std::min(kLevelRun, frames - a);
      level_gains(std::span<const LevelTerm>(&term, 1), sat_add(position, std::int64_t(a)),
                  std::span<float>(gains.data(), n), kGainCeilingDb);
      for (std::size_t c = 0; c < shared; ++c) {
        const std::size_t stop = std::min({a + n, state.main[c].size(), ts.post[c].size()});
        for (std::size_t j = a; j < stop; ++j) state.main[c][j] = ts.post[c][j] * gains[j - a];
      }
    }
  } else {
    const float g = level_gain(std::span<const LevelTerm>(&term, 1), position, kGainCeilingDb);
    for (std::size_t c = 0; c < shared; ++c) {
      auto& out = state.main[c];
      const auto& in = ts.post[c];
      const std::size_t n = std::min({frames, out.size(), in.size()});
      for (std::size_t j = 0; j < n; ++j) out[j] = in[j] * g;
    }
  }

  auto& meter = state.meters[track.id];
  meter.update(state.main, frames, 0.0f);
  meter.failed_slot = ts.failed_slot;
  meter.failures = ts.failures;
}

// What the pool job of one block needs; the job holds only a pointer to it,
// so handing it to the pool allocates nothing.
struct SourcePass {
  const model::Session* session;
  std::vector<RenderJob>* jobs;
  const BusTable* busses;
  const BlockContext* context;
  std::int64_t position;
  std::size_t frames;
  bool any_solo;

  void run(std::size_t i) const noexcept {
    RenderJob& job = (*jobs)[i];
    if (job.index >= session->tracks.size()) return;
    render_track_block(*session, session->tracks[job.index].get(), job.state, *busses, *context, position, frames,
                       any_solo);
  }
};

// Step 9 for one source job: the delay that lines it up with the latest
// source, the aux delay it will route through, and the levels of the result.
struct DelayPass {
  const model::Session* session;
  std::vector<RenderJob>* jobs;
  const MixRenderState* state;
  std::size_t frames;
  // The block in the jobs' `ahead` lists whose levels were measured when it
  // was rendered; none when past their end.
  std::size_t ahead = std::size_t(-1);
  // Which state of the job holds the block.
  TrackRenderState RenderJob::*which = &RenderJob::state;

  void run(std::size_t i) const noexcept {
    RenderJob& job = (*jobs)[i];
    if (job.index >= session->tracks.size()) return;
    const model::Track& track = session->tracks[job.index].get();
    auto& ts = job.*which;
    const std::size_t d = state->max_source_latency > ts.latency ? state->max_source_latency - ts.latency : 0;
    ts.track_delay.set_delay(d, ts.post.size());
    ts.track_delay.process(ts.post, frames);
    const bool pre_send = std::any_of(track.mixer.sends.begin(), track.mixer.sends.end(),
                                      [](const auto& s) { return s && s->pre_fader; });
    if (pre_send) {
      ts.pre_delay.set_delay(d, ts.post.size());
      ts.pre_delay.process(ts.pre, frames);
    }
    std::size_t aux_d = 0;
    const auto& fed = state->aux_fed_busses;
    if (std::holds_alternative<model::route::Main>(track.mixer.output)) {
      aux_d = state->aux_latency;
    } else if (const auto* id = bus_id(track.mixer.output)) {
      if (std::find(fed.begin(), fed.end(), *id) != fed.end()) aux_d = state->aux_latency;
    }
    ts.aux_delay.set_delay(aux_d, ts.post.size());
    if (ahead < job.state.ahead.size() && ts.track_delay.length == 0) {
      // Undelayed: the levels measured when the block was rendered hold.
      TrackMeter& m = job.state.ahead[ahead].measured;
      std::swap(ts.measured.peaks, m.peaks);
      ts.measured.left = m.left;
      ts.measured.right = m.right;
      ts.measured.gain_reduction = m.gain_reduction;
    } else {
      ts.measured.update(ts.post, frames, ts.gain_reduction);
    }
    ts.measured_ready = true;
  }
};

}  // namespace

namespace {

// The value of a lane with points at a position past its first point,
// `next` being its first point after the position.
float value_before(const model::AutomationLane& lane, std::vector<model::AutomationPoint>::const_iterator next,
                   std::int64_t position) noexcept {
  const auto& a = *(next - 1);
  if (lane.param.is_stepped() || next == lane.points.end() || next->at <= a.at) return a.value;
  const float t = float(double(position) - double(a.at)) / float(double(next->at) - double(a.at));
  return a.value + t * (next->value - a.value);
}

// automation_value at `count` positions from `position` on, walking the
// lane's points instead of looking each position up; between two points four
// positions at a time, with the same operations as value_before.
void automation_values(const model::AutomationLane& lane, std::int64_t position, std::size_t count, float fallback,
                       float* out) noexcept {
  const auto& pts = lane.points;
  if (pts.size() <= 1) {
    std::fill_n(out, count, pts.empty() ? fallback : pts.front().value);
    return;
  }
  // Offsets from a point that a float holds exactly.
  constexpr std::int64_t kExact = std::int64_t(1) << 24;
  auto next = std::upper_bound(pts.begin(), pts.end(), position,
                               [](std::int64_t p, const model::AutomationPoint& pt) { return p < pt.at; });
  for (std::size_t j = 0; j < count;) {
    const std::int64_t p = sat_add(position, std::int64_t(j));
    while (next != pts.end() && next->at <= p) ++next;
    if (p <= pts.front().at) {
      const std::size_t m = std::min<std::size_t>(count - j, std::uint64_t(sat_sub(pts.front().at, p)) + 1);
      std::fill_n(out + j, m, pts.front().value);
      j += m;
      continue;
    }
    const auto& a = *(next - 1);
    const bool line = !lane.param.is_stepped() && next != pts.end() && next->at > a.at;
    const std::int64_t k0 = sat_sub(p, a.at);
    // The frames of this stretch between two points.
    const std::size_t m =
        next == pts.end() ? count - j : std::min<std::size_t>(count - j, std::uint64_t(sat_sub(next->at, p)));
    if (!line) {
      std::fill_n(out + j, m, a.value);
      j += m;
      continue;
    }
    std::size_t l = 0;
    if (k0 >= 0 && sat_add(k0, std::int64_t(m)) < kExact && a.at > -(std::int64_t(1) << 53) &&
        next->at < (std::int64_t(1) << 53)) {
      const float span = float(double(next->at) - double(a.at));
      const float delta = next->value - a.value;
      const dsp::Four span4 = dsp::splat4(span), delta4 = dsp::splat4(delta), from4 = dsp::splat4(a.value);
      const float k = float(k0);
      dsp::Four offset{k, k + 1.0f, k + 2.0f, k + 3.0f};
      for (; l + 4 <= m; l += 4) {
        dsp::store4(out + j + l, from4 + (offset / span4) * delta4);
        offset += dsp::splat4(4.0f);
      }
    }
    for (; l < m; ++l) out[j + l] = value_before(lane, next, sat_add(p, std::int64_t(l)));
    j += m;
  }
}

}  // namespace

float automation_value(const model::AutomationLane& lane, std::int64_t position, float fallback) noexcept {
  const auto& pts = lane.points;
  if (pts.empty()) return fallback;
  if (pts.size() == 1 || position <= pts.front().at) return pts.front().value;
  const auto next = std::upper_bound(pts.begin(), pts.end(), position,
                                     [](std::int64_t p, const model::AutomationPoint& pt) { return p < pt.at; });
  return value_before(lane, next, position);
}

float pan_at(const model::Track& track, std::size_t channel, std::int64_t position) noexcept {
  const auto& pans = track.mixer.pan;
  const float fallback = channel < pans.size() ? pans[channel] : (channel == 0 ? 0.0f : 1.0f);
  if (track.mixer.automation_mode == model::AutomationMode::Off || channel > 255) return fallback;
  const auto* lane = track.lane(model::auto_param::Pan{std::uint8_t(channel)});
  return lane ? automation_value(*lane, position, fallback) : fallback;
}

void route_track_output(MixRenderState& state, const model::Track& track, TrackRenderState& ts, std::int64_t position,
                        std::size_t frames) noexcept {
  auto& meter = state.meters[track.id];
  if (ts.measured_ready) {
    std::swap(meter.peaks, ts.measured.peaks);
    meter.left = ts.measured.left;
    meter.right = ts.measured.right;
    meter.gain_reduction = ts.measured.gain_reduction;
    ts.measured_ready = false;
  } else {
    meter.update(ts.post, frames, ts.gain_reduction);
  }
  meter.failed_slot = ts.failed_slot;
  meter.failures = ts.failures;

  const auto& mixer = track.mixer;
  const bool automated = mixer.automation_mode != model::AutomationMode::Off;
  const model::ChannelFormat source_format =
      ts.post.size() == capped(track.format) ? track.format : model::ChannelFormat::for_channel_count(ts.post.size());
  const std::int64_t last = sat_add(position, std::int64_t(std::min<std::size_t>(frames, kI64Max)) - 1);

  if (!ts.silenced) {
    for (std::size_t i = 0; i < mixer.sends.size(); ++i) {
      const auto& send = mixer.sends[i];
      if (!send || send->mute) continue;
      LevelTerm term{nullptr, send->level_db};
      if (automated && i < 256) term.lane = track.lane(model::auto_param::SendLevel{std::uint8_t(i)});
      const std::span<const LevelTerm> terms(&term, 1);
      // Where the lane moves within the block, every frame takes the level
      // of its own position.
      const bool moving = frames > 1 && lane_moves(term.lane, position, last);
      const float gain = moving ? 0.0f : level_gain(terms, position, kGainCeilingDb);
      const auto* id = bus_id(send->target);
      if (!id) continue;
      auto bus = state.busses.find(*id);
      if (bus == state.busses.end() || !(moving || gain > 0.0f)) continue;
      const Channels& source = send->pre_fader ? ts.pre : ts.post;
      PanInput pan;
      if (source.size() == 1) {
        pan.pan0 = send->pan;
        pan.pan1 = 0.0f;
      }
      if (send->surround)
        pan.surround = send->surround;
      else if (mixer.surround && send->follow_main_pan)
        pan.surround = mixer.surround;
      pan.law = state.pan_law;
      const auto m = pan_matrix(source_format, source.size(), bus->second.format, bus->second.channels.size(), pan);
      std::size_t end = frames;
      for (const auto& b : source) end = std::min(end, b.size());
      if (!moving) {
        mix_matrix(source, 0, end, bus->second.channels, gain, m);
        continue;
      }
      std::array<float, kLevelRun> gains;
      for (std::size_t a = 0; a < end; a += kLevelRun) {
        const std::size_t n = std::min(kLevelRun, end - a);
        level_gains(terms, sat_add(position, std::int64_t(a)), std::span<float>(gains.data(), n), kGainCeilingDb);
        mix_matrix_gains(source, a, a + n, bus->second.channels, std::span<const float>(gains.data(), n), m);
      }
    }
  }

  std::span<std::vector<float>> destination;
  model::ChannelFormat destination_format;
  if (std::holds_alternative<model::route::Main>(mixer.output)) {
    destination = state.main;
    destination_format = state.main_format;
  } else if (const auto* id = bus_id(mixer.output)) {
    auto bus = state.busses.find(*id);
    if (bus == state.busses.end()) return;
    destination = bus->second.channels;
    destination_format = bus->second.format;
  } else {
    return;
  }

  const Channels* source = &ts.post;
  if (ts.aux_delay.length > 0) {
    if (ts.aux_scratch.size() != ts.post.size())
      ts.aux_scratch.assign(ts.post.size(), std::vector<float>(state.max_block, 0.0f));
    for (std::size_t c = 0; c < ts.post.size(); ++c) {
      grow(ts.aux_scratch[c], frames);
      std::copy_n(ts.post[c].begin(), std::min(frames, ts.post[c].size()), ts.aux_scratch[c].begin());
    }
    ts.aux_delay.process(ts.aux_scratch, frames);
    source = &ts.aux_scratch;
  }

  // The pans of the two channels as pan_at gives them, their lanes looked
  // up once.
  const model::AutomationLane* lanes[2] = {nullptr, nullptr};
  if (automated)
    for (std::uint8_t c = 0; c < 2; ++c) lanes[c] = track.lane(model::auto_param::Pan{c});
  const auto fallback = [&](std::size_t c) { return c < mixer.pan.size() ? mixer.pan[c] : (c == 0 ? 0.0f : 1.0f); };
  const auto pans_at = [&](std::int64_t p) {
    std::array<float, 2> pans{};
    for (std::size_t c = 0; c < 2; ++c) pans[c] = lanes[c] ? automation_value(*lanes[c], p, fallback(c)) : fallback(c);
    return pans;
  };
  // Where a lane moves within the block, every frame is panned as its own
  // position says, in runs of frames whose pans agree.
  const bool moving = frames > 1 && (lane_moves(lanes[0], position, last) || lane_moves(lanes[1], position, last));
  std::array<float, 2> pans = pans_at(position);
  PanInput probe;
  probe.law = state.pan_law;
  if (moving && stereo_rows(destination_format, source->size(), destination.size(), probe)) {
    // A mono or stereo track into stereo: the gains of every frame straight
    // from its pans, each term as mix_matrix adds it.
    const std::size_t s = source->size();
    std::size_t n = std::min({frames, destination[0].size(), destination[1].size()});
    for (const auto& ch : *source) n = std::min(n, ch.size());
    float* left = destination[0].data();
    float* right = destination[1].data();
    const float* in0 = (*source)[0].data();
    const float* in1 = s > 1 ? (*source)[1].data() : nullptr;
    std::array<std::array<float, kLevelRun>, 2> runs;
    std::array<std::array<float, kLevelRun>, 4> gains;
    const StereoRowRun rows{{gains[0].data(), gains[1].data()}, {gains[2].data(), gains[3].data()}};
    for (std::size_t a = 0; a < n; a += kLevelRun) {
      const std::size_t count = std::min(kLevelRun, n - a);
      const std::int64_t from = sat_add(position, std::int64_t(a));
      for (std::size_t c = 0; c < 2; ++c) {
        if (lanes[c])
          automation_values(*lanes[c], from, count, fallback(c), runs[c].data());
        else
          std::fill_n(runs[c].begin(), count, fallback(c));
      }
      float* __restrict l_out = left + a;
      float* __restrict r_out = right + a;
      const float* __restrict x0 = in0 + a;
      std::size_t l = 0;
      if (in1) {
        // A stereo source: each channel through the balance of its own pan,
        // worked out here four frames at a time as balance() does one.
        using Bits = std::int32_t __attribute__((vector_size(16)));
        const dsp::Four one = dsp::splat4(1.0f), minus_one = dsp::splat4(-1.0f);
        const auto pick = [](Bits mask, dsp::Four x, dsp::Four y) {
          return dsp::Four((Bits(x) & mask) | (Bits(y) & ~mask));
        };
        const auto clamp = [&](dsp::Four p) {
          p = dsp::Four(Bits(p) & (p == p));  // NaN as 0
          p = pick(p < minus_one, minus_one, p);
          return pick(one < p, one, p);
        };
        const auto at_most_one = [&](dsp::Four x) { return pick(one < x, one, x); };
        const float* __restrict x1 = in1 + a;
        const float* __restrict q0 = runs[0].data();
        const float* __restrict q1 = runs[1].data();
        for (; l + 4 <= count; l += 4) {
          const dsp::Four p0 = clamp(dsp::load4(q0 + l)), p1 = clamp(dsp::load4(q1 + l));
          const dsp::Four v0 = dsp::load4(x0 + l), v1 = dsp::load4(x1 + l);
          dsp::store4(l_out + l, dsp::load4(l_out + l) + (v0 * at_most_one(one - p0) + v1 * at_most_one(one - p1)));
          dsp::store4(r_out + l, dsp::load4(r_out + l) + (v0 * at_most_one(one + p0) + v1 * at_most_one(one + p1)));
        }
        if (l < count) {
          stereo_row_run(s, state.pan_law, runs[0].data() + l, runs[1].data() + l, count - l, rows);
          for (std::size_t i = 0; l < count; ++l, ++i) {
            l_out[l] += x0[l] * rows.left[0][i] + x1[l] * rows.left[1][i];
            r_out[l] += x0[l] * rows.right[0][i] + x1[l] * rows.right[1][i];
          }
        }
      } else {
        stereo_row_run(s, state.pan_law, runs[0].data(), runs[1].data(), count, rows);
        const float* __restrict l0 = rows.left[0];
        const float* __restrict r0 = rows.right[0];
        for (; l + 4 <= count; l += 4) {
          const dsp::Four v0 = dsp::load4(x0 + l);
          dsp::store4(l_out + l, dsp::load4(l_out + l) + v0 * dsp::load4(l0 + l));
          dsp::store4(r_out + l, dsp::load4(r_out + l) + v0 * dsp::load4(r0 + l));
        }
        for (; l < count; ++l) {
          l_out[l] += x0[l] * l0[l];
          r_out[l] += x0[l] * r0[l];
        }
      }
    }
    return;
  }
  for (std::size_t a = 0; a < frames;) {
    std::size_t b = frames;
    std::array<float, 2> next = pans;
    if (moving) {
      for (b = a + 1; b < frames; ++b) {
        next = pans_at(sat_add(position, std::int64_t(b)));
        if (next != pans) break;
      }
    }
    PanInput pan;
    pan.pan0 = pans[0];
    pan.pan1 = pans[1];
    pan.surround = mixer.surround;
    pan.law = state.pan_law;
    const auto m = pan_matrix(source_format, source->size(), destination_format, destination.size(), pan);
    mix_matrix(*source, a, b, destination, 1.0f, m);
    a = b;
    pans = next;
  }
}

namespace {

// Steps 1 to 6: the block length, discontinuity, structure, clearing and the
// source jobs, each holding its track's state for the block. Returns the
// clamped frame count; `any_solo` is set.
std::size_t begin_block(MixRenderState& state, const model::Session& session, std::int64_t position, std::size_t frames,
                        std::vector<RenderJob>& jobs, bool& any_solo) {
  // 1, 2. Block length and discontinuity.
  frames = std::min(frames, state.max_block);
  if (position != state.next_position) {
    for (auto& [id, ts] : state.tracks) {
      if (ts.instrument && ts.instrument->processor) ts.instrument->processor->all_notes_off();
      ts.held_notes.clear();
      ts.discontinuity = true;
    }
  }
  state.next_position = sat_add(position, std::int64_t(frames));

  // 3, 4. Structure and clearing.
  state.sync(session);
  for (auto& [id, bus] : state.busses)
    for (auto& ch : bus.channels) clear_front(ch, frames);
  for (auto& ch : state.main) clear_front(ch, frames);

  // 5.
  any_solo = false;
  for (const auto& t : session.tracks)
    if (t->mixer.solo && !t->inactive) any_solo = true;

  // 6. Source jobs: each state leaves the table for the block.
  jobs.clear();
  const std::size_t track_total = session.tracks.size();
  for (std::size_t index : state.track_order) {
    if (index >= track_total) continue;
    const model::Track& track = session.tracks[index].get();
    if (!is_source_kind(track.kind) || track.inactive) continue;
    auto it = state.tracks.find(track.id);
    if (it == state.tracks.end()) continue;
    RenderJob& job = jobs.emplace_back();
    job.index = index;
    job.track = track.id;
    job.state = std::move(it->second);
    grow(jobs.back().state.spare, state.max_block);
  }
  return frames;
}

// Step 8: the latencies of the block, from the source jobs' chains and the
// aux and master inserts.
void block_latencies(MixRenderState& state, const model::Session& session, const std::vector<RenderJob>& jobs,
                     std::int64_t position, TrackRenderState RenderJob::*which = &RenderJob::state) noexcept {
  const bool compensate = session.edit.delay_compensation;
  state.aux_fed_busses.clear();
  if (!compensate) {
    state.max_source_latency = state.aux_latency = state.total_latency = 0;
    return;
  }
  std::size_t aux_max = 0;
  std::size_t master = 0;
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    if (t.inactive || !(is_aux_kind(t.kind) || t.kind == TrackKind::Master)) continue;
    auto it = state.tracks.find(t.id);
    if (it == state.tracks.end()) continue;
    it->second.latency = chain_latency(it->second, t, position);
    if (t.kind == TrackKind::Master)
      master = std::size_t(sat_add_u64(master, it->second.latency));
    else
      aux_max = std::max(aux_max, it->second.latency);
  }
  std::size_t source_max = 0;
  for (const auto& job : jobs) source_max = std::max(source_max, (job.*which).latency);
  state.max_source_latency = source_max;
  state.aux_latency = aux_max;
  state.total_latency = std::size_t(sat_add_u64(sat_add_u64(source_max, master), aux_max));
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    if (t.inactive || !is_aux_kind(t.kind)) continue;
    if (const auto* id = bus_id(t.mixer.output))
      if (std::find(state.aux_fed_busses.begin(), state.aux_fed_busses.end(), *id) == state.aux_fed_busses.end())
        state.aux_fed_busses.push_back(*id);
  }
}

void route_jobs(MixRenderState& state, const model::Session& session, std::vector<RenderJob>& jobs,
                std::int64_t position, std::size_t frames,
                TrackRenderState RenderJob::*which = &RenderJob::state) noexcept {
  const std::size_t track_total = session.tracks.size();
  for (auto& job : jobs)
    if (job.index < track_total)
      route_track_output(state, session.tracks[job.index].get(), job.*which, position, frames);
}

// Step 11: every job's state goes back into the table.
void return_jobs(MixRenderState& state, const model::Session& session, std::vector<RenderJob>& jobs) {
  const std::size_t track_total = session.tracks.size();
  for (auto& job : jobs) {
    if (job.index >= track_total) continue;
    auto it = state.tracks.find(job.track);
    if (it != state.tracks.end()) it->second = std::move(job.state);
  }
  jobs.clear();
}

// Steps 12 to 17: the aux stage, the master stage, the click, the output
// (from `offset` on in every output buffer) and the main meter.
void finish_block(MixRenderState& state, const model::Session& session, const BlockContext& context, bool any_solo,
                  std::int64_t position, std::size_t frames, std::span<std::vector<float>> out, std::size_t offset) {
  const bool compensate = session.edit.delay_compensation;
  const std::size_t track_total = session.tracks.size();
  // 12. Aux stage.
  for (std::size_t index : state.track_order) {
    if (index >= track_total) continue;
    const model::Track& track = session.tracks[index].get();
    if (!is_aux_kind(track.kind) || track.inactive) continue;
    auto it = state.tracks.find(track.id);
    if (it == state.tracks.end()) continue;
    TrackRenderState& ts = it->second;
    grow(ts.spare, state.max_block);
    render_track_block(session, track, ts, state.busses, context, position, frames, any_solo);
    const std::size_t d = compensate && state.aux_latency > ts.latency ? state.aux_latency - ts.latency : 0;
    ts.track_delay.set_delay(d, ts.post.size());
    ts.track_delay.process(ts.post, frames);
    ts.aux_delay.set_delay(0, ts.post.size());
    route_track_output(state, track, ts, position, frames);
  }

  // 13, 14. Master stage.
  const dsp::Transport transport = transport_at(session, position, !state.stopped, state.recording);
  for (const auto& cow : session.tracks) {
    const model::Track& track = cow.get();
    if (track.kind != TrackKind::Master || track.inactive) continue;
    auto it = state.tracks.find(track.id);
    if (it == state.tracks.end()) continue;
    master_stage(state, track, it->second, transport, position, frames);
  }

  // 15. Click.
  if (state.click_allowed && !state.stopped && session.edit.click &&
      !(session.edit.flags.contains(std::string_view("click.only_during_record")) && !state.recording))
    render_click(session, position, frames, state.main);

  // 16. Output.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& o = out[i];
    if (o.size() <= offset) continue;
    const std::size_t n = std::min(frames, o.size() - offset);
    float* to = o.data() + offset;
    if (i >= state.main.size()) {
      std::fill_n(to, n, 0.0f);
      continue;
    }
    // A sample that is not finite goes out as 0; four frames at a time.
    const auto& m = state.main[i];
    const std::size_t have = std::min(n, m.size());
    const float* __restrict from = m.data();
    float* __restrict dest = to;
    std::size_t j = 0;
    for (; j + 4 <= have; j += 4) dsp::store4(dest + j, dsp::finite_or_zero4(dsp::load4(from + j)));
    for (; j < have; ++j) dest[j] = std::isfinite(from[j]) ? from[j] : 0.0f;
    std::fill(dest + have, dest + n, 0.0f);
  }

  // 17.
  state.main_meter.update(state.main, frames, 0.0f);
}

// The ring of blocks a track renders ahead into, in jobs of a span each.
constexpr std::size_t kRingSpans = 4;

// Gives every job room for `blocks` blocks ahead, shaped like its buffers.
void make_room_ahead(std::vector<RenderJob>& jobs, std::size_t blocks) {
  for (auto& job : jobs) {
    auto& ts = job.state;
    if (ts.ahead.size() < blocks) ts.ahead.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      auto& post = ts.ahead[b].post;
      bool same = post.size() == ts.post.size();
      for (std::size_t c = 0; same && c < post.size(); ++c) same = post[c].size() == ts.post[c].size();
      if (!same) {
        post.resize(ts.post.size());
        for (std::size_t c = 0; c < post.size(); ++c) post[c].assign(ts.post[c].size(), 0.0f);
      }
    }
    job.route.post.resize(ts.post.size());
    for (std::size_t c = 0; c < ts.post.size(); ++c) job.route.post[c].assign(ts.post[c].size(), 0.0f);
  }
}

// The compensation delays and the levels of a track move between the state
// that renders it and the one that routes it.
void swap_route_parts(TrackRenderState& a, TrackRenderState& b) noexcept {
  std::swap(a.track_delay, b.track_delay);
  std::swap(a.pre_delay, b.pre_delay);
  std::swap(a.aux_delay, b.aux_delay);
  std::swap(a.aux_scratch, b.aux_scratch);
  std::swap(a.measured, b.measured);
  std::swap(a.measured_ready, b.measured_ready);
}

// A rendered block takes its place in the state that routes it, as if the
// track had just rendered it there.
void take_ahead(TrackRenderState& ts, RenderedBlock& r) noexcept {
  std::swap(r.post, ts.post);
  std::swap(r.pre, ts.pre);
  ts.latency = r.latency;
  ts.failed_slot = r.failed_slot;
  ts.failures = r.failures;
  ts.gain_reduction = r.gain_reduction;
  ts.silenced = r.silenced;
}

}  // namespace

void render_mix_block(MixRenderState& state, const model::Session& session, std::int64_t position, std::size_t frames,
                      std::span<std::vector<float>> out) {
  bool any_solo = false;
  std::vector<RenderJob> jobs = std::move(state.jobs);
  frames = begin_block(state, session, position, frames, jobs, any_solo);

  // 7. Source renders.
  BusTable busses = std::move(state.busses);
  state.busses = BusTable{};
  const BlockContext context{state.live_input, state.stopped, state.recording};
  const SourcePass pass{&session, &jobs, &busses, &context, position, frames, any_solo};
  if (jobs.size() >= 4) {
    const SourcePass* p = &pass;
    parallel_jobs(jobs.size(), [p](std::size_t i) { p->run(i); });
  } else {
    for (std::size_t i = 0; i < jobs.size(); ++i) pass.run(i);
  }
  state.busses = std::move(busses);

  // 8.
  block_latencies(state, session, jobs, position);

  // 9. Compensation delays of the source jobs, and their levels, on the
  // workers that rendered them.
  const DelayPass delays{&session, &jobs, &state, frames};
  if (jobs.size() >= 4) {
    const DelayPass* p = &delays;
    parallel_jobs(jobs.size(), [p](std::size_t i) { p->run(i); });
  } else {
    for (std::size_t i = 0; i < jobs.size(); ++i) delays.run(i);
  }

  // 10, 11. Routing, then the states go back.
  route_jobs(state, session, jobs, position, frames);
  return_jobs(state, session, jobs);
  state.jobs = std::move(jobs);

  finish_block(state, session, context, any_solo, position, frames, out, 0);
}

// Each source track renders ahead on its own into a ring of blocks, a few
// blocks per job on the pool, and the caller routes block after block as
// soon as every track has it, rendering itself while it would wait. No
// track waits for the others: it only stops when its ring is full.
struct SpanRenderer::Impl {
  // A track's progress through the render: the blocks it has rendered, and
  // whether a thread renders it now or a job for it is queued. Each on its
  // own cache line: they change block by block on different threads.
  struct alignas(64) Lane {
    std::atomic<std::size_t> rendered{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> queued{false};
  };

  MixRenderState& state;
  const model::Session& session;
  std::vector<RenderJob> jobs;
  const BusTable no_busses;  // source tracks read no bus
  BlockContext context;
  bool any_solo = false;
  std::size_t block = 0;
  std::int64_t position = 0;  // of the first block
  std::uint64_t frames = 0;
  std::size_t blocks = 0;
  // Blocks a job renders at most, and the ring's length in blocks.
  std::size_t chunk = 1;
  std::size_t ring = 1;
  std::unique_ptr<Lane[]> lanes;
  // Blocks routed; their ring entries are free again.
  std::atomic<std::size_t> routed{0};
  std::atomic<bool> stop{false};
  bool pooled = false;
  PostedJobs pool;

  Impl(MixRenderState& s, const model::Session& sess) : state(s), session(sess) {}

  bool valid(std::size_t i) const noexcept { return jobs[i].index < session.tracks.size(); }

  // Blocks job i may render now.
  std::size_t room(std::size_t i) const noexcept {
    const std::size_t done = lanes[i].rendered.load(std::memory_order_relaxed);
    const std::size_t limit = std::min(blocks, routed.load(std::memory_order_acquire) + ring);
    return limit > done ? limit - done : 0;
  }

  // The next block of job i into its ring entry; the caller holds the lane.
  void render_next(std::size_t i) noexcept {
    RenderJob& job = jobs[i];
    Lane& lane = lanes[i];
    const std::size_t b = lane.rendered.load(std::memory_order_relaxed);
    const std::uint64_t done = std::uint64_t(b) * block;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(block, frames - done));
    const model::Track& track = session.tracks[job.index].get();
    TrackRenderState& ts = job.state;
    render_track_block(session, track, ts, no_busses, context, sat_add(position, std::int64_t(done)), n, any_solo);
    RenderedBlock& r = ts.ahead[b % ring];
    std::swap(r.post, ts.post);
    std::swap(r.pre, ts.pre);
    r.latency = ts.latency;
    r.failed_slot = ts.failed_slot;
    r.failures = ts.failures;
    r.gain_reduction = ts.gain_reduction;
    r.silenced = ts.silenced;
    r.measured.update(r.post, n, ts.gain_reduction);
    lane.rendered.store(b + 1, std::memory_order_release);
  }

  bool claim(std::size_t i) noexcept {
    bool expected = false;
    return lanes[i].busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }
  void release(std::size_t i) noexcept { lanes[i].busy.store(false, std::memory_order_release); }

  // A pool job: at most `chunk` blocks of track i, unless another thread
  // renders it already. A track with room for another job queues it
  // itself, behind the jobs of the other tracks: the workers never wait for
  // the routing to hand out the next span while there is one to render.
  void drive(std::size_t i) noexcept {
    lanes[i].queued.store(false, std::memory_order_relaxed);
    if (!claim(i)) return;
    for (std::size_t k = 0; k < chunk && !stop.load(std::memory_order_relaxed) && room(i) > 0; ++k) render_next(i);
    release(i);
    if (stop.load(std::memory_order_relaxed)) return;
    try {
      queue(i);
    } catch (...) {
      // No memory for the job: the routing queues it again.
    }
  }

  // Queues a job for track i when it has room for a whole one (or for all
  // it has left) and is neither rendering nor queued.
  void queue(std::size_t i) {
    Lane& lane = lanes[i];
    if (!valid(i) || lane.queued.load(std::memory_order_relaxed) || lane.busy.load(std::memory_order_relaxed)) return;
    const std::size_t r = room(i);
    const std::size_t left = blocks - lane.rendered.load(std::memory_order_relaxed);
    if (r == 0 || (r < chunk && r < left)) return;
    bool expected = false;
    if (!lane.queued.compare_exchange_strong(expected, true, std::memory_order_relaxed)) return;
    try {
      pool.post([this, i] { drive(i); });
    } catch (...) {
      lane.queued.store(false, std::memory_order_relaxed);
      throw;
    }
  }

  // Queues a job for every track that has room for one.
  void schedule() {
    if (!pooled) return;
    for (std::size_t i = 0; i < jobs.size(); ++i) queue(i);
  }

  // Renders one block of the free track furthest behind; false when every
  // track with room is taken.
  bool help() noexcept {
    std::size_t best = jobs.size();
    std::size_t least = blocks;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!valid(i) || lanes[i].busy.load(std::memory_order_relaxed) || room(i) == 0) continue;
      const std::size_t done = lanes[i].rendered.load(std::memory_order_relaxed);
      if (done < least) {
        least = done;
        best = i;
      }
    }
    if (best == jobs.size() || !claim(best)) return false;
    if (room(best) > 0) render_next(best);
    release(best);
    return true;
  }

  // Until every track has rendered block b: renders it where no one does,
  // else helps with the others.
  void await(std::size_t b) noexcept {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!valid(i)) continue;
      while (lanes[i].rendered.load(std::memory_order_acquire) <= b) {
        if (claim(i)) {
          if (lanes[i].rendered.load(std::memory_order_relaxed) <= b) render_next(i);
          release(i);
        } else if (!help()) {
          std::this_thread::yield();
        }
      }
    }
  }
};

SpanRenderer::SpanRenderer(MixRenderState& state, const model::Session& session, std::int64_t position,
                           std::uint64_t frames, std::size_t span_blocks)
    : impl_(std::make_unique<Impl>(state, session)) {
  Impl& m = *impl_;
  m.block = state.max_block;
  m.position = position;
  m.frames = frames;
  m.blocks = m.block == 0 ? 0 : std::size_t((frames + m.block - 1) / m.block);
  m.jobs = std::move(state.jobs);
  // Steps 1 to 6 once, for the first block: the blocks that follow are
  // continuous, of the same session, with the same jobs.
  begin_block(state, session, position, std::size_t(std::min<std::uint64_t>(frames, m.block)), m.jobs, m.any_solo);
  m.context = BlockContext{state.live_input, state.stopped, state.recording};
  // A few tracks, or no worker besides this thread: each block of each
  // track renders when the routing needs it.
  m.pooled = m.jobs.size() >= 4 && m.pool.has_workers() && span_blocks > 1;
  if (m.pooled) {
    m.chunk = span_blocks;
    m.ring = kRingSpans * span_blocks;
  }
  m.lanes = std::make_unique<Impl::Lane[]>(m.jobs.size());
  make_room_ahead(m.jobs, m.ring);
  for (auto& job : m.jobs) swap_route_parts(job.state, job.route);
  m.schedule();
}

SpanRenderer::~SpanRenderer() {
  Impl& m = *impl_;
  m.stop.store(true, std::memory_order_relaxed);
  m.pool.wait();
  for (auto& job : m.jobs) swap_route_parts(job.state, job.route);
  return_jobs(m.state, m.session, m.jobs);
  m.state.jobs = std::move(m.jobs);
}

std::size_t SpanRenderer::next(std::span<std::vector<float>> out) {
  Impl& m = *impl_;
  MixRenderState& state = m.state;
  const std::size_t b = m.routed.load(std::memory_order_relaxed);
  if (b >= m.blocks) return 0;
  m.await(b);
  const std::uint64_t done = std::uint64_t(b) * m.block;
  const std::size_t n = std::size_t(std::min<std::uint64_t>(m.block, m.frames - done));
  const std::size_t entry = b % m.ring;
  const std::int64_t at = sat_add(m.position, std::int64_t(done));
  // Steps 2 and 4 of a block that continues the one before it.
  state.next_position = sat_add(at, std::int64_t(n));
  for (auto& [id, bus] : state.busses)
    for (auto& ch : bus.channels) clear_front(ch, n);
  for (auto& ch : state.main) clear_front(ch, n);
  for (auto& job : m.jobs) take_ahead(job.route, job.state.ahead[entry]);
  block_latencies(state, m.session, m.jobs, at, &RenderJob::route);
  DelayPass delays{&m.session, &m.jobs, &state, n};
  delays.ahead = entry;
  delays.which = &RenderJob::route;
  for (std::size_t i = 0; i < m.jobs.size(); ++i) delays.run(i);
  route_jobs(state, m.session, m.jobs, at, n, &RenderJob::route);
  // The block's entries are free for the tracks to render into again.
  m.routed.store(b + 1, std::memory_order_release);
  m.schedule();
  finish_block(state, m.session, m.context, m.any_solo, at, n, out, 0);
  return n;
}

}  // namespace dravelin::mix
