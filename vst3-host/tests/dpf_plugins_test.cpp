// The DPF-made gain and synth through the VST3 host.

#include <gtest/gtest.h>

#include "dpf_checks.hpp"
#include "vst3_host/vst3_host.hpp"
#include "vst3_test_support.hpp"

namespace dravelin::vst3_host {
namespace dpf_plugins_test {

class DpfVst3 : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so the plug-in directory is set up by the
  // time rescan() looks for plug-ins.
  DpfVst3() : env_(DRAVELIN_DPF_VST3_DIR) { (void)rescan(); }

 private:
  vst3_test_support::PluginEnv env_;
};

TEST_F(DpfVst3, TheGainAppliesItsDecibels) {
  dsp::ProcessorPtr gain = create("vst3:2046504473616C636E61674400000000");
  ASSERT_NE(gain, nullptr);
  dpf_checks::expect_gain_at_minus_6_db(*gain, "0");
}

TEST_F(DpfVst3, TheSynthPlaysNotesAndKeepsItsState) {
  // The check receives a function instead of an instance, so it decides itself when to create a
  // synth.
  dpf_checks::expect_synth_plays_and_keeps_state([] { return create("vst3:2046504473616C636E79734400000000"); });
}

}  // namespace dpf_plugins_test
}  // namespace dravelin::vst3_host
