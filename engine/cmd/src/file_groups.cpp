/*
 * Writes chosen clips to a clip group file and places such a file back into the session. Both
 * commands check their parameters first, hand the work to `io::clip_groups`, and answer with the
 * value it returns under `clips`. Errors from any step are passed on unchanged.
 */
#include "cmd/file_groups.hpp"

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "io/clip_groups.hpp"

namespace dravelin::cmd::file {

namespace {
constexpr std::string_view kExportGroupsCommand = "file.export_clip_groups";
constexpr std::string_view kImportGroupsCommand = "file.import_clip_groups";
constexpr std::string_view kGroupPathRequired = "`path` required";
}  // namespace

engine::CommandResult export_clip_groups(engine::Engine& engine, const nlohmann::json& params) {
  using engine::CommandError;
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(CommandError::bad_params_str(kExportGroupsCommand, kGroupPathRequired));
  // The ids are resolved before the export, so a bad clip list is refused without calling it.
  auto clips = engine::params::clip_ids(engine, kExportGroupsCommand, params);
  if (!clips) return std::unexpected(std::move(clips.error()));
  auto written = io::clip_groups::export_group(engine, *clips, *path);
  if (!written) return std::unexpected(std::move(written.error()));
  return nlohmann::json{{"clips", *written}, {"path", std::string(*path)}};
}

engine::CommandResult import_clip_groups(engine::Engine& engine, const nlohmann::json& params) {
  using engine::CommandError;
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(CommandError::bad_params_str(kImportGroupsCommand, kGroupPathRequired));
  // Only the first of the named tracks counts; without one every lane gets
  // a new track (the track selection is not a target here).
  std::optional<std::uint64_t> first;
  // Tracks are resolved only when one of the two keys is present; otherwise `first` stays empty
  // and the import gets no target.
  if (params.contains("tracks") || params.contains("track")) {
    auto tracks = engine::params::tracks(engine, kImportGroupsCommand, params);
    if (!tracks) return std::unexpected(std::move(tracks.error()));
    // An empty list is not an error: it leaves `first` unset, the same as naming no track. With
    // tracks 4 and 9 given, 4 is the target.
    if (!tracks->empty()) first = tracks->front();
  }
  auto at = engine::params::position(engine, kImportGroupsCommand, params, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  // Without `at` the playhead is used, and a negative position from either source is raised to 0:
  // an `at` that resolves to -200 places the group at the session start.
  const std::int64_t position = std::max<std::int64_t>(at->value_or(engine.session().edit.playhead), 0);
  auto placed = io::clip_groups::import_group(engine, std::filesystem::path(std::string(*path)), first, position);
  if (!placed) return std::unexpected(std::move(placed.error()));
  return nlohmann::json{{"clips", *placed}};
}

}  // namespace dravelin::cmd::file
