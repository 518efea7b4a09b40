// Click and count-off, the MIDI settings, transcription, and the list of
// every command shortcut.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "model/session.hpp"
#include "setup_internal.hpp"

namespace dravelin::cmd::setup {

using nlohmann::json;

namespace {

// A numeric click setting: its name, range and the value reported when unset.
struct ClickValue {
  // `key` is the name used in the request and in the reply, while `name` is the one under which
  // the number is kept in the session's values. The fallback is only reported and is not written
  // to the session.
  std::string_view key;
  std::string_view name;
  double lo;
  double hi;
  double fallback;
};

constexpr std::array<ClickValue, 5> kClickValues = {{
    {"volume_db", "click.volume_db", -60.0, 12.0, -6.0},
    {"accent_note", "click.accent_note", 0.0, 127.0, 84.0},
    {"normal_note", "click.normal_note", 0.0, 127.0, 72.0},
    {"accent_velocity", "click.accent_velocity", 1.0, 127.0, 127.0},
    {"normal_velocity", "click.normal_velocity", 1.0, 127.0, 100.0},
}};
constexpr std::string_view kOnlyDuringRecord = "click.only_during_record";
// A count-off length outside this range is pulled to the nearest end, so 0 becomes 1 and 40
// becomes 16.
constexpr std::uint64_t kMinCountoffBars = 1;
constexpr std::uint64_t kMaxCountoffBars = 16;

// These strings are at once the accepted spellings, the endings of the stored flag names and the
// order of the reply. Changing one makes flags already stored under the old spelling invisible to
// `midi_input_filter`.
constexpr std::array<std::string_view, 8> kFilterKinds = {"notes",   "pitch_bend", "mono_aftertouch", "poly_aftertouch",
                                                          "program", "cc",         "sysex",           "realtime"};
constexpr std::string_view kFilterPrefix = "midi.filter.";
constexpr std::string_view kInputPrefix = "midi.input.";
constexpr std::string_view kStudioDevices = "midi.studio.devices";
// `join_devices` drops this character from the names themselves, so splitting the stored text on
// it cannot cut a name in two.
constexpr char kDeviceSeparator = '|';
constexpr std::string_view kBeatClock = "midi.beat_clock";
constexpr std::string_view kBeatClockOffset = "midi.beat_clock.offset";
constexpr std::string_view kBeatClockDestination = "midi.beat_clock.destination";
constexpr double kMaxBeatClockOffset = 10000000.0;
constexpr std::string_view kTranscriptionEnabled = "transcription.enabled";
constexpr std::string_view kTranscriptionLanguage = "transcription.language";
constexpr std::string_view kDefaultLanguage = "en";
// At most this many names are read from one list, each of at most this many characters.
constexpr std::size_t kMaxNames = 64;
constexpr std::size_t kMaxNameChars = 64;

void set_flag(model::EditState& edit, std::string_view flag, bool on) {
  // Both directions can be repeated without harm: a flag that is already on stays as it is, and
  // turning off an absent flag does nothing.
  if (on)
    edit.flags.emplace(flag);
  else if (const auto it = edit.flags.find(flag); it != edit.flags.end())
    edit.flags.erase(it);
}

// A JSON boolean under the key.
std::optional<bool> boolean(const json& params, std::string_view key) {
  const json* v = engine::params::member(params, key);
  // A missing key and a value of another type give the same empty result, so the callers leave the
  // setting untouched in both cases.
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const json* array(const json& params, std::string_view key) {
  const json* v = engine::params::member(params, key);
  // Null stands for both "not given" and "not an array", which lets callers tell either from an
  // empty array.
  return v != nullptr && v->is_array() ? v : nullptr;
}

// The first `kMaxNames` string elements of the array.
std::vector<std::string_view> string_items(const json& list) {
  // The views point into the strings held by `list`, so the JSON array must outlive the returned
  // vector.
  std::vector<std::string_view> out;
  for (const json& item : list) {
    // The limit counts the strings kept, not the elements visited. Three numbers followed by 64
    // strings still yield all 64 strings.
    if (out.size() == kMaxNames) break;
    if (item.is_string()) out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

double value_or(const model::EditState& edit, std::string_view name, double fallback) {
  const auto it = edit.values.find(name);
  return it == edit.values.end() ? fallback : it->second;
}

std::optional<std::string_view> midi_filter_kind(std::string_view text) {
  // The match is exact and case-sensitive. The result views the constant table, not the request
  // text, so it stays valid after the request is gone.
  const auto it = std::ranges::find(kFilterKinds, text);
  if (it == kFilterKinds.end()) return std::nullopt;
  return *it;
}

// Length in bytes of the UTF-8 sequence that begins with the byte.
std::size_t sequence_length(unsigned char lead) {
  // The leading bits give the length: 0xC3 starts two bytes, 0xE2 three and 0xF0 four. A stray
  // continuation byte counts as one, so the caller's loop still moves forward.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The text without "=" and control characters, cut to `kMaxNameChars` characters.
std::string settings_value_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kMaxNameChars;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Text may end in the middle of a sequence. Limiting the length to the bytes that remain keeps
    // the index from passing the end, so a lone 0xE2 at the end is taken as one byte.
    const std::size_t len = std::min(sequence_length(lead), text.size() - i);
    const bool c0 = lead < 0x20 || lead == 0x7F || lead == '=';
    // The control characters U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F.
    // Testing `len == 2` first guarantees that the second byte exists. A no-break space, 0xC2
    // 0xA0, is kept.
    const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (!c0 && !c1) {
      out.append(text.substr(i, len));
      ++chars;
    }
    // Dropped characters are stepped over as whole sequences too, but do not count towards the
    // limit.
    i += len;
  }
  return out;
}

json studio_devices(const model::EditState& edit) {
  json devices = json::array();
  const std::optional<std::string> text = engine::text_setting(edit, kStudioDevices);
  if (!text) return devices;
  std::string_view rest = *text;
  for (;;) {
    const std::size_t bar = rest.find(kDeviceSeparator);
    // Without a further separator `bar` is `npos` and `substr` takes all that is left, so the last
    // name is added before the loop ends. "A||B" gives three entries, the middle one empty.
    devices.push_back(std::string(rest.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return devices;
}

// The names joined by the separator, each without the separator itself, as
// far as whole names fit in a text setting.
std::string join_devices(const std::vector<std::string_view>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The longer text is built in a copy, so a name that does not fit leaves `joined` ending with
    // the last whole name.
    std::string candidate = joined;
    if (i > 0) candidate.push_back(kDeviceSeparator);
    for (const char c : names[i])
      if (c != kDeviceSeparator) candidate.push_back(c);
    // The length is counted in characters after trimming. The first name that is too long ends the
    // list, and later names are left out even if they are short enough to fit.
    if (char_count(trim(candidate)) > engine::kTextSettingChars) break;
    joined = std::move(candidate);
  }
  return joined;
}

bool shortcut_filter_matches(const engine::CommandSpec& spec, const std::optional<std::string>& filter) {
  // The filter must already be in lower case, as `keyboard_shortcuts` passes it, because only the
  // label is lowered here. A match in either the identifier or the label is enough.
  if (!filter) return true;
  return spec.id.find(*filter) != std::string_view::npos ||
         ascii_lowercase(spec.label).find(*filter) != std::string::npos;
}

}  // namespace

CommandResult click_countoff(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  for (const ClickValue& v : kClickValues) engine::set_value_param(s.edit, params, v.key, v.name, v.lo, v.hi);
  if (const std::optional<bool> on = boolean(params, "countoff")) s.edit.countoff = *on;
  // A negative integer is ignored, because read as unsigned it would wrap to a huge number and end
  // up as 16 bars. A fraction, or a whole number written as 4.0, is ignored as well.
  if (const json* bars = engine::params::member(params, "countoff_bars");
      bars != nullptr && bars->is_number_integer() && (bars->is_number_unsigned() || bars->get<std::int64_t>() >= 0))
    s.edit.countoff_bars =
        static_cast<std::uint32_t>(std::clamp(bars->get<std::uint64_t>(), kMinCountoffBars, kMaxCountoffBars));
  if (const std::optional<bool> on = boolean(params, "only_during_record")) set_flag(s.edit, kOnlyDuringRecord, *on);

  json result = json::object();
  // The reply is read back from the session after the changes, so it shows the values in force
  // rather than those requested. With no stored volume it reports -6.
  for (const ClickValue& v : kClickValues) result[std::string(v.key)] = value_or(s.edit, v.name, v.fallback);
  result["countoff"] = s.edit.countoff;
  result["countoff_bars"] = s.edit.countoff_bars;
  result["only_during_record"] = s.edit.flags.contains(kOnlyDuringRecord);
  return result;
}

CommandResult midi_input_filter(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  const auto apply = [&](std::string_view key, bool on) {
    if (const json* list = array(params, key))
      for (const json& item : *list)
        if (item.is_string())
          if (const auto kind = midi_filter_kind(item.get_ref<const std::string&>()))
            set_flag(s.edit, fmt::format("{}{}", kFilterPrefix, *kind), on);
  };
  // The order decides conflicts: a kind named in both lists is first filtered and then allowed, so
  // it ends up unfiltered. Unknown kinds and elements that are not strings are passed over without
  // an error.
  apply("filter", true);
  apply("allow", false);
  json filtered = json::array();
  for (const std::string_view kind : kFilterKinds)
    if (s.edit.flags.contains(fmt::format("{}{}", kFilterPrefix, kind))) filtered.push_back(kind);
  return json{{"filtered", std::move(filtered)}};
}

CommandResult midi_input_devices(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  const auto apply = [&](std::string_view key, bool on) {
    const json* list = array(params, key);
    if (list == nullptr) return;
    for (const std::string_view item : string_items(*list)) {
      if (trim(item).empty()) continue;
      // Enabling and disabling clean the name in the same way, so "A=B" sets and later clears the
      // same flag, `midi.input.AB`.
      set_flag(s.edit, fmt::format("{}{}", kInputPrefix, trim(settings_value_text(item))), on);
    }
  };
  // As with the filter, the second list wins: a device named in both ends up disabled.
  apply("enable", true);
  apply("disable", false);
  json enabled = json::array();
  // The flags are kept in order, so those sharing the prefix lie side by side. The walk starts at
  // the first candidate and stops at the first flag without the prefix, which needs no scan of the
  // whole set.
  for (auto it = s.edit.flags.lower_bound(kInputPrefix); it != s.edit.flags.end() && it->starts_with(kInputPrefix);
       ++it)
    enabled.push_back(it->substr(kInputPrefix.size()));
  return json{{"enabled", std::move(enabled)}};
}

CommandResult midi_studio(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  // A given list replaces the stored one as a whole and is not merged with it. Without an array
  // under `devices` the command only reports.
  if (const json* list = array(params, "devices"))
    engine::set_text_setting(s.edit, kStudioDevices, join_devices(string_items(*list)));
  return json{{"devices", studio_devices(s.edit)}};
}

CommandResult midi_beat_clock(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  if (const std::optional<bool> on = boolean(params, "enabled")) set_flag(s.edit, kBeatClock, *on);
  engine::set_value_param(s.edit, params, "offset", kBeatClockOffset, -kMaxBeatClockOffset, kMaxBeatClockOffset);
  if (const std::optional<std::string_view> destination = engine::params::string(params, "destination"))
    engine::set_text_setting(s.edit, kBeatClockDestination, *destination);
  double offset = value_or(s.edit, kBeatClockOffset, 0.0);
  // JSON has no way to write infinity or NaN, so such a stored value is reported as 0. The stored
  // value itself is not changed.
  if (!std::isfinite(offset)) offset = 0.0;
  const std::optional<std::string> destination = engine::text_setting(s.edit, kBeatClockDestination);
  return json{{"destination", destination ? json(*destination) : json(nullptr)},
              {"enabled", s.edit.flags.contains(kBeatClock)},
              {"offset", offset}};
}

CommandResult transcription_settings(Engine& engine, const json& params) {
  model::Session& s = engine.session_mut();
  if (const std::optional<bool> on = boolean(params, "enabled")) set_flag(s.edit, kTranscriptionEnabled, *on);
  if (const std::optional<std::string_view> language = engine::params::string(params, "language"))
    engine::set_text_setting(s.edit, kTranscriptionLanguage, *language);
  // The default language appears only in the reply. The session keeps no language until one is
  // set.
  return json{
      {"enabled", s.edit.flags.contains(kTranscriptionEnabled)},
      {"language", engine::text_setting(s.edit, kTranscriptionLanguage).value_or(std::string(kDefaultLanguage))}};
}

CommandResult keyboard_shortcuts(Engine& engine, const json& params) {
  std::optional<std::string> filter;
  if (const std::optional<std::string_view> text = engine::params::string(params, "filter"))
    filter = ascii_lowercase(*text);
  json shortcuts = json::array();
  for (const engine::CommandSpec& spec : engine.commands()) {
    // Skipping commands without a shortcut here is what makes it valid to dereference
    // `spec.shortcut` below.
    if (!spec.shortcut || !shortcut_filter_matches(spec, filter)) continue;
    std::string menu;
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
      // The separator goes only between levels, so the levels "Setup" and "MIDI" become "Setup >
      // MIDI", and a command without a menu gets an empty string.
      if (i > 0) menu += " > ";
      menu += spec.menu[i];
    }
    shortcuts.push_back(json{{"id", spec.id}, {"label", spec.label}, {"menu", menu}, {"shortcut", *spec.shortcut}});
  }
  return json{{"shortcuts", std::move(shortcuts)}};
}

}  // namespace dravelin::cmd::setup
