#pragma once
// Length limits of the model's texts, counted in characters (code points).

#include <cstddef>

namespace dravelin::model {

inline constexpr std::size_t kNameChars = 256;      // every name
inline constexpr std::size_t kCommentChars = 4096;  // every comments field

}  // namespace dravelin::model
