#pragma once
// The text of a failure on one file: "{path}: {reason}".

#include <string_view>

namespace dravelin::io {

inline constexpr std::string_view kPathError = "{}: {}";

}  // namespace dravelin::io
