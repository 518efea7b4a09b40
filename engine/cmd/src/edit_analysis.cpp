// Silence and transient analysis of tracks, and the edit commands on them.

#include "cmd/edit_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "dsp/offline/notes.hpp"
#include "dsp/offline/regions.hpp"
#include "dsp/offline/transients.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "midi/notes.hpp"
#include "engine/routines.hpp"
#include "mix/transport.hpp"

namespace dravelin::edit {

namespace {

constexpr std::string_view kStripSilence = "edit.strip_silence";
constexpr std::string_view kMoreThanADay = "`{}` has more than a day of clips to scan";

// Strip silence renders at most this many samples, over all channels, at once.
constexpr std::int64_t kScanChunkSamples = 16777216;

// At least 1, because the chunk size in strip_silence_regions is divided by it.
std::size_t channel_count(const model::Track& track) { return std::max<std::size_t>(track.format.channels(), 1); }

// The audio spans sorted by start, each that starts at or before the end of
// the one before merged into it.
std::vector<model::Range> merged(std::vector<model::Range> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const model::Range& a, const model::Range& b) { return a.start < b.start; });
  std::vector<model::Range> out;
  for (const model::Range& s : spans) {
    if (!out.empty() && s.start <= out.back().end) {
      // The maximum matters when a span lies inside the one before: [0, 100) followed by [20, 50)
      // must still end at 100.
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// Sample i is loud when some channel holds a finite sample above the
// threshold there.
bool loud_at(const mix::Channels& channels, std::size_t i, float threshold) {
  for (const auto& c : channels) {
    // A channel that has already ended counts as silent here.
    if (i >= c.size()) continue;
    const float v = c[i];
    // The comparison is strict, so at a threshold of 0 a sample of exactly 0 is still silence. NaN
    // and infinite samples are passed over.
    if (std::isfinite(v) && std::fabs(v) > threshold) return true;
  }
  return false;
}

// Takes the positions of loud samples in rising order and groups them into regions. A region is
// closed when at least min_silence quiet samples lie before the next loud one: with 100 and a last
// loud sample at 500, position 600 continues the region, while 601 ends it at 501 and opens a new
// one. The last region stays open in the scan, which is then passed to finish_regions.
void scan_sample(dsp::offline::RegionScan& scan, std::uint64_t position, std::uint64_t min_silence) {
  if (!scan.open_start) {
    scan.open_start = position;
  } else if (position - scan.last_loud > min_silence) {
    scan.regions.push_back({*scan.open_start, scan.last_loud + 1});
    scan.open_start = position;
  }
  scan.last_loud = position;
}

// Turns decibels into a linear amplitude: -48 gives about 0.004. NaN is read as -48, and -144 or
// less gives 0, which makes every finite sample other than 0 loud. The cap at 200 keeps the power
// finite.
float linear_threshold(float threshold_db) {
  if (std::isnan(threshold_db)) threshold_db = -48.0f;
  if (threshold_db <= -144.0f) return 0.0f;
  return std::pow(10.0f, std::min(threshold_db, 200.0f) / 20.0f);
}

std::uint64_t saturating_u64(std::uint64_t a, std::uint64_t b) { return sat_add_u64(a, b); }

}  // namespace

// Limits a range to the part worth rendering: from 0 to one second past the end of the last clip.
// With content up to 96000 at a rate of 48000, the range -5 to 1000000 becomes 0 to 144000. The
// end never lies before the start, and an unknown track gives an empty range.
model::Range track_content_end(const model::Session& session, std::uint64_t track, std::int64_t start,
                               std::int64_t end) {
  const model::Track* t = session.track_by_id(track);
  if (t == nullptr) return {start, start};
  std::int64_t content = 0;
  if (const model::Playlist* p = t->active())
    for (const model::Clip& c : p->clips) content = std::max(content, clip_end(c));
  const std::int64_t limit = sat_add(content, std::int64_t{session.sample_rate});
  const std::int64_t s = std::min(std::max<std::int64_t>(start, 0), limit);
  return {s, std::max(std::min(end, limit), s)};
}

// Collects the parts of unmuted audio clips that lie in the range. Clips that merely touch its
// edge give an empty part and are left out; overlapping clips give overlapping spans, which merged
// joins later.
std::vector<model::Range> clip_spans_in_range(std::span<const model::Clip> clips, model::Range range) {
  std::vector<model::Range> out;
  for (const model::Clip& c : clips) {
    if (c.muted || !std::holds_alternative<model::content::Audio>(c.content)) continue;
    const model::Range span{std::max(c.start, range.start), std::min(clip_end(c), range.end)};
    if (span.start < span.end) out.push_back(span);
  }
  return out;
}

// Removes clips that lie wholly inside a single range. A clip that sticks out at either side
// stays, so callers must split at the range edges first. Position alone decides: muted clips and
// clips without audio go as well.
void remove_clips_inside(std::vector<model::Clip>& clips, std::span<const model::Range> ranges) {
  std::erase_if(clips, [&](const model::Clip& c) {
    const std::int64_t e = clip_end(c);
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const model::Range& r) { return r.start <= c.start && r.end >= e; });
  });
}

