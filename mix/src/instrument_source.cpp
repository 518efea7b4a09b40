// MIDI clips played into a track's instrument, sample-accurately, with the
// track's MIDI offset and real-time properties, controller chase after a
// jump, and the instrument switched off when it produces a non-finite sample.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/interrupt_cleanup.hpp"
#include "finite_check.hpp"
#include "mix/insert.hpp"
#include "mix/track_render.hpp"
#include "model/session.hpp"

namespace dravelin::mix {

namespace {

using Values = std::map<std::string, double, std::less<>>;

// The order is fixed: `track_keys` stores name i as key i + 1, and `realtime_properties` asks for
// the values by those numbers, 1 for velocity up to 4 for delay.
constexpr std::array<const char*, 4> kPropertyNames = {"velocity", "transpose", "duration", "delay"};

// An infinite or NaN value is treated like a missing key, so callers fall back to their defaults
// and never convert a non-finite number to an integer.
std::optional<double> finite_at(const Values& values, std::string_view key) noexcept {
  const auto it = values.find(key);
  if (it == values.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// Looks a key up without allocating: the key is formatted into a stack buffer.
template <typename... Args>
std::optional<double> lookup(const Values& values, fmt::format_string<Args...> format, Args&&... args) noexcept {
  std::array<char, 96> key{};
  const auto out = fmt::format_to_n(key.data(), key.size(), format, std::forward<Args>(args)...);
  // `format_to_n` writes no more than the buffer holds but returns the full length. A longer key
  // counts as not found, because its cut-off form could match a different entry.
  if (out.size > key.size()) return std::nullopt;
  return finite_at(values, std::string_view(key.data(), out.size));
}

// Value `index` of the track's keys (0: the MIDI offset, then the real-time
// properties): by the prepared key, or by one formatted on the stack for a
// state that was not built with its keys.
std::optional<double> track_value(const Values& values, const TrackKeys& keys, std::uint64_t track,
                                  std::size_t index) noexcept {
  // The prepared keys count only if they were made for this very track; otherwise they would read
  // another track's settings.
  if (keys.made_for(track)) return finite_at(values, keys.keys[index]);
  if (index == 0) return lookup(values, "midi.offset.{}", track);
  return lookup(values, "rtp.{}.{}", track, kPropertyNames[index - 1]);
}

std::int64_t offset_of(const std::optional<double>& v) noexcept { return v ? f64_to_i64(*v) : 0; }

// The real-time MIDI properties of a track ("rtp.{id}.{name}").
struct RealtimeProperties {
  std::int64_t velocity = 0;
  std::int64_t transpose = 0;
  double duration = 1.0;   // factor
  std::int64_t delay = 0;  // ticks
};

std::int64_t clamped_whole(const std::optional<double>& v, double limit) noexcept {
  // Clamped while still a double, so the integer is in range: with a limit of 127, a stored 300
  // gives 127. A missing value gives 0, which means no change.
  return v ? f64_to_i64(std::clamp(*v, -limit, limit)) : 0;
}

RealtimeProperties realtime_properties(const Values& values, const TrackKeys& keys, std::uint64_t track) noexcept {
  RealtimeProperties p;
  p.velocity = clamped_whole(track_value(values, keys, track, 1), 127.0);
  p.transpose = clamped_whole(track_value(values, keys, track, 2), 127.0);
  // The stored value is a percentage: 50 gives a factor of 0.5, and the limits 1 and 1000 give
  // 0.01 and 10. Without a value the factor stays 1.0.
  if (const auto d = track_value(values, keys, track, 3)) p.duration = std::clamp(*d, 1.0, 1000.0) / 100.0;
  p.delay = clamped_whole(track_value(values, keys, track, 4), 10000000.0);
  return p;
}

// Packs a MIDI message with the status in the lowest byte: 0xB0, 121, 0 becomes 0x79B0. Nothing is
// masked here, so callers must pass data bytes from 0 to 127.
std::uint32_t message(std::uint32_t status, std::uint32_t data1, std::uint32_t data2) noexcept {
  return status | data1 << 8 | data2 << 16;
}

std::uint32_t clamp7(std::int64_t v) noexcept { return std::uint32_t(std::clamp<std::int64_t>(v, 0, 127)); }

std::uint32_t pitch_bend(std::int32_t value) noexcept {
  // Moves the signed bend into the 14-bit MIDI range, where 0 becomes the centre 8192 (low part 0,
  // high part 64). The sum is made in 64 bits so that a value near the 32-bit limit cannot
  // overflow before it is clamped.
  const auto b = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(value) + 8192, 0, 16383));
  return message(0xE0, b & 0x7F, (b >> 7) & 0x7F);
}

// The message of a controller event; poly pressure takes the transposed note.
std::uint32_t controller_message(const model::CtrlEvent& e, std::int64_t transpose) noexcept {
  const std::uint32_t v = clamp7(e.value);
  if (const auto* cc = std::get_if<model::ctrl::Cc>(&e.kind)) return message(0xB0, cc->controller & 0x7F, v);
  // Pitch bend takes the raw value, since `v` is already cut to 0 to 127 and would lose the
  // negative half and most of the range.
  if (std::holds_alternative<model::ctrl::PitchBend>(e.kind)) return pitch_bend(e.value);
  if (std::holds_alternative<model::ctrl::ChannelPressure>(e.kind)) return message(0xD0, v, 0);
  if (const auto* pp = std::get_if<model::ctrl::PolyPressure>(&e.kind))
    return message(0xA0, clamp7(std::int64_t(pp->key) + transpose), v);
  return message(0xC0, v, 0);  // Program
}

// Returns null for a muted clip and for one without MIDI content, so callers skip both with one
// test. The pointer refers into the clip itself.
const model::Sequence* midi_of(const model::Clip& clip) noexcept {
  if (clip.muted) return nullptr;
  const auto* midi = std::get_if<model::content::Midi>(&clip.content);
  return midi ? &midi->sequence : nullptr;
}

// The last value before the window start of every controller, pitch bend,
// channel pressure and program, sent at offset 0.
void chase_controllers(const model::Session& session, const model::Playlist* playlist, dsp::Processor& instrument,
                       std::int64_t window_start) noexcept {
  // Entries 0 to 127 of the table are the controller numbers; these three follow them, which makes
  // 131 in all.
  constexpr std::size_t kPitchBend = 128, kChannelPressure = 129, kProgram = 130;
  struct Entry {
    std::int64_t position = 0;
    std::int32_t value = 0;
    bool filled = false;
  };
  std::array<Entry, 131> table{};
  const std::uint32_t rate = session.sample_rate;
  if (playlist) {
    for (const model::Clip& clip : playlist->clips) {
      const model::Sequence* seq = midi_of(clip);
      if (!seq || !(clip.start < window_start)) continue;
      const std::int64_t clip_tick = session.tempo.sample_to_tick(clip.start, rate);
      const std::int64_t clip_end = sat_add(clip.start, clip.length);
      for (const model::CtrlEvent& e : seq->ctrls) {
        // Poly pressure belongs to single notes and has no entry in the table.
        if (e.tick < 0 || std::holds_alternative<model::ctrl::PolyPressure>(e.kind)) continue;
        std::size_t index = kProgram;
        if (const auto* cc = std::get_if<model::ctrl::Cc>(&e.kind))
          index = cc->controller & 0x7F;
        else if (std::holds_alternative<model::ctrl::PitchBend>(e.kind))
          index = kPitchBend;
        else if (std::holds_alternative<model::ctrl::ChannelPressure>(e.kind))
          index = kChannelPressure;
        const std::int64_t pos = session.tempo.tick_to_sample(sat_add(clip_tick, e.tick), rate);
        Entry& entry = table[index];
        // Keeps the latest event before the window, in whatever order events and clips come; at
        // equal positions the one met later wins. With values 90 at sample 1000 and 40 at 3000, a
        // window starting at 2000 gets 90. Events at or past the clip's end do not count.
        if (pos < clip_end && pos < window_start && (!entry.filled || pos >= entry.position))
          entry = {pos, e.value, true};
      }
    }
  }
  // Going up the table sends controllers before the program change, so bank select (controllers 0
  // and 32) is in place when the program change makes use of it.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].filled) continue;
    const std::int32_t value = table[i].value;
    std::uint32_t m = 0;
    if (i < 128)
      m = message(0xB0, std::uint32_t(i), clamp7(value));
    else if (i == kPitchBend)
      m = pitch_bend(value);
    else if (i == kChannelPressure)
      m = message(0xD0, clamp7(value), 0);
    else
      m = message(0xC0, clamp7(value), 0);
    instrument.midi_event(0, m);
  }
}

void hold(std::vector<std::uint8_t>& held, std::uint8_t pitch) noexcept {
  // A pitch is listed once however many notes share it, so the list needs at most 128 entries.
  if (held.size() >= 128 || std::find(held.begin(), held.end(), pitch) != held.end()) return;
  held.push_back(pitch);  // capacity for 128 is reserved up front
}

}  // namespace

