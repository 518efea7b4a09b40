/*
 * Brings mixer settings back into range and stores plug-in state as base64 text. Levels and pans
 * go through repair, while plug-in parameters are dropped when they are not finite. The mixer's
 * sanitize calls that of its sends, surround pans and inserts, so one call covers a whole channel.
 */
#include "model/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "common/text.hpp"
#include "model/state_text.hpp"

#include "model/limits.hpp"

namespace dravelin::model {

namespace {

// A non-finite value becomes `fallback`, then the value is clamped.
float repair(float v, float fallback, float lo, float hi) noexcept {
  // Has to come before the clamp, which would hand NaN back unchanged and turn an infinity into a
  // bound instead of the fallback.
  if (!std::isfinite(v)) v = fallback;
  return std::clamp(v, lo, hi);
}

}  // namespace

void SurroundPan::sanitize() noexcept {
  const SurroundPan d{};
  x = repair(x, d.x, -1.0f, 1.0f);
  y = repair(y, d.y, -1.0f, 1.0f);
  z = repair(z, d.z, 0.0f, 1.0f);
  divergence = repair(divergence, d.divergence, 0.0f, 1.0f);
  center = repair(center, d.center, 0.0f, 100.0f);
  lfe_db = repair(lfe_db, d.lfe_db, kMinLevelDb, kMaxLevelDb);
}

std::expected<void, std::string> Insert::set_state(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kStateMaxBytes)
    return std::unexpected(fmt::format("plug-in state of {} bytes is larger than the {} bytes a session can hold",
                                       bytes.size(), kStateMaxBytes));
  // Empty input clears the state, so having none is stored as absent and not as an empty text.
  // Input over the limit has already returned an error with the old state kept.
  if (bytes.empty())
    state.reset();
  else
    state.emplace(base64_encode(bytes));
  return {};
}

void Insert::sanitize() {
  std::erase_if(params, [](const auto& kv) { return !std::isfinite(kv.second); });
}

void SendSlot::sanitize() noexcept {
  // A broken send level falls to the minimum, whereas a broken mixer volume falls to 0 dB.
  level_db = repair(level_db, kMinLevelDb, kMinLevelDb, kMaxLevelDb);
  pan = repair(pan, 0.0f, -1.0f, 1.0f);
  if (surround) surround->sanitize();
}

Mixer Mixer::create(ChannelFormat format) {
  Mixer m;
  if (format.kind == ChannelFormat::Kind::Mono)
    m.pan = {0.0f};
  else if (format.kind == ChannelFormat::Kind::Stereo)
    m.pan = {-1.0f, 1.0f};
  return m;
}

void Mixer::sanitize() {
  volume_db = repair(volume_db, 0.0f, kMinLevelDb, kMaxLevelDb);
  for (float& p : pan) p = repair(p, 0.0f, -1.0f, 1.0f);
  inserts.resize(kSlotCount);
  sends.resize(kSlotCount);
  for (auto& s : sends)
    if (s) s->sanitize();
  if (surround) surround->sanitize();
  trim_db = repair(trim_db, 0.0f, kMinLevelDb, kMaxTrimDb);
  for (auto& i : inserts)
    if (i) i->sanitize();
}

void Bus::sanitize() {
  truncate_chars_in_place(name, kNameChars);
  format.sanitize();
}

void OutputPath::sanitize() {
  truncate_chars_in_place(name, kNameChars);
  format.sanitize();
}

}  // namespace dravelin::model
