// The documents read straight from text: the clip-group document and the
// recording record. Each input is given to both readers. A text either is
// refused with a positioned message, or reads back from what the writer
// makes of it: the recording unchanged, the clip group (whose writer
// repairs clips holding numbers that are not finite) unchanged from the
// second reading on.

#include "fuzz_check.hpp"

#include "model/group_file.hpp"
#include "model/recording.hpp"

using dravelin::fuzz::text_of;
using dravelin::model::GroupFile;
using dravelin::model::Recording;

namespace {

void check_group_file(std::string_view text) {
  auto first = GroupFile::from_json(text);
  if (!first) {
    FUZZ_CHECK(first.error().find(" at line ") != std::string::npos);
    return;
  }
  const std::string written = first->to_json();
  auto second = GroupFile::from_json(written);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(second->to_json() == written);
  auto third = GroupFile::from_json(written);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK(*third == *second);
}

void check_recording(std::string_view text) {
  auto first = Recording::from_json(text);
  if (!first) {
    FUZZ_CHECK(first.error().find(" at line ") != std::string::npos);
    return;
  }
  const std::string written = first->to_json();
  auto second = Recording::from_json(written);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*second == *first);
  FUZZ_CHECK(second->to_json() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  check_group_file(text);
  check_recording(text);
  return 0;
}
