#pragma once
// The stored forms of the small model records that the views show as the
// session file writes them, as JSON values (32-bit floats widened, values
// that are not finite as null).

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>

#include "dsp/descriptor.hpp"
#include "model/mixer.hpp"
#include "model/sequence.hpp"
#include "model/session.hpp"

namespace dravelin::inspect::stored {

nlohmann::json number(double v);
// The double nearest the shortest decimal that reads back as `v` (0.1f gives
// 0.1, not 0.10000000149011612); null when not finite.
nlohmann::json shortest_f32(float v);
nlohmann::json tempo_event(const model::TempoEvent& e);
nlohmann::json meter_event(const model::MeterEvent& e);
nlohmann::json surround(const model::SurroundPan& s);
nlohmann::json route(const model::Route& r);
nlohmann::json insert_params(const std::map<std::string, float>& params);
nlohmann::json automation_point(const model::AutomationPoint& p);
nlohmann::json note(const model::Note& n);
// A processor parameter; its bounds and default in their shortest float form.
nlohmann::ordered_json param_info(const dsp::ParamInfo& p);

}  // namespace dravelin::inspect::stored
