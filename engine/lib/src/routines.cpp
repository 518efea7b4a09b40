/*
 * Gives command handlers small, mostly independent helpers: transport state as JSON, the order of
 * visible rulers, building and splitting clip lists, searches for a clip or snap position, and
 * bounds-checked reads from memory. The ruler functions share one constant table, and the two that
 * show a ruler remove the name, append it and sort again, so a ruler already shown is not doubled.
 * The searches take the best result so far as an argument and return the better one, so calls can
 * be chained over several sets of candidates. Nothing here keeps state between calls; changes go
 * to the objects passed in.
 */
#include "engine/routines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "cmd/edit_joins.hpp"
#include "engine/engine.hpp"

namespace dravelin::engine {

namespace {

constexpr std::string_view kClipGroupSourceName = "clip group";
constexpr std::string_view kReadPastEnd = "read past end of byte source";

struct RulerOrder {
  std::string_view name;
  std::optional<std::uint32_t> rank;
  std::optional<std::uint32_t> sort_key;
};
// Two separate orders. Each of the 15 rows has a rank, 0 to 14, but ten have a sort key, and the
// two disagree: "markers" has rank 10 behind "key" and "chords", yet sort key 7 ahead of them.
constexpr std::array<RulerOrder, 15> kRulers = {{
    {"bars_beats", 0, 0},
    {"min_secs", 1, 1},
    {"timecode", 2, 2},
    {"timecode2", 3, std::nullopt},
    {"feet_frames", 4, 3},
    {"samples", 5, 4},
    {"tempo", 6, 5},
    {"meter", 7, 6},
    {"key", 8, 8},
    {"chords", 9, 9},
    {"markers", 10, 7},
    {"markers2", 11, std::nullopt},
    {"markers3", 12, std::nullopt},
    {"markers4", 13, std::nullopt},
    {"markers5", 14, std::nullopt},
}};

// The result points into the constant table, so it stays valid for the whole program; an unknown
// name gives null.
const RulerOrder* ruler(std::string_view name) noexcept {
  for (const RulerOrder& r : kRulers)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

nlohmann::json transport_json(std::int64_t position, bool playing, bool recording) {
  return nlohmann::json{{"playing", playing}, {"position", position}, {"recording", recording}};
}

nlohmann::json transport_json(const Engine& engine) {
  return transport_json(engine.position, engine.playing, engine.recording);
}

std::optional<std::uint32_t> ruler_rank(std::string_view name) noexcept {
  const RulerOrder* r = ruler(name);
  return r ? r->rank : std::nullopt;
}

// An empty result has two meanings: the name is unknown, or the ruler is known but has no sort
// key, such as "timecode2".
std::optional<std::uint32_t> ruler_sort_key(std::string_view name) noexcept {
  const RulerOrder* r = ruler(name);
  return r ? r->sort_key : std::nullopt;
}

void hide_ruler(std::vector<std::string>& rulers, std::string_view name) {
  std::erase_if(rulers, [&](const std::string& r) { return r == name; });
}

// Showing "markers" in {"tempo", "key"} sorts the keys 5, 8, 7 into tempo, markers, key. The name
// is appended last and the sort is stable, so among rulers without a key the newly shown one comes
// last.
void show_ruler_by_sort_key(std::vector<std::string>& rulers, std::string_view name) {
  hide_ruler(rulers, name);
  rulers.emplace_back(name);
  // No key sorts before every key.
  std::ranges::stable_sort(rulers, [](const std::string& a, const std::string& b) {
    const auto ka = ruler_sort_key(a);
    const auto kb = ruler_sort_key(b);
    // This test must come first: for two names without a key it answers false both ways, as a
    // strict weak ordering requires. With the tests swapped, each would sort before the other.
    if (!kb) return false;
    if (!ka) return true;
    return *ka < *kb;
  });
}

// Unlike the order by sort key, names missing from the table go to the end here and keep their
// order among themselves.
void show_ruler_by_rank(std::vector<std::string>& rulers, std::string_view name) {
  hide_ruler(rulers, name);
  rulers.emplace_back(name);
  static constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();
  std::ranges::stable_sort(rulers, [](const std::string& a, const std::string& b) {
    return ruler_rank(a).value_or(kUnranked) < ruler_rank(b).value_or(kUnranked);
  });
  // Drops equal neighbours only. Each known name has a rank of its own, so the sort has already
  // brought its repeats together.
  auto dup = std::unique(rulers.begin(), rulers.end());
  rulers.erase(dup, rulers.end());
}

void clip::remove_clip(std::vector<model::Clip>& clips, std::uint64_t id) {
  std::erase_if(clips, [&](const model::Clip& c) { return c.id == id; });
}

// The first list gets the clips whose id is in ids, the second the rest; both keep the input
// order. The clips are taken by value and moved, so nothing is copied inside.
std::pair<std::vector<model::Clip>, std::vector<model::Clip>> clip::partition_by_ids(
    std::vector<model::Clip> clips, std::span<const std::uint64_t> ids) {
  std::pair<std::vector<model::Clip>, std::vector<model::Clip>> out;
  for (model::Clip& c : clips) {
    if (std::ranges::find(ids, c.id) != ids.end()) {
      out.first.push_back(std::move(c));
    } else {
      out.second.push_back(std::move(c));
    }
  }
  return out;
}

model::Clip clip::new_clip(std::uint64_t id, std::string name, std::int64_t start, std::int64_t length,
                           model::ClipContent content) {
  model::Clip c;
  c.id = id;
  c.name = std::move(name);
  c.start = start;
  // A clip is at least one sample long: a length of 0 or below becomes 1.
  c.length = std::max<std::int64_t>(length, 1);
  c.content = std::move(content);
  c.fade_in = model::Fade{0, model::FadeShape::EqualPower, 0.0f};
  c.fade_out = model::Fade{0, model::FadeShape::EqualPower, 0.0f};
  c.gain_db = 0.0f;
  c.stretch = 1.0;
  c.sync_point = 0;
  c.rating = 0;
  return c;
}

// Fades are written to the session track by track; the result adds up what each call reports and
// stops at the maximum instead of wrapping.
std::uint64_t count_fades_created(std::span<const std::uint64_t> tracks, model::Session& session, std::int64_t start,
                                  std::int64_t end, model::FadeShape shape) {
  std::uint64_t total = 0;
  for (const std::uint64_t track : tracks)
    total = sat_add_u64(total, edit::fade_range(session, track, start, end, shape));
  return total;
}

// A clip wins only if it starts strictly before the best so far, so ties keep the earlier one, and
// initial comes back unchanged when nothing beats it. Unknown ids and locked clips are skipped.
// The pointer belongs to the session.
std::pair<std::int64_t, const model::Clip*> earliest_clip_start(std::span<const std::uint64_t> ids,
                                                                const model::Session& session,
                                                                std::pair<std::int64_t, const model::Clip*> initial) {
  auto best = initial;
  for (std::uint64_t id : ids) {
    const model::Clip* found = session.find_clip(id);
    if (found == nullptr || found->edit_locked || found->time_locked) continue;
    if (found->start < best.first) best = {found->start, found};
  }
  return best;
}

// The distance in initial acts as the catch range: a point must be strictly nearer to win. With
// target 100, positions 90 and 110 and initial distance 20, 90 wins with distance 10, and 110 only
// ties and is passed over.
std::pair<std::uint64_t, std::int64_t> nearest_snap_point(std::span<const std::optional<std::size_t>> candidates,
                                                          std::span<const std::int64_t> positions, std::int64_t target,
                                                          std::pair<std::uint64_t, std::int64_t> initial) {
  auto best = initial;
  for (const auto& index : candidates) {
    if (!index || *index >= positions.size()) continue;
    const std::int64_t p = positions[*index];
    // Two 64-bit positions can lie up to 2^64 - 1 apart, which overflows a signed 64-bit
    // difference but fits the unsigned distance once taken in 128 bits.
    const i128 diff = i128(p) - i128(target);
    const std::uint64_t distance = std::uint64_t(diff < 0 ? -diff : diff);
    if (distance < best.first) best = {distance, p};
  }
  return best;
}

model::Insert new_insert(std::string plugin) {
  model::Insert i;
  i.plugin = std::move(plugin);
  i.bypass = false;
  i.active = true;
  i.preset = std::string(kFactoryPreset);
  return i;
}

std::string clip_group_source_name(const std::filesystem::path& file) {
  std::string_view whole(file.native());
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);  // "dir/name/" names "name"
  const std::string text = std::filesystem::path(whole).filename().native();
  // The root "/" has an empty file name and lands here too, as the loop above leaves its single
  // slash in place.
  if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) return std::string(kClipGroupSourceName);
  return text;
}

// A stored id whose index lies past the end of new_ids is left out, so a missing key means that
// the source has no new id.
std::map<std::uint64_t, std::uint64_t> clip_group_source_map(const std::map<std::uint64_t, std::size_t>& positions,
                                                             std::span<const std::uint64_t> new_ids) {
  std::map<std::uint64_t, std::uint64_t> out;
  for (const auto& [stored, index] : positions)
    if (index < new_ids.size()) out.emplace(stored, new_ids[index]);
  return out;
}

std::expected<void, video::IoError> MemoryByteSource::read_exact_at(std::span<std::uint8_t> buffer,
                                                                    std::uint64_t offset) const {
  const std::uint64_t n = buffer.size();
  // The first test keeps the sum from wrapping: offset 2^64 - 1 with n = 2 would add up to 1 and
  // pass the second. A read that does not fit fails before a byte is copied.
  if (offset > std::numeric_limits<std::uint64_t>::max() - n || offset + n > bytes_.size())
    return std::unexpected(video::IoError{video::IoError::Kind::UnexpectedEof, std::string(kReadPastEnd)});
  // An empty span or vector may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (n > 0) std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return {};
}

// 480000 frames at rate 48000 read "at most 10 s"; a rate of 0 counts as 1 to avoid dividing by
// zero.
std::string too_long_text(std::string_view name, std::string_view verb, std::uint64_t frames, std::uint32_t rate) {
  return fmt::format("`{}` is too long to {} (at most {:.0f} s)", name, verb,
                     static_cast<double>(frames) / static_cast<double>(rate == 0 ? 1 : rate));
}

}  // namespace dravelin::engine
