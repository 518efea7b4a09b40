/*
 * Turns folders on disk into a sorted plug-in catalogue, and a created instance into the parameter
 * list of its descriptor. A scan collects module paths, loads each module, copies out its
 * descriptors and keeps the first entry for an id, so the path order decides which duplicate wins.
 * Counts and lists that come from plug-ins or the file system are capped, and an unreadable folder
 * or a module that fails to load is passed over without ending the scan.
 */
#include "registry/discovery.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "ffi/guard.hpp"

namespace dravelin::clap_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRegistryTarget = "dravelin_clap_host::registry";
// A feature list ends with a null pointer; the cap bounds the loop when none comes within 64
// entries.
constexpr std::size_t kMaxFeatures = 64;

std::string text_of(const char* s) { return s == nullptr ? std::string() : to_valid_utf8(s); }

// The text of a fixed-size field up to its first NUL.
std::string field_text(const char* field, std::size_t size) {
  return to_valid_utf8(std::string_view(field, strnlen(field, size)));
}

// One Walk serves all roots of a search, so the entry budget and the file limit apply to the whole
// search and not to each root.
struct Walk {
  std::vector<fs::path> found;
  std::size_t budget = kEntryBudget;
  bool stopped() const { return budget == 0 || found.size() >= kMaxModuleFiles; }
};

void walk(const fs::path& dir, int depth, Walk& w) {
  // A root has depth 0, so folders at depth 8 are still listed and those at depth 9 are not.
  if (depth > kMaxDepth || w.found.size() >= kMaxModuleFiles) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || w.stopped()) return;
    --w.budget;
    std::error_code sec;
    // status follows symbolic links, so linked folders are walked too; a link that points back up
    // ends at the depth limit.
    const fs::file_status st = fs::status(it->path(), sec);
    if (sec) continue;
    // Tested before the folder check, so a folder such as "Synth.clap" is recorded as one bundle
    // and not searched inside.
    if (has_clap_extension(it->path().filename().native())) {
      w.found.push_back(it->path());
    } else if (fs::is_directory(st)) {
      walk(it->path(), depth + 1, w);
      if (w.stopped()) return;
    }
  }
}

}  // namespace

