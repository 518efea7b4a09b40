// Plug-in state text: any text either is refused or decodes to bytes whose
// encoding decodes to the same bytes; and the input taken as bytes encodes
// to a text of the expected length that decodes back to them.

#include "fuzz_check.hpp"

#include "model/state_text.hpp"

#include <algorithm>
#include <vector>

using dravelin::fuzz::bytes_of;
using dravelin::fuzz::text_of;
namespace model = dravelin::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto decoded = model::base64_decode(text_of(data, size))) {
    FUZZ_CHECK(decoded->size() <= size);
    const std::string text = model::base64_encode(*decoded);
    auto back = model::base64_decode(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *decoded);
  }

  const auto input = bytes_of(data, size);
  const std::string text = model::base64_encode(input);
  FUZZ_CHECK(text.size() == (size + 2) / 3 * 4);
  auto back = model::base64_decode(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(std::equal(back->begin(), back->end(), input.begin(), input.end()));
  return 0;
}
