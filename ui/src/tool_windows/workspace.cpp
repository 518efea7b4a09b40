// The Workspace window's body.

#include "ui/tool_windows/workspace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/text.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/state/workspace_listing.hpp"
#include "uitk/containers.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace fs = std::filesystem;

namespace {

// Lists the files of one folder and acts on a double click: a folder becomes the listed one, a
// session is opened, and other files are imported. The folder is kept in the app's UI state, so
// each frame works out the folder, reads its entries, draws the visible lines and notes the entry
// that was double-clicked. That entry is opened after the list is drawn. A change of folder marks
// the UI state dirty and shows in the next frame's list.
constexpr std::string_view kWorkspaceHint =
    "Double-click to import audio/MIDI at the insertion point or open a session.";

// The text after the last dot in lower case: "Take.MID" gives "mid". A name without a dot, or
// whose sole dot comes first, such as ".midi", has no extension.
std::string workspace_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lowercase(name.substr(dot + 1));
}

std::optional<std::string> workspace_home() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

}  // namespace

// Steps up one folder: "/a/b/" gives "/a". The root and an empty text have no parent, and the
// caller then leaves the folder as it is.
std::optional<std::string> workspace_parent(std::string_view folder) {
  std::string text(folder);
  // A trailing separator names no component of its own.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path p(text);
  if (text.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path().string();
}

void open_workspace_entry(App& app, const std::string& folder, const WorkspaceEntry& entry) {
  if (!entry.valid_utf8) {
    // The listed name has its bad bytes replaced and may name another file.
    app.set_status(std::string(kWorkspaceNotUtf8));
    return;
  }
  const std::string path = (fs::path(folder) / entry.name).string();
  if (entry.folder) {
    app.ui.workspace_dir = path;
    app.ui_state_dirty = true;
    return;
  }
  // The extension alone picks the command; one that is not known here, or none at all, goes to the
  // audio import.
  const std::string ext = workspace_extension(entry.name);
  if (ext == "dravel") {
    const nlohmann::json params{{"path", path}};
    // When this returns true the command is not run here; it was given the same command and
    // parameters.
    if (app.confirm_unsaved("session.open", params)) return;
    (void)app.run_command("session.open", params);
  } else if (ext == "mid" || ext == "midi") {
    (void)app.run_command("file.import_midi", {{"path", path}});
  } else {
    (void)app.run_command("file.import_audio", {{"path", path}, {"at", app.engine.session().edit.selection.start}});
  }
}

void workspace(App& app, uitk::Ui& ui) {
  // A copy, so the lines below keep naming the folder this frame began with even after the parent
  // button changes the state.
  const std::string folder = workspace_folder(app.ui.workspace_dir, workspace_home()).string();
  ui.horizontal([&](uitk::Ui& row) {
    const uitk::Response up = uitk::button(row, "\u2B06");
    uitk::hover_text(row, up, "Parent folder");
    if (up.clicked())
      if (std::optional<std::string> parent = workspace_parent(folder)) {
        app.ui.workspace_dir = std::move(*parent);
        app.ui_state_dirty = true;
      }
    uitk::small_text(row, folder);
  });
  uitk::separator(ui);

  // Read afresh every frame; the reader orders the list again only when
  // the folder's entries changed.
  thread_local WorkspaceReader reader;
  const std::vector<WorkspaceEntry>& entries = reader.read(folder);
  // Points into the reader's list, so it has to be used before the next read.
  const WorkspaceEntry* chosen = nullptr;
  const float hint_height = 24;
  // The lines are equally high, so only those in view are laid out.
  const uitk::Style& st = ui.style();
  // Measured from the first entry: text height plus the padding above and below, but no less than
  // the height of an interactive widget.
  float line_height = st.spacing.interact_size.y;
  if (!entries.empty())
    line_height =
        std::max(line_height, ui.ctx().fonts()
                                      .layout_no_wrap(workspace_label(entries.front()),
                                                      st.font(uitk::TextStyle::Button), st.visuals.text_color())
                                      ->size()
                                      .y +
                                  2 * st.spacing.button_padding.y);
  // The hint's 24 points are kept free below the list; a window lower than that gives the list a
  // height of 0.
  uitk::scroll_area_rows(ui, "workspace_list", std::max(0.0f, ui.available_size().y - hint_height), line_height,
                         entries.size(), [&](uitk::Ui& list, std::size_t first, std::size_t end) {
                           for (std::size_t i = first; i < end; ++i)
                             if (uitk::selectable_label(list, false, workspace_label(entries[i])).double_clicked)
                               chosen = &entries[i];
                         });
  uitk::small_text(ui, kWorkspaceHint);
  // A pass the toolkit throws away runs again with the same input.
  if (chosen && !ui.ctx().will_discard()) open_workspace_entry(app, folder, *chosen);
}

}  // namespace dravelin::ui::windows
