// The Metadata Inspector.

#include "ui/tool_windows/metadata.hpp"

#include <fmt/format.h>

#include <array>

#include "engine/engine.hpp"
#include "model/limits.hpp"
#include "model/session.hpp"
#include "ui/lib/session_lookup.hpp"
#include "uitk/containers.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

constexpr std::array<std::string_view, 3> kBitDepthNames{"Int16", "Int24", "Float32"};

}  // namespace

std::vector<std::pair<std::string_view, std::string>> metadata_rows(const engine::Engine& engine) {
  const model::Session& s = engine.session();
  // The clip count and the end take a walk over every clip.
  const SessionExtent extent = session_extent(engine);
  const std::size_t depth = std::size_t(s.bit_depth);
  return {
      {"Sample rate", fmt::format("{} Hz", s.sample_rate)},
      {"Bit depth", std::string(depth < kBitDepthNames.size() ? kBitDepthNames[depth] : "")},
      {"Timecode rate", std::string(model::frame_rate_info(s.frame_rate).label)},
      {"Tracks", fmt::format("{}", s.tracks.size())},
      {"Clips", fmt::format("{}", extent.active_clips)},
      {"Audio files", fmt::format("{}", s.sources.size())},
      {"Markers", fmt::format("{}", s.markers.size())},
      {"Length", s.format_position(extent.end, model::TimeFormat::MinSecs)},
  };
}

void metadata(engine::Engine& engine, uitk::Ui& ui) {
  const model::Session& session = engine.session();
  uitk::label_colored(ui, session.name, ui.style().visuals.strong_text_color());
  {
    uitk::Grid grid(ui, "meta", true);
    for (const auto& [label, value] : metadata_rows(engine)) {
      grid.cell([&](uitk::Ui& c) { uitk::label(c, label); });
      grid.cell([&](uitk::Ui& c) { uitk::label(c, value); });
      grid.end_row();
    }
  }
  uitk::separator(ui);
  uitk::label(ui, metadata_texts::kComments);
  std::string comments = session.comments;
  uitk::TextEditOptions options;
  options.multiline = true;
  // A longer text would be cut when the session is opened again.
  options.char_limit = model::kCommentChars;
  if (uitk::text_edit(ui, comments, options).response.changed && comments != session.comments) {
    // Written in place, as a command would take the session: no undo step,
    // no journal entry.
    engine.session_mut().comments = std::move(comments);
  }
}

}  // namespace dravelin::ui::windows
