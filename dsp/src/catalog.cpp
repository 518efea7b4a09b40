/*
 * Holds the descriptions of the built-in plugins: ids, labels, categories and the range, default,
 * unit and taper of each parameter. The table is built on first use and then stays fixed, so
 * lookups hand out references, pointers and spans into it. Effects reach their entry by position
 * through builtin_info, while find_plugin searches by id. Row order and parameter order therefore
 * carry meaning: the first must follow the Builtin values, the second the Param enums of the
 * effects.
 */
#include "dsp/catalog.hpp"

#include <initializer_list>
#include <utility>

namespace dravelin::dsp {

namespace {

using U = ParamUnit;
// A logarithmic scale needs a minimum above zero, so ranges that touch or cross zero use Lin. On a
// log scale the middle of 20 to 20000 is about 632, not 10010.
constexpr Taper Lin = Taper::Linear;
constexpr Taper Log = Taper::Log;

// Limits and default are in the unit given, so a percentage runs to 100, not 1. For a Choice the
// value is an index into the labels, which makes the maximum the label count minus one; adding a
// label means raising hi as well.
ParamInfo p(std::string id, std::string name, float lo, float hi, float def, ParamUnit unit, Taper taper,
            std::initializer_list<const char*> choices = {}) {
  ParamInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.min = lo;
  info.max = hi;
  info.default_value = def;
  info.unit = unit;
  info.taper = taper;
  for (const char* c : choices) info.choices.emplace_back(c);
  return info;
}

PluginInfo entry(std::string id, std::string name, std::string short_name, Category category,
                 std::vector<ParamInfo> params) {
  PluginInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.short_name = std::move(short_name);
  info.params = std::move(params);
  info.category = category;
  info.is_instrument = category == Category::Instrument;
  // Compares info.id because the id argument has been moved from by now. The match is on the
  // literal text, so renaming that plugin's id without changing this line would turn its offline
  // flag on.
  info.offline = !info.is_instrument && info.id != "time_shift";
  return info;
}

// The rows must stand in the order of the Builtin values, since builtin_info uses the value as an
// index. A row inserted in the wrong place would give the plugins after it the description of a
// neighbour. Within a row, ids need to be unique because values are set and read by id.
std::vector<PluginInfo> build_table() {
  std::vector<PluginInfo> t;
  t.reserve(kBuiltinCount);
  // Shared label lists. Their backing arrays live until this function returns, which covers the
  // entries built from them below.
  const std::initializer_list<const char*> slopes = {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"};
  // Same order as SynthWave, so a stored index converts straight to the enumerator: 2 is Sine in
  // both.
  const std::initializer_list<const char*> waves = {"Saw", "Square", "Sine", "Triangle"};

  // Starts as a peak at 0 dB. In design_biquad that makes A equal to 1 and the numerator equal to
  // the denominator, a flat response.
  t.push_back(entry("eq_1band", "EQ 1-Band", "EQ1", Category::Eq,
                    {
                        p("type", "Type", 0, 6, 0, U::Choice, Lin,
                          {"Peak", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Band Pass"}),
                        p("freq", "Freq", 20, 20000, 1000, U::Hz, Log),
                        p("gain", "Gain", -24, 24, 0, U::Db, Lin),
                        p("q", "Q", 0.1f, 10, 1, U::None, Log),
                        p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
                    }));
  // Both pass filters start switched off and the gains at 0 dB. The slope values are indices into
  // slopes, so the default 1 means 12 dB/oct. Shelves get a narrower Q range, 0.3 to 2, than the
  // three mid bands with 0.1 to 10.
  t.push_back(entry("eq_7band", "EQ 7-Band", "EQ7", Category::Eq,
                    {
                        p("input_gain", "Input", -24, 24, 0, U::Db, Lin),
                        p("hpf_on", "HPF", 0, 1, 0, U::Toggle, Lin),
                        p("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
                        p("hpf_slope", "HPF Slope", 0, 3, 1, U::Choice, Lin, slopes),
                        p("low_shelf_freq", "LF Freq", 20, 1000, 100, U::Hz, Log),
                        p("low_shelf_gain", "LF Gain", -24, 24, 0, U::Db, Lin),
                        p("low_shelf_q", "LF Q", 0.3f, 2, 0.707f, U::None, Log),
                        p("low_mid_freq", "LMF Freq", 20, 2000, 250, U::Hz, Log),
                        p("low_mid_gain", "LMF Gain", -24, 24, 0, U::Db, Lin),
                        p("low_mid_q", "LMF Q", 0.1f, 10, 1, U::None, Log),
                        p("mid_freq", "MF Freq", 100, 8000, 1000, U::Hz, Log),
                        p("mid_gain", "MF Gain", -24, 24, 0, U::Db, Lin),
                        p("mid_q", "MF Q", 0.1f, 10, 1, U::None, Log),
                        p("high_mid_freq", "HMF Freq", 500, 20000, 4000, U::Hz, Log),
                        p("high_mid_gain", "HMF Gain", -24, 24, 0, U::Db, Lin),
                        p("high_mid_q", "HMF Q", 0.1f, 10, 1, U::None, Log),
                        p("high_shelf_freq", "HF Freq", 1000, 20000, 8000, U::Hz, Log),
                        p("high_shelf_gain", "HF Gain", -24, 24, 0, U::Db, Lin),
                        p("high_shelf_q", "HF Q", 0.3f, 2, 0.707f, U::None, Log),
                        p("lpf_on", "LPF", 0, 1, 0, U::Toggle, Lin),
                        p("lpf_freq", "LPF Freq", 1000, 20000, 18000, U::Hz, Log),
                        p("lpf_slope", "LPF Slope", 0, 3, 1, U::Choice, Lin, slopes),
                        p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
                    }));
  // The limiter is a toggle of its own beside the ratio, whose range ends at a finite 100.
  // Lookahead starts at 0 ms, which is why it has a linear taper while attack and release are
  // logarithmic.
  t.push_back(entry("compressor", "Compressor/Limiter", "Comp", Category::Dynamics,
                    {
                        p("threshold", "Threshold", -60, 0, -20, U::Db, Lin),
                        p("ratio", "Ratio", 1, 100, 4, U::Ratio, Log),
                        p("attack", "Attack", 0.01f, 300, 10, U::Ms, Log),
                        p("release", "Release", 5, 3000, 100, U::Ms, Log),
                        p("knee", "Knee", 0, 24, 6, U::Db, Lin),
                        p("makeup", "Makeup", 0, 40, 0, U::Db, Lin),
                        p("sc_hpf_on", "SC HPF", 0, 1, 0, U::Toggle, Lin),
                        p("sc_hpf_freq", "SC HPF Freq", 20, 500, 100, U::Hz, Log),
                        p("limiter", "Limit", 0, 1, 0, U::Toggle, Lin),
                        p("lookahead", "Lookahead", 0, 10, 0, U::Ms, Lin),
                        p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                    }));
  // Ratio and range both default to their maximum, so the plugin starts at the gate end of its
  // span rather than as a gentle expander.
  t.push_back(entry("expander_gate", "Expander/Gate", "Gate", Category::Dynamics,
                    {
                        p("threshold", "Threshold", -80, 0, -40, U::Db, Lin),
                        p("ratio", "Ratio", 1, 100, 100, U::Ratio, Log),
                        p("range", "Range", 0, 80, 80, U::Db, Lin),
                        p("attack", "Attack", 0.01f, 100, 0.5f, U::Ms, Log),
                        p("hold", "Hold", 0, 2000, 50, U::Ms, Lin),
                        p("release", "Release", 1, 4000, 100, U::Ms, Log),
                    }));
  // The lowest selectable frequency is 2000 Hz. Threshold is a level and range an amount, hence
  // the negative scale for one and the positive scale for the other.
  t.push_back(entry("de_esser", "De-Esser", "DeEss", Category::Dynamics,
                    {
                        p("freq", "Freq", 2000, 16000, 6000, U::Hz, Log),
                        p("range", "Range", 0, 40, 10, U::Db, Lin),
                        p("threshold", "Threshold", -60, 0, -30, U::Db, Lin),
                        p("listen", "Listen", 0, 1, 0, U::Toggle, Lin),
                    }));
  // The default ceiling of -0.3 dB is an amplitude of about 0.966, just under full scale.
  t.push_back(entry("maximizer", "Maximizer", "Max", Category::Dynamics,
                    {
                        p("threshold", "Threshold", -30, 0, 0, U::Db, Lin),
                        p("ceiling", "Ceiling", -30, 0, -0.3f, U::Db, Lin),
                        p("release", "Release", 1, 1000, 50, U::Ms, Log),
                    }));
  // The gate, compressor and high-pass toggles start at 0 and the EQ toggle at 1, with its three
  // gains at 0 dB. The prefixes keep ids apart that would otherwise clash, such as the two
  // thresholds and the two releases.
  t.push_back(entry("channel_strip", "Channel Strip", "Strip", Category::Dynamics,
                    {
                        p("input_gain", "Input", -24, 24, 0, U::Db, Lin),
                        p("gate_on", "Gate", 0, 1, 0, U::Toggle, Lin),
                        p("gate_threshold", "Gate Thresh", -80, 0, -50, U::Db, Lin),
                        p("gate_range", "Gate Range", 0, 80, 40, U::Db, Lin),
                        p("gate_release", "Gate Release", 1, 4000, 150, U::Ms, Log),
                        p("comp_on", "Comp", 0, 1, 0, U::Toggle, Lin),
                        p("comp_threshold", "Comp Thresh", -60, 0, -18, U::Db, Lin),
                        p("comp_ratio", "Comp Ratio", 1, 100, 3, U::Ratio, Log),
                        p("comp_attack", "Comp Attack", 0.01f, 300, 10, U::Ms, Log),
                        p("comp_release", "Comp Release", 5, 3000, 120, U::Ms, Log),
                        p("comp_makeup", "Comp Makeup", 0, 40, 0, U::Db, Lin),
                        p("eq_on", "EQ", 0, 1, 1, U::Toggle, Lin),
                        p("hpf_on", "HPF", 0, 1, 0, U::Toggle, Lin),
                        p("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
                        p("low_gain", "Low Gain", -24, 24, 0, U::Db, Lin),
                        p("low_freq", "Low Freq", 20, 1000, 100, U::Hz, Log),
                        p("mid_gain", "Mid Gain", -24, 24, 0, U::Db, Lin),
                        p("mid_freq", "Mid Freq", 100, 8000, 1000, U::Hz, Log),
                        p("mid_q", "Mid Q", 0.1f, 10, 1, U::None, Log),
                        p("high_gain", "High Gain", -24, 24, 0, U::Db, Lin),
                        p("high_freq", "High Freq", 1000, 20000, 8000, U::Hz, Log),
                        p("output_gain", "Output", -24, 24, 0, U::Db, Lin),
                    }));
  // Pre-delay is in milliseconds but decay in seconds, so code that turns these into samples must
  // scale them differently: at 48000 Hz the defaults are 480 and 57600 samples.
  t.push_back(entry("room_reverb", "Room Reverb", "Room", Category::Reverb,
                    {
                        p("mix", "Mix", 0, 100, 25, U::Percent, Lin),
                        p("pre_delay", "Pre-Delay", 0, 250, 10, U::Ms, Lin),
                        p("decay", "Decay", 0.1f, 20, 1.2f, U::Seconds, Log),
                        p("size", "Size", 0, 100, 50, U::Percent, Lin),
                        p("damping", "HF Damping", 1000, 20000, 6000, U::Hz, Log),
                        p("diffusion", "Diffusion", 0, 100, 70, U::Percent, Lin),
                        p("width", "Width", 0, 100, 100, U::Percent, Lin),
                        p("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
                    }));
  // Has the same ids, order and ranges as the room reverb and differs only in labels and defaults:
  // a longer decay, more diffusion and a higher damping frequency among them. A parameter added to
  // one has to be added to the other to keep them parallel.
  t.push_back(entry("plate_reverb", "Plate Reverb", "Plate", Category::Reverb,
                    {
                        p("mix", "Mix", 0, 100, 30, U::Percent, Lin),
                        p("pre_delay", "Pre-Delay", 0, 250, 20, U::Ms, Lin),
                        p("decay", "Decay", 0.1f, 20, 2.5f, U::Seconds, Log),
                        p("size", "Size", 0, 100, 50, U::Percent, Lin),
                        p("damping", "HF Damping", 1000, 20000, 10000, U::Hz, Log),
                        p("diffusion", "Diffusion", 0, 100, 85, U::Percent, Lin),
                        p("width", "Width", 0, 100, 100, U::Percent, Lin),
                        p("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
                    }));
  // Feedback stops at 99 percent either way because a loop at 100 would no longer die out;
  // negative values flip the polarity of the fed-back signal. A modulation depth of 0 makes the
  // default a plain delay.
  t.push_back(entry("mod_delay", "Mod Delay", "ModDly", Category::Delay,
                    {
                        p("time", "Time", 1, 2000, 250, U::Ms, Log),
                        p("feedback", "Feedback", -99, 99, 30, U::Percent, Lin),
                        p("mix", "Mix", 0, 100, 30, U::Percent, Lin),
                        p("mod_rate", "Mod Rate", 0.01f, 10, 0.5f, U::Hz, Log),
                        p("mod_depth", "Mod Depth", 0, 100, 0, U::Percent, Lin),
                        p("lpf", "LPF", 500, 20000, 12000, U::Hz, Log),
                    }));
  // Feedback is one-sided here, 0 to 90, unlike the flanger's. The delay range begins at 5 ms,
  // above the flanger's default of 2 ms.
  t.push_back(entry("chorus", "Chorus", "Chorus", Category::Modulation,
                    {
                        p("rate", "Rate", 0.05f, 5, 0.8f, U::Hz, Log),
                        p("depth", "Depth", 0, 100, 50, U::Percent, Lin),
                        p("delay", "Delay", 5, 30, 12, U::Ms, Lin),
                        p("feedback", "Feedback", 0, 90, 0, U::Percent, Lin),
                        p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                        p("spread", "Spread", 0, 100, 100, U::Percent, Lin),
                    }));
  // The delay range ends at 10 ms and begins at 0.1 ms, so a delay of zero cannot be chosen.
  // Feedback takes both signs, up to 95 percent.
  t.push_back(entry("flanger", "Flanger", "Flanger", Category::Modulation,
                    {
                        p("rate", "Rate", 0.02f, 5, 0.25f, U::Hz, Log),
                        p("depth", "Depth", 0, 100, 70, U::Percent, Lin),
                        p("delay", "Delay", 0.1f, 10, 2, U::Ms, Lin),
                        p("feedback", "Feedback", -95, 95, 50, U::Percent, Lin),
                        p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                    }));
  // The stages value is an index, not a count: the default 2 selects the label 6, and the last
  // step jumps from 8 to 12. Code using it has to map the index to the number of stages.
  t.push_back(entry("phaser", "Phaser", "Phaser", Category::Modulation,
                    {
                        p("rate", "Rate", 0.02f, 5, 0.5f, U::Hz, Log),
                        p("depth", "Depth", 0, 100, 70, U::Percent, Lin),
                        p("stages", "Stages", 0, 4, 2, U::Choice, Lin, {"2", "4", "6", "8", "12"}),
                        p("feedback", "Feedback", -95, 95, 40, U::Percent, Lin),
                        p("center", "Center", 100, 4000, 800, U::Hz, Log),
                        p("mix", "Mix", 0, 100, 50, U::Percent, Lin),
                    }));
  // The five rows match Saturator::Param position by position. The default drive of 6 dB is a gain
  // of about 2, and tone starts at the top of its range.
  t.push_back(entry("saturator", "Saturator", "Satur", Category::Harmonic,
                    {
                        p("drive", "Drive", 0, 36, 6, U::Db, Lin),
                        p("bias", "Asymmetry", 0, 100, 0, U::Percent, Lin),
                        p("tone", "Tone", 1000, 20000, 20000, U::Hz, Log),
                        p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                        p("output", "Output", -24, 12, 0, U::Db, Lin),
                    }));
  // Follows LoFi::Param. The sample_rate row is the reduced rate, not the one the plugin runs at:
  // at 48000 Hz the default 11025 holds each value for about 4.35 frames on average. Bit depth is
  // a plain number from 1 to 24 rather than a choice, and 8 bits stand for 256 levels.
  t.push_back(entry("lofi", "Lo-Fi", "LoFi", Category::Harmonic,
                    {
                        p("bits", "Bit Depth", 1, 24, 8, U::None, Lin),
                        p("sample_rate", "Sample Rate", 500, 48000, 11025, U::Hz, Log),
                        p("noise", "Noise", 0, 100, 0, U::Percent, Lin),
                        p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                    }));
  // Follows Rectifier::Param. The mode index starts at 1, full wave, so swapping the labels would
  // also change the default.
  t.push_back(entry("rectifier", "Rectifier", "Rectify", Category::Harmonic,
                    {
                        p("mode", "Mode", 0, 1, 1, U::Choice, Lin, {"Half Wave", "Full Wave"}),
                        p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                        p("output", "Output", -24, 12, 0, U::Db, Lin),
                    }));
  // Cents add a fine offset of up to one semitone beyond the two octaves of the coarse control. 24
  // semitones are a frequency ratio of 4, and a further 100 cents bring it to about 4.24.
  t.push_back(entry("pitch_shifter", "Pitch Shifter", "Pitch", Category::PitchShift,
                    {
                        p("semitones", "Semitones", -24, 24, 0, U::Semitones, Lin),
                        p("cents", "Fine", -100, 100, 0, U::Cents, Lin),
                        p("mix", "Mix", 0, 100, 100, U::Percent, Lin),
                    }));
  // The two delays add up, as TimeShift describes: at 48000 Hz the maxima give 48000 + 10000 =
  // 58000 samples. Its delay lines have to hold that much, so raising either limit raises the
  // memory needed.
  t.push_back(entry("time_shift", "Time Shift", "TShift", Category::Other,
                    {
                        p("delay_ms", "Delay", 0, 1000, 0, U::Ms, Lin),
                        p("delay_samples", "Samples", 0, 10000, 0, U::None, Lin),
                    }));
  // The range is lopsided: +24 dB is a factor of about 15.8, while -96 dB is about 0.000016.
  t.push_back(entry("gain", "Gain", "Gain", Category::Other,
                    {
                        p("gain", "Gain", -96, 24, 0, U::Db, Lin),
                    }));
  // Shares the id gain with the plugin above, though not its label or its maximum, which is 12 dB
  // here. Ids only have to differ within one plugin.
  t.push_back(entry("trim", "Trim", "Trim", Category::Other,
                    {
                        p("gain", "Trim", -96, 12, 0, U::Db, Lin),
                        p("invert", "Phase Invert", 0, 1, 0, U::Toggle, Lin),
                    }));
  // With no parameters there is no id for set_param to match, but the row is still needed to keep
  // the later positions right.
  t.push_back(entry("invert", "Invert", "Invert", Category::Other, {}));
  // The range of 1 to 40 Hz lies inside the 0.1 to 1000 Hz that DcOffsetRemoval accepts, and the
  // default equals its fallback of 5 Hz.
  t.push_back(entry("dc_offset_removal", "DC Offset Removal", "DC Rmv", Category::Other,
                    {
                        p("cutoff", "Cutoff", 1, 40, 5, U::Hz, Log),
                    }));
  // Filed under Other, so entry marks it as an effect and not an instrument although it produces
  // sound. The default level of -20 dB is an amplitude of 0.1.
  t.push_back(entry("signal_generator", "Signal Generator", "SigGen", Category::Other,
                    {
                        p("waveform", "Waveform", 0, 5, 0, U::Choice, Lin,
                          {"Sine", "Square", "Saw", "Triangle", "White Noise", "Pink Noise"}),
                        p("freq", "Frequency", 20, 20000, 1000, U::Hz, Log),
                        p("level", "Level", -96, 0, -20, U::Db, Lin),
                    }));
  // The bits value is an index into the labels, so the default 0 means 16 bits and 2 means 24.
  t.push_back(entry("dither", "Dither", "Dither", Category::Dither,
                    {
                        p("bits", "Bit Depth", 0, 2, 0, U::Choice, Lin, {"16", "20", "24"}),
                        p("noise_shaping", "Noise Shaping", 0, 1, 0, U::Toggle, Lin),
                    }));
  // Both oscillators start as saws, the second 7 cents higher: a ratio of about 1.004, or 1.8 Hz
  // at 440 Hz, which makes them beat slowly. The amp_release value also sets the tail the synth
  // reports, 14400 samples at 48000 Hz for the default 300 ms.
  t.push_back(entry("subtractive_synth", "Subtractive Synth", "DevIruvu", Category::Instrument,
                    {
                        p("osc1_wave", "Osc 1", 0, 3, 0, U::Choice, Lin, waves),
                        p("osc2_wave", "Osc 2", 0, 3, 0, U::Choice, Lin, waves),
                        p("osc2_semitones", "Osc 2 Pitch", -24, 24, 0, U::Semitones, Lin),
                        p("osc2_detune", "Osc 2 Detune", -100, 100, 7, U::Cents, Lin),
                        p("osc_mix", "Osc Mix", 0, 100, 50, U::Percent, Lin),
                        p("cutoff", "Cutoff", 20, 20000, 2000, U::Hz, Log),
                        p("resonance", "Resonance", 0, 100, 20, U::Percent, Lin),
                        p("filter_env_amount", "Filter Env", -100, 100, 30, U::Percent, Lin),
                        p("amp_attack", "Amp Attack", 0.5f, 5000, 5, U::Ms, Log),
                        p("amp_decay", "Amp Decay", 1, 5000, 200, U::Ms, Log),
                        p("amp_sustain", "Amp Sustain", 0, 100, 70, U::Percent, Lin),
                        p("amp_release", "Amp Release", 1, 10000, 300, U::Ms, Log),
                        p("filter_attack", "Filter Attack", 0.5f, 5000, 5, U::Ms, Log),
                        p("filter_decay", "Filter Decay", 1, 5000, 300, U::Ms, Log),
                        p("filter_sustain", "Filter Sustain", 0, 100, 30, U::Percent, Lin),
                        p("filter_release", "Filter Release", 1, 10000, 300, U::Ms, Log),
                        p("glide", "Glide", 0, 1000, 0, U::Ms, Lin),
                        p("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
                        p("level", "Level", -48, 6, -6, U::Db, Lin),
                    }));
  // The tune rows reach one octave either way, a frequency factor of 0.5 to 2. The id hat_decay
  // belongs to the closed hat; the open one has its own row with a longer range.
  t.push_back(entry("drum_synth", "Drum Synth", "Drums", Category::Instrument,
                    {
                        p("level", "Level", -48, 6, -6, U::Db, Lin),
                        p("kick_tune", "Kick Tune", -12, 12, 0, U::Semitones, Lin),
                        p("kick_decay", "Kick Decay", 50, 2000, 450, U::Ms, Log),
                        p("snare_tune", "Snare Tune", -12, 12, 0, U::Semitones, Lin),
                        p("snare_snappy", "Snare Snappy", 0, 100, 60, U::Percent, Lin),
                        p("snare_decay", "Snare Decay", 50, 1000, 220, U::Ms, Log),
                        p("hat_decay", "Closed Hat Decay", 20, 500, 80, U::Ms, Log),
                        p("open_hat_decay", "Open Hat Decay", 100, 3000, 600, U::Ms, Log),
                        p("tom_tune", "Tom Tune", -12, 12, 0, U::Semitones, Lin),
                        p("tom_decay", "Tom Decay", 50, 2000, 500, U::Ms, Log),
                        p("cymbal_decay", "Cymbal Decay", 200, 6000, 2000, U::Ms, Log),
                    }));
  // The key limits start at the full MIDI span. Velocities begin at 1 because MIDI treats a
  // note-on with velocity 0 as a note-off. Start and loop points are percentages, so their ranges
  // do not depend on the length of the sample.
  t.push_back(entry("sampler", "Sampler", "Sampler", Category::Instrument,
                    {
                        p("root_note", "Root Note", 0, 127, 60, U::None, Lin),
                        p("transpose", "Transpose", -48, 48, 0, U::Semitones, Lin),
                        p("fine_tune", "Fine Tune", -100, 100, 0, U::Cents, Lin),
                        p("key_track", "Key Tracking", 0, 1, 1, U::Toggle, Lin),
                        p("key_low", "Lowest Key", 0, 127, 0, U::None, Lin),
                        p("key_high", "Highest Key", 0, 127, 127, U::None, Lin),
                        p("vel_low", "Lowest Velocity", 1, 127, 1, U::None, Lin),
                        p("vel_high", "Highest Velocity", 1, 127, 127, U::None, Lin),
                        p("velocity", "Velocity Sens", 0, 100, 70, U::Percent, Lin),
                        p("attack", "Attack", 0.1f, 5000, 1, U::Ms, Log),
                        p("decay", "Decay", 1, 10000, 300, U::Ms, Log),
                        p("sustain", "Sustain", 0, 100, 100, U::Percent, Lin),
                        p("release", "Release", 1, 10000, 150, U::Ms, Log),
                        p("play_mode", "Play Mode", 0, 1, 0, U::Choice, Lin, {"Gate", "One Shot"}),
                        p("start", "Sample Start", 0, 100, 0, U::Percent, Lin),
                        p("loop_mode", "Loop", 0, 2, 0, U::Choice, Lin, {"Off", "Forward", "Ping-Pong"}),
                        p("loop_start", "Loop Start", 0, 100, 0, U::Percent, Lin),
                        p("loop_end", "Loop End", 0, 100, 100, U::Percent, Lin),
                        p("level", "Level", -48, 12, 0, U::Db, Lin),
                    }));
  return t;
}

const std::vector<PluginInfo>& table() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. Nothing changes the vector afterwards, so the info_ pointer each BuiltinEffect keeps
  // stays valid; adding rows at run time could move the entries and break it.
  static const std::vector<PluginInfo> t = build_table();
  return t;
}

}  // namespace

std::span<const PluginInfo> plugins() { return table(); }

// There is no range check: the value must be a real row position, below the table's size.
const PluginInfo& builtin_info(Builtin which) { return table()[std::size_t(which)]; }

// A linear scan for an exact, case-sensitive match. Callers must test for null, the answer to an
// unknown id.
const PluginInfo* find_plugin(std::string_view id) {
  for (const auto& info : table())
    if (info.id == id) return &info;
  return nullptr;
}

}  // namespace dravelin::dsp