// Gives the refusal text, or nothing when the length is acceptable. Lengths of 0 or less pass
// before the cast, which would make a negative one huge.
std::optional<std::string> too_long_to_analyse(const model::Session& session, const model::Track& track,
                                               std::int64_t frames) {
  const std::uint64_t limit = mix::max_render_frames(track.format.channels());
  if (frames <= 0 || std::uint64_t(frames) <= limit) return std::nullopt;
  return engine::too_long_text(track.name, "analyse", limit, session.sample_rate);
}

std::expected<std::uint64_t, engine::CommandError> strip_silence_regions(model::Session& session, std::uint64_t track,
                                                                         std::int64_t start, std::int64_t end,
                                                                         float threshold_db, std::int64_t min_silence,
                                                                         std::int64_t pad_before,
                                                                         std::int64_t pad_after) {
  // Only audio tracks have silence to strip: the clips of MIDI, instrument
  // or video tracks render nothing here and would all count as silence.
  const model::Track* t = session.track_by_id(track);
  if (t == nullptr || t->kind != model::TrackKind::Audio) return 0;
  // From here on the scan works within this clamped range, and its positions count from
  // range.start as 0.
  const model::Range range = track_content_end(session, track, start, end);
  const model::Playlist* playlist = t->active();
  const std::vector<model::Range> spans =
      merged(playlist != nullptr ? clip_spans_in_range(playlist->clips, range) : std::vector<model::Range>{});

  std::uint64_t total = 0;
  // Adds up the merged spans, so overlapping clips count once and empty stretches not at all. At a
  // rate of 48000 the limit of a day is 4147200000 samples. The check comes before the session is
  // changed.
  for (const model::Range& s : spans) total = saturating_u64(total, std::uint64_t(i128(s.end) - s.start));
  if (i128(total) > i128(round_i64(double(session.sample_rate) * 86400.0)))
    return std::unexpected(
        engine::CommandError::bad_params(kStripSilence, fmt::format(fmt::runtime(kMoreThanADay), t->name)));

  const float threshold = linear_threshold(threshold_db);
  // At least 1, because with 0 two loud samples next to each other, a distance of 1 apart, would
  // already be split into two regions.
  const std::uint64_t quiet = std::uint64_t(std::max<std::int64_t>(min_silence, 1));
  // The sample budget is shared by the channels: a stereo track is rendered in pieces of 8388608
  // frames. The lower bound of 1 keeps the loop below moving forward.
  const std::int64_t chunk = std::max<std::int64_t>(kScanChunkSamples / std::int64_t(channel_count(*t)), 1);

  dsp::offline::RegionScan scan;
  std::uint64_t position = 0;
  std::int64_t previous = range.start;
  for (const model::Range& span : spans) {
    // The stretch between two clips is not rendered. Moving the position on is enough to count it
    // as silence: after a span that ends at 100, one that starts at 300 adds 200.
    if (span.start > previous) position = saturating_u64(position, std::uint64_t(span.start - previous));
    for (std::int64_t at = span.start; at < span.end;) {
      // The step is taken from the remaining length, so `to` cannot pass the span's end or
      // overflow.
      const std::int64_t to = at + std::min(chunk, span.end - at);
      const mix::Channels audio = mix::render_track_range(session, track, at, to);
      std::size_t frames = 0;
      for (const auto& c : audio) frames = std::max(frames, c.size());
      for (std::size_t i = 0; i < frames; ++i)
        if (loud_at(audio, i, threshold)) scan_sample(scan, saturating_u64(position, i), quiet);
      position = saturating_u64(position, frames);
      at = to;
    }
    previous = span.end;
  }
  // The rest after the last clip counts as silence too and is part of the total length.
  if (range.end > previous) position = saturating_u64(position, std::uint64_t(range.end - previous));
  scan.total_length = position;

  // Negative pads are taken as 0. The scan is moved here and must not be read afterwards.
  const std::vector<dsp::offline::Region> found =
      dsp::offline::finish_regions(std::move(scan), std::uint64_t(std::max<std::int64_t>(pad_before, 0)),
                                   std::uint64_t(std::max<std::int64_t>(pad_after, 0)));
  std::vector<model::Range> regions;
  regions.reserve(found.size());
  // Turns scan positions back into session positions: with range.start at 1000, a region from 500
  // to 800 becomes 1500 to 1800. The sum is made in 128 bits and then saturated.
  for (const dsp::offline::Region& r : found)
    regions.push_back({sat_i64(i128(range.start) + r.start), sat_i64(i128(range.start) + r.end)});

  // Cutting at the range's ends and at both edges of each region leaves no clip that crosses an
  // edge of a gap, which remove_clips_inside needs to catch all of the silence.
  std::vector<std::int64_t> cuts{range.start};
  for (const model::Range& r : regions) {
    cuts.push_back(r.start);
    cuts.push_back(r.end);
  }
  cuts.push_back(range.end);
  for (const std::int64_t p : cuts)
    if (auto r = split_at(session, track, p); !r) return std::unexpected(engine::CommandError::failed(r.error()));

  // The gaps are what the regions leave over. In a range of 0 to 1000 with the regions 100 to 300
  // and 600 to 700, they are 0 to 100, 300 to 600 and 700 to 1000. With no region at all the whole
  // range is one gap, and its clips are removed.
  std::vector<model::Range> gaps;
  std::int64_t g = range.start;
  for (const model::Range& r : regions) {
    if (r.start > g) gaps.push_back({g, r.start});
    g = r.end;
  }
  if (g < range.end) gaps.push_back({g, range.end});
  // Looked up again for writing, after the splits have changed the playlist.
  if (model::Track* w = session.track_by_id_mut(track))
    if (model::Playlist* p = w->active()) remove_clips_inside(p->clips, gaps);
  return regions.size();
}

