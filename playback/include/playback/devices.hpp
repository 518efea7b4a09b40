#pragma once
// The user's audio configuration, device lookup with the fallback to the
// default device, the choice of stream configurations and the device
// descriptions of the audio setup.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/device_layer.hpp"

namespace dravelin::playback {

struct AudioConfig {
  std::optional<std::string> system;
  std::optional<std::string> output;
  std::optional<std::string> input;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> buffer_size;
  bool operator==(const AudioConfig&) const = default;
};

struct DeviceInfo {
  std::string name;
  bool is_default = false;
  std::uint16_t max_channels = 0;
  std::vector<std::uint32_t> sample_rates;
  std::optional<std::uint32_t> buffer_min;
  std::optional<std::uint32_t> buffer_max;
  bool operator==(const DeviceInfo&) const = default;
};

struct DeviceList {
  std::string name;
  bool is_default = false;
  std::vector<DeviceInfo> outputs;
  std::vector<DeviceInfo> inputs;
  bool operator==(const DeviceList&) const = default;
};

inline constexpr std::array<std::uint32_t, 6> kStandardRates{44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::array<std::uint32_t, 9> kStandardBufferSizes{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

nlohmann::json to_json(const AudioConfig& config);
nlohmann::json to_json(const DeviceInfo& info);
nlohmann::json to_json(const DeviceList& list);
// Reads the "audio" object of the settings: a missing key or null is absent;
// a value of the wrong type is an error with a text.
[[nodiscard]] std::expected<AudioConfig, std::string> audio_config_from_json(const nlohmann::json& value);

namespace devices {

void check_system(const AudioConfig& config);
std::shared_ptr<Device> find_device(DeviceLayer& layer, const std::optional<std::string>& name, Direction direction);
std::optional<DeviceConfig> choose_input_config(const std::vector<SupportedConfig>& configs, std::uint32_t rate);
// Absent when the device cannot give its configurations.
std::optional<DeviceInfo> describe_device(const Device& device, Direction direction,
                                          const std::optional<std::string>& default_name);
std::vector<DeviceList> device_infos(DeviceLayer& layer);
std::vector<std::uint32_t> buffer_sizes_within(const std::optional<DeviceInfo>& info);

// The output stream to open on a device: its configuration and the buffer
// sizes to try in order (absent: the device default).
struct OutputChoice {
  DeviceConfig config;
  std::vector<std::optional<std::uint32_t>> attempts;
  bool operator==(const OutputChoice&) const = default;
};

// Candidate rates (the configured one, then the session's), the best usable
// configuration with 2..`main_width` channels, else the device default; the
// error is the reason for a silent clock.
[[nodiscard]] std::expected<OutputChoice, std::string> choose_output_config(const Device& device,
                                                                            const AudioConfig& config,
                                                                            std::uint32_t session_rate,
                                                                            std::uint16_t main_width);

}  // namespace devices
}  // namespace dravelin::playback
