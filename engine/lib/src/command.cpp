#include "engine/command.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace dravelin::engine {

namespace {
constexpr std::string_view kUnknownText = "unknown command `{}`";
constexpr std::string_view kUnavailableText = "`{}` is not available: {}";
constexpr std::string_view kBadParamsText = "bad parameters for `{}`: {}";
constexpr std::string_view kUnsupportedText = "unsupported: {}";
constexpr std::string_view kInternalText = "internal error in `{}`: {}";

CommandError make(CommandError::Kind kind, std::string_view id, std::string message) {
  return CommandError{kind, std::string(id), std::move(message)};
}
}  // namespace

CommandError CommandError::unknown(std::string_view id) { return make(Kind::Unknown, id, {}); }
CommandError CommandError::unavailable(std::string_view id, std::string_view reason) {
  return make(Kind::Unavailable, id, std::string(reason));
}
CommandError CommandError::bad_params(std::string_view id, std::string message) {
  return make(Kind::BadParams, id, std::move(message));
}
CommandError CommandError::bad_params_str(std::string_view id, std::string_view message) {
  return make(Kind::BadParams, id, std::string(message));
}
CommandError CommandError::failed(std::string message) { return make(Kind::Failed, {}, std::move(message)); }
CommandError CommandError::io(std::string message) { return make(Kind::Io, {}, std::move(message)); }
CommandError CommandError::unsupported(std::string message) {
  return make(Kind::Unsupported, {}, std::move(message));
}
CommandError CommandError::internal(std::string_view id, std::string message) {
  return make(Kind::Internal, id, std::move(message));
}

std::string CommandError::display() const {
  switch (kind) {
    case Kind::Unknown: return fmt::format(fmt::runtime(kUnknownText), command);
    case Kind::Unavailable: return fmt::format(fmt::runtime(kUnavailableText), command, message);
    case Kind::BadParams: return fmt::format(fmt::runtime(kBadParamsText), command, message);
    case Kind::Failed:
    case Kind::Io: return message;
    case Kind::Unsupported: return fmt::format(fmt::runtime(kUnsupportedText), message);
    case Kind::Internal: return fmt::format(fmt::runtime(kInternalText), command, message);
  }
  return message;
}

namespace {
template <class Json>
Json info_json(const CommandInfo& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["label"] = i.label;
  j["menu"] = i.menu;
  j["shortcut"] = i.shortcut ? Json(*i.shortcut) : Json(nullptr);
  j["params"] = i.params;
  j["enabled"] = i.enabled;
  j["disabled_reason"] = i.disabled_reason ? Json(*i.disabled_reason) : Json(nullptr);
  return j;
}
}  // namespace

nlohmann::json CommandInfo::to_json() const { return info_json<nlohmann::json>(*this); }
nlohmann::ordered_json CommandInfo::to_ordered_json() const { return info_json<nlohmann::ordered_json>(*this); }

CommandInfo CommandSpec::info(const Engine& engine) const {
  CommandInfo out;
  out.id = std::string(id);
  out.label = std::string(label);
  out.menu.assign(menu.begin(), menu.end());
  if (shortcut) out.shortcut = std::string(*shortcut);
  out.params = std::string(params);
  if (check) out.disabled_reason = check(engine);
  out.enabled = !out.disabled_reason.has_value();
  return out;
}

CommandSpec make_spec(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                      std::vector<std::string_view> menu, std::string_view params, CommandSpec::Check check,
                      CommandSpec::Run run, bool journaled, bool undoable) {
  CommandSpec s;
  s.shortcut = shortcut;
  s.id = id;
  s.label = label;
  s.menu = std::move(menu);
  s.params = params;
  s.check = std::move(check);
  s.run = std::move(run);
  s.journaled = journaled;
  s.undoable = undoable;
  return s;
}

}  // namespace dravelin::engine
