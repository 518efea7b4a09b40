/*
 * Scans the bundles for audio classes, caches the result, and creates components and descriptors
 * by id. The shared state is one process-wide Vst3Registry behind a mutex; the scan runs with that
 * mutex held, while instantiate loads its module and reads parameters outside it. Lookups first
 * bring the id to its canonical form, so the caches see one spelling per class. create and
 * find_plugin go through instantiate, which remembers failures until rescan, whereas listed_plugin
 * answers from the caches and the catalogue without creating a component.
 */
#include "registry/registry.hpp"

#include <clocale>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "common/log.hpp"
#include "common/text.hpp"
#include "plugin/vst3_plugin.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::vst3_host::registry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "dravelin_vst3_host::registry";
constexpr std::string_view kHostTarget = "dravelin_vst3_host";
constexpr std::string_view kAudioModuleClass = "Audio Module Class";
// Five characters of prefix and 32 digits, two for each of the 16 bytes.
constexpr std::size_t kIdLength = 37;
// A parameter with more steps than this is described as continuous. The limit itself gives 129
// choices, since both ends count.
constexpr std::uint32_t kMaxChoiceSteps = 128;

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is read as a single byte, so the loop below cannot
  // run past the end.
  if (i + std::size_t(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which is U+00E9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
  i += std::size_t(len);
  return cp;
}

// Made once and kept for the life of the process, independent of the locale the program has set.
// It is null when the system lacks C.UTF-8, and lower_name then lowers little beyond ASCII.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l;
  }();
  return loc;
}

// --------------------------------------------------------------- registry

struct Vst3Registry {
  // Guards all the members below. It is not recursive, so code that holds it must not call
  // plugins, find_plugin, instantiate or another function that takes it.
  std::mutex lock;
  std::optional<std::vector<Vst3PluginEntry>> catalogue;
  // Complete descriptors, with parameters, by canonical id. They are shared pointers, so one
  // already handed out stays valid when its slot is replaced.
  std::map<std::string, std::shared_ptr<const dsp::PluginInfo>, std::less<>> descriptors;
  // Canonical ids whose module or component could not be created; instantiate refuses them without
  // trying again.
  std::set<std::string, std::less<>> failed;
  // Descriptors made from catalogue entries alone (no parameters).
  std::map<std::string, std::shared_ptr<const dsp::PluginInfo>, std::less<>> listings;

  // Call with the lock held, and use the reference only while holding it, since rescan drops the
  // vector. The first call scans and makes other callers wait; an empty result counts as scanned
  // and is not repeated.
  const std::vector<Vst3PluginEntry>& ensure_catalogue() {
    if (!catalogue) catalogue = scan(search_roots());
    return *catalogue;
  }
};

Vst3Registry& the_registry() {
  // Never deleted, so code that runs during static destruction at exit can still use it.
  static Vst3Registry* const r = new Vst3Registry();
  return *r;
}

}  // namespace

std::optional<ClassId> parse_id(std::string_view text) noexcept {
  if (text.size() != kIdLength || !text.starts_with(kIdPrefix)) return std::nullopt;
  ClassId id{};
  for (std::size_t i = 0; i < 16; ++i) {
    // The digits start after the five prefix characters: byte 0 comes from positions 5 and 6, so
    // "0A" there gives 10.
    const char hi = text[5 + 2 * i];
    const char lo = text[6 + 2 * i];
    if (static_cast<unsigned char>(hi) >= 0x80 || static_cast<unsigned char>(lo) >= 0x80) return std::nullopt;
    const int h = hex_digit(hi);
    const int l = hex_digit(lo);
    if (h < 0 || l < 0) return std::nullopt;
    id[i] = std::uint8_t(h * 16 + l);
  }
  return id;
}

std::optional<std::string> canonical_id(std::string_view text) {
  const auto id = parse_id(text);
  if (!id) return std::nullopt;
  return std::string(kIdPrefix) + class_id_text(*id);
}

