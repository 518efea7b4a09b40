// The JSON value reader: any text either fails with a positioned message or
// gives a tree that both printed forms carry back unchanged, and printing is
// a fixed point after one round.

#include "fuzz_check.hpp"

#include "model/json.hpp"

#include <nlohmann/json.hpp>

namespace json = dravelin::model::json;
using dravelin::fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  auto tree = json::parse(text);
  if (!tree) {
    FUZZ_CHECK(tree.error().has_position());
    FUZZ_CHECK(!tree.error().message.empty());
    return 0;
  }

  nlohmann::json into;
  FUZZ_CHECK(json::parse_into(text, into).has_value());
  FUZZ_CHECK(into == *tree);

  for (const json::Style style : {json::Style::Pretty, json::Style::Compact}) {
    const std::string written = json::write(*tree, style);
    auto back = json::parse(written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *tree);
    FUZZ_CHECK(json::write(*back, style) == written);
  }
  return 0;
}
