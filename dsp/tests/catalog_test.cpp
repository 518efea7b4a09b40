// The built-in table checked entry by entry against a second, independent
// copy of the list of processors and parameters, and the parameter rules (clamp, display text)
// over every parameter.

#include "dsp/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

// Holds the processor table returned by plugins() to a fixed contract that a careless edit to an
// id, a range or the row order would break. Two expectation tables drive the first tests: one is
// matched against the live table by position, the other first by id lookup and then by position,
// so row order matters in both. The later tests walk the live table or fetch entries through
// find_plugin, checking structural rules, exact lookup, enumeration names, clamping, text
// formatting and finally the ParamValues store. The tests share only constant data, so they can
// run in any order. A processor added to the catalogue needs a descriptor row and one row per
// parameter here, while the loops over plugins() pick it up without changes.
struct DescriptorRow {
  const char* id;
  // The texts are compared by content and must match exactly, including case, spaces and
  // punctuation.
  const char* name;
  const char* short_name;
  Category category;
  // Used twice: compared with is_instrument, and negated to work out the expected offline flag.
  bool instrument;
  // Must agree with the number of rows the same processor has in kParams. The value is 0 for
  // "invert", which has no rows there.
  std::size_t param_count;
};

// One expected parameter. The processor id and parameter id form the key together, because ids
// such as "mix", "level" or "threshold" recur in several processors.
struct ParamRow {
  const char* plugin;
  const char* id;
  const char* name;
  // Compared with exact equality and no tolerance, so a literal such as -0.3f has to give the very
  // same float as the catalogue's own value.
  float min, max, def;
  ParamUnit unit;
  Taper taper;
  // Labels in value order: the parameter's value is the index of its label, so "Saw" in third
  // place of the generator's waveforms is value 2. The list stays empty for units other than
  // Choice.
  std::vector<const char*> choices;
};

// id, name, short name, category, instrument, parameter count
const DescriptorRow kDescriptors[] = {
    {"eq_1band", "EQ 1-Band", "EQ1", Category::Eq, false, 5},
    {"eq_7band", "EQ 7-Band", "EQ7", Category::Eq, false, 23},
    {"compressor", "Compressor/Limiter", "Comp", Category::Dynamics, false, 11},
    {"expander_gate", "Expander/Gate", "Gate", Category::Dynamics, false, 6},
    {"de_esser", "De-Esser", "DeEss", Category::Dynamics, false, 4},
    {"maximizer", "Maximizer", "Max", Category::Dynamics, false, 3},
    {"channel_strip", "Channel Strip", "Strip", Category::Dynamics, false, 22},
    {"room_reverb", "Room Reverb", "Room", Category::Reverb, false, 8},
    {"plate_reverb", "Plate Reverb", "Plate", Category::Reverb, false, 8},
    {"mod_delay", "Mod Delay", "ModDly", Category::Delay, false, 6},
    {"chorus", "Chorus", "Chorus", Category::Modulation, false, 6},
    {"flanger", "Flanger", "Flanger", Category::Modulation, false, 5},
    {"phaser", "Phaser", "Phaser", Category::Modulation, false, 6},
    {"saturator", "Saturator", "Satur", Category::Harmonic, false, 5},
    {"lofi", "Lo-Fi", "LoFi", Category::Harmonic, false, 4},
    {"rectifier", "Rectifier", "Rectify", Category::Harmonic, false, 3},
    {"pitch_shifter", "Pitch Shifter", "Pitch", Category::PitchShift, false, 3},
    {"time_shift", "Time Shift", "TShift", Category::Other, false, 2},
    {"gain", "Gain", "Gain", Category::Other, false, 1},
    {"trim", "Trim", "Trim", Category::Other, false, 2},
    {"invert", "Invert", "Invert", Category::Other, false, 0},
    {"dc_offset_removal", "DC Offset Removal", "DC Rmv", Category::Other, false, 1},
    {"signal_generator", "Signal Generator", "SigGen", Category::Other, false, 3},
    {"dither", "Dither", "Dither", Category::Dither, false, 2},
    {"subtractive_synth", "Subtractive Synth", "DevIruvu", Category::Instrument, true, 19},
    {"drum_synth", "Drum Synth", "Drums", Category::Instrument, true, 11},
    {"sampler", "Sampler", "Sampler", Category::Instrument, true, 19},
};

