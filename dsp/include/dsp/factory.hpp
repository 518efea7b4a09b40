#pragma once
// The one way the rest of the system obtains a built-in effect or
// instrument: by its exact identifier.

#include "dsp/processor.hpp"

#include <string_view>

namespace dravelin::dsp {

// A new processor for a built-in identifier (exact, byte-for-byte match),
// with every parameter at its descriptor default, working at 48,000 Hz until
// prepared and with no prepared channels; nullptr for any other text.
ProcessorPtr create(std::string_view id);

}  // namespace dravelin::dsp