std::string lower_name(std::string_view text) {
  // Repaired first, because next_code_point expects valid UTF-8.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  std::u32string cps;
  for (std::size_t i = 0; i < valid.size();) cps.push_back(next_code_point(valid, i));
  const locale_t loc = utf8_locale();
  const auto is_letter = [&](char32_t c) {
    return loc ? iswalpha_l(wint_t(c), loc) != 0 : c < 0x80 && std::isalpha(int(c));
  };
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp < 0x80) {
      out += ascii_lower(char(cp));
    } else if (cp == 0x130) {
      // Capital I with dot above lowers to i and a combining dot.
      out += 'i';
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3 && i > 0 && is_letter(cps[i - 1]) && (i + 1 == cps.size() || !is_letter(cps[i + 1]))) {
      // Needs a letter before and none after, as at the end of a Greek word. A sigma standing
      // alone takes the general branch below and gets the ordinary small form.
      append_utf8(out, 0x3C2);  // final sigma
    } else {
      append_utf8(out, loc ? char32_t(towlower_l(wint_t(cp), loc)) : cp);
    }
  }
  return out;
}

std::vector<Vst3PluginEntry> scan(const std::vector<fs::path>& roots) {
  std::vector<Vst3PluginEntry> entries;
  for (const fs::path& bundle : find_bundles(roots)) {
    // A bundle that cannot be loaded is logged and passed over, so one broken plug-in does not
    // stop the scan. It is not added to failed.
    auto module = ffi::load_module(bundle);
    if (!module) {
      log::log(log::Level::Warn, kTarget, "{}", module.error().display());
      continue;
    }
    for (ClassInfo& c : ffi::class_infos(**module)) {
      if (c.category != kAudioModuleClass) continue;
      Vst3PluginEntry e = make_entry(std::move(c), bundle);
      // The id is compared with all entries accepted so far, across bundles. This relies on the
      // path order of find_bundles, so sorting by name has to wait until the loop is done.
      if (std::any_of(entries.begin(), entries.end(), [&](const Vst3PluginEntry& o) { return o.id == e.id; })) continue;
      entries.push_back(std::move(e));
    }
  }
  sort_by_name(entries);
  return entries;
}

