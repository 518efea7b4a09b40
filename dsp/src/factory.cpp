#include "dsp/factory.hpp"

#include "dsp/eq.hpp"

#include <memory>

namespace dravelin::dsp {

namespace {

using Maker = ProcessorPtr (*)();

struct Row {
  std::string_view id;
  Maker make;
};

// One row per built-in identifier, matched exactly. Types that serve two
// identifiers get one row each (built with the variant of that identifier).
constexpr Row kRows[] = {
    {"eq_1band", []() -> ProcessorPtr { return std::make_unique<EqProcessor>(EqProcessor::one_band()); }},
    {"eq_7band", []() -> ProcessorPtr { return std::make_unique<EqProcessor>(EqProcessor::seven_band()); }},
};

}  // namespace

ProcessorPtr create(std::string_view id) {
  for (const auto& row : kRows)
    if (row.id == id) return row.make();
  return nullptr;
}

}  // namespace dravelin::dsp
