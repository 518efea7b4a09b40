#pragma once
// The Workspace window's body: a small browser over one folder that opens
// sessions and imports audio and MIDI files at the insertion point.

#include <optional>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
struct WorkspaceEntry;
}

namespace dravelin::ui::windows {

inline constexpr std::string_view kWorkspaceNotUtf8 = "the file name is not valid UTF-8";

// The folder above `folder`: the path without its last component ("" for a
// one-component relative path such as "."), or none for a root or "".
std::optional<std::string> workspace_parent(std::string_view folder);

// Carries out a double-click on a listed entry of `folder`.
void open_workspace_entry(App& app, const std::string& folder, const WorkspaceEntry& entry);

// The body, drawn every frame while the window is open.
void workspace(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
