// The DPF-made gain and synth through the CLAP host.

#include <gtest/gtest.h>

#include "clap_host/clap_host.hpp"
#include "clap_test_support.hpp"
#include "dpf_checks.hpp"

namespace dravelin::clap_host {
namespace dpf_plugins_test {

// Points CLAP_PATH at the folder of DPF-made plug-ins and then rescans, so that create finds them
// by identifier. The variable is set in the initialiser list because the scan in the constructor's
// body must already see it.
class DpfClap : public ::testing::Test {
 protected:
  DpfClap() : path_("CLAP_PATH", DRAVELIN_DPF_CLAP_DIR) { (void)rescan(); }
  ~DpfClap() override { (void)rescan(); }

 private:
  clap_test_support::EnvVar path_;
};

TEST_F(DpfClap, TheGainAppliesItsDecibels) {
  dsp::ProcessorPtr gain = create("clap:org.dravelin.tests.dpf-gain");
  ASSERT_NE(gain, nullptr);
  dpf_checks::expect_gain_at_minus_6_db(*gain, "0");
}

TEST_F(DpfClap, TheSynthPlaysNotesAndKeepsItsState) {
  // Hands over a factory instead of one processor, so the check can make its own instances.
  dpf_checks::expect_synth_plays_and_keeps_state([] { return create("clap:org.dravelin.tests.dpf-synth"); });
}

}  // namespace dpf_plugins_test
}  // namespace dravelin::clap_host
