#pragma once
// What the H.264 syntax readers share: the refusal of a value out of range,
// and the macros that read one syntax element (or run one sub-reader) and
// return its error from the calling reader.

#include <expected>
#include <string>
#include <utility>

#include "video/h264/error.hpp"

namespace dravelin::video::h264 {

inline std::unexpected<H264Error> invalid(std::string text) {
  return std::unexpected(H264Error::invalid(std::move(text)));
}

}  // namespace dravelin::video::h264

// `auto var = <the value read>`, or the reader's error as an H264Error.
#define H264_READ(var, expr)                                              \
  auto var##_r = (expr);                                                  \
  if (!var##_r) return std::unexpected(H264Error::from(var##_r.error())); \
  auto var = *var##_r
// `auto var = <the sub-reader's value>`, or its H264Error.
#define H264_TRY(var, expr)                              \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)
