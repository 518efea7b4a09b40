#pragma once
// Small parameter readers shared by the track, group and mixer commands.

#include <nlohmann/json.hpp>

#include <string_view>

namespace dravelin::cmd::detail {

// The value under the key when the parameters are an object holding it.
inline const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

}  // namespace dravelin::cmd::detail
