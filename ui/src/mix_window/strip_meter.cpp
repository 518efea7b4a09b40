/*
 * Computes what a strip's meters and its small EQ curve show, leaving the drawing to others. A
 * track's format gives the number of bars, and fall_peaks then turns each new set of levels into
 * bars that rise at once and sink slowly. The caller owns the remembered peaks and passes them in
 * again each frame.
 */
#include "ui/mix_window/strip_meter.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/eq.hpp"
#include "model/session.hpp"
#include "ui/mix_window/meter.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kMeterScaleGap = 9.0f;
constexpr float kPeakFloor = 0.00001f;
constexpr float kEqCurveRate = 48000.0f;
constexpr std::size_t kEqCurvePoints = 40;

bool is_ambisonics(model::ChannelFormat f) noexcept { return f.kind == model::ChannelFormat::Kind::Ambisonics; }

}  // namespace

model::ChannelFormat meter_format(const model::Session& session, const model::Track& track) {
  if (track.kind != model::TrackKind::Master) return track.format;
  if (session.outputs.empty()) return model::ChannelFormat::Stereo;
  const model::ChannelFormat out = session.outputs.front().format;
  if (out.kind == model::ChannelFormat::Kind::Mono) return model::ChannelFormat::Stereo;
  // Ambisonics with too many channels falls back to stereo, while other wide formats are kept and
  // meter_bars caps their count.
  if (is_ambisonics(out) && out.channels() > kMaxMeterBars) return model::ChannelFormat::Stereo;
  return out;
}

std::size_t meter_bars(model::ChannelFormat format) noexcept {
  return std::min<std::size_t>(format.channels(), kMaxMeterBars);
}

float fader_width_fraction(std::size_t bars) noexcept { return bars > 2 ? 0.45f : 0.6f; }

std::vector<ScaleMark> meter_scale_marks(float column_top, float column_bottom) {
  static constexpr std::array<std::pair<float, std::string_view>, 8> kMarks{
      {{0, "0"}, {-5, "5"}, {-10, "10"}, {-15, "15"}, {-20, "20"}, {-30, "30"}, {-40, "40"}, {-60, "60"}}};
  const float bottom = column_bottom - 1.0f;
  // The scale ends 5 points below the column's top and 1 above its bottom. A column from 0 to 106
  // has its bottom at 105 and a span of 100, so a fraction of 0.5 lands at 55.
  const float span = bottom - (column_top + 5.0f);
  std::vector<ScaleMark> marks;
  for (const auto& [db, label] : kMarks) {
    const float y = bottom - widgets::meter_fraction_db(db) * span;
    // Marks run from loud to quiet, so downward. After one at 40, a mark at 47 is dropped and one
    // at 50 is kept; the first stays however short the column.
    if (!marks.empty() && y < marks.back().y + kMeterScaleGap) continue;
    marks.push_back({y, label});
  }
  return marks;
}

float meter_decay(float dt) noexcept {
  // A fall of 26 dB per second: 0.1 s gives 2.6 dB, a factor of about 0.74. The cap keeps a long
  // stall from dropping a peak by more than 6.5 dB at once.
  const float step = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.25f) : 0.0f;
  return std::pow(10.0f, -26.0f * step / 20.0f);
}

void fall_peaks(std::vector<float>& remembered, std::span<const float> status, std::size_t bars, float dt) {
  const float d = meter_decay(dt);
  remembered.resize(bars, 0.0f);
  for (std::size_t i = 0; i < bars; ++i) {
    const float p = i < status.size() && std::isfinite(status[i]) ? status[i] : 0.0f;
    const float held = std::isfinite(remembered[i]) ? remembered[i] * d : 0.0f;
    const float v = std::max(p, held);
    // Ends the decay at a true zero, which multiplying alone would approach through ever smaller
    // values.
    remembered[i] = v < kPeakFloor ? 0.0f : v;
  }
}

// The result points into the track, so it must not outlive a change to the inserts. Empty slots
// are passed over.
const model::Insert* first_eq_insert(const model::Track& track) noexcept {
  for (const auto& slot : track.mixer.inserts)
    if (slot && (slot->plugin == "eq_7band" || slot->plugin == "eq_1band")) return &*slot;
  return nullptr;
}

std::span<const float> eq_curve_frequencies() noexcept {
  // Evenly spaced by ratio from 20 Hz to 20 kHz, each point about 1.19 times the one before. Built
  // on the first call and shared after that.
  static const std::array<float, kEqCurvePoints> freqs = [] {
    std::array<float, kEqCurvePoints> f{};
    for (std::size_t i = 0; i < f.size(); ++i)
      f[i] = float(20.0 * std::pow(1000.0, double(i) / double(kEqCurvePoints - 1)));
    return f;
  }();
  return freqs;
}

std::vector<float> eq_curve_response(const model::Insert& eq) {
  std::vector<dsp::ParamSetting> settings;
  settings.reserve(eq.params.size());
  for (const auto& [id, value] : eq.params) settings.emplace_back(id, value);
  return dsp::eq_response(eq.plugin, kEqCurveRate, settings, eq_curve_frequencies());
}

}  // namespace dravelin::ui::mix_window
