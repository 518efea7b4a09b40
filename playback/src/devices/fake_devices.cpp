/*
 * Stands in for audio hardware with devices and streams driven by hand. A device answers queries
 * from its configs and defaults maps, records build requests, and can refuse them from a queue.
 * Streams register themselves with their device by raw pointer and unregister on destruction, so
 * the device must outlive them. Callbacks run on the thread that calls pump, lose or fail.
 */
#include "playback/fake_devices.hpp"

#include <algorithm>
#include <cstring>

namespace dravelin::playback {

std::expected<std::vector<SupportedConfig>, DeviceError> FakeDevice::supported_configs(Direction direction) const {
  auto it = configs.find(direction);
  // A direction without an entry is an empty success, while default_config reports an error for
  // the same gap.
  if (it == configs.end()) return std::vector<SupportedConfig>{};
  return it->second;
}

std::expected<DeviceConfig, DeviceError> FakeDevice::default_config(Direction direction) const {
  auto it = defaults.find(direction);
  if (it == defaults.end()) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
  return it->second;
}

std::expected<std::unique_ptr<Stream>, DeviceError> FakeDevice::build_stream(Direction direction,
                                                                             const StreamConfig& config,
                                                                             SampleFormat format, DataCallback data,
                                                                             ErrorCallback error) {
  // Recorded before the refusal check, so built also lists refused attempts.
  built.push_back(config);
  if (!build_refusals.empty()) {
    // One refusal is used up per call, in order. With a single one queued, the first build fails
    // and the next succeeds.
    DeviceError e = build_refusals.front();
    build_refusals.erase(build_refusals.begin());
    return std::unexpected(std::move(e));
  }
  auto s = std::make_unique<FakeStream>(this, direction, config, format, std::move(data), std::move(error));
  streams.push_back(s.get());
  return s;
}

FakeStream::FakeStream(FakeDevice* device, Direction d, StreamConfig c, SampleFormat f, DataCallback data,
                       ErrorCallback error)
    : direction(d), config(c), format(f), device_(device), data_(std::move(data)), error_(std::move(error)) {}

FakeStream::~FakeStream() {
  auto& v = device_->streams;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::expected<void, DeviceError> FakeStream::start() {
  started_ = true;
  return {};
}

std::vector<std::byte> FakeStream::pump(std::size_t frames, const std::vector<std::byte>& input) {
  const std::size_t samples = frames * config.channels;
  std::vector<std::byte> bytes(samples * sample_bytes(format));
  // Short input leaves the remaining bytes zero and surplus input is ignored. For 256 frames of
  // 2-channel I16 the buffer holds 512 samples, or 1024 bytes.
  if (direction == Direction::Input) std::memcpy(bytes.data(), input.data(), std::min(input.size(), bytes.size()));
  if (data_) data_(SampleBuffer{format, bytes.data(), samples});
  return bytes;
}

void FakeStream::lose() { fail(DeviceError{DeviceError::Kind::DeviceNotAvailable, {}}); }

void FakeStream::fail(const DeviceError& error) {
  if (error_) error_(error);
}

}  // namespace dravelin::playback
