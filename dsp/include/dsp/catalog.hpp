#pragma once
// The fixed, compiled-in table of the 27 built-in effects and instruments.
// Listings show them in this order; every built-in processor keeps one value
// per descriptor parameter, in descriptor order.

#include "dsp/descriptor.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace dravelin::dsp {

// Positions in the table, in table order.
enum class Builtin : std::size_t {
  Eq1Band,
  Eq7Band,
  Compressor,
  ExpanderGate,
  DeEsser,
  Maximizer,
  ChannelStrip,
  RoomReverb,
  PlateReverb,
  ModDelay,
  Chorus,
  Flanger,
  Phaser,
  Saturator,
  LoFi,
  Rectifier,
  PitchShifter,
  TimeShift,
  Gain,
  Trim,
  Invert,
  DcOffsetRemoval,
  SignalGenerator,
  Dither,
  SubtractiveSynth,
  DrumSynth,
  Sampler,
};
inline constexpr std::size_t kBuiltinCount = 27;

// The 27 built-in descriptors in table order. Built on first use and never
// changed afterwards; references into it stay valid for the whole run.
std::span<const PluginInfo> plugins();

// The descriptor at a table position.
const PluginInfo& builtin_info(Builtin which);

// The first built-in descriptor whose identifier equals `id` byte for byte
// (case-sensitive, no trimming); nullptr when there is none.
const PluginInfo* find_plugin(std::string_view id);

}  // namespace dravelin::dsp
