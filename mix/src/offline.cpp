#include "mix/offline.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "common/arith.hpp"
#include "dsp/pan.hpp"
#include "mix/mix_block.hpp"
#include "mix/pool.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"
#include "shared_helpers.hpp"

namespace dravelin::mix {
namespace {

// Blocks a track renders in one job on the pool, ahead of their routing.
constexpr std::size_t kSpanBlocks = 8;

// Channels of the main mix offline: Mono as two, ambisonics beyond 16
// channels as two, two without an output path.
std::size_t main_count(const model::Session& session) noexcept {
  if (session.outputs.empty()) return 2;
  const model::ChannelFormat f = session.outputs.front().format;
  if (f.kind == model::ChannelFormat::Kind::Mono) return 2;
  const std::size_t n = f.channels();
  if (f.kind == model::ChannelFormat::Kind::Ambisonics && n > 16) return 2;
  return n;
}

std::size_t render_count(const model::Session& session, OfflineRender::Kind kind, std::uint64_t bus) noexcept {
  if (kind != OfflineRender::Kind::Bus) return main_count(session);
  for (const auto& b : session.busses)
    if (b.id == bus) return b.format.channels();
  return 0;
}

}  // namespace

OfflineRender::OfflineRender(const model::Session& session, Kind kind, std::uint64_t bus, std::int64_t start,
                             std::int64_t end, std::size_t block_size)
    : kind_(kind), bus_(bus), start_(start), state_(block_size, float(session.sample_rate)) {
  const std::size_t channels = render_count(session, kind, bus);
  output_.assign(channels, std::vector<float>(state_.max_block, 0.0f));
  if (channels > 0 && end > start) length_ = std::uint64_t(i128(end) - i128(start));
}

void OfflineRender::fill(const model::Session& session, std::size_t n) {
  const std::int64_t position = sat_i64(i128(start_) + i128(rendered_));
  if (rendered_ == 0) {
    // The first block alone: it fixes the latency, and so the length.
    render_mix_block(state_, session, position, n,
                     kind_ == Kind::Main ? std::span(output_) : std::span<std::vector<float>>());
  } else {
    if (!spans_) {
      // One worker gains nothing from rendering ahead, and the blocks kept
      // for it would only leave the caches.
      const std::size_t span = worker_count() > 1 ? kSpanBlocks : 1;
      spans_ = std::make_unique<SpanRenderer>(state_, session, position, length_ - rendered_, span);
    }
    spans_->next(kind_ == Kind::Main ? std::span(output_) : std::span<std::vector<float>>());
  }
  if (kind_ == Kind::Main) return;
  for (auto& ch : output_) std::fill_n(ch.begin(), std::min(n, ch.size()), 0.0f);
  auto bus = state_.busses.find(bus_);
  if (bus == state_.busses.end()) return;
  const auto& src = bus->second.channels;
  const std::size_t shared = std::min(src.size(), output_.size());
  for (std::size_t c = 0; c < shared; ++c) {
    const std::size_t m = std::min(n, output_[c].size());
    for (std::size_t j = 0; j < m; ++j) {
      const float v = j < src[c].size() ? src[c][j] : 0.0f;
      output_[c][j] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

std::optional<OfflineBlock> OfflineRender::next(const model::Session& session) {
  if (rendered_ >= length_) {
    // While it runs, the span renderer holds the tracks' states (their
    // disabled slots among them); they go back once the render is done.
    spans_.reset();
    return std::nullopt;
  }
  const std::size_t n = std::size_t(std::min<std::uint64_t>(state_.max_block, length_ - rendered_));
  fill(session, n);

  if (rendered_ == 0) {
    if (kind_ == Kind::Main) {
      latency_ = state_.total_latency;
    } else {
      latency_ = state_.max_source_latency;
      const auto& fed = state_.aux_fed_busses;
      if (std::find(fed.begin(), fed.end(), bus_) != fed.end())
        latency_ = std::size_t(sat_add_u64(latency_, state_.aux_latency));
    }
    length_ = sat_add_u64(length_, latency_);
  }

  const std::uint64_t skip = latency_ > rendered_ ? latency_ - rendered_ : 0;
  const std::size_t drop = std::size_t(std::min<std::uint64_t>(n, skip));
  rendered_ += n;
  if (drop > 0 && skip < n)
    for (auto& ch : output_) std::copy(ch.begin() + std::ptrdiff_t(drop), ch.begin() + std::ptrdiff_t(n), ch.begin());
  return OfflineBlock{output_, output_.size(), n - drop};
}

std::vector<DisabledSlot> OfflineRender::disabled_slots(const model::Session& session) const {
  std::vector<DisabledSlot> out;
  using Why = DisabledSlot::Why;
  for (const auto& cow : session.tracks) {
    const auto it = state_.tracks.find(cow->id);
    if (it == state_.tracks.end()) continue;
    const TrackRenderState& ts = it->second;
    const model::Track& track = *cow;
    const auto made = [](const std::optional<InsertSlotState>& slot) { return slot && slot->processor; };
    if (track.instrument && !track.inactive) {
      if (!made(ts.instrument))
        out.push_back({track.id, kInstrumentSlot, Why::Missing});
      else if (!ts.instrument->processor->info().is_instrument)
        out.push_back({track.id, kInstrumentSlot, Why::NotAnInstrument});
    }
    if (ts.instrument && ts.instrument->failed) out.push_back({cow->id, kInstrumentSlot});
    const auto& inserts = track.mixer.inserts;
    for (std::size_t i = 0; i < ts.slots.size(); ++i) {
      const bool playing = i < inserts.size() && inserts[i] && inserts[i]->active && !inserts[i]->bypass;
      if (playing && !track.inactive && !made(ts.slots[i])) out.push_back({track.id, std::int64_t(i), Why::Missing});
      if (ts.slots[i] && ts.slots[i]->failed) out.push_back({cow->id, std::int64_t(i)});
    }
  }
  return out;
}

std::uint64_t OfflineRender::track_tail(const model::Session& session, std::uint64_t track) const {
  const model::Track* t = session.track_by_id(track);
  const auto it = state_.tracks.find(track);
  if (t == nullptr || it == state_.tracks.end()) return 0;
  const TrackRenderState& ts = it->second;
  std::uint64_t tail = 0;
  // The instrument and the inserts play one after another: each rings on
  // over what the ones before it left ringing.
  const auto consider = [&](const std::optional<InsertSlotState>& slot) {
    if (slot && slot->processor && !slot->failed) tail = sat_add_u64(tail, slot->processor->tail());
  };
  const auto& inserts = t->mixer.inserts;
  for (std::size_t i = 0; i < inserts.size() && i < ts.slots.size(); ++i)
    if (inserts[i] && inserts[i]->active && !inserts[i]->bypass) consider(ts.slots[i]);
  if (t->instrument) consider(ts.instrument);
  return tail;
}

void OfflineRender::shorten(std::uint64_t frames) noexcept {
  const std::uint64_t wanted = sat_add_u64(frames, latency_);
  length_ = std::max(std::min(length_, wanted), rendered_);
}

bool plays_into_track_render(const model::AutomationLane& lane) noexcept {
  const auto* p = lane.param.get_if<model::auto_param::Plugin>();
  return p != nullptr && !(p->slot == kTrimSlot && p->param == "trim");
}

Channels render_track_offline(const model::Session& session, std::uint64_t id, std::int64_t start, std::int64_t end,
                              std::vector<DisabledSlot>* disabled, RingOut ring) {
  model::Session copy = session;
  const model::Track* original = session.track_by_id(id);
  const bool mono_format = original && original->format.kind == model::ChannelFormat::Kind::Mono;
  // A mono track that renders one channel comes back as that channel; a
  // mono instrument track plays its instrument in stereo, and keeps both.
  const bool mono = mono_format && render_channels(session, *original) == 1;

  model::OutputPath out;
  out.name = "Out";
  out.first_channel = 0;
  out.format = original && !mono_format ? original->format : model::ChannelFormat::Stereo;
  copy.outputs = {out};

  for (auto& cow : copy.tracks) {
    if (cow->id != id) {
      if (!cow->inactive) cow.mut().inactive = true;
      continue;
    }
    model::Track& t = cow.mut();
    // Its VCA's level, mute and automation stay with the VCA.
    t.mixer.vca.reset();
    t.mixer.volume_db = 0.0f;
    t.mixer.mute = false;
    t.mixer.solo = false;
    t.mixer.output = model::route::Main{};
    t.mixer.pan = mono ? std::vector<float>{0.0f} : std::vector<float>{-1.0f, 1.0f};
    // The plug-in lanes play into the render; the fader's (trim among
    // them), the pan's and the sends' stay with the strip.
    std::erase_if(t.automation, [](const model::AutomationLane& l) { return !plays_into_track_render(l); });
    for (auto& send : t.mixer.sends) send.reset();
    t.mixer.surround.reset();
  }

  std::size_t channels = out.format.channels();
  if (out.format.kind == model::ChannelFormat::Kind::Ambisonics && (channels < 2 || channels > 16)) channels = 2;
  const std::uint64_t longest = max_render_frames(channels);
  const std::uint64_t length =
      std::min<std::uint64_t>(end >= start ? std::uint64_t(i128(end) - i128(start)) : 0, longest);
  // Room for the longest ring-out; the render ends sooner once the tail is known.
  const std::uint64_t most = std::min(sat_add_u64(length, std::max(ring.least, ring.most)), longest);

  Channels result;
  if (length == 0) return result;
  result.assign(channels, {});
  OfflineRender render(copy, OfflineRender::Kind::Main, 0, start, sat_i64(i128(start) + i128(most)), 1024);
  std::uint64_t total = most;
  bool first = true;
  while (auto block = render.next(copy)) {
    if (std::exchange(first, false)) {
      const std::uint64_t tail = std::clamp(render.track_tail(copy, id), ring.least, std::max(ring.least, ring.most));
      total = std::min(sat_add_u64(length, tail), most);
      render.shorten(total);
      for (auto& ch : result) ch.reserve(total);
    }
    for (std::size_t c = 0; c < result.size() && c < block->channels.size(); ++c) {
      const auto& src = block->channels[c];
      if (src.size() < block->frames) continue;
      result[c].insert(result[c].end(), src.begin(), src.begin() + std::ptrdiff_t(block->frames));
    }
  }
  // The first block may have run past a short range and its ring-out.
  for (auto& ch : result)
    if (ch.size() > total) ch.resize(std::size_t(total));
  if (disabled) std::ranges::copy(render.disabled_slots(copy), std::back_inserter(*disabled));
  if (mono && !result.empty()) {
    // The mono track reached the stereo mix through the centre pan: divide
    // by exactly that gain so the commit comes back at unity.
    const float centre = dsp::pan::stereo_gains(0, 0.0f).first;
    Channels one(1);
    one[0] = std::move(result[0]);
    if (centre > 0.0f)
      for (float& v : one[0]) v /= centre;
    result = std::move(one);
  }
  return result;
}

}  // namespace dravelin::mix
