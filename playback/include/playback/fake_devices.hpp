#pragma once
// A device layer driven by its caller, for tests of what sits on the layer:
// streams run only when pumped, a device can be lost, and a stream that is
// not pumped stalls.

#include <map>
#include <mutex>

#include "playback/device_layer.hpp"

namespace dravelin::playback {

class FakeStream;

class FakeDevice : public Device {
 public:
  explicit FakeDevice(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  [[nodiscard]] std::expected<std::vector<SupportedConfig>, DeviceError> supported_configs(
      Direction direction) const override;
  [[nodiscard]] std::expected<DeviceConfig, DeviceError> default_config(Direction direction) const override;
  [[nodiscard]] std::expected<std::unique_ptr<Stream>, DeviceError> build_stream(Direction direction,
                                                                                 const StreamConfig& config,
                                                                                 SampleFormat format, DataCallback data,
                                                                                 ErrorCallback error) override;

  // What the device reports; an error in place of a list fails the query.
  std::map<Direction, std::expected<std::vector<SupportedConfig>, DeviceError>> configs;
  std::map<Direction, std::expected<DeviceConfig, DeviceError>> defaults;
  // Each build takes the next refusal while there are any.
  std::vector<DeviceError> build_refusals;
  // The streams built, in order (each pointer valid while its stream lives).
  std::vector<FakeStream*> streams;
  std::vector<StreamConfig> built;

 private:
  std::string name_;
};

class FakeStream : public Stream {
 public:
  FakeStream(FakeDevice* device, Direction direction, StreamConfig config, SampleFormat format, DataCallback data,
             ErrorCallback error);
  ~FakeStream() override;
  [[nodiscard]] std::expected<void, DeviceError> start() override;

  bool started() const { return started_; }
  // One callback of `frames` frames: an output stream's filled buffer is
  // returned; an input stream's callback receives `input` (zero-padded).
  std::vector<std::byte> pump(std::size_t frames, const std::vector<std::byte>& input = {});
  // Reports that the device is no longer available.
  void lose();
  void fail(const DeviceError& error);

  Direction direction;
  StreamConfig config;
  SampleFormat format;

 private:
  FakeDevice* device_;
  DataCallback data_;
  ErrorCallback error_;
  bool started_ = false;
};

class FakeDeviceLayer : public DeviceLayer {
 public:
  std::vector<std::shared_ptr<Device>> devices() override { return list; }
  std::shared_ptr<Device> default_device(Direction direction) override {
    auto it = defaults.find(direction);
    return it == defaults.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<Device>> list;
  std::map<Direction, std::shared_ptr<Device>> defaults;
};

}  // namespace dravelin::playback
