#pragma once
// Every built-in effect of the dynamics, saturation, utility, generator and
// dither families, with settings under which it audibly changes a test
// signal, for the tests that hold for all of them.

#include "dsp/channel_strip.hpp"
#include "dsp/deesser.hpp"
#include "dsp/dither.hpp"
#include "dsp/dynamics.hpp"
#include "dsp/generator.hpp"
#include "dsp/maximizer.hpp"
#include "dsp/saturation.hpp"
#include "dsp/time_shift.hpp"
#include "dsp/utility.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {

struct EffectCase {
  std::string id;
  std::function<ProcessorPtr()> make;
  // Values set before `prepare` so that the effect changes the test signal.
  std::vector<std::pair<std::string, float>> settings;

  ProcessorPtr make_set() const {
    ProcessorPtr p = make();
    for (const auto& [k, v] : settings) p->set_param(k, v);
    return p;
  }
};

inline void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.id; }

template <class T>
ProcessorPtr make_effect() {
  return std::make_unique<T>();
}

inline std::vector<EffectCase> effect_cases() {
  return {
      {"compressor", make_effect<Compressor>, {{"threshold", -40}, {"ratio", 8}, {"attack", 0.01f}}},
      {"expander_gate", make_effect<ExpanderGate>, {{"threshold", -6}, {"release", 1}}},
      {"de_esser", make_effect<DeEsser>, {{"freq", 2000}, {"threshold", -60}}},
      {"maximizer", make_effect<Maximizer>, {{"threshold", -12}}},
      {"channel_strip", make_effect<ChannelStrip>, {{"input_gain", -6}}},
      {"saturator", make_effect<Saturator>, {}},
      {"lofi", make_effect<LoFi>, {}},
      {"rectifier", make_effect<Rectifier>, {}},
      {"time_shift", make_effect<TimeShift>, {{"delay_samples", 3}}},
      {"gain", make_effect<Gain>, {{"gain", -6}}},
      {"trim", make_effect<Trim>, {{"gain", -6}}},
      {"invert", make_effect<Invert>, {}},
      {"dc_offset_removal", make_effect<DcOffsetRemoval>, {{"cutoff", 40}}},
      {"signal_generator", make_effect<SignalGenerator>, {}},
      {"dither", make_effect<Dither>, {}},
  };
}

}  // namespace dravelin::dsp::test
