/*
 * Holds the status values in public fields that the getters and setters share, so a test can place
 * the playhead by writing a field, or read there what the interface wrote. `play`, `stop` and
 * `locate` leave those fields alone: after `play`, `playing` is still false until something sets
 * it. The polling calls report no edits, no fault and no editor activity, so a test that wants any
 * of these has to override them.
 */
#pragma once
// An audio output for the interface's tests: it keeps the status a real
// player publishes (position, speed, playing) and does nothing else. Tests
// derive from it and override what they watch.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/lib/audio.hpp"

namespace ui_test_support {

class StubPlayer : public dravelin::ui::AudioOutput {
 public:
  std::int64_t position = 0;
  std::uint32_t speed = 1000;
  bool playing = false;
  // `plugin_states` hands out a copy, so a test fills this before the code under test asks.
  std::vector<dravelin::playback::PluginState> states;
  std::string name = "Fake";

  std::int64_t status_position() const override { return position; }
  void set_status_position(std::int64_t p) override { position = p; }
  std::uint32_t status_speed() const override { return speed; }
  void set_status_speed(std::uint32_t s) override { speed = s; }
  bool status_playing() const override { return playing; }
  void set_status_playing(bool p) override { playing = p; }
  void play(std::int64_t, std::optional<std::int64_t>, std::optional<std::pair<std::int64_t, std::int64_t>>) override {}
  void stop() override {}
  void locate(std::int64_t) override {}
  void set_recording(bool) override {}
  void set_input_tap(std::shared_ptr<dravelin::playback::InputTap>) override {}
  void sync_plugins(dravelin::ui::SessionRef) override {}
  std::vector<dravelin::playback::EditorParamEdit> drain_param_edits() override { return {}; }
  std::optional<dravelin::playback::AudioFault> is_stalled() override { return std::nullopt; }
  void track_states(dravelin::playback::MeterSnapshot&) override {}
  bool poll_editors() override { return false; }
  std::vector<dravelin::playback::PluginState> plugin_states() override { return states; }
  void close_all_editors() override {}
  std::string device_name() const override { return name; }
};

}  // namespace ui_test_support
