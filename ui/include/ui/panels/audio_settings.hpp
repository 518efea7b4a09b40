#pragma once
// The audio device settings as the user edits them: the choices the
// Playback Engine window offers for a draft of the settings, and the
// `ui.audio_device` command that reads and changes them by script.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/devices.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::panels {

namespace audio_texts {
inline constexpr std::string_view kDefaultEntry = "Default ({})";
inline constexpr std::string_view kNoDefault = "none";
inline constexpr std::string_view kDeviceEntry = "{} ({} ch)";
inline constexpr std::string_view kDeviceDefault = "Device default";
inline constexpr std::string_view kRateEntry = "{} Hz";
inline constexpr std::string_view kBufferEntry = "{} samples";
inline constexpr std::string_view kNumberRange = "`{}` must be a number in {} or null";
}  // namespace audio_texts

// ---- the draft's choices

// The system the draft names (ASCII case ignored), else the first default
// system, else none.
const playback::DeviceList* chosen_system(const std::vector<playback::DeviceList>& systems,
                                          const playback::AudioConfig& draft);
// The output of the system the draft names exactly, else its first default
// output, else none.
const playback::DeviceInfo* chosen_output(const playback::DeviceList* system, const playback::AudioConfig& draft);

// One entry of a combo box: its text and the value picking it stores.
template <class T>
struct AudioChoice {
  std::string text;
  std::optional<T> value;
  bool operator==(const AudioChoice&) const = default;
};

// "Default ({})" with the name of the first entry flagged default, or "none".
std::string default_system_text(const std::vector<playback::DeviceList>& systems);
std::string default_device_text(const std::vector<playback::DeviceInfo>& devices);

std::vector<AudioChoice<std::string>> system_choices(const std::vector<playback::DeviceList>& systems);
// Outputs (`inputs` false) or inputs of the chosen system, "{} ({} ch)".
std::vector<AudioChoice<std::string>> device_choices(const playback::DeviceList* system, bool inputs);
std::vector<AudioChoice<std::uint32_t>> rate_choices(const playback::DeviceInfo* output);
std::vector<AudioChoice<std::uint32_t>> buffer_choices(const playback::DeviceInfo* output);

// The closed texts of the five boxes for the draft.
struct AudioClosedTexts {
  std::string system, output, input, rate, buffer;
  bool operator==(const AudioClosedTexts&) const = default;
};
AudioClosedTexts closed_texts(const std::vector<playback::DeviceList>& systems, const playback::AudioConfig& draft);

// A pick in the "Audio system" box: a change of the system resets the
// output and the input to their defaults.
void pick_system(playback::AudioConfig& draft, std::optional<std::string> system);

// ---- `ui.audio_device`

// What the command needs of the application.
class AudioDeviceHost {
 public:
  virtual ~AudioDeviceHost() = default;
  virtual const playback::AudioConfig& audio() const = 0;
  // Stores the settings and reopens the devices; the refusal's text.
  [[nodiscard]] virtual std::expected<void, std::string> reopen_audio(playback::AudioConfig config) = 0;
  // The running output: null when the audio engine does not run.
  virtual nlohmann::json running_device() const = 0;
  virtual std::vector<playback::DeviceList> device_infos() = 0;
};

[[nodiscard]] std::expected<nlohmann::json, std::string> audio_device_command(AudioDeviceHost& host,
                                                                              const nlohmann::json& params);
// The same on the application.
[[nodiscard]] std::expected<nlohmann::json, std::string> audio_device_command(App& app, const nlohmann::json& params);
// The `systems` member of a listing reply.
nlohmann::json systems_json(const std::vector<playback::DeviceList>& systems);

}  // namespace dravelin::ui::panels
