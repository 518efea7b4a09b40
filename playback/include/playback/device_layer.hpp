#pragma once
// The audio device layer: devices per direction with their supported and
// default configurations, and output and input streams that call a data
// callback on a real-time thread of the layer. `alsa_layer` is the real one;
// fake_devices.hpp holds one driven by tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::playback {

enum class Direction { Output, Input };

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The short name ("I16", "F32", ...).
std::string_view format_name(SampleFormat format) noexcept;
// 16-bit integer, 32-bit integer or 32-bit float: the formats streams use.
bool is_usable(SampleFormat format) noexcept;
// 32-bit float 0, 32-bit integer 1, 16-bit integer 2; other formats 3.
int format_rank(SampleFormat format) noexcept;
std::size_t sample_bytes(SampleFormat format) noexcept;

struct BufferRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const BufferRange&) const = default;
};

// A supported configuration of a device in one direction.
struct SupportedConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::optional<BufferRange> buffer;  // absent: unknown
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedConfig&) const = default;
};

// One configuration at one rate (a device's default, or a choice).
struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<BufferRange> buffer;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const DeviceConfig&) const = default;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // absent: the device default
  bool operator==(const StreamConfig&) const = default;
};

struct DeviceError {
  enum class Kind {
    DeviceNotAvailable,
    StreamTypeNotSupported,
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,
    BackendSpecific,
  };
  Kind kind = Kind::BackendSpecific;
  std::string detail;  // the back end's text (BackendSpecific)
  std::string text() const;
  bool operator==(const DeviceError&) const = default;
};

// An interleaved buffer the data callback fills (output) or reads (input).
struct SampleBuffer {
  SampleFormat format = SampleFormat::F32;
  void* data = nullptr;
  std::size_t samples = 0;
};

using DataCallback = std::function<void(SampleBuffer)>;
using ErrorCallback = std::function<void(const DeviceError&)>;

// A built stream. Dropping it stops it: the destructor returns once the
// callbacks no longer run.
class Stream {
 public:
  virtual ~Stream() = default;
  [[nodiscard]] virtual std::expected<void, DeviceError> start() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  // Empty when the device does not offer the direction.
  [[nodiscard]] virtual std::expected<std::vector<SupportedConfig>, DeviceError> supported_configs(
      Direction direction) const = 0;
  [[nodiscard]] virtual std::expected<DeviceConfig, DeviceError> default_config(Direction direction) const = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<Stream>, DeviceError> build_stream(
      Direction direction, const StreamConfig& config, SampleFormat format, DataCallback data, ErrorCallback error) = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // Every device in enumeration order.
  virtual std::vector<std::shared_ptr<Device>> devices() = 0;
  // The system's default device of the direction, or null.
  virtual std::shared_ptr<Device> default_device(Direction direction) = 0;
};

// The ALSA layer: the PCMs of the name hints; a direction's default is the
// PCM "default" when it opens for that direction. alsa-lib's own messages go
// to the log from the first call on.
std::shared_ptr<DeviceLayer> alsa_layer();

}  // namespace dravelin::playback
