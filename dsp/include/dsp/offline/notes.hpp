#pragma once
// Pitch tracking of a monophonic recording into notes: a YIN-style pitch
// detector run on overlapping frames, with runs of frames of one pitch
// joined into notes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravelin::dsp::offline {

struct DetectedNote {
  std::uint64_t start = 0;    // sample index
  std::uint64_t end = 0;      // sample index, exclusive
  std::uint8_t pitch = 0;     // MIDI note number, 0..127
  std::uint8_t velocity = 1;  // 1..127
  bool operator==(const DetectedNote&) const = default;
};

// The fundamental of one frame in Hz, searched between `min_hz` (at least
// 20) and `max_hz`: the first lag whose cumulative-mean-normalised
// difference falls below `threshold`, followed down to its local minimum and
// refined by a parabola. Nothing for an unvoiced frame, a frame shorter than
// 64 samples or a rate that is not a positive finite number.
std::optional<float> detect_pitch(std::span<const float> frame, float sample_rate, float min_hz, float max_hz,
                                  float threshold);

// The notes of one channel in time order. Frames of 46 ms (256..8192
// samples) every quarter frame, at most 2,000,000 of them; a frame louder
// than an RMS of 0.01 with a pitch between 50 and 1600 Hz is voiced; runs of
// at least three voiced frames of one note make a note, whose velocity
// follows the run's loudest frame. A rate that is not a positive finite
// number counts as 48000.
std::vector<DetectedNote> audio_to_notes(std::span<const float> samples, float sample_rate);

}  // namespace dravelin::dsp::offline
