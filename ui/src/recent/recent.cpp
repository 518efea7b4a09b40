/*
 * Keeps a list of session paths, newest first, and draws it as a menu. push maintains the order
 * and the length limit, ExistenceCache remembers which files were found on disk, and menu_entries
 * joins both into labelled rows. show_entries draws those rows and only reports a clicked path to
 * its caller, but it empties the list itself when asked to clear.
 */
#include "ui/recent/recent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ui/lib/app.hpp"
#include "uitk/containers.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::recent {

namespace fs = std::filesystem;

// Returns true only if the list changed, so an empty path or one already in front gives false.
// Pushing c onto a, b, c gives c, a, b: the old copy is erased first, so no path appears twice.
// The path must not view a string inside list, because erasing happens before it is copied.
bool push(std::vector<std::string>& list, std::string_view path) {
  if (path.empty()) return false;
  if (!list.empty() && list.front() == path) return false;
  std::erase(list, path);
  list.insert(list.begin(), std::string(path));
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  return true;
}

std::string display_label(std::string_view path) {
  // A trailing separator does not hide the last name ("/a/b/" names b).
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const fs::path p{std::string(trimmed)};
  // A path without a usable last name, such as "/" or "..", is shown whole. Otherwise
  // "/music/demo/take.ext" becomes "take  —  demo".
  const bool named = p.has_filename() && p.filename() != ".." && p.filename() != ".";
  std::string stem = named ? p.stem().string() : std::string(path);
  const fs::path parent = p.parent_path();
  const std::string folder = parent.filename().string();
  if (!folder.empty() && parent != p) return fmt::format("{}  —  {}", stem, folder);
  return stem;
}

const std::vector<bool>& ExistenceCache::flags(const std::vector<std::string>& list, double now) {
  // The disk is asked again only when the list differs or the last check is too old. The returned
  // reference is overwritten by the next such check.
  if (list_ && *list_ == list && now - checked_at_ <= kExistenceMaxAge) return flags_;
  flags_.clear();
  for (const auto& path : list) {
    std::error_code ec;
    // The error_code overload keeps a failing lookup from throwing; such a path, like a folder,
    // counts as missing.
    flags_.push_back(fs::is_regular_file(fs::path(path), ec) && !ec);
  }
  list_ = list;
  checked_at_ = now;
  return flags_;
}

std::vector<bool> existing_flags(App& app, double now) { return app.recent_check.flags(app.ui.recent_sessions, now); }

std::vector<MenuEntry> menu_entries(const std::vector<std::string>& list, const std::vector<bool>& exists) {
  std::vector<MenuEntry> out;
  if (list.empty()) {
    out.push_back({std::string(kNoRecent), {}, {}, false});
    return out;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A path with no flag of its own is treated as present, so a short exists vector does not
    // disable entries.
    const bool present = i >= exists.size() || exists[i];
    const std::string label = display_label(list[i]);
    if (present) {
      out.push_back({label, list[i], list[i], true});
    } else {
      out.push_back({fmt::format(fmt::runtime(kMissingLabel), label), fmt::format(fmt::runtime(kMissingHover), list[i]),
                     list[i], false});
    }
  }
  return out;
}

MenuChoice show_entries(uitk::Ui& ui, std::vector<std::string>& list, const std::vector<bool>& exists) {
  MenuChoice choice;
  for (const auto& entry : menu_entries(list, exists)) {
    const bool was = ui.is_enabled();
    ui.set_enabled(entry.enabled);
    const uitk::Response r = uitk::button(ui, entry.label);
    // Restored at once, so a missing file greys out its own row and not the ones after it.
    ui.set_enabled(was);
    if (!entry.hover.empty()) uitk::hover_text(ui, r, entry.hover);
    if (entry.enabled && !entry.path.empty() && r.clicked()) choice.open = entry.path;
  }
  uitk::separator(ui);
  if (uitk::button(ui, kClearRecent).clicked()) {
    list.clear();
    choice.cleared = true;
    uitk::close_menu(ui);
  }
  if (choice.open) uitk::close_menu(ui);
  return choice;
}

}  // namespace dravelin::ui::recent
