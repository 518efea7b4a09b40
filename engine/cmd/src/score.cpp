/*
 * Turns the session into notation and writes it to a file, as MusicXML or SVG. The three export
 * handlers share one routine and differ in the command name used for errors and in the format
 * flag. The setup handler stores the title, composer and layout settings which a later export
 * reads back from the session.
 */
#include "cmd/score.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "notation/score.hpp"

namespace dravelin::cmd::score {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// The folder of the exports that were given no path: the session
// document's own; none while the session was never saved or opened.
std::optional<std::filesystem::path> score_folder(const Engine& engine) {
  if (!engine.path || engine.path->empty()) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(*engine.path).parent_path();
  // A bare file name has an empty parent path, so the current folder stands in for it; "/a/b/song"
  // gives "/a/b".
  return folder.empty() ? std::filesystem::path(".") : folder;
}

constexpr std::string_view kNoScoreFolder = "the session has no folder yet: save it first, or give a path";
constexpr std::string_view kScoreLogTarget = "dravelin_engine::cmd";

// The temporary file beside the target: its name with ".tmp" (and a random
// ending added when it is created).
std::filesystem::path score_temporary_hint(const std::filesystem::path& target) {
  std::filesystem::path hint = target;
  // `+=` extends the file name where `/=` would start a new path element: "out.svg" becomes
  // "out.svg.tmp" in the same folder.
  hint += ".tmp";
  return hint;
}

}  // namespace

CommandResult export_score(Engine& engine, const json& params, std::string_view command, bool svg) {
  // Unset means that no tracks were asked for, which is not the same as an empty list. Once either
  // key is present, a bad value ends the command instead of falling back to the unfiltered score.
  std::optional<std::vector<std::uint64_t>> filter;
  if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
    auto ids = engine::params::tracks(engine, command, params);
    if (!ids) return std::unexpected(std::move(ids.error()));
    filter = std::move(*ids);
  }
  const model::Session& session = engine.session();
  // What the score cannot show as the session has it is told, not dropped.
  std::vector<std::string> warnings;
  const std::vector<notation::ScorePart> parts = notation::build_parts(session, filter, &warnings);
  // Tested before any file is written, so a score with no parts cannot replace an existing file.
  if (parts.empty()) return std::unexpected(CommandError::bad_params_str(command, kNothingToNotate));
  const notation::ScoreSettings settings = notation::score_settings(session);
  const std::string text =
      svg ? notation::write_svg(parts, settings) : notation::write_musicxml(parts, settings, &warnings);

  std::filesystem::path target;
  if (auto given = engine::params::string(params, "path")) {
    // A given path is used as it stands; no extension is added or checked.
    target = std::filesystem::path(std::string(*given));
  } else if (auto folder = score_folder(engine)) {
    // The title becomes part of a file name, hence the sanitizing. A sanitized title of "Song"
    // gives "Song.musicxml" or "Song.svg".
    target = *folder / (io::sanitize_file_name(settings.title) + (svg ? ".svg" : ".musicxml"));
  } else {
    return std::unexpected(CommandError::unavailable(command, kNoScoreFolder));
  }
  if (auto written = io::write_file_atomic(score_temporary_hint(target), target, text); !written)
    return std::unexpected(std::move(written.error()));

  std::size_t measures = 0;
  // The reply reports the longest part: parts of 8 and 12 measures give 12.
  for (const notation::ScorePart& part : parts) measures = std::max(measures, part.measures.size());
  json result{{"measures", measures}, {"parts", parts.size()}, {"path", io::path_text(target)}};
  if (!warnings.empty()) {
    // Logging must come before the list is moved into the reply. Each warning is passed as an
    // argument, so braces in its text are not taken for placeholders.
    for (const std::string& w : warnings) log::log(log::Level::Warn, kScoreLogTarget, "{}", w);
    result["warnings"] = std::move(warnings);
  }
  return result;
}

CommandResult export_sibelius(Engine& engine, const json& params) {
  return export_score(engine, params, "file.export_sibelius", false);
}

CommandResult send_to_sibelius(Engine& engine, const json& params) {
  return export_score(engine, params, "file.send_to_sibelius", false);
}

CommandResult print_score(Engine& engine, const json& params) {
  return export_score(engine, params, "file.print_score", true);
}

// Starts from the stored settings, so a field that is absent or of the wrong type keeps its value.
// The reply lists the settings after the change, and a call without fields simply reports them.
CommandResult score_setup(Engine& engine, const json& params) {
  notation::ScoreSettings settings = notation::score_settings(engine.session());
  if (params.is_object()) {
    if (auto title = engine::params::string(params, "title")) settings.title = std::string(*title);
    if (auto composer = engine::params::string(params, "composer")) settings.composer = std::string(*composer);
    if (const json* bars = engine::params::member(params, "bars_per_system"); bars && bars->is_number())
      settings.bars_per_system = notation::bars_per_system_of(bars->get<double>());
    if (const json* names = engine::params::member(params, "show_track_names"); names && names->is_boolean())
      settings.show_track_names = names->get<bool>();
  }
  notation::store_score_settings(settings, engine.session_mut());
  return json{{"bars_per_system", settings.bars_per_system},
              {"composer", settings.composer},
              {"show_track_names", settings.show_track_names},
              {"title", settings.title}};
}

}  // namespace dravelin::cmd::score
