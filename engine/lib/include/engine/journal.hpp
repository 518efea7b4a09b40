#pragma once
// One entry of the engine's journal. Kept apart from engine.hpp so that only
// the code that reads the journal pulls in the full JSON header.

#include <nlohmann/json.hpp>

#include <string>

#include "engine/engine.hpp"

namespace dravelin::engine {

struct JournalEntry {
  std::string id;
  nlohmann::json params;
  bool operator==(const JournalEntry&) const = default;
};

}  // namespace dravelin::engine
