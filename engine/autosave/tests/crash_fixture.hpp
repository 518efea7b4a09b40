#pragma once
// The session and the edits of the crash test, shared by the child program
// that is killed mid-edit and the test that replays the edits to know what
// the recovered session may be.

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "io/import.hpp"
#include "io/names.hpp"
#include "io/session_file.hpp"
#include "model/audio_buffer.hpp"

namespace crash_fixture {

namespace model = dravelin::model;

inline constexpr const char* kSessionName = "Crash Test";
inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint64_t kTakeChannels = 2;
inline constexpr std::size_t kTakeFramesPerEdit = 480;
// Edits after the reported one, at most, before the child waits to be killed.
inline constexpr int kExtraEdits = 40;

inline float sample(std::size_t channel, std::size_t i) {
  return float(0.25 * std::sin(double(i) * 0.01 * double(channel + 1)));
}

// A never-saved session with one track playing audio that lives only in
// memory.
inline model::Session initial_session() {
  model::Session s = dravelin::io::new_blank_session(kSessionName, kRate);
  model::AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels.assign(1, std::vector<float>(4800));
  for (std::size_t i = 0; i < 4800; ++i) audio.channels[0][i] = sample(0, i);
  const auto source =
      *dravelin::io::add_audio_source(s, "tone", std::move(audio), std::nullopt, model::FileFormat::Wav);
  const auto track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Tone");
  model::Clip clip;
  clip.id = *s.take_id();
  clip.name = "tone";
  clip.length = 4800;
  clip.content = model::content::Audio{source, 0};
  s.track_by_id_mut(track)->active()->clips.push_back(clip);
  return s;
}

// Edit number i (from 1), by command.
inline void apply_edit(dravelin::engine::Engine& engine, int i) {
  if (i % 5 == 0) {
    (void)engine.execute("track.new", {{"kind", "audio"}, {"name", "T" + std::to_string(i)}});
  } else {
    (void)engine.execute("markers.add", {{"name", "m" + std::to_string(i)}, {"at", i * 100}});
  }
}

// The session document without its sources (their paths differ between the
// live session and its recovery).
inline nlohmann::json without_sources(const model::Session& s) {
  auto doc = nlohmann::json::parse(*s.to_json());
  doc.erase("sources");
  return doc;
}

// Where a never-saved session records its takes.
inline std::filesystem::path take_folder(const std::filesystem::path& root) {
  return root / dravelin::io::sanitize_file_name(kSessionName) / dravelin::io::kAudioFolder;
}

}  // namespace crash_fixture
