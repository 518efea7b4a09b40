// Aux inputs to routing folders, MIDI extraction to new tracks, and MIDI
// real-time properties written into the notes.

#include "cmd/track_convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <variant>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kConvertAux = "track.convert_aux_to_folder";
constexpr std::string_view kExtractMidi = "track.extract_midi";
constexpr std::string_view kWriteRtp = "track.write_midi_rtp";

constexpr std::string_view kSelectAux = "select one or more aux input tracks";
constexpr std::string_view kSelectMidi = "select a MIDI or instrument track";
// The placeholder takes the source track's name, so a track called Piano gives "Piano MIDI".
constexpr std::string_view kExtractedName = "{} MIDI";

// The keys of a track's real-time properties: the prefix, then the name.
constexpr std::string_view kRtpPrefix = "rtp.{}.";
constexpr std::string_view kVelocity = "velocity";
constexpr std::string_view kTranspose = "transpose";
constexpr std::string_view kDuration = "duration";
constexpr std::string_view kDelay = "delay";

// These limits apply to stored values before they reach the notes. The duration is a percentage,
// so it ranges from a hundredth of the length to ten times it; the delay is in the notes' own tick
// unit.
constexpr double kOffsetLimit = 127.0;
constexpr double kDurationLo = 1.0;
constexpr double kDurationHi = 1000.0;
constexpr double kDelayLimit = 10'000'000.0;

// The stored number, clamped; the default when absent or not finite.
double stored(const model::EditState& edit, const std::string& prefix, std::string_view name, double fallback,
              double lo, double hi) {
  // The prefix already ends in a dot, so track 7 reads keys such as "rtp.7.velocity".
  auto it = edit.values.find(prefix + std::string(name));
  if (it == edit.values.end() || !std::isfinite(it->second)) return fallback;
  return std::clamp(it->second, lo, hi);
}

// The defaults are neutral: no offset, 100 percent, no delay. Fractions are cut toward zero, so a
// transpose of -3.7 becomes -3. stored returns only finite, bounded numbers, which keeps the
// integer casts defined.
RealTimeProperties read_properties(const model::EditState& edit, const std::string& prefix) {
  RealTimeProperties p;
  p.velocity = std::int64_t(std::trunc(stored(edit, prefix, kVelocity, 0, -kOffsetLimit, kOffsetLimit)));
  p.transpose = std::int64_t(std::trunc(stored(edit, prefix, kTranspose, 0, -kOffsetLimit, kOffsetLimit)));
  p.duration = stored(edit, prefix, kDuration, 100, kDurationLo, kDurationHi);
  p.delay = std::int64_t(std::trunc(stored(edit, prefix, kDelay, 0, -kDelayLimit, kDelayLimit)));
  return p;
}

// An unknown id gives the size of the list, so callers must pass the id of an existing track.
std::size_t track_index(const model::Session& s, std::uint64_t id) {
  return std::size_t(std::ranges::find_if(s.tracks, [&](const auto& t) { return t->id == id; }) - s.tracks.begin());
}

}  // namespace

void apply_real_time_properties(model::Sequence& sequence, const RealTimeProperties& rtp) {
  for (model::Note& n : sequence.notes) {
    // The sum is formed in 64 bits and clamped before narrowing: 120 plus 20 gives 127. The lower
    // bound is 1 because a MIDI note-on with velocity 0 means note-off.
    n.velocity = std::uint8_t(std::clamp<std::int64_t>(std::int64_t(n.velocity) + rtp.velocity, 1, 127));
    n.pitch = std::uint8_t(std::clamp<std::int64_t>(std::int64_t(n.pitch) + rtp.transpose, 0, 127));
    // A length of 480 at 150 percent becomes 720. The result is never below 1, so no note
    // vanishes, and a NaN from the caller's duration also gives 1.
    const double scaled = std::round(double(n.length) * rtp.duration / 100.0);
    n.length = std::isnan(scaled) ? 1 : std::max<std::int64_t>(f64_to_i64(scaled), 1);
    // A note at tick 40 with a delay of -100 lands on 0, not before the clip.
    n.start = std::max<std::int64_t>(sat_add(n.start, rtp.delay), 0);
  }
  // Clamping can bring notes to the same start or pitch, so their order has to be restored.
  // Controller events are sorted too, but their ticks are not shifted by the delay.
  std::ranges::stable_sort(sequence.notes, [](const model::Note& a, const model::Note& b) {
    return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
           std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
  });
  std::ranges::stable_sort(sequence.ctrls, {}, &model::CtrlEvent::tick);
}

