#pragma once
// Write access for commands that may turn out to change nothing. The change
// runs on a copy of the session (tracks stay shared until written); only
// when it succeeds and the copy differs is the engine's write access taken
// and the copy installed. So a command that changes nothing leaves no undo
// step, no generation step and no unsaved-changes mark.

#include <concepts>
#include <type_traits>
#include <utility>

#include "engine/engine.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

// `change` takes a `model::Session&` and returns a value that converts to
// bool (true: success), such as a `std::expected`.
template <class Change>
requires std::invocable<Change&, model::Session&>
auto change_session(engine::Engine& engine, Change&& change) {
  model::Session work = engine.session();
  auto result = change(work);
  if (static_cast<bool>(result) && !(work == engine.session())) engine.session_mut() = std::move(work);
  return result;
}

}  // namespace dravelin::cmd
