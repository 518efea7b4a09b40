#include "model/audio_buffer.hpp"

namespace dravelin::model {

SharedAudio share_audio(AudioBuffer audio) {
  audio.peaks.clear();
  audio.peaks.reserve(audio.channels.size());
  for (const std::vector<float>& channel : audio.channels) audio.peaks.push_back(Peaks::build(channel));
  return std::make_shared<const AudioBuffer>(std::move(audio));
}

}  // namespace dravelin::model
