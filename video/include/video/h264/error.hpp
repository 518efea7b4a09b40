#pragma once
// The error kind of the H.264 decoder: four variants, each with a fixed
// display text around its payload.

#include <cstdint>
#include <string>
#include <utility>

#include "video/bitstream/bit_reader.hpp"

namespace dravelin::video {

struct H264Error {
  enum class Kind : std::uint8_t { Bitstream, Invalid, Unsupported, MissingParameterSet };
  Kind kind = Kind::Invalid;
  BitstreamError bitstream = BitstreamError::UnexpectedEnd;  // Bitstream only
  std::string text;                                           // the other kinds

  static H264Error from(BitstreamError e) { return {Kind::Bitstream, e, {}}; }
  static H264Error invalid(std::string t) { return {Kind::Invalid, {}, std::move(t)}; }
  static H264Error unsupported(std::string t) { return {Kind::Unsupported, {}, std::move(t)}; }
  static H264Error missing(std::string t) { return {Kind::MissingParameterSet, {}, std::move(t)}; }

  // "bitstream error: {}", "invalid bitstream: {}", "unsupported: {}",
  // "missing parameter set: {}".
  std::string display() const;

  bool operator==(const H264Error&) const = default;
};

}  // namespace dravelin::video
