// Test plug-in: an instrument whose edit controller is a class of its own,
// joined to the component through connection points, with MIDI controller
// assignments (control change 7 drives the volume, pitch bend the bend). It
// outputs a level of 0.1 per held note, scaled by the volume.
#include "kit.hpp"

namespace {

using namespace fixture;

const Param kParams[] = {
    {0, "Volume", "%", 0, 0.8, 1, 0.0, 100.0, false, nullptr},
    {1, "Bend", "st", 0, 0.5, 1, -2.0, 2.0, false, nullptr},
};

const int32_t kMidiMap[] = {7, 0, 129, 1, -1};

// clang-format off
void render(Plug& p, v3_process_data* d) {
  const float level = float(p.held * 0.1 * p.values[0]);
  for (int32_t b = 0; b < d->num_output_buses; ++b)
    for (int32_t c = 0; c < d->outputs[b].num_channels; ++c)
      for (int32_t i = 0; i < d->nframes; ++i) d->outputs[b].channel_buffers_32[c][i] = b == 0 ? level : 0.0f;
}

const ClassDef kSynth = {"synth", V3_ID(0x4452564C, 0x53594E54, 0x46495854, 0x00000002),
                         V3_ID(0x4452564C, 0x53594E54, 0x4354524C, 0x00000002), "Fixture Synth",
                         "Instrument|Synth", 0, 1, 0, 2, true, kParams, 2, 0, 4800, kNone, render, kMidiMap};
// clang-format on

}  // namespace

int32_t fixture::fixture_class_count() { return 1; }
const fixture::ClassDef* fixture::fixture_class(int32_t) { return &kSynth; }
const char* fixture::fixture_vendor() { return "Dravelin Fixtures"; }

FIXTURE_MODULE_ENTRY_POINTS("synth")
