/*
 * Converts between plain sample vectors and decoded audio whose channels are shared without
 * copying, with peaks held beside them.
 */
#include "model/audio_buffer.hpp"

namespace dravelin::model {

AudioBuffer DecodedAudio::to_buffer() const {
  AudioBuffer out;
  out.sample_rate = sample_rate;
  out.channels.reserve(channels.size());
  for (const SharedArray<float>& channel : channels) out.channels.push_back(channel.to_vector());
  return out;
}

SharedAudio share_audio(AudioBuffer audio) {
  auto shared = std::make_shared<DecodedAudio>();
  shared->sample_rate = audio.sample_rate;
  shared->channels.reserve(audio.channels.size());
  shared->peaks.reserve(audio.channels.size());
  for (std::vector<float>& channel : audio.channels) {
    // Peaks must be built first, because the next line moves the samples out and leaves the vector
    // without them.
    shared->peaks.push_back(Peaks::build(channel));
    shared->channels.emplace_back(std::move(channel));
  }
  return shared;
}

}  // namespace dravelin::model
