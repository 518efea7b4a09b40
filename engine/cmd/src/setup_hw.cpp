// The engine and hardware pages, peripherals, record folders, and the two
// commands that make the insertion point read a given position.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "engine/value_names.hpp"
#include "model/frame_rate.hpp"
#include "model/session.hpp"
#include "model/time.hpp"
#include "setup_internal.hpp"

namespace dravelin::cmd::setup {

using engine::CommandError;
using nlohmann::json;

namespace {

constexpr std::string_view kBufferSize = "engine.buffer_size";
constexpr std::string_view kDevice = "engine.device";
constexpr std::string_view kPeripheralsPrefix = "peripherals.";
constexpr std::string_view kDiskRoot = "disk.root";
constexpr std::string_view kDiskTrackPrefix = "disk.track.";
constexpr std::string_view kDefaultRoot = "Audio Files";
constexpr std::string_view kFeetFramesStart = "feet_frames.start";

// A double because the edit state keeps its numeric settings as doubles.
constexpr double kDefaultBufferSize = 1024.0;
// Both bounds are powers of two, so rounding a clamped size up to a power of two cannot leave the
// range.
constexpr std::uint64_t kMinBufferSize = 16;
constexpr std::uint64_t kMaxBufferSize = 8192;
// At most this many peripheral settings per call, keys of this many characters.
constexpr std::size_t kMaxPeripherals = 256;
constexpr std::size_t kMaxKeyChars = 64;
constexpr std::int64_t kMaxFeet = 10000000;
constexpr std::int64_t kFramesPerFoot = 16;

constexpr std::string_view kTimecode = "setup.current_timecode";
constexpr std::string_view kFeetFrames = "setup.current_feet_frames";
constexpr std::string_view kDisk = "setup.disk_allocation";

// A JSON integer that is not negative, written without a decimal point.
std::optional<std::uint64_t> plain_count(const json& params, std::string_view key) {
  const json* v = engine::params::member(params, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are read first, since those above the signed maximum would not survive the
  // signed read below. A value written as 1024.0 is a float to the JSON library and gives no
  // count.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const std::int64_t n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

json hardware_json(const model::Session& s) {
  double buffer = kDefaultBufferSize;
  // A stored size that is not finite is passed over for the default, because JSON has no form for
  // it.
  if (const auto it = s.edit.values.find(kBufferSize); it != s.edit.values.end() && std::isfinite(it->second))
    buffer = it->second;
  const std::optional<std::string> device = engine::text_setting(s.edit, kDevice);
  return json{{"bit_depth", engine::bit_depth_name(s.bit_depth)},
              {"buffer_size", buffer},
              {"delay_compensation", s.edit.delay_compensation},
              {"device", device ? json(*device) : json(nullptr)},
              {"sample_rate", s.sample_rate}};
}

CommandResult apply_hardware(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  if (const std::optional<std::uint64_t> size = plain_count(params, "buffer_size")) {
    // The clamp must come before `bit_ceil`, whose result is undefined when the next power of two
    // does not fit the type. 500 is stored as 512, 5 as 16 and 20000 as 8192.
    const std::uint64_t clamped = std::clamp(*size, kMinBufferSize, kMaxBufferSize);
    s.edit.values.insert_or_assign(std::string(kBufferSize), static_cast<double>(std::bit_ceil(clamped)));
  }
  if (const std::optional<std::string_view> device = engine::params::string(params, "device"))
    engine::set_text_setting(s.edit, kDevice, *device);
  return hardware_json(s);
}

// The key with only ASCII letters, digits, "-", "." and "_" kept.
std::string key_chars(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (out.size() == kMaxKeyChars) break;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

json peripherals_json(const model::EditState& edit) {
  json flags = json::array();
  // The flags are sorted, so all names with the prefix stand together: the search jumps to the
  // first and the loop stops at the first name without it.
  for (auto it = edit.flags.lower_bound(kPeripheralsPrefix);
       it != edit.flags.end() && it->starts_with(kPeripheralsPrefix); ++it)
    flags.push_back(*it);
  return json{{"flags", std::move(flags)}, {"values", engine::values_with_prefix(edit, kPeripheralsPrefix)}};
}

// Track 7 is kept under "disk.track.7".
std::string disk_track_key(std::uint64_t id) { return fmt::format("{}{}", kDiskTrackPrefix, id); }

// A signed decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // `from_chars` takes a minus but no plus, so a leading plus is removed by hand. "+5" gives 5,
  // while "+-5" and "++5" are refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up and the value must fit: "12x" and numbers beyond 64 bits both
  // give nothing.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The start of the edit selection, with a negative start counted as 0.
std::int64_t insertion_point(const model::Session& s) { return std::max<std::int64_t>(s.edit.selection.start, 0); }

}  // namespace

CommandResult hardware(Engine& engine, const json& params) { return apply_hardware(engine, params); }

// Sets delay compensation first, because the reply is built inside `apply_hardware` and has to
// show the new value.
CommandResult playback_engine(Engine& engine, const json& params) {
  if (const json* v = engine::params::member(params, "delay_compensation"); v != nullptr && v->is_boolean())
    engine.session_mut().edit.delay_compensation = v->get<bool>();
  return apply_hardware(engine, params);
}

// A boolean is kept as the presence of a flag, a number among the values and a string as a text
// setting; other types are ignored. Without a `settings` object the call only reports what is
// stored.
CommandResult peripherals(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  if (const json* settings = engine::params::member(params, "settings"); settings != nullptr && settings->is_object()) {
    std::size_t taken = 0;
    for (const auto& [key, value] : settings->items()) {
      // Counts every entry, including those skipped below, so the loop ends at the 257th.
      if (taken++ == kMaxPeripherals) break;
      const std::string cleaned = key_chars(key);
      // Without this, a key made only of dropped characters would be stored under the bare prefix.
      if (cleaned.empty()) continue;
      std::string name = fmt::format("{}{}", kPeripheralsPrefix, cleaned);
      if (value.is_boolean()) {
        if (value.get<bool>())
          s.edit.flags.insert(name);
        else
          s.edit.flags.erase(name);
      } else if (value.is_number()) {
        s.edit.values.insert_or_assign(std::move(name), value.get<double>());
      } else if (value.is_string()) {
        engine::set_text_setting(s.edit, name, value.get_ref<const std::string&>());
      }
    }
  }
  return peripherals_json(s.edit);
}

// With a track, `path` is stored for that track; without one it becomes the root. Without `path`
// the call only reports.
CommandResult disk_allocation(Engine& engine, const json& params) {
  auto track = engine::params::track_id(engine, kDisk, params, "track");
  if (!track) return std::unexpected(track.error());
  model::Session& s = engine.session_mut();
  if (const std::optional<std::string_view> path = engine::params::string(params, "path"))
    engine::set_text_setting(s.edit, *track ? disk_track_key(**track) : std::string(kDiskRoot), *path);
  // Read after the store above, so a new root shows at once, also for the audio tracks that have
  // no path of their own.
  const std::string root = engine::text_setting(s.edit, kDiskRoot).value_or(std::string(kDefaultRoot));
  json tracks = json::array();
  for (const model::Cow<model::Track>& t : s.tracks) {
    if (t->kind != model::TrackKind::Audio) continue;
    tracks.push_back(json{{"name", t->name},
                          {"path", engine::text_setting(s.edit, disk_track_key(t->id)).value_or(root)},
                          {"track", t->id}});
  }
  return json{{"root", root}, {"tracks", std::move(tracks)}};
}

CommandResult current_timecode(Engine& engine, const json& params) {
  const std::optional<std::string_view> text = engine::params::string(params, "timecode");
  if (!text) return std::unexpected(CommandError::bad_params(kTimecode, "`timecode` required (HH:MM:SS:FF)"));
  const auto tc = model::Timecode::parse(*text);
  if (!tc) return std::unexpected(CommandError::bad_params(kTimecode, tc.error().message()));
  model::Session& s = engine.session_mut();
  const std::int64_t at = insertion_point(s);
  // Shifts the session start so that the insertion point reads the given timecode. At 48 kHz and
  // 25 frames per second, 01:00:00:00 is sample 172,800,000; with the insertion point at 96,000
  // the start becomes 172,704,000. It is negative when the timecode lies before the insertion
  // point's own distance from zero.
  s.timecode_start = tc->to_samples(s.frame_rate, s.sample_rate) - at;
  return json{{"at", at}, {"timecode_start", s.timecode_start}};
}

CommandResult current_feet_frames(Engine& engine, const json& params) {
  const std::optional<std::string_view> text = engine::params::string(params, "feet_frames");
  if (!text) return std::unexpected(CommandError::bad_params(kFeetFrames, "`feet_frames` required (F+FF)"));
  // Splits at the first plus, so "+12+08" leaves the feet empty and is refused. Spaces around
  // either number are trimmed.
  const std::size_t plus = text->find('+');
  if (plus == std::string_view::npos)
    return std::unexpected(CommandError::bad_params(kFeetFrames, "use F+FF, e.g. 12+08"));
  const std::optional<std::int64_t> feet = signed_decimal(trim(text->substr(0, plus)));
  if (!feet) return std::unexpected(CommandError::bad_params(kFeetFrames, "bad feet"));
  const std::optional<std::int64_t> frames = signed_decimal(trim(text->substr(plus + 1)));
  if (!frames) return std::unexpected(CommandError::bad_params(kFeetFrames, "bad frames"));
  // The limit on feet also keeps the sum below small: at most 160,000,015, which cannot overflow
  // and is exact as a double.
  if (*feet < 0 || *feet > kMaxFeet || *frames < 0 || *frames >= kFramesPerFoot)
    return std::unexpected(CommandError::bad_params(kFeetFrames, "feet must be 0.. and frames 0..15"));
  model::Session& s = engine.session_mut();
  const std::int64_t n = model::samples_to_frames(s.frame_rate, insertion_point(s), s.sample_rate);
  // The stored start is the wanted count less the frames already passed at the insertion point.
  // "12+08" is 12 * 16 + 8 = 200, so with 50 frames passed the start is 150; it may be negative.
  const double start = static_cast<double>(*feet * kFramesPerFoot + *frames - n);
  s.edit.values.insert_or_assign(std::string(kFeetFramesStart), start);
  return json{{"feet_frames_start", start}};
}

}  // namespace dravelin::cmd::setup