// Works without prepared keys. A missing or non-finite entry means an offset of 0.
std::int64_t midi_offset(const std::map<std::string, double, std::less<>>& values, std::uint64_t track) noexcept {
  return offset_of(lookup(values, "midi.offset.{}", track));
}

// Builds the key strings ahead of time, so that rendering can look values up without formatting
// them at every block.
TrackKeys track_keys(std::uint64_t track) {
  TrackKeys k;
  k.track = track;
  k.keys[0] = fmt::format("midi.offset.{}", track);
  for (std::size_t i = 0; i < kPropertyNames.size(); ++i)
    k.keys[i + 1] = fmt::format("rtp.{}.{}", track, kPropertyNames[i]);
  return k;
}

void render_instrument_source(const model::Session& session, const model::Track& track, TrackRenderState& state,
                              bool stopped, std::int64_t position, std::size_t frames,
                              const dsp::Transport& transport) noexcept {
  // On this early return `state.post` is left untouched. An instrument marked as failed stays out
  // of use for as long as the mark is set.
  if (stopped || !state.instrument || state.instrument->failed || !state.instrument->processor) return;
  dsp::Processor& instrument = *state.instrument->processor;
  // Lives until the function returns, so that all calls into the instrument below fall within its
  // scope, `process` included.
  const interrupt_cleanup::PluginCall in_plugin(state.instrument->plugin.c_str());
  if (track.instrument)
    apply_insert_params(*state.instrument, *track.instrument, track, std::uint64_t(kInstrumentSlot), position);
  instrument.set_transport(transport);

  const Values& values = session.edit.values;
  const std::uint32_t rate = session.sample_rate;
  const model::TempoMap& tempo = session.tempo;
  // Subtracting the offset makes a positive one play later: at position 1000 with offset 480 the
  // window starts at 520, so a note at 520 is heard at 1000.
  const std::int64_t window_start = sat_sub(position, offset_of(track_value(values, state.keys, track.id, 0)));
  // The window excludes its end, so an event exactly on the border of two blocks is played once,
  // at offset 0 of the later block.
  const std::int64_t window_end = sat_add(window_start, std::int64_t(std::min<std::size_t>(frames, kI64Max)));
  const model::Playlist* playlist = track.active();

  if (state.discontinuity) {
    state.discontinuity = false;
    // Controller 121 resets all controllers. It has to come before the chase, or it would wipe the
    // values just restored.
    instrument.midi_event(0, message(0xB0, 121, 0));
    chase_controllers(session, playlist, instrument, window_start);
  }

  // Makes room for every pitch at once, so that `hold` never has to allocate.
  if (state.held_notes.capacity() < 128) state.held_notes.reserve(128);
  // The pitches some note of the playing clips holds during the window.
  std::array<bool, 128> sounding{};
  if (playlist) {
    const RealtimeProperties rtp = realtime_properties(values, state.keys, track.id);
    const std::int64_t window_start_tick = tempo.sample_to_tick(window_start, rate);
    const std::int64_t window_end_tick = tempo.sample_to_tick(window_end, rate);
    for (const model::Clip& clip : playlist->clips) {
      const model::Sequence* seq = midi_of(clip);
      const std::int64_t clip_end = sat_add(clip.start, clip.length);
      if (!seq || !(clip.start < window_end && clip_end > window_start)) continue;
      const std::int64_t clip_tick = tempo.sample_to_tick(clip.start, rate);

      for (const model::Note& note : seq->notes) {
        // The delay may be negative, but a note never moves ahead of its clip: start 10 with delay
        // -50 gives 0.
        const std::int64_t start_tick = sat_add(clip_tick, std::max<std::int64_t>(0, sat_add(note.start, rtp.delay)));
        const std::int64_t start = tempo.tick_to_sample(start_tick, rate);
        // At least one tick remains, even for a note of length 0 or a very small factor.
        const std::int64_t length = std::max<std::int64_t>(1, f64_to_i64(double(note.length) * rtp.duration));
        // The end is converted from ticks on its own, so a tempo change inside the note is taken
        // into account.
        const std::int64_t end = tempo.tick_to_sample(sat_add(start_tick, length), rate);
        // A note that runs past its clip is switched off where the clip ends.
        const std::int64_t off = std::min(end, clip_end);
        const auto pitch = std::uint8_t(std::clamp<std::int64_t>(std::int64_t(note.pitch) + rtp.transpose, 0, 127));
        // The lowest velocity is 1, because a MIDI note-on with velocity 0 means note-off.
        const auto velocity =
            std::uint8_t(std::clamp<std::int64_t>(std::int64_t(note.velocity) + rtp.velocity, 1, 127));
        if (!(start < clip_end)) continue;
        // Tests for overlap and not just for a start inside the window, so a note begun in an
        // earlier block still counts as sounding and survives the sweep below.
        if (start < window_end && off > window_start) sounding[pitch] = true;
        // Start and end are tested apart, as they may fall in different blocks. In a window of
        // 1000 to 1256, a note from 1100 to 1300 starts at offset 100; the next block ends it at
        // offset 44. A jump into the middle of a note does not start it.
        if (window_start <= start && start < window_end) {
          instrument.note_on(std::size_t(start - window_start), pitch, velocity);
          hold(state.held_notes, pitch);
        }
        if (window_start <= off && off < window_end) {
          instrument.note_off(std::size_t(off - window_start), pitch);
          // Taken off the list here so that the sweep below does not send a second note-off for
          // the same pitch.
          std::erase(state.held_notes, pitch);
        }
      }

      // A cheap filter in ticks that spares most events the tempo conversion. The extra tick on
      // each side allows for rounding; the exact test in samples follows. With the clip at tick
      // 960 and a window of 1000 to 1010, it lets 39 to 51 through.
      const std::int64_t tick_lo = sat_sub(sat_sub(window_start_tick, clip_tick), 1);
      const std::int64_t tick_hi = sat_add(sat_sub(window_end_tick, clip_tick), 1);
      for (const model::CtrlEvent& e : seq->ctrls) {
        if (e.tick < 0) continue;
        const std::int64_t t = std::max<std::int64_t>(0, sat_add(e.tick, rtp.delay));
        if (t < tick_lo || t > tick_hi) continue;
        const std::int64_t pos = tempo.tick_to_sample(sat_add(clip_tick, t), rate);
        if (pos < window_start || pos >= window_end || pos >= clip_end) continue;
        instrument.midi_event(std::size_t(pos - window_start), controller_message(e, rtp.transpose));
      }
    }
  }

  // A held note that no clip sounds any more (its clip muted, moved or
  // deleted, the note edited, another playlist chosen) stops at the block
  // start instead of hanging on.
  std::size_t kept = 0;
  for (const std::uint8_t pitch : state.held_notes) {
    if (sounding[pitch]) {
      // Packs the list in place: `kept` never runs ahead of the entry being read, and the resize
      // afterwards only shrinks.
      state.held_notes[kept++] = pitch;
    } else {
      instrument.note_off(0, pitch);
    }
  }
  state.held_notes.resize(kept);

  // A mono track plays its instrument in stereo and keeps the average.
  if (state.post.size() >= 2) {
    instrument.process(state.post, frames);
  } else if (state.post.size() == 1) {
    if (state.spare.size() < frames) state.spare.resize(frames);
    std::fill_n(state.spare.begin(), frames, 0.0f);
    // The buffers are moved in and moved back after the call, so no samples are copied. Without
    // the way back, `state.post[0]` would be left without its buffer.
    std::array<std::vector<float>, 2> pair{std::move(state.post[0]), std::move(state.spare)};
    instrument.process(pair, frames);
    state.post[0] = std::move(pair[0]);
    state.spare = std::move(pair[1]);
    const std::size_t n = std::min(frames, state.post[0].size());
    // Halving the sum keeps the level: 0.6 and 0.2 give 0.4, and two equal channels come out
    // unchanged.
    for (std::size_t i = 0; i < n; ++i) state.post[0][i] = 0.5f * (state.post[0][i] + state.spare[i]);
  }

  if (!finite_block(state.post, frames)) {
    // A single bad sample silences the whole block on every channel, so that nothing non-finite is
    // passed on; the `failed` mark then makes later calls return at the top.
    for (auto& b : state.post) std::fill_n(b.begin(), std::min(frames, b.size()), 0.0f);
    state.instrument->failed = true;
    state.failures = sat_add_u32(state.failures, 1);
    state.failed_slot = kInstrumentSlot;
  }
}

}  // namespace dravelin::mix
