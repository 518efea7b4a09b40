#pragma once
// Forwarding one request to a running desktop program (`app`): the port it
// listens on and the method and parameters sent for a command line.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "automation/cli.hpp"

namespace dravelin::automation {

inline constexpr std::string_view kDefaultControlPort = "7979";
inline constexpr std::string_view kControlPortVariable = "DRAVELIN_CONTROL_PORT";

// The names of the control channel's own methods; every other name with a
// dot is an engine command.
bool is_control_method(std::string_view method) noexcept;

// What to send: the method unchanged when it is a control method or has no
// dot, else `engine.execute` with {"command": method, "params": params}.
std::pair<std::string, nlohmann::json> app_request(std::string_view method, nlohmann::json params);

// The value after --port, else the environment variable (as it is, also
// empty; not UTF-8 counts as unset), else 7979. `env` stands for the
// variable's value.
std::string app_port(Args args, const char* env);

}  // namespace dravelin::automation
