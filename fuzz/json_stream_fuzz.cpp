// The positioned reader (`TextReader`): read whole and lenient about encoding
// (as the value reader is), it agrees with the value reader on every text,
// errors and their positions included; strict about encoding it accepts only
// what the lenient one accepts, giving the same tree; `skip` checks the same
// syntax; and the tree reader walks the tree back unchanged.

#include "fuzz_check.hpp"

#include "model/json.hpp"
#include "model/json_stream.hpp"

#include <nlohmann/json.hpp>

namespace json = dravelin::model::json;
using dravelin::fuzz::text_of;

namespace {

// Reads one whole value, then expects only white space.
json::Status read_whole(json::TextReader& r, nlohmann::json& out) {
  if (auto s = json::read_value_tree(r, out); !s) return s;
  return r.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  const auto tree = json::parse(text);

  nlohmann::json lenient;
  json::TextReader lenient_reader(text, /*strict_utf8=*/false);
  const auto lenient_status = read_whole(lenient_reader, lenient);
  FUZZ_CHECK(lenient_status.has_value() == tree.has_value());
  if (!lenient_status) {
    FUZZ_CHECK(lenient_status.error() == tree.error());
  } else {
    FUZZ_CHECK(lenient == *tree);
  }

  nlohmann::json strict;
  json::TextReader strict_reader(text);
  const auto strict_status = read_whole(strict_reader, strict);
  if (strict_status) {
    FUZZ_CHECK(tree.has_value());
    FUZZ_CHECK(strict == *tree);
  } else {
    FUZZ_CHECK(strict_status.error().has_position());
  }

  json::TextReader skipper(text);
  json::Status skipped = skipper.skip();
  if (skipped) skipped = skipper.finish();
  if (strict_status) FUZZ_CHECK(skipped.has_value());
  if (!tree) FUZZ_CHECK(!skipped.has_value());

  if (tree) {
    json::TreeReader walker(*tree);
    nlohmann::json walked;
    FUZZ_CHECK(json::read_value_tree(walker, walked).has_value());
    FUZZ_CHECK(walked == *tree);
  }
  return 0;
}