CommandResult convert_aux_to_folder(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kConvertAux, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  json converted = json::array();
  for (std::uint64_t id : *targets) {
    const model::Track* found = s.track_by_id(id);
    // Selected tracks of other kinds are passed over; the command fails only if no aux is left.
    if (found == nullptr || found->kind != model::TrackKind::Aux) continue;
    model::Track& folder = *s.track_by_id_mut(id);
    folder.kind = model::TrackKind::Folder;
    folder.folder_open = true;
    std::uint64_t members = 0;
    if (const auto* bus = std::get_if<model::route::Bus>(&folder.mixer.input)) {
      const model::route::Bus input = *bus;
      for (auto& t : s.tracks) {
        // A member is a track whose output is the bus the aux listens to. With an aux fed by bus
        // 3, the tracks sent to bus 3 go into the new folder. The routes stay as they are, and
        // mut() is called only on tracks that change.
        if (t->id == id || t->mixer.output != model::Route(input)) continue;
        t.mut().folder = id;
        ++members;
      }
    }
    converted.push_back(json{{"track", id}, {"members", members}});
  }
  if (converted.empty()) return std::unexpected(CommandError::bad_params_str(kConvertAux, kSelectAux));
  return json{{"converted", std::move(converted)}};
}

CommandResult extract_midi(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kExtractMidi, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  json entries = json::array();
  for (std::uint64_t from : *targets) {
    const model::Track* source = s.track_by_id(from);
    if (source == nullptr || (source->kind != model::TrackKind::Midi && source->kind != model::TrackKind::Instrument))
      continue;
    // Clips, color and timebase are copied out before add_track, because adding to the track list
    // may invalidate the source pointer. The source keeps its own clips.
    std::vector<model::Clip> copies;
    if (const model::Playlist* p = source->active())
      for (const model::Clip& c : p->clips)
        if (std::holds_alternative<model::content::Midi>(c.content)) copies.push_back(c);
    const model::Rgb color = source->color;
    const bool ticks = source->ticks_timebase;

    auto id = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono,
                          fmt::format(fmt::runtime(kExtractedName), source->name));
    if (!id) return std::unexpected(CommandError::failed(id.error()));
    for (model::Clip& c : copies) {
      auto clip_id = s.take_id();
      if (!clip_id) return std::unexpected(CommandError::failed(clip_id.error()));
      // The copies need ids of their own, since the originals stay in the session.
      c.id = *clip_id;
    }
    std::ranges::stable_sort(copies, [](const model::Clip& a, const model::Clip& b) {
      return std::tie(a.start, a.id) < std::tie(b.start, b.id);
    });

    // Taken out from before the first Master and put right after its source.
    const std::size_t made = track_index(s, *id);
    model::Cow<model::Track> moved = std::move(s.tracks[made]);
    s.tracks.erase(s.tracks.begin() + std::ptrdiff_t(made));
    // The source's index is looked up after the erase, which may have shifted it. From A, B,
    // Master with source A, the new track N is added before Master and ends up as A, N, B, Master.
    s.tracks.insert(s.tracks.begin() + std::ptrdiff_t(track_index(s, from) + 1), std::move(moved));

    model::Track& t = *s.track_by_id_mut(*id);
    t.color = color;
    t.ticks_timebase = ticks;
    // The count is read before the clips are moved out. A source without MIDI clips still gets a
    // new track, with a count of 0.
    const std::size_t count = copies.size();
    t.active()->clips = std::move(copies);
    entries.push_back(json{{"from", from}, {"track", *id}, {"clips", count}});
  }
  if (entries.empty()) return std::unexpected(CommandError::bad_params_str(kExtractMidi, kSelectMidi));
  return json{{"tracks", std::move(entries)}};
}

CommandResult write_midi_rtp(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kWriteRtp, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::uint64_t notes = 0;
  for (std::uint64_t id : *targets) {
    const std::string prefix = fmt::format(fmt::runtime(kRtpPrefix), id);
    const RealTimeProperties rtp = read_properties(s.edit, prefix);
    const model::Track* found = s.track_by_id(id);
    // A track without an active playlist keeps its stored properties, because they have not been
    // written into any notes.
    if (found == nullptr || found->active() == nullptr) continue;
    for (model::Clip& c : s.track_by_id_mut(id)->active()->clips) {
      auto* midi = std::get_if<model::content::Midi>(&c.content);
      if (midi == nullptr) continue;
      apply_real_time_properties(midi->sequence, rtp);
      notes += midi->sequence.notes.size();
    }
    // The properties are now part of the notes, so the stored ones are removed; otherwise running
    // the command again would apply them twice.
    auto& values = s.edit.values;
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
      it = values.erase(it);
  }
  return json{{"notes", notes}};
}

}  // namespace dravelin::cmd::track
