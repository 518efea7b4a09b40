#pragma once
// What a timeline command leaves around the session: the undo labels, the
// journal, the generation counter and the transport request list, taken
// before a command and compared after it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event::timeline_testing {

struct Traces {
  std::vector<std::string> undo;
  std::vector<std::string> journal;  // command ids
  std::uint64_t generation = 0;
  std::vector<engine::TransportRequest> requests;
  engine::SessionPtr session;

  static Traces of(const engine::Engine& e) {
    Traces t{engine::history::labels(e.undo_stack()), {}, e.generation(), e.transport_requests, e.session_ptr()};
    for (const engine::JournalEntry& j : e.journal) t.journal.push_back(j.id);
    return t;
  }
};

// How a command should have left the traces.
enum class Outcome {
  Changed,    // one undo step under the label, journaled, one write
  Written,    // journaled, one write, no undo step (a command that is not undoable)
  Unchanged,  // journaled, no undo step, no write: the very same session
  Refused,    // nothing at all: no undo step, no journal entry, no write
};

// Runs the command and checks its traces; returns its result (null when it
// failed) and puts the displayed error into `error` when asked.
inline nlohmann::json run_traced(engine::Engine& e, std::string_view id, const nlohmann::json& params, Outcome outcome,
                                 std::string_view label = {}, std::string* error = nullptr) {
  const Traces before = Traces::of(e);
  auto r = e.execute(id, params);
  const Traces after = Traces::of(e);
  const std::string what = std::string(id) + " " + params.dump();
  if (outcome == Outcome::Refused) {
    EXPECT_FALSE(r.has_value()) << what;
    if (!r && error != nullptr) *error = r.error().display();
    EXPECT_EQ(after.undo, before.undo) << what;
    EXPECT_EQ(after.journal, before.journal) << what;
    EXPECT_EQ(after.generation, before.generation) << what;
    EXPECT_EQ(after.session, before.session) << what;
    return nullptr;
  }
  EXPECT_TRUE(r.has_value()) << what << ": " << (r ? "" : r.error().display());
  std::vector<std::string> journal = before.journal;
  journal.emplace_back(id);
  EXPECT_EQ(after.journal, journal) << what;
  if (outcome == Outcome::Changed || outcome == Outcome::Written) {
    std::vector<std::string> undo = before.undo;
    if (outcome == Outcome::Changed) undo.emplace_back(label);
    EXPECT_EQ(after.undo, undo) << what;
    EXPECT_EQ(after.generation, before.generation + 1) << what;
  } else {
    EXPECT_EQ(after.undo, before.undo) << what;
    EXPECT_EQ(after.generation, before.generation) << what;
    EXPECT_EQ(after.session, before.session) << what;
  }
  return r ? *r : nlohmann::json();
}

inline std::string refusal(engine::Engine& e, std::string_view id, const nlohmann::json& params) {
  std::string error;
  run_traced(e, id, params, Outcome::Refused, {}, &error);
  return error;
}

}  // namespace dravelin::event::timeline_testing
