#pragma once
// The log target of the module and component layer.

#include <string_view>

namespace dravelin::vst3_host::ffi {

inline constexpr std::string_view kTarget = "dravelin_vst3_host::ffi";

}  // namespace dravelin::vst3_host::ffi
