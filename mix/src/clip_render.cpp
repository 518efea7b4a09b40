#include "mix/clip_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ranges>
#include <string_view>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "dsp/factory.hpp"
#include "dsp/four.hpp"
#include "model/clip_gains.hpp"
#include "model/session.hpp"

namespace dravelin::mix {

namespace {

// Clip gains are worked out for this many frames at a time, each frame at
// its own clip offset, so that a frame's gain does not depend on where the
// span or the block around it starts.
constexpr std::size_t kGainChunk = 256;

float source_sample(std::span<const float> channel, std::int64_t index) noexcept {
  if (index < 0 || static_cast<std::uint64_t>(index) >= channel.size()) return 0.0f;
  return channel[static_cast<std::size_t>(index)];
}

// Creates, keeps or drops one effect processor of the chain; true when it
// made a new one.
bool configure_processor(dsp::ProcessorPtr& processor, bool wanted, std::string_view id, std::size_t channels,
                         float sample_rate) {
  if (!wanted) {
    processor.reset();
    return false;
  }
  if (processor) return false;
  processor = dsp::create(id);
  if (!processor) return false;
  processor->prepare(1024, 2, 48000.0f);
  processor->prepare(16384, std::max<std::size_t>(channels, 1), sample_rate);
  return true;
}

void set_if_changed(dsp::Processor* processor, std::string_view id, double value) {
  if (!processor) return;
  const float v = static_cast<float>(value);
  const auto present = processor->param(id);
  if (!present || *present != v) processor->set_param(id, v);
}

}  // namespace

namespace {

// The clip's part of the span added into the buffers; with `Write`, written
// over them instead, as it would be added into cleared buffers (0 + each
// term, so even the sign of a zero is the same), and only when the clip
// covers every frame of every buffer from its source without stretch
// (false, with nothing written, otherwise).
template <bool Write>
bool clip_into(const SourceAudio& sources, const model::Clip& clip, std::int64_t span_start, std::size_t frames,
               std::span<std::vector<float>> destination) noexcept {
  const auto* audio = std::get_if<model::content::Audio>(&clip.content);
  if (!audio || frames == 0 || destination.empty()) return false;
  const std::int64_t span_frames =
      frames > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(frames);
  const std::int64_t clip_end = sat_add(clip.start, clip.length);
  const std::int64_t from = std::max(span_start, clip.start);
  const std::int64_t to = std::min(sat_add(span_start, span_frames), clip_end);
  if (to <= from) return false;
  const auto found = sources.find(audio->source);
  if (found == sources.end() || !found->second || found->second->channels.empty()) return false;
  const auto& channels = found->second->channels;

  const double t = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
  const bool direct = std::abs(t - 1.0) < 1e-9;
  if constexpr (Write) {
    if (!direct || from != span_start || to - from != span_frames) return false;
    const i128 base = i128(span_start) - clip.start + audio->offset;
    for (std::size_t k = 0; k < destination.size(); ++k) {
      const auto& in = channels[k % channels.size()];
      if (destination[k].size() < frames || base < 0 || base + i128(frames) > static_cast<i128>(in.size()))
        return false;
    }
  }

  // Frame indices of the span covered by the overlap.
  const std::int64_t first = sat_sub(from, span_start);
  const std::int64_t last = sat_sub(to, span_start);
  // Clip offsets past the fade-in and before the fade-out of a clip without
  // an envelope: there the gain is the clip's own alone, the same value at
  // every offset, worked out once.
  const bool plain = clip.gain_env.empty();
  const std::int64_t flat_from = clip.fade_in.len > 0 ? clip.fade_in.len : std::numeric_limits<std::int64_t>::min();
  const std::int64_t flat_to = clip.fade_out.len > 0 ? sat_sub(clip.length, clip.fade_out.len) : kI64Max;
  std::optional<float> flat;
  std::array<float, kGainChunk> gains{};
  for (std::int64_t p = first; p < last;) {
    std::int64_t e = std::min(sat_add(p, static_cast<std::int64_t>(kGainChunk)), last);
    const std::int64_t at_a = sat_sub(sat_add(span_start, p), clip.start);
    const std::int64_t at_b = std::min(clip.length, sat_sub(sat_add(span_start, e - 1), clip.start));
    float ga = 0.0f;
    bool still = false;
    if (plain && at_a >= flat_from && at_b < flat_to && at_a >= 0 && at_b < kI64Max / 2) {
      if (!flat) flat = clip.gain_at(at_a);
      ga = *flat;
      still = true;
      if (direct) {
        // The whole chunks that follow inside the stretch take the same
        // gain: one run for all of them.
        std::int64_t k = std::min(last - p, flat_to - at_a);
        if (p + k < last) k -= k % static_cast<std::int64_t>(kGainChunk);
        if (k > e - p) e = p + k;
      }
    }
    const auto n = static_cast<std::size_t>(e - p);
    if (still) {
      if (!direct) std::fill_n(gains.begin(), n, ga);
    } else {
      // In a fade or under the envelope every frame has the gain of its own
      // offset: a fade shorter than a chunk keeps its shape.
      model::clip_gains(clip, at_a, std::span<float>(gains.data(), n));
    }

    for (std::size_t k = 0; k < destination.size(); ++k) {
      auto& out = destination[k];
      const auto& in = channels[k % channels.size()];
      if (static_cast<std::uint64_t>(p) >= out.size()) continue;
      const std::size_t m = std::min(n, out.size() - static_cast<std::size_t>(p));
      if (direct) {
        // The source index of frame p + l is base + l: only the frames whose
        // index falls inside the source are summed, in one straight loop.
        const i128 base = i128(span_start) + p - clip.start + audio->offset;
        const i128 size = static_cast<i128>(in.size());
        const auto lo = static_cast<std::size_t>(std::clamp<i128>(-base, 0, static_cast<i128>(m)));
        const auto hi =
            static_cast<std::size_t>(std::clamp<i128>(size - base, static_cast<i128>(lo), static_cast<i128>(m)));
        if (lo >= hi) continue;
        float* __restrict o = out.data() + p + lo;
        const float* __restrict src = in.data() + static_cast<std::size_t>(base + static_cast<i128>(lo));
        const std::size_t count = hi - lo;
        std::size_t l = 0;
        if (still) {
          const dsp::Four g4 = dsp::splat4(ga);
          if constexpr (Write) {
            for (; l + 4 <= count; l += 4) dsp::store4(o + l, dsp::splat4(0.0f) + g4 * dsp::load4(src + l));
            for (; l < count; ++l) o[l] = 0.0f + ga * src[l];
          } else {
            for (; l + 4 <= count; l += 4) dsp::store4(o + l, dsp::load4(o + l) + g4 * dsp::load4(src + l));
            for (; l < count; ++l) o[l] += ga * src[l];
          }
          continue;
        }
        const float* __restrict g = gains.data() + lo;
        if constexpr (Write) {
          for (; l + 4 <= count; l += 4)
            dsp::store4(o + l, dsp::splat4(0.0f) + dsp::load4(g + l) * dsp::load4(src + l));
          for (; l < count; ++l) o[l] = 0.0f + g[l] * src[l];
        } else {
          for (; l + 4 <= count; l += 4)
            dsp::store4(o + l, dsp::load4(o + l) + dsp::load4(g + l) * dsp::load4(src + l));
          for (; l < count; ++l) o[l] += g[l] * src[l];
        }
        continue;
      }
      for (std::size_t l = 0; l < m; ++l) {
        const std::int64_t i = p + static_cast<std::int64_t>(l);
        const std::int64_t x = sat_sub(sat_add(span_start, i), clip.start);
        const double position = static_cast<double>(x) / t + static_cast<double>(audio->offset);
        const double q = std::floor(position);
        const std::int64_t qi = f64_to_i64(q);
        const float a = source_sample(in, qi);
        const float b = source_sample(in, sat_add(qi, 1));
        const float value = a + (b - a) * static_cast<float>(position - q);
        out[static_cast<std::size_t>(i)] += gains[l] * value;
      }
    }
    p = e;
  }
  return true;
}

}  // namespace

void render_clip(const SourceAudio& sources, const model::Clip& clip, std::int64_t span_start, std::size_t frames,
                 std::span<std::vector<float>> destination) noexcept {
  clip_into<false>(sources, clip, span_start, frames, destination);
}

bool render_clip_over(const SourceAudio& sources, const model::Clip& clip, std::int64_t span_start, std::size_t frames,
                      std::span<std::vector<float>> destination) noexcept {
  return clip_into<true>(sources, clip, span_start, frames, destination);
}

std::optional<ClipFxEntries> clip_fx_entries(const model::Session& session, std::uint64_t clip) {
  const ClipFxRange range = clip_fx_range(session, clip_fx_keys(clip));
  if (range.empty()) return std::nullopt;
  ClipFxEntries entries;
  for (auto it = range.first; it != range.last; ++it) entries.emplace_back(it->first.substr(range.prefix), it->second);
  return entries;
}

ClipFxKeys clip_fx_keys(std::uint64_t clip) {
  return {fmt::format("clip_fx.bypass.{}", clip), fmt::format("clip_fx.{}.", clip)};
}

ClipFxRange clip_fx_range(const model::Session& session, const ClipFxKeys& keys) noexcept {
  const auto& values = session.edit.values;
  if (session.edit.flags.contains(keys.bypass)) return {values.end(), values.end(), keys.prefix.size()};
  const auto first = values.lower_bound(keys.prefix);
  auto last = first;
  while (last != values.end() && last->first.starts_with(keys.prefix)) ++last;
  return {first, last, keys.prefix.size()};
}

namespace {

// The chain configured from (name, value) entries whose names start past
// `skip` characters.
template <typename Entries>
void configure_chain(ClipFxState& state, const Entries& entries, std::size_t skip) {
  state.gain_db = 0.0f;
  const auto any_with = [&](std::string_view head) {
    return std::ranges::any_of(entries,
                               [&](const auto& e) { return std::string_view(e.first).substr(skip).starts_with(head); });
  };
  const bool new_eq = configure_processor(state.eq, any_with("eq."), "eq_7band", state.channels, state.sample_rate);
  const bool new_compressor =
      configure_processor(state.compressor, any_with("comp."), "compressor", state.channels, state.sample_rate);
  for (const auto& e : entries) {
    const std::string_view n = std::string_view(e.first).substr(skip);
    const double value = e.second;
    if (n.starts_with("eq.")) {
      set_if_changed(state.eq.get(), n.substr(3), value);
    } else if (n.starts_with("comp.")) {
      set_if_changed(state.compressor.get(), n.substr(5), value);
    } else if (n == "gain") {
      state.gain_db = static_cast<float>(value);
    }
  }
  // A processor made here starts at its settings, as an insert does at its
  // first block: nothing has gone through it yet, so clearing it loses
  // nothing and settles every smoother on its target.
  if (new_eq) state.eq->reset();
  if (new_compressor) state.compressor->reset();
}

}  // namespace

void ClipFxState::configure(const ClipFxEntries& entries) { configure_chain(*this, entries, 0); }

void ClipFxState::configure(const ClipFxRange& entries) {
  configure_chain(*this, std::ranges::subrange(entries.first, entries.last), entries.prefix);
}

std::size_t ClipFxState::latency() const noexcept {
  std::uint64_t sum = 0;
  for (const dsp::Processor* p : {eq.get(), compressor.get()})
    if (p) sum = sat_add_u64(sum, p->latency());
  return std::size_t(std::min<std::uint64_t>(sum, kMaxClipFxReach));
}

std::size_t ClipFxState::tail() const noexcept {
  std::uint64_t sum = 0;
  for (const dsp::Processor* p : {eq.get(), compressor.get()})
    if (p) sum = sat_add_u64(sum, p->tail());
  return std::size_t(std::min<std::uint64_t>(sum, kMaxClipFxReach));
}

void ClipFxState::reset() noexcept {
  if (eq) eq->reset();
  if (compressor) compressor->reset();
  primed = false;
}

void ClipFxState::process(std::span<std::vector<float>> buffers, std::size_t frames) noexcept {
  if (eq) eq->process(buffers, frames);
  if (compressor) compressor->process(buffers, frames);
  if (!(std::abs(gain_db) > 1e-6f)) return;
  const float factor = gain_db <= -144.0f ? 0.0f : std::pow(10.0f, std::min(gain_db, 200.0f) / 20.0f);
  for (auto& channel : buffers) {
    const std::size_t n = std::min(frames, channel.size());
    for (std::size_t j = 0; j < n; ++j) channel[j] *= factor;
  }
}

}  // namespace dravelin::mix
