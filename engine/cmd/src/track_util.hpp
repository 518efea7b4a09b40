#pragma once
// Small parameter readers shared by the track, group and mixer commands.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/session.hpp"

namespace dravelin::cmd::detail {

// The value under the key when the parameters are an object holding it.
inline const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// The position of a track in the session's track list.
inline std::optional<std::size_t> track_index(const model::Session& s, std::uint64_t id) {
  for (std::size_t i = 0; i < s.tracks.size(); ++i)
    if (s.tracks[i]->id == id) return i;
  return std::nullopt;
}

}  // namespace dravelin::cmd::detail
