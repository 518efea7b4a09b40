#pragma once
// Loops and grid quantizing of clips: `clip.loop` repeats each clip end to
// end as copies sharing its loop id, and `clip.quantize_to_grid` moves clips
// so that their sync point (or start) lands on the nearer grid line.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "engine/command.hpp"

namespace dravelin::clip {

inline constexpr std::int64_t kDefaultLoopCount = 4;
inline constexpr std::int64_t kMaxLoopCount = 512;
inline constexpr std::int64_t kMaxLoopCopies = 1000;

// `clip.loop` {clips?, count?, length?} -> {"loops": copies placed}. Each
// found clip is repeated `count` times (1..512, default 4), or as often as
// it fits whole into `length` (at least once, at most 1001 times); the
// copies are pasted by overwrite behind it, new ids each, and share the
// clip's loop id (drawn for it when it has none and copies are made).
[[nodiscard]] engine::CommandResult loop(engine::Engine& engine, const nlohmann::json& params);

// `clip.quantize_to_grid` {clips?} -> {"clips": clips found}. The offsets are
// worked out on the session before anything moves; locked clips stay.
[[nodiscard]] engine::CommandResult quantize_to_grid(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip
