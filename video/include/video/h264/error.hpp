#pragma once
// The H.264 decoder's error kind.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "video/bitstream/bit_reader.hpp"

namespace dravelin::video::h264 {

struct H264Error {
  enum class Kind : std::uint8_t { Bitstream, Invalid, Unsupported, MissingParameterSet };

  Kind kind = Kind::Invalid;
  BitstreamError bitstream = BitstreamError::UnexpectedEnd;  // for Kind::Bitstream
  std::string text;                                          // for the other kinds

  static H264Error from(BitstreamError e) { return {Kind::Bitstream, e, {}}; }
  static H264Error invalid(std::string t) { return {Kind::Invalid, {}, std::move(t)}; }
  static H264Error unsupported(std::string t) { return {Kind::Unsupported, {}, std::move(t)}; }
  static H264Error missing(std::string t) { return {Kind::MissingParameterSet, {}, std::move(t)}; }

  // "bitstream error: {}", "invalid bitstream: {}", "unsupported: {}",
  // "missing parameter set: {}".
  std::string display() const;

  bool operator==(const H264Error&) const = default;
};

// A failed internal check: a fault of the program, never of the input. It is
// thrown and caught where a picture is decoded.
struct InternalCheckFailure : std::logic_error {
  using std::logic_error::logic_error;
};
[[noreturn]] void internal_check_failed(const std::string& what);

}  // namespace dravelin::video::h264

namespace dravelin::video {
// The decoder's interface (H264Decoder, DecodedFrame) sits beside the movie,
// and so does its error.
using h264::H264Error;
}  // namespace dravelin::video
