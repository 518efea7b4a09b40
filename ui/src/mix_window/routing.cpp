/*
 * Turns routes and track kinds into the text the mix window shows, and proposes names for new
 * buses. Everything is computed from the session passed in, and input_label builds on output_name
 * for any input that is set.
 */
#include "ui/mix_window/routing.hpp"

#include <variant>

#include <fmt/format.h>

#include "model/session.hpp"

namespace dravelin::ui::mix_window {

std::string output_name(const model::Session& session, const model::Route& route) {
  struct Namer {
    const model::Session& session;
    std::string operator()(const model::route::None&) const { return "no output"; }
    std::string operator()(const model::route::Main&) const {
      return session.outputs.empty() ? std::string("Out 1-2") : session.outputs.front().name;
    }
    std::string operator()(const model::route::Bus& b) const {
      for (const model::Bus& bus : session.busses)
        if (bus.id == b.id) return bus.name;
      // The route holds a bus id, not a name, so an id that matches no bus in the session ends
      // here instead of failing.
      return "bus?";
    }
    std::string operator()(const model::route::Hardware& h) const { return h.name; }
  };
  return std::visit(Namer{session}, route);
}

bool recordable(model::TrackKind kind) noexcept {
  using K = model::TrackKind;
  return kind == K::Audio || kind == K::Midi || kind == K::Instrument;
}

bool recordable_or_video(model::TrackKind kind) noexcept { return recordable(kind) || kind == model::TrackKind::Video; }

std::string input_label(const model::Session& session, const model::Track& track) {
  // An unset input is handled before output_name, which would label it "no output".
  if (std::holds_alternative<model::route::None>(track.mixer.input))
    return recordable_or_video(track.kind) ? "In 1" : "no input";
  return output_name(session, track.mixer.input);
}

std::string new_bus_name(const model::Session& session) {
  // The engine routes to an existing bus whose name matches ignoring ASCII
  // case, so a name is free only when no bus matches it that way.
  for (std::size_t n = session.busses.size() + 1;; ++n) {
    std::string name = fmt::format("Bus {}", n);
    if (!session.bus_by_name(name) && !session.track_by_name(name)) return name;
  }
}

}  // namespace dravelin::ui::mix_window