std::vector<fs::path> search_paths() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME")) roots.push_back(fs::path(home) / ".clap");
  if (std::getenv("DRAVELIN_NO_SYSTEM_PLUGINS") == nullptr) {
    roots.emplace_back("/usr/lib/clap");
    roots.emplace_back("/usr/local/lib/clap");
  }
  if (const char* extra = std::getenv("CLAP_PATH")) {
    std::string_view rest(extra);
    // Splits at colons and skips empty pieces: "/a::/b" gives "/a" and "/b". The last piece has no
    // colon after it, which ends the loop.
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      if (!piece.empty()) roots.emplace_back(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return roots;
}

bool has_clap_extension(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  // A name such as ".clap" has its only dot at 0 and so no extension, which lets the ~/.clap root
  // be walked as a folder instead of taken for a module.
  if (dot == std::string_view::npos || dot == 0) return false;
  return iequals_ascii(name.substr(dot + 1), "clap");
}

std::vector<fs::path> find_module_files(const std::vector<fs::path>& roots) {
  Walk w;
  for (const fs::path& root : roots) {
    if (w.stopped()) break;
    std::error_code ec;
    // A root may itself name a module. One that has the extension but does not exist falls through
    // to walk, which returns when it cannot open it.
    if (has_clap_extension(root.filename().native()) && fs::exists(root, ec)) {
      if (w.found.size() < kMaxModuleFiles) w.found.push_back(root);
    } else {
      walk(root, 0, w);
    }
  }
  // Directory order is unspecified, so sorting makes the result repeatable. It also puts the
  // repeats from overlapping roots side by side, as unique needs.
  std::sort(w.found.begin(), w.found.end());
  w.found.erase(std::unique(w.found.begin(), w.found.end()), w.found.end());
  if (w.found.size() > kMaxModuleFiles) w.found.resize(kMaxModuleFiles);
  return std::move(w.found);
}

std::vector<ClapDescriptor> read_descriptors(const ClapModule& module) {
  std::vector<ClapDescriptor> out;
  const clap_plugin_factory_t* f = module.factory;
  if (f == nullptr || f->get_plugin_count == nullptr || f->get_plugin_descriptor == nullptr) return out;
  const std::uint32_t count = std::min(guarded(0u, [&] { return f->get_plugin_count(f); }), kMaxDescriptors);
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor_t* d =
        guarded(static_cast<const clap_plugin_descriptor_t*>(nullptr), [&] { return f->get_plugin_descriptor(f, i); });
    if (d == nullptr || d->id == nullptr || d->id[0] == '\0') continue;
    // The texts are copied into strings, so the result stays valid after the module is released.
    ClapDescriptor c;
    c.id = text_of(d->id);
    // Only a null name falls back to the id; an empty one stays empty.
    c.name = d->name == nullptr ? c.id : text_of(d->name);
    c.vendor = text_of(d->vendor);
    c.version = text_of(d->version);
    c.description = text_of(d->description);
    if (d->features != nullptr) {
      for (std::size_t k = 0; k < kMaxFeatures && d->features[k] != nullptr; ++k) {
        c.features.push_back(text_of(d->features[k]));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ClapPluginEntry> scan(const std::vector<fs::path>& roots) {
  std::vector<ClapPluginEntry> entries;
  for (const fs::path& path : find_module_files(roots)) {
    auto module = load_module(path);
    if (!module) {
      log::log(log::Level::Warn, kRegistryTarget, "{}", module.error().text());
      continue;
    }
    for (ClapDescriptor& d : read_descriptors(**module)) {
      const std::string id = std::string(kIdPrefix) + d.id;
      // Paths arrive sorted, so an id already present came from an earlier path, or from earlier
      // in the same module, and is kept.
      if (std::any_of(entries.begin(), entries.end(), [&](const ClapPluginEntry& e) { return e.id == id; })) {
        continue;
      }
      entries.push_back(make_entry(std::move(d), path));
    }
  }
  sort_catalogue(entries);
  return entries;
}

void sort_catalogue(std::vector<ClapPluginEntry>& entries) {
  // Each name is lower-cased once, not at every comparison. The index beside it leads back to the
  // entry, and as each index occurs once, moving the entries out is sound.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ClapPluginEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

std::vector<dsp::ParamInfo> read_params(const ClapInstance& inst) {
  std::vector<dsp::ParamInfo> out;
  const clap_plugin_params_t* cp = inst.params;
  if (cp == nullptr || cp->count == nullptr || cp->get_info == nullptr) return out;
  const std::uint32_t count = std::min(guarded(0u, [&] { return cp->count(inst.plugin); }), kMaxParams);
  // Runs parallel to the result: every skip must come before the push into this list, or groups
  // would be matched to the wrong parameters.
  std::vector<std::string> modules;  // per kept parameter
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    if (!guarded(false, [&] { return cp->get_info(inst.plugin, i, &info); })) continue;
    // Meters and the plug-in's own hidden parameters are not for the host
    // to set or store.
    if ((info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN)) != 0) continue;
    // Besides dropping unusable ranges, this guards the clamp below, whose behaviour is undefined
    // when the minimum exceeds the maximum.
    if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) || info.min_value > info.max_value) continue;
    // With a range of 0 to 1, a default of 1.5 becomes 1, and NaN becomes 0.
    const double def = std::isfinite(info.default_value)
                           ? std::clamp(info.default_value, info.min_value, info.max_value)
                           : info.min_value;
    const std::string name = field_text(info.name, sizeof info.name);
    const std::string group = field_text(info.module, sizeof info.module);
    dsp::ParamInfo p;
    p.id = fmt::format("{}", info.id);
    // The module is a path to sort parameters into groups (some frameworks
    // put the parameter's symbol there): a name says it only where another
    // parameter has the same name.
    p.name = name.empty() ? fmt::format("Param {}", info.id) : name;
    // A made-up name already contains the id, so its group is left empty and the last pass adds no
    // prefix.
    modules.push_back(name.empty() ? std::string() : group);
    p.min = static_cast<float>(info.min_value);
    p.max = static_cast<float>(info.max_value);
    p.default_value = static_cast<float>(def);
    p.taper = dsp::Taper::Linear;
    p.unit = dsp::ParamUnit::None;
    // Every stepped parameter takes whole numbers; those from 0 are toggles
    // or choices where their range allows.
    p.integer = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    const bool stepped = p.integer && info.min_value == 0.0;
    if (stepped) {
      // A stepped 0 to 1 without the enum flag is a toggle; with the flag it is a choice of two. 0
      // to 3 gives four labels, while 0 to 500 stays a plain whole number.
      if ((info.flags & CLAP_PARAM_IS_ENUM) == 0 && info.max_value == 1.0) {
        p.unit = dsp::ParamUnit::Toggle;
      } else if (info.max_value >= 1.0 && info.max_value <= 128.0) {
        p.unit = dsp::ParamUnit::Choice;
        const auto last = static_cast<int>(info.max_value);
        for (int v = 0; v <= last; ++v) {
          char buffer[128] = {};
          const bool ok = cp->value_to_text != nullptr && guarded(false, [&] {
                            return cp->value_to_text(inst.plugin, info.id, double(v), buffer, sizeof buffer);
                          });
          buffer[sizeof buffer - 1] = '\0';
          std::string label = ok ? field_text(buffer, sizeof buffer) : std::string();
          // Every value gets a label, its number if need be, so that a position in choices equals
          // the parameter value.
          p.choices.push_back(label.empty() ? fmt::format("{}", v) : std::move(label));
        }
      }
    }
    out.push_back(std::move(p));
  }
  // Counting uses a copy of the original names. Two "Gain" parameters in groups "A" and "B" become
  // "A/Gain" and "B/Gain"; counted on the changing list, the second would look unique once the
  // first was renamed.
  std::vector<std::string> names;
  names.reserve(out.size());
  for (const dsp::ParamInfo& p : out) names.push_back(p.name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (modules[i].empty() || std::ranges::count(names, names[i]) < 2) continue;
    out[i].name = fmt::format("{}/{}", modules[i], names[i]);
  }
  return out;
}

// The parameter list is taken by value, so a caller can move in the result of read_params. The
// short name is derived from the full one with a limit of 8.
dsp::PluginInfo make_descriptor(const ClapPluginEntry& entry, std::vector<dsp::ParamInfo> params) {
  dsp::PluginInfo info;
  info.id = entry.id;
  info.name = entry.name;
  info.short_name = truncate_chars(entry.name, 8);
  info.params = std::move(params);
  info.category = entry.category;
  info.is_instrument = entry.is_instrument;
  info.offline = false;
  return info;
}

}  // namespace dravelin::clap_host
