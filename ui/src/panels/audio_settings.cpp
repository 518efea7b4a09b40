// The audio device settings: the Playback Engine window's choices over a
// draft, and the `ui.audio_device` command.

#include "ui/panels/audio_settings.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::ui::panels {

namespace {

using json = nlohmann::json;

template <class List>
std::string first_default_name(const List& list) {
  for (const auto& entry : list)
    if (entry.is_default) return fmt::format(fmt::runtime(audio_texts::kDefaultEntry), entry.name);
  return fmt::format(fmt::runtime(audio_texts::kDefaultEntry), audio_texts::kNoDefault);
}

// Stands in for a missing system's device list. It has static lifetime, so device_choices can hold
// a reference to it as safely as to a real list.
const std::vector<playback::DeviceInfo> kNoAudioDevices;

// A number key of `ui.audio_device`: null clears it, an integer in range
// sets it, anything else fails the call.
std::expected<std::optional<std::uint32_t>, std::string> audio_number_param(const json& value, std::string_view key,
                                                                            std::uint32_t lo, std::uint32_t hi) {
  // The result has two levels: the expected tells success from failure, and the optional inside it
  // tells a value from a cleared setting.
  if (value.is_null()) return std::optional<std::uint32_t>{};
  // Integers only: a whole number written with a point (48000.0) is refused.
  if (value.is_number_integer()) {
    // The JSON value may hold a signed or an unsigned 64-bit integer, so each kind is compared in
    // its own type. The check comes before the narrowing to 32 bits: 4294967344 cut down first
    // would become 48 and pass as a buffer size.
    const bool in_range =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() >= lo && value.get<std::uint64_t>() <= hi
            : value.get<std::int64_t>() >= std::int64_t{lo} && value.get<std::int64_t>() <= std::int64_t{hi};
    if (in_range) return std::optional<std::uint32_t>{value.get<std::uint32_t>()};
  }
  return std::unexpected(fmt::format(fmt::runtime(audio_texts::kNumberRange), key, fmt::format("{}..={}", lo, hi)));
}

// Unlike the number keys, a name key cannot fail the call: a string is taken as it stands, without
// a look at the device list, and anything else, null included, clears the choice.
std::optional<std::string> audio_name_param(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Lets audio_device_command work through the host interface instead of the App itself. It keeps
// only a reference, so it must not outlive the App.
class AppAudioHost final : public AudioDeviceHost {
 public:
  explicit AppAudioHost(App& app) : app_(app) {}
  const playback::AudioConfig& audio() const override { return app_.ui.audio; }
  std::expected<void, std::string> reopen_audio(playback::AudioConfig config) override {
    return app_.reopen_audio(std::move(config));
  }
  json running_device() const override {
    // Without a player the result is JSON null, so the reply still carries its "device" key. In
    // the same way an unknown buffer size below is written as null rather than left out.
    if (!app_.player) return nullptr;
    const OutputDescription d = app_.player->describe_output();
    return json{{"name", d.name},
                {"sample_rate", d.sample_rate},
                {"channels", d.channels},
                {"buffer_size", d.buffer_size ? json(*d.buffer_size) : json(nullptr)},
                {"silent", d.silent}};
  }
  // The last known list; a fresh listing is asked for (when it runs off
  // this thread, the control channel answers once it is in).
  std::vector<playback::DeviceList> device_infos() override {
    app_.list_devices_soon();
    // Empty until a first listing has come in, which a caller cannot tell from a machine without
    // audio systems.
    return app_.known_devices ? *app_.known_devices : std::vector<playback::DeviceList>{};
  }

 private:
  App& app_;
};

}  // namespace

// Tries the draft's system first, then the default one, then gives null. A named system that is
// not in the list therefore falls back to the default. The pointer leads into `systems`, so it is
// good only while that vector lives unchanged.
const playback::DeviceList* chosen_system(const std::vector<playback::DeviceList>& systems,
                                          const playback::AudioConfig& draft) {
  if (draft.system)
    for (const playback::DeviceList& s : systems)
      if (iequals_ascii(s.name, *draft.system)) return &s;
  for (const playback::DeviceList& s : systems)
    if (s.is_default) return &s;
  return nullptr;
}

// The same order of choice as chosen_system, within one system: the named output, else the
// default, else null. Device names must match exactly here, while system names are compared
// without regard to ASCII case.
const playback::DeviceInfo* chosen_output(const playback::DeviceList* system, const playback::AudioConfig& draft) {
  if (!system) return nullptr;
  if (draft.output)
    for (const playback::DeviceInfo& d : system->outputs)
      if (d.name == *draft.output) return &d;
  for (const playback::DeviceInfo& d : system->outputs)
    if (d.is_default) return &d;
  return nullptr;
}

std::string default_system_text(const std::vector<playback::DeviceList>& systems) {
  return first_default_name(systems);
}

std::string default_device_text(const std::vector<playback::DeviceInfo>& devices) {
  return first_default_name(devices);
}

std::vector<AudioChoice<std::string>> system_choices(const std::vector<playback::DeviceList>& systems) {
  // The first entry has no value: picking it means following the default, and its text names what
  // that default is at present. The device, rate and buffer lists start in the same way.
  std::vector<AudioChoice<std::string>> out{{default_system_text(systems), std::nullopt}};
  for (const playback::DeviceList& s : systems) out.push_back({s.name, s.name});
  return out;
}

// The label shows the channel count, but the value is the bare name, because that is what
// chosen_output compares with the draft. With no system the list holds just the default entry.
std::vector<AudioChoice<std::string>> device_choices(const playback::DeviceList* system, bool inputs) {
  const std::vector<playback::DeviceInfo>& list =
      system ? (inputs ? system->inputs : system->outputs) : kNoAudioDevices;
  std::vector<AudioChoice<std::string>> out{{default_device_text(list), std::nullopt}};
  for (const playback::DeviceInfo& d : list)
    out.push_back({fmt::format(fmt::runtime(audio_texts::kDeviceEntry), d.name, d.max_channels), d.name});
  return out;
}

// With no output to ask, there are no rates to offer and only the default entry remains.
std::vector<AudioChoice<std::uint32_t>> rate_choices(const playback::DeviceInfo* output) {
  std::vector<AudioChoice<std::uint32_t>> out{{std::string(audio_texts::kDeviceDefault), std::nullopt}};
  if (output)
    for (std::uint32_t r : output->sample_rates)
      out.push_back({fmt::format(fmt::runtime(audio_texts::kRateEntry), r), r});
  return out;
}

std::vector<AudioChoice<std::uint32_t>> buffer_choices(const playback::DeviceInfo* output) {
  std::vector<AudioChoice<std::uint32_t>> out{{std::string(audio_texts::kDeviceDefault), std::nullopt}};
  // With no output an empty optional goes to buffer_sizes_within, so the sizes offered then are
  // that function's decision, not an empty list made here.
  const std::optional<playback::DeviceInfo> info = output ? std::optional(*output) : std::nullopt;
  for (std::uint32_t s : playback::devices::buffer_sizes_within(info))
    out.push_back({fmt::format(fmt::runtime(audio_texts::kBufferEntry), s), s});
  return out;
}

// The draft's own names are shown even if no such device is listed. The system is looked up only
// to word the default entries, so these name the defaults of the system the draft resolves to.
AudioClosedTexts closed_texts(const std::vector<playback::DeviceList>& systems, const playback::AudioConfig& draft) {
  const playback::DeviceList* system = chosen_system(systems, draft);
  auto number_text = [](const std::optional<std::uint32_t>& v, std::string_view form) {
    return v ? fmt::format(fmt::runtime(form), *v) : std::string(audio_texts::kDeviceDefault);
  };
  return AudioClosedTexts{
      .system = draft.system.value_or(default_system_text(systems)),
      .output = draft.output.value_or(default_device_text(system ? system->outputs : kNoAudioDevices)),
      .input = draft.input.value_or(default_device_text(system ? system->inputs : kNoAudioDevices)),
      .rate = number_text(draft.sample_rate, audio_texts::kRateEntry),
      .buffer = number_text(draft.buffer_size, audio_texts::kBufferEntry),
  };
}

// Output and input names belong to one system, so a new system clears both. Picking the current
// system again returns early and keeps them; rate and buffer size stay in either case.
void pick_system(playback::AudioConfig& draft, std::optional<std::string> system) {
  if (draft.system == system) return;
  draft.system = std::move(system);
  draft.output.reset();
  draft.input.reset();
}

std::expected<json, std::string> audio_device_command(AudioDeviceHost& host, const json& params) {
  // All keys are applied to this copy first. If sample_rate is good but buffer_size is out of
  // range, the call fails before the host is touched, so no half of the request takes effect.
  playback::AudioConfig next = host.audio();
  bool change = false;
  // Parameters that are not an object count as having no keys: the call changes nothing and just
  // reports the current state.
  const bool object = params.is_object();
  if (object) {
    const std::pair<const char*, std::optional<std::string> playback::AudioConfig::*> names[] = {
        {"system", &playback::AudioConfig::system},
        {"output", &playback::AudioConfig::output},
        {"input", &playback::AudioConfig::input},
    };
    for (const auto& [key, field] : names) {
      if (auto it = params.find(key); it != params.end()) {
        next.*field = audio_name_param(*it);
        // A key that is present counts as a change even if its value equals the current one, so
        // sending the same name again still reopens the device.
        change = true;
      }
    }
    struct NumberKey {
      const char* key;
      std::optional<std::uint32_t> playback::AudioConfig::*field;
      std::uint32_t lo, hi;
    };
    // Both bounds are inclusive, and they also appear in the error text, as in "8000..=768000".
    const NumberKey numbers[] = {
        {"sample_rate", &playback::AudioConfig::sample_rate, 8000, 768000},
        {"buffer_size", &playback::AudioConfig::buffer_size, 16, 8192},
    };
    for (const NumberKey& n : numbers) {
      if (auto it = params.find(n.key); it != params.end()) {
        auto value = audio_number_param(*it, n.key, n.lo, n.hi);
        if (!value) return std::unexpected(value.error());
        next.*(n.field) = *value;
        change = true;
      }
    }
  }
  // One reopening covers all the changed keys; its failure becomes the failure of the call.
  if (change)
    if (auto reopened = host.reopen_audio(next); !reopened) return std::unexpected(reopened.error());
  // Read back from the host after the reopening, not taken from `next`, so the reply tells what
  // the host now holds.
  json result{{"config", playback::to_json(host.audio())}, {"device", host.running_device()}};
  if (object) {
    // Only a literal true adds the systems, since asking for them also sets off a fresh listing.
    if (auto it = params.find("list"); it != params.end() && it->is_boolean() && it->get<bool>()) {
      result["systems"] = systems_json(host.device_infos());
    }
  }
  return result;
}

json systems_json(const std::vector<playback::DeviceList>& systems) {
  // Starts as an array so that no systems gives [] and not null.
  json out = json::array();
  for (const playback::DeviceList& s : systems) out.push_back(playback::to_json(s));
  return out;
}

std::expected<json, std::string> audio_device_command(App& app, const json& params) {
  AppAudioHost host(app);
  return audio_device_command(host, params);
}

}  // namespace dravelin::ui::panels
