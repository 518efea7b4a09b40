#pragma once
// The in-process back end: an engine owned by the command-line program that
// answers the automation methods itself. Methods that need a window are
// refused with a pointer to the desktop program.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "automation/backend.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"

namespace dravelin::automation {

class Headless {
 public:
  // A back end over the engine, without roots.
  explicit Headless(engine::Engine engine);

  // Replaces the roots (releasing the previous share); chains after the
  // constructor.
  Headless& with_automation_roots(file_access::SharedRoots roots) &;
  Headless&& with_automation_roots(file_access::SharedRoots roots) &&;

  // `dispatch`, inside the roots when some are set.
  [[nodiscard]] CallResult call(std::string_view method, nlohmann::json params);
  // The method table.
  [[nodiscard]] CallResult dispatch(std::string_view method, const nlohmann::json& params);

  // The back end as the MCP server's `initialize` names it.
  std::string backend_line() const;
  // The warnings of the command the last call ran (none after other methods).
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }

  engine::Engine& engine() noexcept { return engine_; }
  const file_access::SharedRoots& roots() const noexcept { return roots_; }

 private:
  engine::Engine engine_;
  file_access::SharedRoots roots_;
  std::vector<std::string> warnings_;
};

}  // namespace dravelin::automation
