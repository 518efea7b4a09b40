/*
 * Edit modes and tools are read from their text names ignoring ASCII case, and named settings are
 * looked up in one sorted collection that holds both plain flags and `name=value` entries.
 */
#include "model/edit_state.hpp"

#include "common/text.hpp"

namespace dravelin::model {

std::optional<EditMode> parse_edit_mode(std::string_view t) noexcept {
  // clang-format off
  struct Entry { std::string_view text; EditMode mode; };
  static constexpr Entry kTable[] = {
      {"shuffle", EditMode::Shuffle},          {"slip", EditMode::Slip},
      {"spot", EditMode::Spot},                {"grid", EditMode::Grid},
      {"absolute_grid", EditMode::Grid},       {"rel_grid", EditMode::GridRelative},
      {"relative_grid", EditMode::GridRelative}, {"grid_relative", EditMode::GridRelative}};
  // clang-format on
  for (const auto& e : kTable)
    if (iequals_ascii(t, e.text)) return e.mode;
  return std::nullopt;
}

std::optional<Tool> parse_tool(std::string_view t) noexcept {
  // The position is cast to the enumerator, so this order must match `Tool`: "smart" becomes value
  // 6.
  static constexpr std::string_view kNames[] = {"zoom", "trim", "selector", "grabber", "scrubber", "pencil", "smart"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (iequals_ascii(t, kNames[i])) return static_cast<Tool>(i);
  return std::nullopt;
}

bool EditState::flag(std::string_view name) const { return flags.find(name) != flags.end(); }

std::optional<std::string_view> EditState::text_setting(std::string_view name) const {
  std::string prefix(name);
  prefix += '=';
  // Entries starting with the prefix sort together, so the first one not below it decides: with
  // "a=1" stored, "a" yields "1". The view points into the stored entry.
  auto it = flags.lower_bound(std::string_view(prefix));
  if (it != flags.end() && std::string_view(*it).starts_with(prefix))
    return std::string_view(*it).substr(prefix.size());
  return std::nullopt;
}

}  // namespace dravelin::model
