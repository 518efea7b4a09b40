#pragma once
// The demo session: a complete example song built in memory from code (24
// bars at 104 bpm in 4/4: synthesized drums, bass and pad, two instrument
// tracks playing MIDI through the built-in subtractive synth, a reverb
// return fed by sends, a master with a maximizer, one volume automation
// lane, four section markers). Its audio lives only in unsaved sources until
// the session is saved. The build is deterministic: the same samples every
// time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "model/session.hpp"

namespace dravelin::demo {

// The demo's own grid: the audio is laid out on exactly 27692 samples a beat
// at 48000 Hz, whatever the exact length of a beat at 104 bpm.
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr double kTempo = 104.0;
inline constexpr std::int64_t kBeat = 27692;
inline constexpr std::int64_t kBar = 4 * kBeat;
inline constexpr std::int64_t kEighth = kBeat / 2;
inline constexpr std::int64_t kBars = 24;
inline constexpr std::int64_t kTail = 96000;  // 2 s after the last bar
inline constexpr std::int64_t kBufferLength = kBars * kBar + kTail;
inline constexpr std::string_view kSessionName = "Midnight Groove";
// The template name of `session.new` that asks for the demo.
inline constexpr std::string_view kTemplateName = "demo";

// What `add_audio_track` needs of the session being built.
struct AudioTrackContext {
  std::uint32_t sample_rate = kSampleRate;
  model::TempoMap tempo;  // a copy of the session's tempo map
  std::int64_t buffer_length = kBufferLength;
  double rate = double(kSampleRate);
};

// Registers the channels as a new unsaved source named after the track, adds
// an audio track of the matching format with the palette colour, and places
// one clip on it from the start of the 0-based bar `first_bar` to 1.5 s
// before the end of the audio (playing the source from its own timeline
// position, with a 0.5 s S-curve fade-out). Returns the track id.
[[nodiscard]] std::expected<std::uint64_t, std::string> add_audio_track(model::Session& session, std::string name,
                                                                        std::vector<std::vector<float>> channels,
                                                                        std::int64_t first_bar, std::size_t palette,
                                                                        const AudioTrackContext& context);

// A new insert of the processor whose parameter map holds every parameter of
// its built-in descriptor at the default value; no parameters for a
// processor that is not built in.
model::Insert builtin_insert(std::string_view plugin);

// A newly built demo session; keeps no state.
model::Session build_demo_session();

// A copy of the process-wide demo session, built once on first use (safe for
// concurrent first calls). Changing the copy never changes the stored one.
model::Session demo_session();

// An engine over `demo_session()`, starting without unsaved changes.
engine::Engine demo_engine();

// The session that `session.new` gives for the demo template: a freshly
// built demo named `name`. The demo's audio and timing exist at 48000 Hz
// only, so a `sample_rate` other than that is refused with a message rather
// than silently ignored.
[[nodiscard]] std::expected<model::Session, std::string> template_session(std::string name,
                                                                          std::optional<std::uint32_t> sample_rate);

}  // namespace dravelin::demo