void sort_by_name(std::vector<Vst3PluginEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  // Each name is lowered once, not at every comparison. "beta", "Alpha" give the keys ("beta", 0),
  // ("alpha", 1), and the sorted indices 1, 0 then say which entry to move next.
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_name(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Vst3PluginEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

// ------------------------------------------------------------- descriptors

namespace {

dsp::ParamUnit unit_of(std::string_view units) {
  const std::string u = ascii_lowercase(trim(units));
  if (u == "db") return dsp::ParamUnit::Db;
  if (u == "hz") return dsp::ParamUnit::Hz;
  if (u == "ms") return dsp::ParamUnit::Ms;
  if (u == "%") return dsp::ParamUnit::Percent;
  if (u == "st" || u == "semi" || u == "semitones") return dsp::ParamUnit::Semitones;
  if (u == "ct" || u == "cent" || u == "cents") return dsp::ParamUnit::Cents;
  if (u == "s" || u == "sec" || u == "secs" || u == "seconds") return dsp::ParamUnit::Seconds;
  // An unknown unit is no error; the parameter just carries no unit.
  return dsp::ParamUnit::None;
}

}  // namespace

// Chooses between three forms by step_count: 1 is a toggle, 2 to 128 a list of choices, and 0 or
// more than 128 a continuous value. For choices the value is an index from 0 to step_count; for
// continuous ones it is the controller's plain value when a usable range is reported, else the
// normalized 0 to 1.
dsp::ParamInfo param_info(const ffi::ParamRecord& r, ffi::Vst3Component& component) {
  dsp::ParamInfo p;
  p.id = std::to_string(r.id);
  p.name = r.title.empty() ? "Param " + std::to_string(r.id) : r.title;
  p.taper = dsp::Taper::Linear;
  const bool controller = component.controller() != nullptr;
  if (r.step_count == 1) {
    p.unit = dsp::ParamUnit::Toggle;
    p.min = 0.0f;
    p.max = 1.0f;
    p.default_value = float(std::round(r.default_normalized));
    return p;
  }
  if (r.step_count >= 2 && r.step_count <= kMaxChoiceSteps) {
    p.unit = dsp::ParamUnit::Choice;
    p.min = 0.0f;
    p.max = float(r.step_count);
    // With 4 steps a normalized default of 0.5 becomes index 2.
    p.default_value = float(std::round(r.default_normalized * double(r.step_count)));
    // The upper end is included: 4 steps give five labels, asked for at 0, 0.25, 0.5, 0.75 and 1.
    // A missing or empty label becomes the index, so choices and indices stay aligned.
    for (std::uint32_t k = 0; k <= r.step_count; ++k) {
      std::optional<std::string> label;
      if (controller) label = component.param_string(r.id, std::clamp(double(k) / double(r.step_count), 0.0, 1.0));
      p.choices.push_back(label && !label->empty() ? *label : std::to_string(k));
    }
    return p;
  }
  p.unit = unit_of(r.units);
  p.min = 0.0f;
  p.max = 1.0f;
  p.default_value = float(r.default_normalized);
  if (!controller) return p;
  const auto p0 = component.normalized_to_plain(r.id, 0.0);
  const auto p1 = component.normalized_to_plain(r.id, 1.0);
  // Written as a negated comparison so that NaN is rejected along with an empty or reversed range.
  // The normalized range set above then stands.
  if (!p0 || !p1 || !(*p0 < *p1)) return p;
  const float f0 = float(*p0), f1 = float(*p1);
  // Checked again as float, because two close doubles can round to the same float and a large one
  // can become infinite.
  if (!std::isfinite(f0) || !std::isfinite(f1) || !(f0 < f1)) return p;
  p.min = f0;
  p.max = f1;
  const auto d = component.normalized_to_plain(r.id, std::clamp(r.default_normalized, 0.0, 1.0));
  p.default_value = d ? float(std::clamp(*d, *p0, *p1)) : f0;
  const auto pm = component.normalized_to_plain(r.id, 0.5);
  if (*p0 > 0.0 && pm) {
    // A logarithmic scale has its middle at the geometric mean. For 20 to 20000 that is about 632,
    // far from the arithmetic mean 10010, so a reported middle of 632 gives Log. The second test
    // matters for narrow ranges: between 100 and 101 both means almost coincide, and a linear
    // parameter would pass the first test alone.
    const double g = std::sqrt(*p0 * *p1);
    if (std::fabs(*pm - g) <= 0.01 * g && std::fabs(*pm - (*p0 + *p1) / 2.0) > 0.01 * (*p1 - *p0))
      p.taper = dsp::Taper::Log;
  }
  return p;
}

dsp::PluginInfo listing_of(const Vst3PluginEntry& entry) {
  dsp::PluginInfo info;
  info.id = entry.id;
  info.name = entry.name;
  info.short_name = truncate_chars(entry.name, 8);
  info.category = entry.category;
  info.is_instrument = entry.is_instrument;
  info.offline = false;
  return info;
}

dsp::PluginInfo descriptor_of(const Vst3PluginEntry& entry, ffi::Vst3Component& component) {
  // Starting from the listing keeps the common fields identical in both kinds of descriptor.
  dsp::PluginInfo info = listing_of(entry);
  constexpr std::int32_t kLeftOut = abi::kParamIsReadOnly | abi::kParamIsHidden | abi::kParamIsBypass;
  for (const ffi::ParamRecord& r : component.parameters()) {
    // One of the three flags is enough to leave a parameter out; the rest keep the component's
    // order.
    if (r.flags & kLeftOut) continue;
    info.params.push_back(param_info(r, component));
  }
  return info;
}

// ------------------------------------------------------------ instantiate

std::expected<Instance, Vst3Error> instantiate(std::string_view text) {
  const auto id = canonical_id(text);
  if (!id) return std::unexpected(Vst3Error::not_found(std::string(text)));
  const ClassId class_id = *parse_id(*id);
  Vst3Registry& reg = the_registry();
  Vst3PluginEntry entry;
  {
    std::lock_guard lock(reg.lock);
    // Comes before the catalogue lookup, so a class known to fail costs neither a scan nor another
    // load.
    if (reg.failed.contains(*id)) return std::unexpected(Vst3Error::create(std::string(text), "failed before"));
    const auto& catalogue = reg.ensure_catalogue();
    const auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.id == *id; });
    if (it == catalogue.end()) return std::unexpected(Vst3Error::not_found(std::string(text)));
    // Copied, because a rescan may drop the catalogue as soon as the lock is released.
    entry = *it;
  }
  std::expected<std::unique_ptr<ffi::Vst3Component>, Vst3Error> made = std::unexpected(Vst3Error{});
  // Runs without the lock, so loading a slow module does not block other callers; two of them may
  // create the same class at once.
  if (auto module = ffi::load_module(entry.path))
    made = ffi::create_component(*module, class_id);
  else
    made = std::unexpected(std::move(module.error()));

  if (!made) {
    std::lock_guard lock(reg.lock);
    // Later calls for this id now answer "failed before" until rescan clears the set.
    reg.failed.insert(*id);
    return std::unexpected(std::move(made.error()));
  }
  std::shared_ptr<const dsp::PluginInfo> descriptor;
  {
    std::lock_guard lock(reg.lock);
    const auto it = reg.descriptors.find(*id);
    if (it != reg.descriptors.end()) descriptor = it->second;
  }
  if (!descriptor) {
    // Built outside the lock (it asks the controller for every parameter);
    // a descriptor that another caller inserted meanwhile is replaced.
    auto built = std::make_shared<const dsp::PluginInfo>(descriptor_of(entry, **made));
    std::lock_guard lock(reg.lock);
    reg.descriptors[*id] = built;
    descriptor = std::move(built);
  }
  return Instance{std::move(*made), std::move(descriptor)};
}

}  // namespace dravelin::vst3_host::registry

