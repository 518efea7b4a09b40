#pragma once
// Switches and settings that live in the edit state's two open stores: the
// `flags` set (on/off switches, and text settings stored as "key=text") and
// the `values` map (numeric settings). A command module supplies the name;
// these routines do the rest and build the command's result.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/edit_state.hpp"
#include "model/session.hpp"

namespace dravelin::engine {

class Engine;

using FlagSet = decltype(model::EditState::flags);

// Sets the flag to the boolean `value` of the parameters, or toggles it when
// there is none. Takes write access. Result {"flag", "value"}.
nlohmann::json toggle_flag(Engine& engine, const nlohmann::json& params, std::string_view flag);

// Removes every name of the group, then sets `flag`. Takes write access.
// Result {"flag", "value": true}.
nlohmann::json set_exclusive_flag(Engine& engine, std::string_view flag, std::span<const std::string_view> group);

namespace more_util {
// Inserts (value true) or removes every name. Takes write access.
// Result {"flags": the names in the given order, "value"}.
nlohmann::json set_flags(Engine& engine, std::span<const std::string_view> flags, bool value);
}  // namespace more_util

// Stores the finite number under `key`, clamped to [lo, hi], as the setting
// `name`; false (nothing stored) when there is no such number.
bool set_value_param(model::EditState& edit, const nlohmann::json& params, std::string_view key, std::string_view name,
                     double lo, double hi);

// The values whose name begins with the prefix, keyed by the rest of the
// name; a value that is not finite is null.
nlohmann::json values_with_prefix(const model::EditState& edit, std::string_view prefix);

// The playlist index stored in the edit values under `key`, when it names
// one of the track's playlists: a finite number not below zero, cut toward
// zero.
std::optional<std::size_t> stored_playlist(const model::Session& session, const std::string& key, std::uint64_t track);

// The playlist index stored under "playlist.target.<track>".
std::optional<std::size_t> target_playlist(const model::Session& session, std::uint64_t track);

// The text of the first "key=" entry of the flag set.
std::optional<std::string> text_setting(const model::EditState& edit, std::string_view key);

// Replaces the text setting: cleared, then the text trimmed and cut to 200
// characters is stored when something remains.
void set_text_setting(model::EditState& edit, std::string_view key, std::optional<std::string_view> text);

// Removes every entry beginning with the prefix (a key and "=").
void remove_text_setting(FlagSet& flags, std::string_view prefix);

// Removes the notation title and composer texts.
void remove_score_texts(FlagSet& flags);

// The longest text setting, in characters.
inline constexpr std::size_t kTextSettingChars = 200;

}  // namespace dravelin::engine
