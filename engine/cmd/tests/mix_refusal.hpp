#pragma once
// Refusal tables of the mixer slot commands: each case must fail with its
// exact message and leave the session, the undo stack and the journal as
// they were.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::cmd::testing {

struct Refusal {
  std::string_view command;
  nlohmann::json params;
  std::string message;  // as displayed
};

// Runs every case on a fresh engine over `start` whose undo stack already
// holds one step (so that an emptied or grown stack shows).
inline void expect_refusals(const model::Session& start, std::span<const Refusal> cases) {
  for (const Refusal& c : cases) {
    engine::Engine e(start);
    ASSERT_TRUE(e.execute("mix.clear_mutes", nlohmann::json::object()).has_value());
    const model::Session before = e.session();
    const auto undo = engine::history::labels(e.undo_stack());
    const std::size_t journal = e.journal.size();
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message) << c.command << " " << c.params.dump();
    EXPECT_EQ(e.session(), before) << c.command << " " << c.params.dump();
    EXPECT_EQ(engine::history::labels(e.undo_stack()), undo) << c.command << " " << c.params.dump();
    EXPECT_TRUE(e.redo_stack().empty());
    EXPECT_EQ(e.journal.size(), journal) << c.command;
  }
}

// A command that must succeed: its result.
inline nlohmann::json ok(engine::Engine& e, std::string_view id, const nlohmann::json& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : nlohmann::json();
}

}  // namespace dravelin::cmd::testing
