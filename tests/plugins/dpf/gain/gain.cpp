// Multiplies both channels by one gain given in decibels. With
// DRAVELIN_DPF_GAIN_PRINTS set, it prints that text on standard output
// whenever it is activated, as some plug-ins print their debug output: once
// through the C library's stream and once straight to descriptor 1.
#include "DistrhoPlugin.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

START_NAMESPACE_DISTRHO

namespace {

// 10^(dB/20); nothing at all at the bottom of the range.
float decibels_to_gain(float db) {
  if (!(db > -144.0f)) return 0.0f;
  return std::pow(10.0f, std::fmin(db, 200.0f) / 20.0f);
}

}  // namespace

class DpfGain : public Plugin {
 public:
  DpfGain() : Plugin(1, 0, 0) {}

 protected:
  const char* getLabel() const override { return "DpfGain"; }
  const char* getDescription() const override { return "Stereo gain in decibels"; }
  const char* getMaker() const override { return "Dravelin"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(1, 0, 0); }
  int64_t getUniqueId() const override { return d_cconst('D', 'g', 'a', 'n'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t, Parameter& parameter) override {
    parameter.hints = kParameterIsAutomatable;
    parameter.name = "Gain";
    parameter.symbol = "gain";
    parameter.unit = "dB";
    parameter.ranges.def = 0.0f;
    parameter.ranges.min = -60.0f;
    parameter.ranges.max = 24.0f;
  }

  float getParameterValue(uint32_t) const override { return db_; }

  void setParameterValue(uint32_t, float value) override {
    db_ = value;
    gain_ = decibels_to_gain(value);
  }

  void activate() override {
    const char* text = std::getenv("DRAVELIN_DPF_GAIN_PRINTS");
    if (text == nullptr) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
    (void)!::write(STDOUT_FILENO, text, std::strlen(text));
  }

  void run(const float** inputs, float** outputs, uint32_t frames) override {
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain_;
  }

 private:
  float db_ = 0.0f;
  float gain_ = 1.0f;
};

Plugin* createPlugin() { return new DpfGain(); }

END_NAMESPACE_DISTRHO
