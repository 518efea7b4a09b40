/*
 * Reads and changes the named settings of a session's edit state. On/off settings are names
 * present in a sorted set of flags, numbers live in a sorted map, and texts are kept in the flag
 * set as well, as entries of the form "key=text". Lookups by prefix depend on the sorting: they
 * start at the lower bound and stop at the first name that does not match. The functions taking an
 * engine write through session_mut() and return the new state as JSON.
 */
#include "engine/settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"

namespace dravelin::engine {

namespace {

constexpr std::string_view kTargetPlaylistKey = "playlist.target.{}";
constexpr std::string_view kScoreTitle = "score.title=";
constexpr std::string_view kScoreComposer = "score.composer=";

void erase_flag(FlagSet& flags, std::string_view name) {
  if (auto it = flags.find(name); it != flags.end()) flags.erase(it);
}

nlohmann::json flag_result(std::string_view flag, bool value) {
  return nlohmann::json{{"flag", std::string(flag)}, {"value", value}};
}

}  // namespace

// A boolean "value" sets the flag outright. Anything else there, such as 1 or "true", counts as
// absent and flips the flag.
nlohmann::json toggle_flag(Engine& engine, const nlohmann::json& params, std::string_view flag) {
  FlagSet& flags = engine.session_mut().edit.flags;
  bool on = false;
  if (params.is_object() && params.contains("value") && params["value"].is_boolean()) {
    on = params["value"].get<bool>();
  } else {
    on = !flags.contains(flag);
  }
  if (on) {
    flags.emplace(flag);
  } else {
    erase_flag(flags, flag);
  }
  return flag_result(flag, on);
}

nlohmann::json set_exclusive_flag(Engine& engine, std::string_view flag, std::span<const std::string_view> group) {
  FlagSet& flags = engine.session_mut().edit.flags;
  // The group is cleared before the flag is set, since the flag may itself be a member; the other
  // order would switch it off again.
  for (std::string_view name : group) erase_flag(flags, name);
  flags.emplace(flag);
  return flag_result(flag, true);
}

nlohmann::json more_util::set_flags(Engine& engine, std::span<const std::string_view> names, bool value) {
  FlagSet& flags = engine.session_mut().edit.flags;
  nlohmann::json list = nlohmann::json::array();
  for (std::string_view name : names) {
    if (value) {
      flags.emplace(name);
    } else {
      erase_flag(flags, name);
    }
    list.push_back(std::string(name));
  }
  return nlohmann::json{{"flags", std::move(list)}, {"value", value}};
}

// False means that nothing was stored: the key is absent, not a number or not finite. Otherwise
// the value is clamped, so 12 with limits 0 and 10 is stored as 10.
bool set_value_param(model::EditState& edit, const nlohmann::json& params, std::string_view key, std::string_view name,
                     double lo, double hi) {
  if (!params.is_object()) return false;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return false;
  const double v = it->get<double>();
  // NaN fails both comparisons of the clamp and would be stored unchanged, so it is refused first.
  if (!std::isfinite(v)) return false;
  const double clamped = v < lo ? lo : (v > hi ? hi : v);
  edit.values.insert_or_assign(std::string(name), clamped);
  return true;
}

// The prefix is cut from the returned names. Values that are not finite become null, as JSON has
// no number for them.
nlohmann::json values_with_prefix(const model::EditState& edit, std::string_view prefix) {
  nlohmann::json out = nlohmann::json::object();
  for (auto it = edit.values.lower_bound(prefix); it != edit.values.end(); ++it) {
    std::string_view name(it->first);
    if (!name.starts_with(prefix)) break;
    std::string rest(name.substr(prefix.size()));
    if (std::isfinite(it->second)) {
      out[rest] = it->second;
    } else {
      out[rest] = nullptr;
    }
  }
  return out;
}

std::optional<std::size_t> target_playlist(const model::Session& session, std::uint64_t track) {
  return stored_playlist(session, fmt::format(fmt::runtime(kTargetPlaylistKey), track), track);
}

// The index is stored as a double and its fraction is dropped, so 2.7 means playlist 2. An index
// past the track's playlists gives nothing, which also covers playlists deleted since it was
// stored.
std::optional<std::size_t> stored_playlist(const model::Session& session, const std::string& key, std::uint64_t track) {
  auto it = session.edit.values.find(key);
  if (it == session.edit.values.end()) return std::nullopt;
  const double v = it->second;
  // Must precede the conversion to unsigned below; -0.5 is refused here rather than truncated to
  // 0.
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  const model::Track* t = session.track_by_id(track);
  if (t == nullptr) return std::nullopt;
  const std::uint64_t index = f64_to_u64(std::trunc(v));
  if (index >= t->playlists.size()) return std::nullopt;
  return std::size_t(index);
}

std::optional<std::string> text_setting(const model::EditState& edit, std::string_view key) {
  if (auto v = edit.text_setting(key)) return std::string(*v);
  return std::nullopt;
}

// The old entry goes first, so there is at most one text for a key. No text, or one that is empty
// after trimming, therefore clears the setting. Trimming comes before the cut, so outer blanks do
// not use up the length allowed.
void set_text_setting(model::EditState& edit, std::string_view key, std::optional<std::string_view> text) {
  std::string prefix(key);
  prefix += '=';
  remove_text_setting(edit.flags, prefix);
  if (!text) return;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return;
  edit.flags.emplace(prefix + truncate_chars(trimmed, kTextSettingChars));
}

// Callers pass the prefix with its "=": without it, "score.title" would also match a longer key
// that begins the same way.
void remove_text_setting(FlagSet& flags, std::string_view prefix) {
  auto it = flags.lower_bound(prefix);
  while (it != flags.end() && std::string_view(*it).starts_with(prefix)) it = flags.erase(it);
}

void remove_score_texts(FlagSet& flags) {
  remove_text_setting(flags, kScoreTitle);
  remove_text_setting(flags, kScoreComposer);
}

}  // namespace dravelin::engine
