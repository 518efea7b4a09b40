#pragma once
// An automation back end carries one request, a method name with a JSON
// value of parameters, to an engine and brings back a JSON value or an
// error text. The MCP server is written once over this interface (static
// dispatch) and built over each back end.

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::automation {

using CallResult = std::expected<nlohmann::json, std::string>;

template <class B>
concept Backend = requires(B& backend, std::string_view method, nlohmann::json params) {
  { backend.call(method, std::move(params)) } -> std::same_as<CallResult>;
};

// A back end that hears a command's warnings (parameter keys it does not
// know, what the engine logged while it ran) keeps those of its last call.
template <class B>
concept WarningBackend = Backend<B> && requires(const B& backend) {
  { backend.warnings() } -> std::convertible_to<const std::vector<std::string>&>;
};

}  // namespace dravelin::automation