// processor id, parameter id, name, min, max, default, unit, taper, choices
// clang-format off
const ParamRow kParams[] = {
    {"eq_1band", "type", "Type", 0, 6, 0, ParamUnit::Choice, Taper::Linear, {"Peak", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Band Pass"}},
    {"eq_1band", "freq", "Freq", 20, 20000, 1000, ParamUnit::Hz, Taper::Log, {}},
    {"eq_1band", "gain", "Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_1band", "q", "Q", 0.1f, 10, 1, ParamUnit::None, Taper::Log, {}},
    {"eq_1band", "output_gain", "Output", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "input_gain", "Input", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "hpf_on", "HPF", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"eq_7band", "hpf_freq", "HPF Freq", 10, 2000, 80, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "hpf_slope", "HPF Slope", 0, 3, 1, ParamUnit::Choice, Taper::Linear, {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"}},
    {"eq_7band", "low_shelf_freq", "LF Freq", 20, 1000, 100, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "low_shelf_gain", "LF Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "low_shelf_q", "LF Q", 0.3f, 2, 0.707f, ParamUnit::None, Taper::Log, {}},
    {"eq_7band", "low_mid_freq", "LMF Freq", 20, 2000, 250, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "low_mid_gain", "LMF Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "low_mid_q", "LMF Q", 0.1f, 10, 1, ParamUnit::None, Taper::Log, {}},
    {"eq_7band", "mid_freq", "MF Freq", 100, 8000, 1000, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "mid_gain", "MF Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "mid_q", "MF Q", 0.1f, 10, 1, ParamUnit::None, Taper::Log, {}},
    {"eq_7band", "high_mid_freq", "HMF Freq", 500, 20000, 4000, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "high_mid_gain", "HMF Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "high_mid_q", "HMF Q", 0.1f, 10, 1, ParamUnit::None, Taper::Log, {}},
    {"eq_7band", "high_shelf_freq", "HF Freq", 1000, 20000, 8000, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "high_shelf_gain", "HF Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"eq_7band", "high_shelf_q", "HF Q", 0.3f, 2, 0.707f, ParamUnit::None, Taper::Log, {}},
    {"eq_7band", "lpf_on", "LPF", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"eq_7band", "lpf_freq", "LPF Freq", 1000, 20000, 18000, ParamUnit::Hz, Taper::Log, {}},
    {"eq_7band", "lpf_slope", "LPF Slope", 0, 3, 1, ParamUnit::Choice, Taper::Linear, {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"}},
    {"eq_7band", "output_gain", "Output", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"compressor", "threshold", "Threshold", -60, 0, -20, ParamUnit::Db, Taper::Linear, {}},
    {"compressor", "ratio", "Ratio", 1, 100, 4, ParamUnit::Ratio, Taper::Log, {}},
    {"compressor", "attack", "Attack", 0.01f, 300, 10, ParamUnit::Ms, Taper::Log, {}},
    {"compressor", "release", "Release", 5, 3000, 100, ParamUnit::Ms, Taper::Log, {}},
    {"compressor", "knee", "Knee", 0, 24, 6, ParamUnit::Db, Taper::Linear, {}},
    {"compressor", "makeup", "Makeup", 0, 40, 0, ParamUnit::Db, Taper::Linear, {}},
    {"compressor", "sc_hpf_on", "SC HPF", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"compressor", "sc_hpf_freq", "SC HPF Freq", 20, 500, 100, ParamUnit::Hz, Taper::Log, {}},
    {"compressor", "limiter", "Limit", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"compressor", "lookahead", "Lookahead", 0, 10, 0, ParamUnit::Ms, Taper::Linear, {}},
    {"compressor", "mix", "Mix", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"expander_gate", "threshold", "Threshold", -80, 0, -40, ParamUnit::Db, Taper::Linear, {}},
    {"expander_gate", "ratio", "Ratio", 1, 100, 100, ParamUnit::Ratio, Taper::Log, {}},
    {"expander_gate", "range", "Range", 0, 80, 80, ParamUnit::Db, Taper::Linear, {}},
    {"expander_gate", "attack", "Attack", 0.01f, 100, 0.5f, ParamUnit::Ms, Taper::Log, {}},
    {"expander_gate", "hold", "Hold", 0, 2000, 50, ParamUnit::Ms, Taper::Linear, {}},
    {"expander_gate", "release", "Release", 1, 4000, 100, ParamUnit::Ms, Taper::Log, {}},
    {"de_esser", "freq", "Freq", 2000, 16000, 6000, ParamUnit::Hz, Taper::Log, {}},
    {"de_esser", "range", "Range", 0, 40, 10, ParamUnit::Db, Taper::Linear, {}},
    {"de_esser", "threshold", "Threshold", -60, 0, -30, ParamUnit::Db, Taper::Linear, {}},
    {"de_esser", "listen", "Listen", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"maximizer", "threshold", "Threshold", -30, 0, 0, ParamUnit::Db, Taper::Linear, {}},
    {"maximizer", "ceiling", "Ceiling", -30, 0, -0.3f, ParamUnit::Db, Taper::Linear, {}},
    {"maximizer", "release", "Release", 1, 1000, 50, ParamUnit::Ms, Taper::Log, {}},
    {"channel_strip", "input_gain", "Input", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "gate_on", "Gate", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"channel_strip", "gate_threshold", "Gate Thresh", -80, 0, -50, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "gate_range", "Gate Range", 0, 80, 40, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "gate_release", "Gate Release", 1, 4000, 150, ParamUnit::Ms, Taper::Log, {}},
    {"channel_strip", "comp_on", "Comp", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"channel_strip", "comp_threshold", "Comp Thresh", -60, 0, -18, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "comp_ratio", "Comp Ratio", 1, 100, 3, ParamUnit::Ratio, Taper::Log, {}},
    {"channel_strip", "comp_attack", "Comp Attack", 0.01f, 300, 10, ParamUnit::Ms, Taper::Log, {}},
    {"channel_strip", "comp_release", "Comp Release", 5, 3000, 120, ParamUnit::Ms, Taper::Log, {}},
    {"channel_strip", "comp_makeup", "Comp Makeup", 0, 40, 0, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "eq_on", "EQ", 0, 1, 1, ParamUnit::Toggle, Taper::Linear, {}},
    {"channel_strip", "hpf_on", "HPF", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"channel_strip", "hpf_freq", "HPF Freq", 10, 2000, 80, ParamUnit::Hz, Taper::Log, {}},
    {"channel_strip", "low_gain", "Low Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "low_freq", "Low Freq", 20, 1000, 100, ParamUnit::Hz, Taper::Log, {}},
    {"channel_strip", "mid_gain", "Mid Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "mid_freq", "Mid Freq", 100, 8000, 1000, ParamUnit::Hz, Taper::Log, {}},
    {"channel_strip", "mid_q", "Mid Q", 0.1f, 10, 1, ParamUnit::None, Taper::Log, {}},
    {"channel_strip", "high_gain", "High Gain", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"channel_strip", "high_freq", "High Freq", 1000, 20000, 8000, ParamUnit::Hz, Taper::Log, {}},
    {"channel_strip", "output_gain", "Output", -24, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"room_reverb", "mix", "Mix", 0, 100, 25, ParamUnit::Percent, Taper::Linear, {}},
    {"room_reverb", "pre_delay", "Pre-Delay", 0, 250, 10, ParamUnit::Ms, Taper::Linear, {}},
    {"room_reverb", "decay", "Decay", 0.1f, 20, 1.2f, ParamUnit::Seconds, Taper::Log, {}},
    {"room_reverb", "size", "Size", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"room_reverb", "damping", "HF Damping", 1000, 20000, 6000, ParamUnit::Hz, Taper::Log, {}},
    {"room_reverb", "diffusion", "Diffusion", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"room_reverb", "width", "Width", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"room_reverb", "low_cut", "Low Cut", 20, 1000, 20, ParamUnit::Hz, Taper::Log, {}},
    {"plate_reverb", "mix", "Mix", 0, 100, 30, ParamUnit::Percent, Taper::Linear, {}},
    {"plate_reverb", "pre_delay", "Pre-Delay", 0, 250, 20, ParamUnit::Ms, Taper::Linear, {}},
    {"plate_reverb", "decay", "Decay", 0.1f, 20, 2.5f, ParamUnit::Seconds, Taper::Log, {}},
    {"plate_reverb", "size", "Size", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"plate_reverb", "damping", "HF Damping", 1000, 20000, 10000, ParamUnit::Hz, Taper::Log, {}},
    {"plate_reverb", "diffusion", "Diffusion", 0, 100, 85, ParamUnit::Percent, Taper::Linear, {}},
    {"plate_reverb", "width", "Width", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"plate_reverb", "low_cut", "Low Cut", 20, 1000, 20, ParamUnit::Hz, Taper::Log, {}},
    {"mod_delay", "time", "Time", 1, 2000, 250, ParamUnit::Ms, Taper::Log, {}},
    {"mod_delay", "feedback", "Feedback", -99, 99, 30, ParamUnit::Percent, Taper::Linear, {}},
    {"mod_delay", "mix", "Mix", 0, 100, 30, ParamUnit::Percent, Taper::Linear, {}},
    {"mod_delay", "mod_rate", "Mod Rate", 0.01f, 10, 0.5f, ParamUnit::Hz, Taper::Log, {}},
    {"mod_delay", "mod_depth", "Mod Depth", 0, 100, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"mod_delay", "lpf", "LPF", 500, 20000, 12000, ParamUnit::Hz, Taper::Log, {}},
    {"chorus", "rate", "Rate", 0.05f, 5, 0.8f, ParamUnit::Hz, Taper::Log, {}},
    {"chorus", "depth", "Depth", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"chorus", "delay", "Delay", 5, 30, 12, ParamUnit::Ms, Taper::Linear, {}},
    {"chorus", "feedback", "Feedback", 0, 90, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"chorus", "mix", "Mix", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"chorus", "spread", "Spread", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"flanger", "rate", "Rate", 0.02f, 5, 0.25f, ParamUnit::Hz, Taper::Log, {}},
    {"flanger", "depth", "Depth", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"flanger", "delay", "Delay", 0.1f, 10, 2, ParamUnit::Ms, Taper::Linear, {}},
    {"flanger", "feedback", "Feedback", -95, 95, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"flanger", "mix", "Mix", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"phaser", "rate", "Rate", 0.02f, 5, 0.5f, ParamUnit::Hz, Taper::Log, {}},
    {"phaser", "depth", "Depth", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"phaser", "stages", "Stages", 0, 4, 2, ParamUnit::Choice, Taper::Linear, {"2", "4", "6", "8", "12"}},
    {"phaser", "feedback", "Feedback", -95, 95, 40, ParamUnit::Percent, Taper::Linear, {}},
    {"phaser", "center", "Center", 100, 4000, 800, ParamUnit::Hz, Taper::Log, {}},
    {"phaser", "mix", "Mix", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"saturator", "drive", "Drive", 0, 36, 6, ParamUnit::Db, Taper::Linear, {}},
    {"saturator", "bias", "Asymmetry", 0, 100, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"saturator", "tone", "Tone", 1000, 20000, 20000, ParamUnit::Hz, Taper::Log, {}},
    {"saturator", "mix", "Mix", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"saturator", "output", "Output", -24, 12, 0, ParamUnit::Db, Taper::Linear, {}},
    {"lofi", "bits", "Bit Depth", 1, 24, 8, ParamUnit::None, Taper::Linear, {}},
    {"lofi", "sample_rate", "Sample Rate", 500, 48000, 11025, ParamUnit::Hz, Taper::Log, {}},
    {"lofi", "noise", "Noise", 0, 100, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"lofi", "mix", "Mix", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"rectifier", "mode", "Mode", 0, 1, 1, ParamUnit::Choice, Taper::Linear, {"Half Wave", "Full Wave"}},
    {"rectifier", "mix", "Mix", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"rectifier", "output", "Output", -24, 12, 0, ParamUnit::Db, Taper::Linear, {}},
    {"pitch_shifter", "semitones", "Semitones", -24, 24, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"pitch_shifter", "cents", "Fine", -100, 100, 0, ParamUnit::Cents, Taper::Linear, {}},
    {"pitch_shifter", "mix", "Mix", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"time_shift", "delay_ms", "Delay", 0, 1000, 0, ParamUnit::Ms, Taper::Linear, {}},
    {"time_shift", "delay_samples", "Samples", 0, 10000, 0, ParamUnit::None, Taper::Linear, {}},
    {"gain", "gain", "Gain", -96, 24, 0, ParamUnit::Db, Taper::Linear, {}},
    {"trim", "gain", "Trim", -96, 12, 0, ParamUnit::Db, Taper::Linear, {}},
    {"trim", "invert", "Phase Invert", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"dc_offset_removal", "cutoff", "Cutoff", 1, 40, 5, ParamUnit::Hz, Taper::Log, {}},
    {"signal_generator", "waveform", "Waveform", 0, 5, 0, ParamUnit::Choice, Taper::Linear, {"Sine", "Square", "Saw", "Triangle", "White Noise", "Pink Noise"}},
    {"signal_generator", "freq", "Frequency", 20, 20000, 1000, ParamUnit::Hz, Taper::Log, {}},
    {"signal_generator", "level", "Level", -96, 0, -20, ParamUnit::Db, Taper::Linear, {}},
    {"dither", "bits", "Bit Depth", 0, 2, 0, ParamUnit::Choice, Taper::Linear, {"16", "20", "24"}},
    {"dither", "noise_shaping", "Noise Shaping", 0, 1, 0, ParamUnit::Toggle, Taper::Linear, {}},
    {"subtractive_synth", "osc1_wave", "Osc 1", 0, 3, 0, ParamUnit::Choice, Taper::Linear, {"Saw", "Square", "Sine", "Triangle"}},
    {"subtractive_synth", "osc2_wave", "Osc 2", 0, 3, 0, ParamUnit::Choice, Taper::Linear, {"Saw", "Square", "Sine", "Triangle"}},
    {"subtractive_synth", "osc2_semitones", "Osc 2 Pitch", -24, 24, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"subtractive_synth", "osc2_detune", "Osc 2 Detune", -100, 100, 7, ParamUnit::Cents, Taper::Linear, {}},
    {"subtractive_synth", "osc_mix", "Osc Mix", 0, 100, 50, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "cutoff", "Cutoff", 20, 20000, 2000, ParamUnit::Hz, Taper::Log, {}},
    {"subtractive_synth", "resonance", "Resonance", 0, 100, 20, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "filter_env_amount", "Filter Env", -100, 100, 30, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "amp_attack", "Amp Attack", 0.5f, 5000, 5, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "amp_decay", "Amp Decay", 1, 5000, 200, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "amp_sustain", "Amp Sustain", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "amp_release", "Amp Release", 1, 10000, 300, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "filter_attack", "Filter Attack", 0.5f, 5000, 5, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "filter_decay", "Filter Decay", 1, 5000, 300, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "filter_sustain", "Filter Sustain", 0, 100, 30, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "filter_release", "Filter Release", 1, 10000, 300, ParamUnit::Ms, Taper::Log, {}},
    {"subtractive_synth", "glide", "Glide", 0, 1000, 0, ParamUnit::Ms, Taper::Linear, {}},
    {"subtractive_synth", "velocity", "Velocity Sens", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"subtractive_synth", "level", "Level", -48, 6, -6, ParamUnit::Db, Taper::Linear, {}},
    {"drum_synth", "level", "Level", -48, 6, -6, ParamUnit::Db, Taper::Linear, {}},
    {"drum_synth", "kick_tune", "Kick Tune", -12, 12, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"drum_synth", "kick_decay", "Kick Decay", 50, 2000, 450, ParamUnit::Ms, Taper::Log, {}},
    {"drum_synth", "snare_tune", "Snare Tune", -12, 12, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"drum_synth", "snare_snappy", "Snare Snappy", 0, 100, 60, ParamUnit::Percent, Taper::Linear, {}},
    {"drum_synth", "snare_decay", "Snare Decay", 50, 1000, 220, ParamUnit::Ms, Taper::Log, {}},
    {"drum_synth", "hat_decay", "Closed Hat Decay", 20, 500, 80, ParamUnit::Ms, Taper::Log, {}},
    {"drum_synth", "open_hat_decay", "Open Hat Decay", 100, 3000, 600, ParamUnit::Ms, Taper::Log, {}},
    {"drum_synth", "tom_tune", "Tom Tune", -12, 12, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"drum_synth", "tom_decay", "Tom Decay", 50, 2000, 500, ParamUnit::Ms, Taper::Log, {}},
    {"drum_synth", "cymbal_decay", "Cymbal Decay", 200, 6000, 2000, ParamUnit::Ms, Taper::Log, {}},
    {"sampler", "root_note", "Root Note", 0, 127, 60, ParamUnit::None, Taper::Linear, {}},
    {"sampler", "transpose", "Transpose", -48, 48, 0, ParamUnit::Semitones, Taper::Linear, {}},
    {"sampler", "fine_tune", "Fine Tune", -100, 100, 0, ParamUnit::Cents, Taper::Linear, {}},
    {"sampler", "key_track", "Key Tracking", 0, 1, 1, ParamUnit::Toggle, Taper::Linear, {}},
    {"sampler", "key_low", "Lowest Key", 0, 127, 0, ParamUnit::None, Taper::Linear, {}},
    {"sampler", "key_high", "Highest Key", 0, 127, 127, ParamUnit::None, Taper::Linear, {}},
    {"sampler", "vel_low", "Lowest Velocity", 1, 127, 1, ParamUnit::None, Taper::Linear, {}},
    {"sampler", "vel_high", "Highest Velocity", 1, 127, 127, ParamUnit::None, Taper::Linear, {}},
    {"sampler", "velocity", "Velocity Sens", 0, 100, 70, ParamUnit::Percent, Taper::Linear, {}},
    {"sampler", "attack", "Attack", 0.1f, 5000, 1, ParamUnit::Ms, Taper::Log, {}},
    {"sampler", "decay", "Decay", 1, 10000, 300, ParamUnit::Ms, Taper::Log, {}},
    {"sampler", "sustain", "Sustain", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"sampler", "release", "Release", 1, 10000, 150, ParamUnit::Ms, Taper::Log, {}},
    {"sampler", "play_mode", "Play Mode", 0, 1, 0, ParamUnit::Choice, Taper::Linear, {"Gate", "One Shot"}},
    {"sampler", "start", "Sample Start", 0, 100, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"sampler", "loop_mode", "Loop", 0, 2, 0, ParamUnit::Choice, Taper::Linear, {"Off", "Forward", "Ping-Pong"}},
    {"sampler", "loop_start", "Loop Start", 0, 100, 0, ParamUnit::Percent, Taper::Linear, {}},
    {"sampler", "loop_end", "Loop End", 0, 100, 100, ParamUnit::Percent, Taper::Linear, {}},
    {"sampler", "level", "Level", -48, 12, 0, ParamUnit::Db, Taper::Linear, {}},
};
// clang-format on

TEST(Catalog, DescriptorsInTableOrder) {
  const auto table = plugins();
  // Fatal on purpose of the loop below, which indexes kDescriptors with the live table's
  // positions: a longer live table would read past the end of the expectations.
  ASSERT_EQ(table.size(), std::size(kDescriptors));
  // Ties the table's length to the constant that goes with the Builtin enumeration. Both have to
  // change when a processor is added or removed.
  ASSERT_EQ(table.size(), kBuiltinCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const DescriptorRow& want = kDescriptors[i];
    const PluginInfo& got = table[i];
    // Puts the processor id into each failure message of this pass, since the loop index alone
    // would not tell which entry differs.
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.short_name, want.short_name);
    // Short names may take at most eight characters. "DevIruvu" uses exactly eight, so there is no
    // room to spare.
    EXPECT_LE(got.short_name.size(), 8u);
    EXPECT_EQ(got.category, want.category);
    EXPECT_EQ(got.is_instrument, want.instrument);
    EXPECT_EQ(got.params.size(), want.param_count);
    // The further flag: every effect but the time shift.
    EXPECT_EQ(got.offline, !want.instrument && std::string(want.id) != "time_shift");
    // Compares addresses, not contents: builtin_info must hand out the table's own entry, not a
    // copy. It also fixes the enumeration to the table order starting at 0, so Builtin(2) has to
    // be the compressor. Moving a table row without moving its enumerator fails here.
    EXPECT_EQ(&builtin_info(Builtin(i)), &got);
  }
}

// Works in two passes. The first looks up each expected row by its ids and compares the fields,
// which finds wrong or absent parameters whatever their position. The second walks the live table
// and compares ids by position, which finds parameters without an expected row and changes of
// order.
TEST(Catalog, EveryParameterAsListed) {
  std::size_t total = 0;
  for (const ParamRow& want : kParams) {
    SCOPED_TRACE(std::string(want.plugin) + "." + want.id);
    const PluginInfo* info = find_plugin(want.plugin);
    // Has to be fatal, as the next step dereferences the pointer. The first unknown id therefore
    // ends the whole test, and later rows are not compared in that run.
    ASSERT_NE(info, nullptr);
    const ParamInfo* got = info->param(want.id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->min, want.min);
    EXPECT_EQ(got->max, want.max);
    EXPECT_EQ(got->default_value, want.def);
    EXPECT_EQ(got->unit, want.unit);
    EXPECT_EQ(got->taper, want.taper);
    // Checked before the labels are compared, because the loop below indexes both lists with the
    // expected count.
    ASSERT_EQ(got->choices.size(), want.choices.size());
    for (std::size_t i = 0; i < want.choices.size(); ++i) EXPECT_EQ(got->choices[i], want.choices[i]);
    // Counts the rows that got through the fatal checks. After the loop it equals the number of
    // rows in kParams.
    ++total;
  }
  // The rows above are in descriptor order: check the positions as well.
  std::size_t row = 0;
  // A processor without parameters adds nothing to this walk: after trim's "invert" row the next
  // one expected is "cutoff" of dc_offset_removal, although the invert processor stands between
  // them in the table.
  for (const PluginInfo& info : plugins())
    for (const ParamInfo& p : info.params) {
      // Stops before kParams is indexed past its end, which would happen when the catalogue has
      // more parameters than there are expected rows.
      ASSERT_LT(row, std::size(kParams));
      EXPECT_EQ(info.id, kParams[row].plugin);
      EXPECT_EQ(p.id, kParams[row].id);
      ++row;
    }
  // Catches a surplus at the end of kParams. If the last row were listed twice, both lookups would
  // succeed and each position would match, but row would end one below total.
  EXPECT_EQ(row, total);
}

// Rules the table must satisfy by itself, without the expectation rows. They also cover a new
// processor whose rows are not yet written above.
TEST(Catalog, DescriptorInvariants) {
  std::set<std::string> ids;
  for (const PluginInfo& info : plugins()) {
    SCOPED_TRACE(info.id);
    // insert reports false in second when the id is already in the set, so a duplicate id fails at
    // its second appearance.
    EXPECT_TRUE(ids.insert(info.id).second);
    // Created anew for each processor: parameter ids must be unique within one processor only, and
    // "mix" for instance is used by many.
    std::set<std::string> param_ids;
    for (const ParamInfo& p : info.params) {
      SCOPED_TRACE(p.id);
      EXPECT_TRUE(param_ids.insert(p.id).second);
      // Finite limits are needed first to give the two comparisons below their force. With them, a
      // default that is NaN or infinite cannot pass both, so it needs no check of its own.
      EXPECT_TRUE(std::isfinite(p.min) && std::isfinite(p.max));
      EXPECT_LE(p.min, p.default_value);
      EXPECT_LE(p.default_value, p.max);
      // Holds in both directions: a Choice parameter must have labels, and a parameter of another
      // unit must have none.
      EXPECT_EQ(p.choices.empty(), p.unit != ParamUnit::Choice);
      if (p.unit == ParamUnit::Choice) {
        // Choice values are consecutive whole numbers, one per label. The phaser's stages run from
        // 0 to 4, and 4 - 0 + 1 gives the five labels "2", "4", "6", "8" and "12". Adding a label
        // means raising the maximum as well.
        EXPECT_EQ(p.max - p.min + 1, float(p.choices.size()));
      }
    }
  }
}

// Ids are matched character for character. Nothing is trimmed, folded to lower case or stripped of
// a prefix, and a miss is reported as a null pointer instead of a fallback entry.
TEST(Catalog, LookupIsExact) {
  struct Case {
    const char* id;
    bool found;
  };
  // Each failing id is a near miss of a real one: different case, a space before or after, an
  // added prefix, or no text at all. Any loosening of the match would turn one of them into a hit.
  const Case cases[] = {{"compressor", true},   {"Compressor", false}, {" compressor", false},
                        {"compressor ", false}, {"", false},           {"eq_7band", true},
                        {"EQ_7BAND", false},    {"sampler", true},     {"clap:compressor", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const PluginInfo* info = find_plugin(c.id);
    EXPECT_EQ(info != nullptr, c.found);
    // Guards the dereference, as the misses are expected to give null. For the hits it confirms
    // that the entry found is the one asked for.
    if (info) {
      EXPECT_EQ(info->id, c.id);
    }
  }
  // The result points into the table itself, at the compressor's place as third entry, so callers
  // can compare entries by address.
  EXPECT_EQ(find_plugin("compressor"), &plugins()[2]);

  const PluginInfo& comp = *find_plugin("compressor");
  EXPECT_NE(comp.param("threshold"), nullptr);
  EXPECT_EQ(comp.param("Threshold"), nullptr);
  EXPECT_EQ(comp.param("threshold "), nullptr);
  // Positions count from 0 in declaration order: "mix" is the last of the compressor's eleven
  // parameters and so has index 10. An unknown id gives an empty optional, not a sentinel number.
  EXPECT_EQ(comp.param_index("mix"), std::optional<std::size_t>(10));
  EXPECT_EQ(comp.param_index("nope"), std::nullopt);
  EXPECT_TRUE(find_plugin("invert")->params.empty());
}

// The arrays are in the numeric order of the enumerators, which differs from the order in which
// categories first appear in the processor table. Inserting or swapping an enumerator shifts the
// names and fails here. One appended at the end is not covered until its name is added to the
// array.
TEST(Catalog, NamesOfEnumerations) {
  const char* categories[] = {"Eq",         "Dynamics", "PitchShift", "Reverb",     "Delay",
                              "Modulation", "Harmonic", "Dither",     "Instrument", "Other"};
  for (std::size_t i = 0; i < std::size(categories); ++i) EXPECT_EQ(category_name(Category(i)), categories[i]);
  // These are identifiers of the units, not the suffixes shown to a user: the unit named "Db" is
  // displayed as " dB", and "Percent" as "%".
  const char* units[] = {"None",      "Db",    "Hz",      "Ms",     "Percent", "Ratio",
                         "Semitones", "Cents", "Seconds", "Toggle", "Choice"};
  for (std::size_t i = 0; i < std::size(units); ++i) EXPECT_EQ(unit_name(ParamUnit(i)), units[i]);
  EXPECT_EQ(taper_name(Taper::Linear), "Linear");
  EXPECT_EQ(taper_name(Taper::Log), "Log");
}

// The clamp rule over every parameter of every descriptor.
TEST(Catalog, ClampEveryParameter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const PluginInfo& info : plugins())
    for (const ParamInfo& p : info.params) {
      SCOPED_TRACE(info.id + "." + p.id);
      // NaN has no nearest limit, so it falls back to the default. Infinities do have a direction
      // and go to the maximum or minimum like other values out of range.
      EXPECT_EQ(p.clamp(nan), p.default_value);
      // 1e9 lies far above the largest maximum in the catalogue, which is 48000, so it is out of
      // range for each parameter.
      EXPECT_EQ(p.clamp(1e9f), p.max);
      EXPECT_EQ(p.clamp(inf), p.max);
      EXPECT_EQ(p.clamp(-inf), p.min);
      EXPECT_EQ(p.clamp(-1e9f), p.min);
      // A default must survive its own clamp unchanged. For a stepped parameter this means that
      // the default has to be a whole number.
      EXPECT_EQ(p.clamp(p.default_value), p.default_value);
      // A point 37% into the range, always between the limits, so only rounding can alter it. For
      // the seven filter types from 0 to 6 it is 2.22 and must become 2; for a toggle it is 0.37
      // and must become 0.
      const float mid = p.min + (p.max - p.min) * 0.37f;
      const float c = p.clamp(mid);
      if (p.stepped()) {
        EXPECT_EQ(c, std::round(mid));
      } else {
        // Values within the limits of a continuous parameter pass through bit for bit, with no
        // snapping to a grid or to the displayed precision.
        EXPECT_EQ(c, mid);
      }
    }
}

TEST(Catalog, ClampSteppedCases) {
  // These refer to real catalogue entries, so the expected results depend on their ranges: 0 to 1
  // for the toggle, 0 to 2 for the bits, 0 to 4 for the stages and -60 to 0 for the threshold.
  const ParamInfo& toggle = *find_plugin("compressor")->param("limiter");
  const ParamInfo& bits = *find_plugin("dither")->param("bits");
  const ParamInfo& stages = *find_plugin("phaser")->param("stages");
  const ParamInfo& threshold = *find_plugin("compressor")->param("threshold");
  struct Case {
    const ParamInfo* p;
    float in, out;
  };
  // clang-format off
  const Case cases[] = {
      {&toggle, 0.5f, 1.0f},  {&toggle, 0.49f, 0.0f}, {&toggle, 1.5f, 1.0f}, {&toggle, -0.5f, 0.0f},
      {&bits, 2.5f, 2.0f},    {&bits, 1.5f, 2.0f},    {&bits, 0.5f, 1.0f},   {&stages, 1.6f, 2.0f},
      {&stages, 3.49f, 3.0f}, {&threshold, -20.25f, -20.25f}, {&threshold, 5.0f, 0.0f},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p->id + " " + std::to_string(c.in));
    EXPECT_EQ(c.p->clamp(c.in), c.out);
  }
}

// A parameter of each unit with a wide range, to format any value.
ParamInfo wide(ParamUnit unit, std::vector<std::string> choices = {}) {
  // The default value and the taper keep whatever ParamInfo starts with, so cases built on this
  // should not rely on them, for example by formatting NaN.
  ParamInfo p;
  p.id = "x";
  // Wide enough that the range does not cut off the values formatted below. The largest, 1e6, sits
  // exactly on the maximum and still prints as "1000000".
  p.min = -1e6f;
  p.max = 1e6f;
  p.unit = unit;
  p.choices = std::move(choices);
  return p;
}

// Fixes the text form of each unit: two decimals for plain numbers, seconds and kHz, one for dB,
// Hz, ms and ratios, and none for percent, semitones and cents. Some bounds are decided on the
// value before rounding: from -95.9 dB down the text is "-inf dB", and 999.96 Hz is still below
// 1000, so it prints as "1000.0 Hz" and not in kHz.
TEST(Catalog, FormatValueByUnit) {
  struct Case {
    // Held by value because wide() returns a temporary.
    ParamInfo p;
    float value;
    const char* text;
  };
  // Exact ties round to even in the text, unlike the clamp of stepped values: 50.5% prints as
  // "50%" and 0.125 s as "0.12 s". The wide range also lets a choice value leave its list of
  // labels. Below 0 the first label is used, so -3 gives "A"; past the end, or with no labels at
  // all, the number itself is printed, as 7 and -2 show.
  const Case cases[] = {
      {wide(ParamUnit::None), 0.7071f, "0.71"},
      {wide(ParamUnit::None), 2.0f, "2.00"},
      {wide(ParamUnit::Db), -96.0f, "-inf dB"},
      {wide(ParamUnit::Db), -95.9f, "-inf dB"},
      {wide(ParamUnit::Db), -95.8f, "-95.8 dB"},
      {wide(ParamUnit::Db), -0.3f, "-0.3 dB"},
      {wide(ParamUnit::Db), 6.0f, "6.0 dB"},
      {wide(ParamUnit::Hz), 1000.0f, "1.00 kHz"},
      {wide(ParamUnit::Hz), 12000.0f, "12.00 kHz"},
      {wide(ParamUnit::Hz), 80.0f, "80.0 Hz"},
      {wide(ParamUnit::Hz), 999.96f, "1000.0 Hz"},
      {wide(ParamUnit::Hz), 11025.0f, "11.03 kHz"},
      {wide(ParamUnit::Ms), 0.5f, "0.5 ms"},
      {wide(ParamUnit::Ms), 250.0f, "250.0 ms"},
      {wide(ParamUnit::Percent), 70.0f, "70%"},
      {wide(ParamUnit::Percent), 49.5f, "50%"},  // the float 49.5 is exact: ties go to even
      {wide(ParamUnit::Percent), 50.5f, "50%"},
      {wide(ParamUnit::Ratio), 4.0f, "4.0:1"},
      {wide(ParamUnit::Semitones), -12.0f, "-12 st"},
      {wide(ParamUnit::Cents), 7.0f, "7 ct"},
      {wide(ParamUnit::Seconds), 1.2f, "1.20 s"},
      {wide(ParamUnit::Seconds), 0.125f, "0.12 s"},
      {wide(ParamUnit::Toggle), 0.3f, "Off"},
      {wide(ParamUnit::Toggle), 0.7f, "On"},
      {wide(ParamUnit::Toggle), 0.0f, "Off"},
      {wide(ParamUnit::Choice, {"A", "B", "C"}), 2.0f, "C"},
      {wide(ParamUnit::Choice, {"A", "B", "C"}), 7.0f, "7"},
      {wide(ParamUnit::Choice, {"A", "B", "C"}), -3.0f, "A"},
      {wide(ParamUnit::Choice, {"A", "B", "C"}), 1e6f, "1000000"},
      {wide(ParamUnit::Choice), -2.0f, "-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.p.format_value(c.value), c.text);
  }
}

// Formats through real ranges, which shows that the value is clamped before it is turned into
// text. A dither value of 9 is limited to 2 and prints the third label "24", waveform 2.4 is
// rounded to 2 and prints "Saw", and a NaN threshold prints the default, "-20.0 dB".
TEST(Catalog, FormatValueOfCatalogueParameters) {
  struct Case {
    const char* plugin;
    const char* param;
    float value;
    const char* text;
  };
  // For choices the number is an index, not the label's own figure: stages at 4 means the fifth
  // label, "12".
  const Case cases[] = {
      {"signal_generator", "waveform", 2.0f, "Saw"},
      {"signal_generator", "waveform", 2.4f, "Saw"},
      {"dither", "bits", 9.0f, "24"},
      {"trim", "invert", 0.7f, "On"},
      {"gain", "gain", -200.0f, "-inf dB"},
      {"eq_7band", "hpf_slope", 3.0f, "24 dB/oct"},
      {"eq_7band", "lpf_freq", 18000.0f, "18.00 kHz"},
      {"compressor", "threshold", std::numeric_limits<float>::quiet_NaN(), "-20.0 dB"},
      {"compressor", "ratio", 4.0f, "4.0:1"},
      {"room_reverb", "decay", 1.2f, "1.20 s"},
      {"sampler", "loop_mode", 1.0f, "Forward"},
      {"phaser", "stages", 4.0f, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + "." + c.param);
    const ParamInfo* p = find_plugin(c.plugin)->param(c.param);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format_value(c.value), c.text);
  }
}

// Every parameter's default renders with its unit's form.
TEST(Catalog, FormatValueEveryParameter) {
  // The length is compared first because the subtraction is unsigned and would wrap round to a
  // huge position if the text were shorter than the tail.
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (const PluginInfo& info : plugins())
    for (const ParamInfo& p : info.params) {
      SCOPED_TRACE(info.id + "." + p.id);
      // Both ends and the default lie inside the range, so the clamp within format_value does not
      // replace v, and the expected form can be chosen from v directly.
      for (float v : {p.min, p.default_value, p.max}) {
        const std::string text = p.format_value(v);
        ASSERT_FALSE(text.empty());
        if (p.unit == ParamUnit::Toggle) {
          EXPECT_TRUE(text == "On" || text == "Off");
        } else if (p.unit == ParamUnit::Choice) {
          // Uses the clamped value as the index without an offset, which relies on choice
          // parameters starting at 0.
          EXPECT_EQ(text, p.choices[std::size_t(p.clamp(v))]);
        } else if (p.unit == ParamUnit::None) {
          // Plain numbers are printed with decimals even when they are whole, as in "60.00" for
          // the sampler's root note, so a point must be present.
          EXPECT_NE(text.find('.'), std::string::npos);
        } else {
          // An empty suffix matches any text. A unit added to the enumeration but not to this
          // switch would therefore pass unchecked, so give it a case here.
          const char* suffix = "";
          switch (p.unit) {
            case ParamUnit::Db: suffix = " dB"; break;
            // The choice between Hz and kHz is made on the value itself, with 1000 already on the
            // kHz side, as in format_value.
            case ParamUnit::Hz: suffix = v >= 1000 ? " kHz" : " Hz"; break;
            case ParamUnit::Ms: suffix = " ms"; break;
            case ParamUnit::Percent: suffix = "%"; break;
            case ParamUnit::Ratio: suffix = ":1"; break;
            case ParamUnit::Semitones: suffix = " st"; break;
            case ParamUnit::Cents: suffix = " ct"; break;
            case ParamUnit::Seconds: suffix = " s"; break;
            default: break;
          }
          // The lowest gain setting, -96 dB, is shown as "-inf dB" and still satisfies this, as
          // only the end of the text is compared.
          EXPECT_TRUE(ends_with(text, suffix)) << text;
        }
      }
    }
}

// Follows one store through successful edits, an invalid number, unknown ids and an index out of
// range. The steps build on each other, so their order matters.
TEST(Catalog, ParamValuesStartAtDefaultsAndClamp) {
  const PluginInfo& info = *find_plugin("compressor");
  ParamValues values(info.params);
  ASSERT_EQ(values.size(), info.params.size());
  for (std::size_t i = 0; i < info.params.size(); ++i) EXPECT_EQ(values.at(i), info.params[i].default_value);

  // A successful set returns the parameter's position in the descriptor: 0 for the threshold, 1
  // for the ratio and 8 for the limiter. It says which parameter was addressed, not whether the
  // value was accepted as given.
  EXPECT_EQ(values.set("threshold", -30.0f), std::optional<std::size_t>(0));
  EXPECT_EQ(values.get("threshold"), -30.0f);
  // NaN still counts as a successful set. It goes through the clamp and puts the default of -20 in
  // place of the -30 stored just before; the earlier value is not kept.
  EXPECT_EQ(values.set("threshold", std::numeric_limits<float>::quiet_NaN()), std::optional<std::size_t>(0));
  EXPECT_EQ(values.get("threshold"), -20.0f);
  EXPECT_EQ(values.set("ratio", 1e6f), std::optional<std::size_t>(1));
  EXPECT_EQ(values.get("ratio"), 100.0f);
  // The store holds the clamped and rounded value, not the raw input, so reading back 0.6 on this
  // toggle gives 1.
  EXPECT_EQ(values.set("limiter", 0.6f), std::optional<std::size_t>(8));
  EXPECT_EQ(values.get("limiter"), 1.0f);

  // A copy taken after the edits, so it differs from the defaults. The comparison below would thus
  // notice both a stray write and a reset caused by an unknown id.
  const std::vector<float> before(values.values().begin(), values.values().end());
  // Ids are as strict here as in the catalogue lookup: a capital letter makes it unknown, the
  // result is empty and nothing is written.
  EXPECT_EQ(values.set("Threshold", 1.0f), std::nullopt);
  EXPECT_EQ(values.get("nope"), std::nullopt);
  EXPECT_EQ(std::vector<float>(values.values().begin(), values.values().end()), before);
  // Index access does not throw when out of range: writing reports false and reading gives 0. A
  // caller of at() cannot tell that 0 from a stored one and has to check the index against size()
  // if it matters.
  EXPECT_FALSE(values.set_index(99, 1.0f));
  EXPECT_EQ(values.at(99), 0.0f);
}

}  // namespace
}  // namespace dravelin::dsp
