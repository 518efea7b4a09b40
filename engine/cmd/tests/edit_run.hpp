#pragma once
// Helpers the engine command tests share: a command run in a test that must
// succeed (its result, or a failure naming the command, its parameters and
// its message), undo back to a session, the text of a refusal of bad
// parameters, and a track's mixer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "model/session.hpp"

namespace dravelin::edit::testing {

inline nlohmann::json run(engine::Engine& e, std::string_view id,
                          const nlohmann::json& params = nlohmann::json::object()) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : nlohmann::json();
}

// Undoes the last command and expects the session it started from. A
// command that left the session as it was made no step: there is nothing
// of it to undo.
inline void expect_undo_restores(engine::Engine& e, const model::Session& before, std::string_view what = {}) {
  if (e.session() == before) return;
  ASSERT_TRUE(e.undo()) << what;
  EXPECT_EQ(e.session(), before) << what;
}

inline std::string bad(std::string_view id, std::string_view message) {
  return fmt::format("bad parameters for `{}`: {}", id, message);
}

inline const model::Mixer& mixer_of(const engine::Engine& e, std::uint64_t id) {
  return e.session().track_by_id(id)->mixer;
}

}  // namespace dravelin::edit::testing
