// Test plug-in: a stereo gain as one single component (its component is its
// own edit controller): a gain in dB, an invert toggle, a labelled mode
// choice, a frequency on a logarithmic scale, and parameters the host must
// leave out (read-only, hidden, bypass). It reports 64 samples of latency,
// and 128 (announced through the component handler) in the mode "Fire".
#include "kit.hpp"

namespace {

using namespace fixture;

const char* const kModeLabels[] = {"Clean", "Warm", "Hot", "Fire"};

const Param kParams[] = {
    {0, "Gain", "dB", 0, 60.0 / 72.0, 1, -60.0, 12.0, false, nullptr},
    {1, "Invert", "", 1, 0.0, 1, 0.0, 1.0, false, nullptr},
    {2, "Mode", "", 3, 0.0, 1, 0.0, 3.0, false, kModeLabels},
    {3, "Freq", " Hz ", 0, 0.5, 1, 20.0, 20000.0, true, nullptr},
    {4, "Meter", "dB", 0, 0.0, 0x2, -60.0, 0.0, false, nullptr},
    {5, "Secret", "", 0, 0.0, 0x10, 0.0, 1.0, false, nullptr},
    {6, "Bypass", "", 1, 0.0, 0x10001, 0.0, 1.0, false, nullptr},
};

// clang-format off
void render(Plug& p, v3_process_data* d) {
  const float gain = float(gain_of_db(to_plain(kParams[0], p.values[0])) * (p.values[1] >= 0.5 ? -1.0 : 1.0));
  const bool fire = std::round(p.values[2] * 3.0) == 3.0;
  if (fire && p.latency != 128) {
    p.latency = 128;
    if (p.handler) v3_cpp_obj(p.handler)->restart_component(p.handler, V3_RESTART_LATENCY_CHANGED);
  }
  if (d->num_output_buses < 1) return;
  for (int32_t c = 0; c < d->outputs[0].num_channels; ++c) {
    float* __restrict out = d->outputs[0].channel_buffers_32[c];
    const float* __restrict in =
        d->num_input_buses > 0 && c < d->inputs[0].num_channels ? d->inputs[0].channel_buffers_32[c] : nullptr;
    if (!in) {
      for (int32_t i = 0; i < d->nframes; ++i) out[i] = 0.0f;
      continue;
    }
    for (int32_t i = 0; i < d->nframes; ++i) out[i] = in[i] * gain;
  }
}

const ClassDef kGain = {"gain", V3_ID(0x4452564C, 0x4741494E, 0x46495854, 0x00000001), {},
                        "Fixture Gain", "Fx|Dynamics", 1, 1, 2, 2, false, kParams, 7, 64, 0, kNone, render,
                        nullptr};
// clang-format on

}  // namespace

int32_t fixture::fixture_class_count() { return 1; }
const fixture::ClassDef* fixture::fixture_class(int32_t) { return &kGain; }
const char* fixture::fixture_vendor() { return "Dravelin Fixtures"; }

FIXTURE_MODULE_ENTRY_POINTS("gain")
