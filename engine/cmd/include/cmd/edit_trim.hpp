#pragma once
// Edit > Trim: shortening or lengthening existing clips without moving their
// material on the timeline: to the edit range, to the insertion point from
// either side, to the whole of their audio file, or to fill the edit range.
// None of these commands creates, removes or shuffles clips, and none looks
// at the clips' locks.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

// The rows of the trim commands of the first edit table.
std::vector<engine::CommandSpec> edit_trim_rows();

}  // namespace dravelin::cmd

namespace dravelin::edit {

// How far an audio clip may reach on its playlist before it runs into its
// neighbours.
struct FileBoundaryLimits {
  // The latest end among the other clips that start before the clip, at
  // most the clip's start; the smallest i64 when there is none.
  std::int64_t previous = 0;
  // The earliest start among the other clips that start after the clip, at
  // least the clip's end; the largest i64 when there is none.
  std::int64_t next = 0;
  // The source's frames, capped at the largest i64.
  std::int64_t source_frames = 0;
  bool operator==(const FileBoundaryLimits&) const = default;
};

// The limits of the first clip with the id on the active playlists, or
// nothing when that clip is missing, is not audio, or its source is not in
// the session.
std::optional<FileBoundaryLimits> file_boundary_limits(const model::Session& session, std::uint64_t clip);

}  // namespace dravelin::edit
