#pragma once
// The channel strip of a track (fader, pans, flags, routing, ten insert
// slots, ten send slots, automation mode, trim, VCA, surround panner), and
// the session's internal busses and hardware output paths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/automation.hpp"
#include "model/channel_format.hpp"
#include "model/state_text.hpp"

namespace dravelin::model {

// Lowest level of every level field, in dB (silence).
inline constexpr float kMinLevelDb = -144.0f;
// Highest fader, send and surround LFE level, in dB.
inline constexpr float kMaxLevelDb = 12.0f;
// Highest input trim, in dB.
inline constexpr float kMaxTrimDb = 24.0f;

// Where a signal goes or comes from.
namespace route {
struct None {  // nowhere
  bool operator==(const None&) const = default;
};
struct Main {  // the main mix
  bool operator==(const Main&) const = default;
};
struct Bus {  // the session bus with this identifier
  std::uint64_t id = 0;
  bool operator==(const Bus&) const = default;
};
struct Hardware {  // the hardware path with this name
  std::string name;
  bool operator==(const Hardware&) const = default;
};
}  // namespace route

// Variants in declaration order: None, Main, Bus, Hardware.
using Route = std::variant<route::None, route::Main, route::Bus, route::Hardware>;

inline constexpr std::array<std::string_view, 4> kRouteNames = {"None", "Main", "Bus", "Hardware"};

// Surround position of a strip or a send.
struct SurroundPan {
  float x = 0.0f;              // -1 left .. +1 right
  float y = 1.0f;              // -1 rear .. +1 front
  float z = 0.0f;              // height 0..1
  float divergence = 0.0f;     // 0..1
  float center = 100.0f;       // centre percentage 0..100
  float lfe_db = kMinLevelDb;  // level sent to the LFE channel, -144..12 dB

  bool operator==(const SurroundPan&) const = default;

  // Each non-finite field takes its default above, then every field is
  // clamped to its range.
  void sanitize() noexcept;
};

// One processor in a slot (or a track's instrument).
struct Insert {
  // A built-in processor identifier, or "clap:", "vst3:" or "au:" followed
  // by the plug-in's own identifier.
  std::string plugin;
  std::map<std::string, float> params;  // by parameter identifier
  bool bypass = false;
  bool active = true;
  std::string preset;  // empty when none
  // The processor's saved state as Base64 text; absent when there is none.
  // Shared, never copied, between the copies of the insert.
  std::optional<SharedText> state;
  // Audio source played by a sampler in this slot.
  std::optional<std::uint64_t> sample;

  bool operator==(const Insert&) const = default;

  // Store state bytes: empty bytes leave no state, otherwise their Base64
  // text replaces the previous one (encoded once, then shared). A state above `kStateMaxBytes` could not
  // be read back: it is refused and the stored state stays as it was.
  [[nodiscard]] std::expected<void, std::string> set_state(std::span<const std::uint8_t> bytes);

  // Repair: parameters whose value is not finite are dropped (the stored
  // document has no form for them, so they could not be read back).
  void sanitize();
};

// One send.
struct SendSlot {
  Route target;
  float level_db = 0.0f;  // -144..12
  float pan = 0.0f;       // -1..1
  bool mute = false;
  bool pre_fader = false;
  bool follow_main_pan = true;  // the send follows the strip's own pan
  std::optional<SurroundPan> surround;

  bool operator==(const SendSlot&) const = default;

  // Level: non-finite becomes -144, then -144..12; pan: non-finite becomes
  // 0, then -1..1; the surround panner is repaired.
  void sanitize() noexcept;
};

struct Mixer {
  // Insert and send slots of every strip.
  static constexpr std::size_t kSlotCount = 10;

  float volume_db = 0.0f;  // -144..12
  // Pan of each channel, -1 left .. +1 right: [0] for mono, [-1, 1] for
  // stereo, empty for other formats (the repair keeps any length).
  std::vector<float> pan;
  bool mute = false;
  bool solo = false;
  bool solo_safe = false;
  bool record_arm = false;
  bool input_monitor = false;
  bool phase_invert = false;
  Route input = route::None{};
  Route output = route::Main{};
  std::vector<std::optional<Insert>> inserts = std::vector<std::optional<Insert>>(kSlotCount);
  std::vector<std::optional<SendSlot>> sends = std::vector<std::optional<SendSlot>>(kSlotCount);
  AutomationMode automation_mode = AutomationMode::Read;
  float trim_db = 0.0f;              // -144..24
  std::optional<std::uint64_t> vca;  // the VCA master track controlling the strip
  std::optional<SurroundPan> surround;

  bool operator==(const Mixer&) const = default;

  // A new strip for a channel format: the pan list by format, every other
  // field as initialised above.
  static Mixer create(ChannelFormat format);

  // Repair of a loaded strip: levels and pans made finite and clamped,
  // exactly ten insert and send slots, sends and surround panners repaired,
  // insert parameters that are not finite dropped. Never fails.
  void sanitize();
};

// An internal bus of the session.
struct Bus {
  std::uint64_t id = 0;
  std::string name;  // unique in the session, ASCII case ignored
  ChannelFormat format;

  bool operator==(const Bus&) const = default;

  // Repair: name cut to 256 characters, ambisonic order into 1..7.
  void sanitize();
};

// A named group of consecutive hardware output channels.
struct OutputPath {
  std::string name;
  std::uint16_t first_channel = 0;  // first device output channel, from 0
  ChannelFormat format;             // gives the number of channels

  bool operator==(const OutputPath&) const = default;

  // Repair: name cut to 256 characters, ambisonic order into 1..7.
  void sanitize();
};

}  // namespace dravelin::model
