#pragma once
// JSON text of the server's answers. The text is exactly what nlohmann's
// `dump(indent, ' ', false, error_handler_t::replace)` gives, byte for byte
// (the same float digits, escapes and replacement of invalid UTF-8), written
// several times faster: a full session inspection is tens of megabytes of
// text, indented once and then escaped again into the response line.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "model/json.hpp"

namespace dravelin::mcp::json_text {

// `indent` < 0: compact on one line; otherwise that many spaces per level.
// The objects that `orders` names keep their record's key order
// (model::json::KeyOrders); every other object is written sorted, as the
// library writes it.
void append(std::string& out, const nlohmann::json& value, int indent, model::json::KeyOrders orders = {});
std::string dump(const nlohmann::json& value, int indent, model::json::KeyOrders orders = {});

}  // namespace dravelin::mcp::json_text
