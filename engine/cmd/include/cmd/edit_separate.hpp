#pragma once
// Separate and heal: cutting the clips of the listed tracks at the edit
// selection's edges, at the grid lines of the edit range or at transients,
// and joining the pieces of one audio file back together. Also the rows of
// the edit commands that listen to the rendered audio (transients, strip
// silence, consolidate, audio as MIDI).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

// The rows of `edit.separate`, `edit.separate_on_grid`,
// `edit.separate_at_transients`, `edit.heal`, `edit.strip_silence` and
// `edit.consolidate`.
std::vector<engine::CommandSpec> edit_separate_rows();

// The inline `edit.copy_audio_as_midi` row, for its registry step.
std::vector<engine::CommandSpec> copy_audio_as_midi_rows();

}  // namespace dravelin::cmd

namespace dravelin::edit {

// Cuts the track's playlist at each position in turn, with the same pieces,
// ids and order as one `split_at` per position, but in one pass over the
// playlist (ascending positions; others fall back to `split_at` per
// position). Returns the number of cuts (0 for an unknown track). Fails only
// when the session has run out of ids, before anything changes.
[[nodiscard]] std::expected<std::uint64_t, std::string> split_at_each(model::Session& session, std::uint64_t track,
                                                                      std::span<const std::int64_t> positions);

}  // namespace dravelin::edit
