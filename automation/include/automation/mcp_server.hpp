#pragma once
// The MCP server: JSON-RPC 2.0 messages, one per line, answered one line
// each. It is written once over any automation back end; everything that
// does not depend on the back end lives in mcp_server.cpp, and the template
// only hands its back end over as a plain (non-owning) reference.

#include <nlohmann/json.hpp>

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/backend.hpp"
#include "model/json.hpp"

namespace dravelin::mcp {

using automation::Backend;
using automation::CallResult;

// A non-owning view of a back end: its `call`, the line that describes
// it in the `initialize` instructions, and the warnings of its last call
// (null for a back end that hears none).
struct BackendRef {
  void* self = nullptr;
  CallResult (*call)(void* self, std::string_view method, nlohmann::json params) = nullptr;
  std::string (*line)(void* self) = nullptr;
  const std::vector<std::string>* (*warnings)(void* self) = nullptr;
};

// A back end may describe itself for the `initialize` instructions
// ("headless engine, session `...`", "Dravelin app at ...").
template <class B>
concept DescribedBackend = Backend<B> && requires(B& backend) {
  { backend.backend_line() } -> std::convertible_to<std::string>;
};

// The pieces of a tool definition and of a tool result.
nlohmann::json tool_definition(std::string_view name, std::string_view description, nlohmann::json properties,
                               std::vector<std::string> required);
// The text is the value indented; the objects `orders` names keep their
// record's key order (a command's `result_keys`).
nlohmann::json tool_text_result(const nlohmann::json& value, model::json::KeyOrders orders = {});
nlohmann::json tool_error_result(std::string_view message);
nlohmann::json tool_image_result(std::string png_base64);
// The tool result with the warnings of its call, when there are any: a
// `warnings` list of their texts, and a text item "warning: {}" for each
// after the result's own content.
nlohmann::json with_warnings(nlohmann::json tool_result, const std::vector<std::string>& warnings);

// The 17 tools in the order `tools/list` gives them, and the 2 resources.
const nlohmann::json& tool_table();
const nlohmann::json& resource_table();

// Largest number of entries one `batch` call accepts.
inline constexpr std::size_t kMaxBatchCalls = 1000;

// Compact JSON on one line (no line end); invalid UTF-8 in strings is
// replaced rather than thrown over.
std::string compact(const nlohmann::json& value);

// Has the allocator keep the memory of freed answers for the next ones
// instead of handing it back to the system: a full inspection of a large
// session is tens of megabytes of text, and faulting fresh pages in for
// every answer costs more than writing it. Called once by the server's
// program before serving.
void reuse_freed_memory() noexcept;

// The back-end-independent core; `Server` forwards to these.
namespace core {
[[nodiscard]] CallResult exec(BackendRef backend, std::string_view command, nlohmann::json params);
std::optional<nlohmann::json> handle(BackendRef backend, const nlohmann::json& message);
std::vector<nlohmann::json> handle_batch(BackendRef backend, const nlohmann::json& messages);
std::optional<std::string> handle_line(BackendRef backend, std::string_view line);
[[nodiscard]] std::expected<void, std::string> serve(BackendRef backend, std::istream& in, std::ostream& out);
}  // namespace core

template <Backend B>
class Server {
 public:
  explicit Server(B backend) : backend_(std::move(backend)) {}

  B& backend() { return backend_; }

  // One message: the response, or nothing for a notification.
  std::optional<nlohmann::json> handle(const nlohmann::json& message) { return core::handle(ref(), message); }
  // The elements of a batch array: the responses, in request order.
  std::vector<nlohmann::json> handle_batch(const nlohmann::json& messages) {
    return core::handle_batch(ref(), messages);
  }
  // One input line: the response line (without its line end), or nothing.
  std::optional<std::string> handle_line(std::string_view line) { return core::handle_line(ref(), line); }
  // An engine command through the back end's `engine.execute`.
  [[nodiscard]] CallResult exec(std::string_view command, nlohmann::json params) {
    return core::exec(ref(), command, std::move(params));
  }
  // Serves until the input ends; the first input or output error ends it too.
  [[nodiscard]] std::expected<void, std::string> serve(std::istream& in, std::ostream& out) {
    return core::serve(ref(), in, out);
  }

 private:
  BackendRef ref() {
    BackendRef r;
    r.self = &backend_;
    r.call = [](void* self, std::string_view method, nlohmann::json params) -> CallResult {
      return static_cast<B*>(self)->call(method, std::move(params));
    };
    r.line = [](void* self) -> std::string {
      if constexpr (DescribedBackend<B>) {
        return std::string(static_cast<B*>(self)->backend_line());
      } else {
        (void)self;
        return "unnamed back end";
      }
    };
    if constexpr (automation::WarningBackend<B>) {
      r.warnings = [](void* self) -> const std::vector<std::string>* {
        return &static_cast<const B*>(self)->warnings();
      };
    }
    return r;
  }

  B backend_;
};

}  // namespace dravelin::mcp
