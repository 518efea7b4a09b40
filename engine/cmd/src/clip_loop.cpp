/*
 * Repeats clips end to end and moves clips onto the grid. Looping marks the clip with a loop id
 * and then pastes copies of it, each one clip length after the last; a given `length` decides how
 * many, otherwise `count` does. Quantizing takes a list of clips and offsets from
 * `quantize_targets` and hands them to `move_clips_by` one at a time. Both commands stop at the
 * first placement error, so later clips are not reached.
 */
#include "cmd/clip_loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "cmd/clip_basic.hpp"
#include "cmd/clip_gain.hpp"
#include "cmd/edit_iter.hpp"
#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::clip {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kLoop = "clip.loop";
constexpr std::string_view kQuantize = "clip.quantize_to_grid";

// `count`: integers as they are, other numbers rounded (halves away from
// zero); anything else the default. Held within 1..512.
std::int64_t loop_count(const json& params) {
  std::int64_t n = kDefaultLoopCount;
  if (params.is_object()) {
    const auto it = params.find("count");
    if (it != params.end()) {
      // Tested before `is_number_integer`, which is true for unsigned values too. Values above the
      // signed maximum are pinned to it, since a plain cast would turn them negative.
      if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        n = u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
      } else if (it->is_number_integer()) {
        n = it->get<std::int64_t>();
      } else if (it->is_number_float() && std::isfinite(it->get<double>())) {
        n = round_i64(it->get<double>());
      }
    }
  }
  return std::clamp<std::int64_t>(n, 1, kMaxLoopCount);
}

}  // namespace

CommandResult loop(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kLoop, params);
  if (!ids) return std::unexpected(ids.error());
  const std::int64_t count = loop_count(params);
  auto length = engine::params::position(engine, kLoop, params, "length");
  if (!length) return std::unexpected(length.error());

  model::Session& session = engine.session_mut();
  std::int64_t placed = 0;
  for (std::uint64_t id : *ids) {
    const auto [track, found] = find_clip_for_writing(session, id);
    if (found == nullptr) continue;
    // At least 1, so the division below cannot be by zero and successive copies move forward.
    const std::int64_t clip_length = std::max<std::int64_t>(found->length, 1);
    // Counts the whole repeats that fit: `length` 10 over a clip of 3 gives 3 repeats, so 2 copies
    // beside the original. A `length` shorter than the clip gives 1 repeat and no copy.
    const std::int64_t repeats = *length ? std::max<std::int64_t>(**length / clip_length, 1) : count;
    const std::int64_t copies = std::min(repeats - 1, kMaxLoopCopies);
    if (copies <= 0) continue;
    // Set before the clip is copied, so that original and copies share the id and `same_content`
    // can match them by it. A clip that already has one keeps it.
    if (!found->loop_id) {
      auto loop_id = session.take_id();
      if (!loop_id) return std::unexpected(CommandError::bad_params(kLoop, std::move(loop_id.error())));
      found->loop_id = *loop_id;
    }
    // `found` may go with the first paste; work from a copy.
    model::Clip copy = *found;
    const std::int64_t start = copy.start;
    const std::int64_t step = clip_length;
    copy.start = 0;
    for (std::int64_t i = 1; i <= copies; ++i) {
      // Start 100 and step 50 put the copies at 150, 200 and so on; far positions saturate instead
      // of overflowing.
      const std::int64_t at = sat_add(start, sat_mul(i, step));
      auto pasted = edit::paste_clips(session, track, at, std::span(&copy, 1), 0, false);
      if (!pasted) return std::unexpected(CommandError::bad_params(kLoop, std::move(pasted.error())));
      placed += std::int64_t(pasted->size());
    }
  }
  return json{{"loops", placed}};
}

CommandResult quantize_to_grid(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kQuantize, params);
  if (!ids) return std::unexpected(ids.error());
  // The offsets are all worked out before the first move, so moving one clip does not change the
  // offset of the next.
  const auto targets = quantize_targets(engine.session(), *ids);
  model::Session& session = engine.session_mut();
  for (const auto& [id, offset] : targets) {
    auto moved = edit::move_clips_by(session, std::span(&id, 1), offset, {});
    if (!moved) return std::unexpected(CommandError::bad_params(kQuantize, std::move(moved.error())));
  }
  return json{{"clips", targets.size()}};
}

}  // namespace dravelin::clip