namespace dravelin::vst3_host {

std::vector<Vst3PluginEntry> plugins() {
  auto& reg = registry::the_registry();
  std::lock_guard lock(reg.lock);
  return reg.ensure_catalogue();
}

// Does not start a scan: the result is empty until some other call has made one.
std::optional<std::vector<Vst3PluginEntry>> last_scan() {
  auto& reg = registry::the_registry();
  std::lock_guard lock(reg.lock);
  return reg.catalogue;
}

std::vector<Vst3PluginEntry> rescan() {
  auto& reg = registry::the_registry();
  std::lock_guard lock(reg.lock);
  // Reset and new scan happen under one lock, so no caller sees the state in between. Clearing
  // failed gives those classes another chance; complete descriptors are kept.
  reg.catalogue.reset();
  reg.failed.clear();
  reg.listings.clear();
  return reg.ensure_catalogue();
}

std::shared_ptr<const dsp::PluginInfo> find_plugin(std::string_view text) {
  const auto id = registry::canonical_id(text);
  if (!id) return nullptr;
  {
    auto& reg = registry::the_registry();
    std::lock_guard lock(reg.lock);
    if (const auto it = reg.descriptors.find(*id); it != reg.descriptors.end()) return it->second;
    if (reg.failed.contains(*id)) return nullptr;
  }
  // The block above has to end first, since instantiate takes the same mutex and would otherwise
  // deadlock.
  auto made = registry::instantiate(*id);
  if (!made) return nullptr;
  // The component was needed just to read the parameters; the descriptor does not depend on it.
  made->component.reset();
  return made->descriptor;
}

std::optional<dsp::PluginListing> listed_plugin(std::string_view text) {
  const auto id = registry::canonical_id(text);
  if (!id) return std::nullopt;
  auto& reg = registry::the_registry();
  std::lock_guard lock(reg.lock);
  if (const auto it = reg.descriptors.find(*id); it != reg.descriptors.end())
    return dsp::PluginListing{it->second, true, false};
  // Read before the listing is looked up, so a cached listing still reports a failure that
  // happened after it was stored.
  const bool failed = reg.failed.contains(*id);
  if (const auto it = reg.listings.find(*id); it != reg.listings.end())
    return dsp::PluginListing{it->second, false, failed};
  const auto& catalogue = reg.ensure_catalogue();
  const auto entry = std::ranges::find(catalogue, *id, &Vst3PluginEntry::id);
  if (entry == catalogue.end()) return std::nullopt;
  auto listing = std::make_shared<const dsp::PluginInfo>(registry::listing_of(*entry));
  reg.listings.emplace(*id, listing);
  return dsp::PluginListing{std::move(listing), false, failed};
}

dsp::ProcessorPtr create(std::string_view text) {
  // Text that is not an identifier of this form returns null without a log line; failures past
  // this point are logged.
  if (!registry::parse_id(text)) return nullptr;
  auto made = registry::instantiate(text);
  if (!made) {
    log::log(log::Level::Warn, registry::kHostTarget, "{}", made.error().display());
    return nullptr;
  }
  auto p = std::make_unique<plugin::Vst3Plugin>(std::move(made->component), std::move(made->descriptor));
  // Prepared before it is handed out, so the caller receives a processor that has already been set
  // up once.
  p->prepare(1024, 2, 48000.0f);
  return p;
}

}  // namespace dravelin::vst3_host
