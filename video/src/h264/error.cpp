/*
 * Builds the readable message of an H264Error and raises failed internal checks as exceptions.
 */
#include "video/h264/error.hpp"

namespace dravelin::video::h264 {

std::string H264Error::display() const {
  switch (kind) {
    case Kind::Bitstream: return "bitstream error: " + std::string(video::display(bitstream));
    case Kind::Invalid: return "invalid bitstream: " + text;
    case Kind::Unsupported: return "unsupported: " + text;
    case Kind::MissingParameterSet: return "missing parameter set: " + text;
  }
  // Reached when kind matches no case above.
  return text;
}

// Never returns normally: callers such as last_index rely on the throw to stop there.
void internal_check_failed(const std::string& what) { throw InternalCheckFailure(what); }

}  // namespace dravelin::video::h264
