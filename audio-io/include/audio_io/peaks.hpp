#pragma once
// The waveform peak pyramid lives with the decoded audio in the model; the
// file-format code names it here as well.

#include "model/peaks.hpp"

namespace dravelin::audio_io {

using model::PeakEntry;
using model::Peaks;

}  // namespace dravelin::audio_io
