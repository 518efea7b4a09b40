#include "stored_form.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

namespace dravelin::inspect::stored {

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

nlohmann::json tempo_event(const model::TempoEvent& e) { return {{"tick", e.tick}, {"bpm", number(e.bpm)}}; }

nlohmann::json meter_event(const model::MeterEvent& e) {
  return {{"tick", e.tick}, {"numerator", e.numerator}, {"denominator", e.denominator}};
}

nlohmann::json surround(const model::SurroundPan& s) {
  return {{"x", number(s.x)},
          {"y", number(s.y)},
          {"z", number(s.z)},
          {"divergence", number(s.divergence)},
          {"center", number(s.center)},
          {"lfe_db", number(s.lfe_db)}};
}

nlohmann::json route(const model::Route& r) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, model::route::None>) {
          return "None";
        } else if constexpr (std::is_same_v<T, model::route::Main>) {
          return "Main";
        } else if constexpr (std::is_same_v<T, model::route::Bus>) {
          nlohmann::json j = nlohmann::json::object();
          j["Bus"] = v.id;
          return j;
        } else {
          nlohmann::json j = nlohmann::json::object();
          j["Hardware"] = v.name;
          return j;
        }
      },
      r);
}

nlohmann::json insert_params(const std::map<std::string, float>& params) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, value] : params) j[id] = number(value);
  return j;
}

nlohmann::json automation_point(const model::AutomationPoint& p) {
  return {{"at", p.at}, {"value", number(p.value)}};
}

nlohmann::json note(const model::Note& n) {
  return {{"pitch", n.pitch},  {"velocity", n.velocity}, {"release_velocity", n.release_velocity},
          {"channel", n.channel}, {"start", n.start},     {"length", n.length}};
}

nlohmann::json param_info(const dsp::ParamInfo& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"min", number(p.min)},
          {"max", number(p.max)},
          {"default", number(p.default_value)},
          {"unit", std::string(dsp::unit_name(p.unit))},
          {"taper", std::string(dsp::taper_name(p.taper))},
          {"choices", p.choices}};
}

}  // namespace dravelin::inspect::stored
