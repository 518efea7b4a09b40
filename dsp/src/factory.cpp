/*
 * Maps a textual identifier to a newly built processor. A constant table pairs each identifier
 * with a small function that constructs the matching object, and create() walks that table and
 * calls the function of the row it finds. Nothing is constructed until a row matches, and no
 * processor is kept here, so two calls with the same identifier give two separate objects, each
 * owned by its caller. The table never changes at run time, so lookups share no mutable state.
 */
#include "dsp/factory.hpp"

#include "dsp/channel_strip.hpp"
#include "dsp/deesser.hpp"
#include "dsp/dither.hpp"
#include "dsp/drum_synth.hpp"
#include "dsp/dynamics.hpp"
#include "dsp/eq.hpp"
#include "dsp/generator.hpp"
#include "dsp/maximizer.hpp"
#include "dsp/modulation.hpp"
#include "dsp/pitch_shifter.hpp"
#include "dsp/reverb.hpp"
#include "dsp/sampler.hpp"
#include "dsp/saturation.hpp"
#include "dsp/synth.hpp"
#include "dsp/time_shift.hpp"
#include "dsp/utility.hpp"

#include <memory>

namespace dravelin::dsp {

namespace {

using Maker = ProcessorPtr (*)();

// A plain pair of constant-expression values, which is what lets kRows be constexpr. The view does
// not own its text; the rows fill it from string literals, which live as long as the program.
struct Row {
  std::string_view id;
  // A bare function pointer, so the lambda in a row must stay captureless to convert to it.
  // Variants are therefore fixed inside the lambda body, as with the false and true given to
  // ChorusFlanger.
  Maker make;
};

// One row per built-in identifier, matched exactly. Types that serve two
// identifiers get one row each (built with the variant of that identifier).
constexpr Row kRows[] = {
    {"eq_1band", []() -> ProcessorPtr { return std::make_unique<EqProcessor>(EqProcessor::one_band()); }},
    {"eq_7band", []() -> ProcessorPtr { return std::make_unique<EqProcessor>(EqProcessor::seven_band()); }},
    {"compressor", []() -> ProcessorPtr { return std::make_unique<Compressor>(); }},
    {"expander_gate", []() -> ProcessorPtr { return std::make_unique<ExpanderGate>(); }},
    {"de_esser", []() -> ProcessorPtr { return std::make_unique<DeEsser>(); }},
    {"maximizer", []() -> ProcessorPtr { return std::make_unique<Maximizer>(); }},
    {"channel_strip", []() -> ProcessorPtr { return std::make_unique<ChannelStrip>(); }},
    {"saturator", []() -> ProcessorPtr { return std::make_unique<Saturator>(); }},
    {"rectifier", []() -> ProcessorPtr { return std::make_unique<Rectifier>(); }},
    {"lofi", []() -> ProcessorPtr { return std::make_unique<LoFi>(); }},
    {"time_shift", []() -> ProcessorPtr { return std::make_unique<TimeShift>(); }},
    {"gain", []() -> ProcessorPtr { return std::make_unique<Gain>(); }},
    {"trim", []() -> ProcessorPtr { return std::make_unique<Trim>(); }},
    {"invert", []() -> ProcessorPtr { return std::make_unique<Invert>(); }},
    {"dc_offset_removal", []() -> ProcessorPtr { return std::make_unique<DcOffsetRemoval>(); }},
    {"signal_generator", []() -> ProcessorPtr { return std::make_unique<SignalGenerator>(); }},
    {"dither", []() -> ProcessorPtr { return std::make_unique<Dither>(); }},
    {"room_reverb", []() -> ProcessorPtr { return Reverb::make_room(); }},
    {"plate_reverb", []() -> ProcessorPtr { return Reverb::make_plate(); }},
    {"pitch_shifter", []() -> ProcessorPtr { return std::make_unique<PitchShifter>(); }},
    {"chorus", []() -> ProcessorPtr { return std::make_unique<ChorusFlanger>(false); }},
    {"flanger", []() -> ProcessorPtr { return std::make_unique<ChorusFlanger>(true); }},
    {"phaser", []() -> ProcessorPtr { return std::make_unique<Phaser>(); }},
    {"mod_delay", []() -> ProcessorPtr { return std::make_unique<ModDelay>(); }},
    {"subtractive_synth", []() -> ProcessorPtr { return std::make_unique<SubtractiveSynth>(); }},
    {"drum_synth", []() -> ProcessorPtr { return std::make_unique<DrumSynth>(); }},
    {"sampler", []() -> ProcessorPtr { return std::make_unique<Sampler>(); }},
};

}  // namespace

ProcessorPtr create(std::string_view id) {
  // Rows are tried from the top and the first match wins, so a second row with the same identifier
  // would never be reached. The comparison is case-sensitive: "gain" finds a row, "Gain" does not.
  for (const auto& row : kRows)
    if (row.id == id) return row.make();
  // An unknown identifier yields a null pointer rather than an exception, so callers must test the
  // result before using it.
  return nullptr;
}

}  // namespace dravelin::dsp
