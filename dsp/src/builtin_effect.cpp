/*
 * Binds an effect to its catalog entry and reports each accepted parameter write to the subclass
 * through param_changed.
 */
#include "dsp/builtin_effect.hpp"

namespace dravelin::dsp {

BuiltinEffect::BuiltinEffect(Builtin which) : info_(&builtin_info(which)), values_(info_->params) {}

bool BuiltinEffect::set_param(std::string_view id, float value) noexcept {
  const auto index = values_.set(id, value);
  if (!index) return false;
  param_changed(*index);
  return true;
}

}  // namespace dravelin::dsp
