// The session document reader: a text either is refused with a message, or
// gives a session that its document carries back unchanged (the reader's
// repair already applied), and the document is a fixed point of writing and
// reading.

#include "fuzz_check.hpp"

#include "model/session.hpp"

using dravelin::fuzz::text_of;
using dravelin::model::Session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = Session::from_json(text_of(data, size));
  if (!first) {
    FUZZ_CHECK(!first.error().message().empty());
    return 0;
  }
  const auto text = first->to_json();
  FUZZ_CHECK(text.has_value());
  auto second = Session::from_json(*text);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*second == *first);
  const auto again = second->to_json();
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *text);
  return 0;
}
