// A stereo gain in decibels, built on the DISTRHO Plugin Framework as a
// CLAP and a VST3 plug-in for the hosts' tests.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "Dravelin"
#define DISTRHO_PLUGIN_NAME "DPF Gain"
#define DISTRHO_PLUGIN_URI "urn:dravelin:tests:dpf-gain"
#define DISTRHO_PLUGIN_CLAP_ID "org.dravelin.tests.dpf-gain"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "utility", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Tools"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2

#endif
