// A small polyphonic instrument (one sine or saw voice per note, the
// waveform kept as the plug-in's state), built on the DISTRHO Plugin
// Framework as a CLAP and a VST3 plug-in for the hosts' tests.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "Dravelin"
#define DISTRHO_PLUGIN_NAME "DPF Synth"
#define DISTRHO_PLUGIN_URI "urn:dravelin:tests:dpf-synth"
#define DISTRHO_PLUGIN_CLAP_ID "org.dravelin.tests.dpf-synth"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2

#endif
