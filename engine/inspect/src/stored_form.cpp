/*
 * Turns small model records and numbers into JSON values, mostly by handing the record to
 * model::json::to_value. Numbers built here become null when they aren't finite, because JSON has
 * no form for them.
 */
#include "stored_form.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

#include "model/json_forms.hpp"

namespace dravelin::inspect::stored {

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

nlohmann::json shortest_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  // Without a format or precision, to_chars writes the fewest digits that read back as the same
  // float; parsing them as a double gives 0.1 for 0.1f.
  const auto printed = std::to_chars(buf, buf + sizeof buf, v);
  double shortest = v;
  std::from_chars(buf, printed.ptr, shortest);
  return shortest;
}

// Records in the form the session file stores them.
nlohmann::json tempo_event(const model::TempoEvent& e) { return model::json::to_value(e); }
nlohmann::json meter_event(const model::MeterEvent& e) { return model::json::to_value(e); }
nlohmann::json surround(const model::SurroundPan& s) { return model::json::to_value(s); }
nlohmann::json route(const model::Route& r) { return model::json::to_value(r); }

// Starting from an object makes an empty map give {} instead of null. Values are widened directly,
// so 0.1f appears as 0.10000000149011612 here, unlike in param_info.
nlohmann::json insert_params(const std::map<std::string, float>& params) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, value] : params) j[id] = number(value);
  return j;
}

nlohmann::json automation_point(const model::AutomationPoint& p) { return model::json::to_value(p); }
nlohmann::json note(const model::Note& n) { return model::json::to_value(n); }

// The ordered type keeps the keys as written here, which must match the order of kParamKeys.
nlohmann::ordered_json param_info(const dsp::ParamInfo& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"min", nlohmann::ordered_json(shortest_f32(p.min))},
          {"max", nlohmann::ordered_json(shortest_f32(p.max))},
          {"default", nlohmann::ordered_json(shortest_f32(p.default_value))},
          {"unit", std::string(dsp::unit_name(p.unit))},
          {"taper", std::string(dsp::taper_name(p.taper))},
          {"choices", p.choices}};
}

}  // namespace dravelin::inspect::stored