// Returns session positions of the transients found on the track. An empty or reversed range
// stands for the whole session, and an unknown track gives an empty list. The error is plain text,
// which separate_at_transients wraps for its command.
std::expected<std::vector<std::int64_t>, std::string> detect_transients(const model::Session& session,
                                                                        std::uint64_t track, std::int64_t start,
                                                                        std::int64_t end, float sensitivity) {
  if (!(start < end)) {
    start = 0;
    end = session.end();
    // Needed when the session's end is negative, so that the range still runs forward.
    if (end < start) std::swap(start, end);
  }
  const model::Track* t = session.track_by_id(track);
  if (t == nullptr) return std::vector<std::int64_t>{};
  const model::Range range = track_content_end(session, track, start, end);
  if (auto why = too_long_to_analyse(session, *t, sat_sub(range.end, range.start)))
    return std::unexpected(std::move(*why));
  if (range.end <= range.start) return std::vector<std::int64_t>{};

  const mix::Channels audio = mix::render_track_range(session, track, range.start, range.end);
  auto found = dsp::offline::detect_transients(audio, float(session.sample_rate), sensitivity);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<std::int64_t> out;
  out.reserve(found->size());
  // The positions found count from the start of the rendered audio: 1200 in a range that starts at
  // 48000 becomes 49200.
  for (const std::uint64_t p : *found) out.push_back(sat_i64(i128(range.start) + i128(p)));
  return out;
}

}  // namespace dravelin::edit

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kStripSilence = "edit.strip_silence";
constexpr std::string_view kSeparateAtTransients = "edit.separate_at_transients";
constexpr std::string_view kCopyAudioAsMidi = "edit.copy_audio_as_midi";

// A finite number of any kind under the key, else the fallback.
double number_or(const json& params, const char* key, double fallback) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : fallback;
}

// Limits the time to between 0 and 10 seconds, so the sample count is not negative. 50 ms at a
// rate of 48000 gives 2400 samples.
std::int64_t ms_to_samples(const json& params, const char* key, double fallback, std::uint32_t rate) {
  const double ms = std::clamp(number_or(params, key, fallback), 0.0, 10000.0);
  return round_i64(ms / 1000.0 * double(rate));
}

}  // namespace

CommandResult strip_silence(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kStripSilence, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  const auto& [tracks, range] = *targets_and_range;
  const std::uint32_t rate = engine.session().sample_rate;
  // Narrower than what linear_threshold accepts: even the lowest setting of -96 leaves a small
  // threshold above 0.
  const float threshold = float(std::clamp(number_or(params, "threshold_db", -48.0), -96.0, 0.0));
  const std::int64_t min_length = ms_to_samples(params, "min_length_ms", 50.0, rate);
  const std::int64_t pad_before = ms_to_samples(params, "pad_before_ms", 5.0, rate);
  const std::int64_t pad_after = ms_to_samples(params, "pad_after_ms", 20.0, rate);

  // The tracks are handled in turn, and the first error ends the command. The reported `clips` is
  // the sum of the regions kept, not a count of the clips in them.
  model::Session& session = engine.session_mut();
  std::uint64_t regions = 0;
  for (const std::uint64_t track : tracks) {
    auto r = edit::strip_silence_regions(session, track, range.start, range.end, threshold, min_length, pad_before,
                                         pad_after);
    if (!r) return std::unexpected(std::move(r.error()));
    regions = sat_add_u64(regions, *r);
  }
  return json{{"clips", regions}};
}

