/*
 * Applies a click in the timeline as an edit.select command on a snapped position, and resolves
 * where a drop lands by the same rule as a trimmed edge.
 */
#include "ui/edit_window/snapping.hpp"

#include <nlohmann/json.hpp>

#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/selection.hpp"
#include "ui/edit_window/timeline.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::edit_window {

void set_insertion_point(App& app, uitk::Context& ctx, std::uint64_t track, std::int64_t position, bool extend) {
  // Read before the command runs, so the comparison afterwards shows whether it changed anything;
  // an unchanged generation asks for no discard.
  const std::uint64_t before = app.engine.generation();
  const model::Session& session = app.engine.session();
  const nlohmann::json params = insertion_point_params(session, track, snap_position(session, position), extend);
  (void)app.run_command("edit.select", params);
  if (app.engine.generation() != before) ctx.request_discard("insertion point moved");
}

std::int64_t drop_position(const model::Session& session, std::int64_t p, bool command) {
  return trim_edge_position(session, p, command);
}

}  // namespace dravelin::ui::edit_window
