#pragma once
// The refusal of an output encoding, shared by the file writers.

#include <string_view>

namespace dravelin::audio_io {

inline constexpr std::string_view kNotSupported = "encoding {} is not supported";

}  // namespace dravelin::audio_io
