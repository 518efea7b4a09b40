#pragma once
// The mixer command table and the channel-strip commands: volume, pan, the
// strip switches, trim and automation mode. Volume, mute, solo and record
// enable follow the track groups that link them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"
#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

// The 32 rows of the mixer and automation commands, in catalogue order.
// Rows whose command is not built yet answer "unsupported: ...".
std::vector<engine::CommandSpec> mix_specs();

namespace mixer {

// The group attributes that link strip settings.
inline constexpr std::string_view kLinkVolume = "volume";
inline constexpr std::string_view kLinkMute = "mute";
inline constexpr std::string_view kLinkSolo = "solo";
inline constexpr std::string_view kLinkRecord = "record";

// The track itself, then the members (not yet listed) of every active
// mix-linking group, in session order, that holds the track and the
// attribute (exact text).
std::vector<std::uint64_t> linked_set(const model::Session& session, std::uint64_t track, std::string_view attribute);

// The linked sets of all the tracks joined, each id once, in first-seen
// order: the tracks a linked change touches.
std::vector<std::uint64_t> linked_union(const model::Session& session, std::span<const std::uint64_t> tracks,
                                        std::string_view attribute);

// `mix.volume` {tracks?, db | delta_db} -> {"tracks": number of targets}.
// Every target is set to `db` (or moved by `delta_db`); every other track
// linked to a target moves once, by the change of the first target linked
// to it. Levels stay within -144..12 dB.
[[nodiscard]] engine::CommandResult volume(engine::Engine& engine, const nlohmann::json& params);

// `mix.pan` {tracks?, pan, index?} -> {"pan"}. `pan` is required; index
// above 0 writes the right channel's pan, otherwise the left (or only) one.
[[nodiscard]] engine::CommandResult pan(engine::Engine& engine, const nlohmann::json& params);

// The strip switches {tracks?, value?}: a boolean `value` sets, anything
// else toggles (on unless every target is on). -> {"value"}.
[[nodiscard]] engine::CommandResult mute(engine::Engine& engine, const nlohmann::json& params);
// Also {exclusive?}: exclusive (default: the solo mode holds "xor") and
// soloing clears every other solo first.
[[nodiscard]] engine::CommandResult solo(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult solo_safe(engine::Engine& engine, const nlohmann::json& params);
// Only audio, MIDI, instrument and video tracks change; others keep theirs.
[[nodiscard]] engine::CommandResult record_arm(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult input_monitor(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult phase_invert(engine::Engine& engine, const nlohmann::json& params);

// `mix.clear_solos`, `mix.clear_mutes` -> {}: every track of the session.
[[nodiscard]] engine::CommandResult clear_solos(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult clear_mutes(engine::Engine& engine, const nlohmann::json& params);

// `mix.trim` {tracks?, db} -> {"db"}: `db` is required, limited to -144..24.
[[nodiscard]] engine::CommandResult trim(engine::Engine& engine, const nlohmann::json& params);

// `mix.automation_mode` {tracks?, mode} -> {"mode": variant name}.
[[nodiscard]] engine::CommandResult automation_mode(engine::Engine& engine, const nlohmann::json& params);

// A slot 0..9 under the key: an unsigned integer below 10, or a text that,
// trimmed and ASCII lower-cased, is one letter a..j or an unsigned decimal
// number below 10 (a leading `+` allowed). Anything else gives none.
std::optional<std::size_t> slot_param(const nlohmann::json& params, std::string_view key);

struct TrackSlot {
  std::uint64_t track = 0;
  std::size_t slot = 0;
};

// The first target track (`params::tracks_or_selection` under the command)
// and the `slot` it names, refused with "`slot` must be 0..9 or a..j".
[[nodiscard]] std::expected<TrackSlot, engine::CommandError> track_and_slot(const engine::Engine& engine,
                                                                            std::string_view command,
                                                                            const nlohmann::json& params);

}  // namespace mixer

// Where a hosted plug-in's descriptor comes from while no instance of it has
// given one: an instance made where it is asked for (the default), or the
// catalogue's listing alone (a program that makes its instances on threads
// of their own and must not wait for one on its interface thread).
enum class HostedLookup { Instance, Listing };
void set_hosted_lookup(HostedLookup lookup) noexcept;
HostedLookup hosted_lookup() noexcept;

// Why `described_plugin` gives no descriptor: the identifier names nothing
// (an `au:` identifier included), no instance of the plug-in could be made,
// or one is still being made on a thread of its own.
enum class DescriptorGap { Unknown, Failed, Starting };

// The descriptor of a processor identifier (exact, case-sensitive) with its
// parameters, for a command that works with their values: the built-ins in
// table order, then the hosted plug-in catalogues. Under
// HostedLookup::Instance a hosted plug-in no instance has described yet is
// made here to read it. Under HostedLookup::Listing none is made on the
// calling thread: one is made on a thread of its own (the hosts keep what it
// tells), and the call that starts it waits a quarter of a second for it;
// until it has told its parameters the answer is `Starting`.
[[nodiscard]] std::expected<std::shared_ptr<const dsp::PluginInfo>, DescriptorGap> described_plugin(
    std::string_view id);
// The refusal of a command that needs the parameters of a plug-in (its
// identifier) that is `Starting`.
inline constexpr std::string_view kPluginStarting =
    "plugin `{}` is still starting and its parameters are not known yet: try again once it has started";
// The same, as a copy or none.
std::optional<dsp::PluginInfo> plugin_descriptor(std::string_view id);
// The values a hosted plug-in reports for its parameters once an instance
// of it has loaded `state` (`mix.insert_state` given a state without them).
// Under HostedLookup::Instance the instance is made here. Under
// HostedLookup::Listing it is made on a thread of its own, as
// `described_plugin` makes one, and the call that starts it waits a quarter
// of a second for it; until it has reported, the answer is `Starting`, and
// a later call for the same state takes its values. `Failed` when no
// instance could be made or it refused the state; `Unknown` for an
// identifier of no hosted plug-in.
[[nodiscard]] std::expected<std::map<std::string, float>, DescriptorGap> loaded_state_values(
    std::string_view id, std::span<const std::uint8_t> state);
// Waits for the plug-ins still being described on threads of their own
// (the values of the states read stay for their requests); a program that
// used HostedLookup::Listing calls it before it ends.
void finish_descriptions() noexcept;

// What this process knows of a processor identifier: a built-in or a
// described hosted plug-in in full, else (under HostedLookup::Listing, or
// when no instance could be made) the catalogue's listing without
// parameters. None for an identifier that names nothing.
std::optional<dsp::PluginListing> plugin_listing(std::string_view id);

// The descriptor a command that places a plug-in in a slot works from:
// read in full (`described_plugin`) when values are given for its
// parameters or under HostedLookup::Instance, else what `plugin_listing`
// knows. Refused with "unknown plugin `ID`", "plugin `ID` could not be
// started" when its parameters are needed and no instance of it could be
// made, or (HostedLookup::Listing) that it is still starting.
[[nodiscard]] std::expected<dsp::PluginListing, std::string> placed_plugin(std::string_view id, bool values_given);

}  // namespace dravelin::cmd
