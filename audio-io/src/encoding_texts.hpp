#pragma once
// The refusals of an output encoding, shared by the file writers.

#include <string_view>

namespace dravelin::audio_io {

inline constexpr std::string_view kNotSupported = "encoding {} is not supported";
inline constexpr std::string_view kUnequalChannels =
    "channels differ in length: channel {} has {} samples, channel 1 has {}";

}  // namespace dravelin::audio_io
