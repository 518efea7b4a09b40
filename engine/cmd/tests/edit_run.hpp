#pragma once
// A command run in a test that must succeed: its result, or a failure
// naming the command and its message.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string_view>

#include "engine/engine.hpp"

namespace dravelin::edit::testing {

inline nlohmann::json run(engine::Engine& e, std::string_view id,
                          const nlohmann::json& params = nlohmann::json::object()) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << ": " << (r ? "" : r.error().display());
  return r ? *r : nlohmann::json();
}

}  // namespace dravelin::edit::testing
