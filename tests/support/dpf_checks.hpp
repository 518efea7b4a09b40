#pragma once
// Checks of the DPF-made gain and synth (tests/plugins/dpf) through a host's
// processor interface, shared by the CLAP and VST3 host tests.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/processor.hpp"

namespace dravelin::dpf_checks {

inline double block_rms(const std::vector<std::vector<float>>& audio) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const auto& channel : audio)
    for (float v : channel) {
      sum += double(v) * v;
      ++n;
    }
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// -6 dB on the gain scales a constant signal by 10^(-6/20).
inline void expect_gain_at_minus_6_db(dsp::Processor& gain, const std::string& param) {
  gain.prepare(256, 2, 48000.0f);
  ASSERT_TRUE(gain.set_param(param, -6.0f));
  std::vector<std::vector<float>> audio;
  for (int block = 0; block < 4; ++block) {  // the value reaches the plug-in with a block
    audio.assign(2, std::vector<float>(256, 0.5f));
    gain.process(audio, 256);
  }
  EXPECT_NEAR(audio[0][128], 0.5f * 0.501187f, 1e-4f);
  EXPECT_NEAR(audio[1][255], 0.5f * 0.501187f, 1e-4f);
}

// The synth sounds while a note is held and falls silent after its release;
// its state goes into a second instance, whose state is then the same.
inline void expect_synth_plays_and_keeps_state(const std::function<dsp::ProcessorPtr()>& make) {
  dsp::ProcessorPtr synth = make();
  ASSERT_NE(synth, nullptr);
  synth->prepare(256, 2, 48000.0f);
  // As the mixer does: every parameter at its stored value (here the
  // descriptor's default) before the first block.
  for (const dsp::ParamInfo& p : synth->info().params) synth->set_param(p.id, p.default_value);
  std::vector<std::vector<float>> audio(2, std::vector<float>(256, 0.0f));
  synth->process(audio, 256);
  EXPECT_EQ(block_rms(audio), 0.0);
  synth->note_on(0, 69, 100);
  double sounding = 0.0;
  for (int block = 0; block < 4; ++block) {
    audio.assign(2, std::vector<float>(256, 0.0f));
    synth->process(audio, 256);
    sounding = std::max(sounding, block_rms(audio));
  }
  EXPECT_GT(sounding, 0.01);
  synth->note_off(0, 69);
  for (int block = 0; block < 8; ++block) {
    audio.assign(2, std::vector<float>(256, 0.0f));
    synth->process(audio, 256);
  }
  EXPECT_LT(block_rms(audio), 1e-4);

  const auto state = synth->save_state();
  ASSERT_TRUE(state.has_value());
  ASSERT_FALSE(state->empty());
  dsp::ProcessorPtr copy = make();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->load_state(*state));
  copy->prepare(256, 2, 48000.0f);
  EXPECT_EQ(copy->save_state(), state);
}

}  // namespace dravelin::dpf_checks
