#include "dsp/factory.hpp"

#include <array>
#include <utility>

namespace dravelin::dsp {

namespace {

using Maker = ProcessorPtr (*)();

struct Row {
  std::string_view id;
  Maker make;
};

// One row per built-in identifier that has a processor, matched exactly.
constexpr std::array<Row, 0> kRows = {};

}  // namespace

ProcessorPtr create(std::string_view id) {
  for (const auto& row : kRows)
    if (row.id == id) return row.make();
  return nullptr;
}

}  // namespace dravelin::dsp
