#pragma once
// The part that every built-in effect shares: its catalogue descriptor, one
// stored value per descriptor parameter (in descriptor order, starting at
// the defaults) and the parameter access built on them. A concrete effect
// names the indices of its values and recomputes what it derives from them
// in `param_changed`.

#include "dsp/blocks.hpp"
#include "dsp/catalog.hpp"
#include "dsp/descriptor.hpp"
#include "dsp/processor.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace dravelin::dsp {

// Q of a second-order Butterworth section (side-chain and detector
// high-passes, the 12 dB/oct pass filters).
inline constexpr float kButterworthQ = 0.70710677f;

// One smoothing step that always arrives. In single precision the step
// target + (current - target) x c stops changing the value once the
// remaining distance times (1 - c) falls under half a unit in the last
// place, which for a 20 ms glide at 48 kHz happens well outside the
// snapping distance (a ramp to -6 dB would stay 3e-5 short forever, and a
// gain back at 0 dB would never become exactly 1 again). A step that leaves
// the value unchanged therefore jumps to the target.
inline float glide(SmoothedParam& p) noexcept {
  if (!p.moving()) return p.current;
  const float before = p.current;
  if (p.step() == before) p.snap();
  return p.current;
}
// n steps at once, with the same guarantee.
inline float glide_n(SmoothedParam& p, std::size_t n) noexcept {
  if (!p.moving()) return p.current;
  const float before = p.current;
  if (p.step_n(n) == before) p.snap();
  return p.current;
}

class BuiltinEffect : public Processor {
 public:
  const PluginInfo& info() const noexcept final { return *info_; }

  // Stores the clamped value of a known parameter and lets the effect
  // refresh its derived state; false (and no change at all) otherwise.
  bool set_param(std::string_view id, float value) noexcept final;
  std::optional<float> param(std::string_view id) const noexcept final { return values_.get(id); }

 protected:
  explicit BuiltinEffect(Builtin which);

  // Called after `set_param` stored a value at `index`.
  virtual void param_changed(std::size_t index) noexcept = 0;

  // The stored value at an index of the descriptor's parameter list.
  float value(std::size_t index) const noexcept { return values_.at(index); }

 private:
  const PluginInfo* info_;
  ParamValues values_;
};

}  // namespace dravelin::dsp
