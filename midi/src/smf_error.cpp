/*
 * Builds the display text of an SmfError: its kind selects a format string, filled with the
 * offset, value or detail text that string calls for.
 */
#include <fmt/format.h>

#include "midi/smf.hpp"
#include "smf_texts.hpp"

namespace dravelin::midi {

std::string SmfError::to_string() const {
  switch (kind) {
    case Kind::NotSmf: return text::kNotSmf;
    case Kind::UnexpectedEnd: return fmt::format(text::kUnexpectedEnd, offset);
    case Kind::VlqTooLong: return fmt::format(text::kVlqTooLong, offset);
    case Kind::ChunkLength: return fmt::format(text::kChunkLength, value, offset);
    // Before `::`, `text` names the namespace; alone, it is the error's own detail string.
    case Kind::InvalidData: return fmt::format(text::kInvalidData, offset, text);
    case Kind::Unsupported: return fmt::format(text::kUnsupported, text);
    case Kind::TooManyEvents: return fmt::format(text::kTooManyEvents, value);
    case Kind::TooManyTracks: return fmt::format(text::kTooManyTracks, value);
    case Kind::CannotWrite: return fmt::format(text::kCannotWrite, text);
  }
  return text::kNotSmf;
}

}  // namespace dravelin::midi
