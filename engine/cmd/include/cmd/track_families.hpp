#pragma once
// The Bypass Inserts and Mute Sends families of the Track menu: switching a
// bank of insert slots, the inserts of one built-in category, or a bank of
// sends on the target tracks at once.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>

#include "dsp/descriptor.hpp"
#include "engine/command.hpp"
#include "model/mixer.hpp"

namespace dravelin::cmd::track {

// Which inserts a bypass command switches: the occupied slots in
// [first, end) whose processor is of `category` when one is given. Only the
// built-in processors have a category; a hosted plug-in or an unknown id
// never matches a category.
struct InsertSelector {
  std::size_t first = 0;
  std::size_t end = model::Mixer::kSlotCount;
  std::optional<dsp::Category> category;

  bool matches(std::size_t slot, const model::Insert& insert) const;
};

// The run of the bypass family {tracks?, bypass?}: targets read under
// `track.bypass_inserts`; a boolean `bypass` sets, anything else toggles
// (bypassed unless every matching insert on the targets already is).
// -> {"bypass": the state set, "inserts": the number of inserts set}.
[[nodiscard]] engine::CommandResult bypass_matching_inserts(engine::Engine& engine, const nlohmann::json& params,
                                                            const InsertSelector& selector);

// The run of the send bank commands {tracks?, mute?}: targets read under
// `track.mute_sends`; the present sends in slots [first, end); a boolean
// `mute` sets, anything else toggles (muted unless all already are).
// -> {"mute": the state set, "sends": the number of sends set}.
[[nodiscard]] engine::CommandResult mute_send_bank(engine::Engine& engine, const nlohmann::json& params,
                                                   std::size_t first, std::size_t end);

// Row handlers of the family members.
engine::CommandSpec::Run bypass_family(InsertSelector selector);
engine::CommandSpec::Run mute_send_family(std::size_t first, std::size_t end);

}  // namespace dravelin::cmd::track
