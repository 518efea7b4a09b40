#pragma once
// Sessions for the score tests: MIDI tracks with clips of notes at 48 kHz
// and 120 bpm, where one sixteenth note is 240 ticks and 6000 samples.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/session.hpp"
#include "notation/score.hpp"

namespace score_fixtures {

using namespace dravelin;

inline constexpr std::int64_t kSixteenthSamples = 6000;
inline constexpr std::int64_t kSixteenthTicks = 240;

// A note of whole sixteenths.
inline model::Note note16(std::uint8_t pitch, std::int64_t start, std::int64_t length) {
  model::Note n;
  n.pitch = pitch;
  n.start = start * kSixteenthTicks;
  n.length = length * kSixteenthTicks;
  return n;
}

inline model::Clip midi_clip(std::int64_t start, std::int64_t length, std::vector<model::Note> notes,
                             bool muted = false) {
  model::Clip c;
  c.id = 0;
  c.start = start;
  c.length = length;
  c.muted = muted;
  c.content = model::content::Midi{model::Sequence{std::move(notes), {}}};
  return c;
}

// Adds a track of the kind with the clips on its playlist; its id.
inline std::uint64_t add_track_with(model::Session& s, model::TrackKind kind, const std::string& name,
                                    std::vector<model::Clip> clips = {}) {
  const std::uint64_t id = *s.add_track(kind, model::ChannelFormat::Kind::Mono, name);
  model::Track* t = s.track_by_id_mut(id);
  for (model::Clip& c : clips) {
    c.id = *s.take_id();
    t->active()->clips.push_back(std::move(c));
  }
  return id;
}

// A session named "Song" with one MIDI track "Piano" holding one clip of
// the notes from sample 0, long enough for all of them.
inline model::Session song_with(std::vector<model::Note> notes, std::string track = "Piano") {
  model::Session s;
  s.name = "Song";
  add_track_with(s, model::TrackKind::Midi, track, {midi_clip(0, kSixteenthSamples * 16 * 64, std::move(notes))});
  return s;
}

// The durations of a measure's items, rests as negative numbers.
inline std::vector<int> spelled(const notation::ScoreMeasure& m) {
  std::vector<int> out;
  for (const auto& item : m.items) out.push_back(item.pitches.empty() ? -int(item.duration) : int(item.duration));
  return out;
}

// A fresh folder, removed again at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravelin-score-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = std::filesystem::canonical(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// TMPDIR set to a folder for the life of the object, then restored.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TmpdirOverride(const TmpdirOverride&) = delete;
  TmpdirOverride& operator=(const TmpdirOverride&) = delete;

 private:
  std::optional<std::string> old_;
};

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace score_fixtures
