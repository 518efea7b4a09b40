// Plug-in preset files: folder names, listing, the document and saving.

#include "ui/panels/presets.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "io/names.hpp"
#include "model/json.hpp"

namespace dravelin::ui::panels {

namespace {

// Spelled out as ASCII ranges, so the result does not depend on the locale and bytes of longer
// UTF-8 characters never pass. The caller replaces whatever fails here.
bool preset_folder_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the well-formed UTF-8 character at the start of `s`, or 1
// for a byte that starts none.
std::size_t utf8_char_length(std::string_view s) {
  // The text must not be empty, as front() is read at once.
  const auto lead = static_cast<unsigned char>(s.front());
  // The leading bits of the first byte give the length: 0xC3 starts with 110 and announces two
  // bytes. A stray continuation byte counts as 1.
  const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A cut-off or malformed sequence also counts as 1, so the caller always moves on by at least
  // one byte.
  if (n == 1 || n > s.size() || !is_valid_utf8(s.substr(0, n))) return 1;
  return n;
}

}  // namespace

// Replaces each unsuitable character, not each byte, with one underscore: "clap:é1" becomes
// "clap__1", although é takes two bytes.
std::string preset_folder_name(std::string_view plugin) {
  std::string out;
  out.reserve(plugin.size());
  for (std::size_t i = 0; i < plugin.size();) {
    const auto c = static_cast<unsigned char>(plugin[i]);
    if (preset_folder_char(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      out.push_back('_');
      i += utf8_char_length(plugin.substr(i));
    }
  }
  return out;
}

// Cuts at the last dot: "Warm.v2.json" gives "Warm.v2". A name whose only dot comes first, such as
// ".json", stays whole, so a stem is empty only for an empty name.
std::string preset_entry_stem(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

// A folder that does not exist yet gives an empty list, not an error. Entries are not filtered by
// extension or kind.
std::vector<std::string> list_presets(const std::filesystem::path& plugin_folder) {
  std::vector<std::string> stems;
  std::error_code ec;
  std::filesystem::directory_iterator it(plugin_folder, ec);
  if (ec) return stems;
  // Stepping with an error code avoids an exception; a failure midway ends the listing with the
  // names found so far.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string stem = preset_entry_stem(it->path().filename().native());
    if (is_valid_utf8(stem)) stems.push_back(std::move(stem));
  }
  // Directory order is unspecified, so sorting keeps the menu steady. It compares bytes, so
  // capitals come before small letters.
  std::sort(stems.begin(), stems.end());
  return stems;
}

// Builds the text that save_preset writes. preset_params_from_text reads back its "params" object.
std::string preset_document(std::string_view plugin, const std::map<std::string, float>& params) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [id, value] : params) values[id] = static_cast<double>(value);
  const nlohmann::json doc{{"format", preset_texts::kFormat}, {"params", std::move(values)}, {"plugin", plugin}};
  return model::json::write(doc, model::json::Style::Compact);
}

// Filters what a file offers: entries that are not numbers, not finite or not known to this
// plug-in are skipped singly, so one bad entry does not spoil the rest.
std::vector<std::pair<std::string, double>> preset_param_values(const nlohmann::json& params,
                                                                std::span<const dsp::ParamInfo> infos) {
  std::vector<std::pair<std::string, double>> out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (!it->is_number()) continue;
    const double v = it->get<double>();
    if (!std::isfinite(v)) continue;
    const bool known =
        std::any_of(infos.begin(), infos.end(), [&](const dsp::ParamInfo& p) { return p.id == it.key(); });
    if (known) out.emplace_back(it.key(), v);
  }
  return out;
}

// Unparsable text, a missing "params" and no usable entry all give an empty map, so a caller
// cannot tell them apart.
std::map<std::string, float> preset_params_from_text(std::string_view text, std::span<const dsp::ParamInfo> infos) {
  std::map<std::string, float> out;
  auto doc = model::json::parse(text);
  if (!doc || !doc->is_object()) return out;
  auto params = doc->find("params");
  if (params == doc->end()) return out;
  for (auto& [id, v] : preset_param_values(*params, infos)) out[std::move(id)] = static_cast<float>(v);
  return out;
}

// Returns the stem actually used, which callers should show in place of the typed name, or an
// error text. A name that gives an existing stem writes to that same file.
std::expected<std::string, std::string> save_preset(const std::filesystem::path& presets_folder,
                                                    std::string_view plugin, std::string_view typed_name,
                                                    const std::map<std::string, float>& params) {
  const std::string stem = io::sanitize_file_name(typed_name);
  const std::filesystem::path folder = presets_folder / preset_folder_name(plugin);
  std::error_code ec;
  // An existing folder is no error here, so the first save and later ones take the same path.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = write_file_atomic(folder / (stem + ".json"), preset_document(plugin, params)); !written)
    return std::unexpected(written.error());
  return stem;
}

}  // namespace dravelin::ui::panels
