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
