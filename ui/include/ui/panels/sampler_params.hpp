#pragma once
// How the generic parameter list of a plug-in window shows and steps the
// built-in sampler's note and velocity parameters.

#include <string>
#include <string_view>

#include "dsp/descriptor.hpp"

namespace dravelin::ui::sampler {

// True for the sampler's `root_note`, `key_low`, `key_high`, `vel_low` and
// `vel_high`: stepped by 1, shown without decimals.
bool is_whole_number_param(std::string_view plugin, std::string_view param) noexcept;
// The value text: the note name and number for the sampler's note
// parameters ("C3 (60)"), the whole number for its velocities, else the
// parameter's own text.
std::string param_text(std::string_view plugin, const dsp::ParamInfo& param, float value);

}  // namespace dravelin::ui::sampler