// Splits the clips of each target track at its transients. The positions for a track are all found
// before its first split, so the cuts do not affect the analysis. A failed analysis is reported as
// bad parameters, a failed split as a failed command.
CommandResult separate_at_transients(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kSeparateAtTransients, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  const auto& [tracks, range] = *targets_and_range;
  const float sensitivity = float(std::clamp(number_or(params, "sensitivity", 0.5), 0.0, 1.0));

  model::Session& session = engine.session_mut();
  std::uint64_t cuts = 0;
  for (const std::uint64_t track : tracks) {
    auto found = edit::detect_transients(session, track, range.start, range.end, sensitivity);
    if (!found) return std::unexpected(CommandError::bad_params(kSeparateAtTransients, std::move(found.error())));
    for (const std::int64_t p : *found) {
      auto r = edit::split_at(session, track, p);
      if (!r) return std::unexpected(CommandError::failed(r.error()));
      cuts = sat_add_u64(cuts, *r);
    }
  }
  return json{{"separated", cuts}};
}

// Detects notes in the audio of the first target track and puts them on the clipboard as one MIDI
// clip. The session is just read; further target tracks are ignored.
CommandResult copy_audio_as_midi(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kCopyAudioAsMidi, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  const auto& [tracks, range] = *targets_and_range;
  if (range.start >= range.end)
    return std::unexpected(CommandError::bad_params_str(kCopyAudioAsMidi, "select some audio first"));
  const model::Session& session = engine.session();
  const model::Track* track = tracks.empty() ? nullptr : session.track_by_id(tracks.front());
  if (track == nullptr || track->kind != model::TrackKind::Audio)
    return std::unexpected(CommandError::bad_params_str(kCopyAudioAsMidi, "select audio on an audio track"));

  // The clamped span can be empty when the range begins beyond the content. The reported length is
  // then 0, while the clip still gets a length of 1.
  const model::Range span = edit::track_content_end(session, track->id, range.start, range.end);
  const std::int64_t length = sat_sub(span.end, span.start);
  if (auto why = edit::too_long_to_analyse(session, *track, length))
    return std::unexpected(CommandError::bad_params(kCopyAudioAsMidi, std::move(*why)));

  // The average of the channels: a channel shorter than the first adds 0.
  const mix::Channels audio = mix::render_track_range(session, track->id, span.start, span.end);
  std::vector<float> mono(audio.empty() ? 0 : audio.front().size(), 0.0f);
  for (const auto& c : audio)
    for (std::size_t i = 0; i < mono.size() && i < c.size(); ++i) mono[i] += c[i];
  const float count = float(std::max<std::size_t>(audio.size(), 1));
  // Divides by the number of channels, so samples of 0.5 and 0.1 average to 0.3.
  for (float& v : mono) v /= count;

  const std::uint32_t rate = session.sample_rate;
  // Note starts are stored relative to this tick, so the clip begins at tick 0 wherever the audio
  // was.
  const std::int64_t origin = session.tempo.sample_to_tick(span.start, rate);
  model::Sequence sequence;
  for (const dsp::offline::DetectedNote& d : dsp::offline::audio_to_notes(mono, float(rate))) {
    // Both ends are converted from absolute positions, not from a duration, because the tempo may
    // differ along the session.
    const std::int64_t on = session.tempo.sample_to_tick(sat_i64(i128(span.start) + d.start), rate);
    const std::int64_t off = session.tempo.sample_to_tick(sat_i64(i128(span.start) + d.end), rate);
    model::Note n;
    n.start = std::max<std::int64_t>(sat_sub(on, origin), 0);
    // At least one tick, for a note so short that both ends fall on the same tick.
    n.length = std::max<std::int64_t>(sat_sub(off, on), 1);
    n.pitch = d.pitch;
    n.velocity = d.velocity;
    n.release_velocity = 64;
    n.channel = 0;
    sequence.notes.push_back(n);
  }
  midi::sort_sequence(sequence);
  // Counted before the sequence is moved into the clip.
  const std::size_t notes = sequence.notes.size();

  model::Clip clip;
  clip.id = 0;
  clip.name = "Audio as MIDI";
  clip.start = 0;
  clip.length = std::max<std::int64_t>(length, 1);
  clip.content = model::content::Midi{std::move(sequence)};

  engine::Clipboard board = engine::Clipboard::create(session, span.start, span.end);
  // One entry in the clip list and one empty entry in the automation list stand for the single
  // track copied.
  board.clips.push_back({std::move(clip)});
  board.automation.emplace_back();
  // The clipboard is replaced as the last step, so a refused command leaves its old contents in
  // place.
  engine.clipboard = std::move(board);
  return json{{"length", length}, {"notes", notes}};
}

}  // namespace dravelin::cmd
