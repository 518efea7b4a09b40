#pragma once
// The recently used session files offered by File > Open Recent: newest
// first, no duplicates, at most ten; and which of them still exist.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::recent {

inline constexpr std::size_t kMaxRecent = 10;
// Seconds of toolkit time an existence check stays valid.
inline constexpr double kExistenceMaxAge = 3.0;

inline constexpr std::string_view kOpenRecent = "Open Recent";
inline constexpr std::string_view kNoRecent = "No Recent Sessions";
inline constexpr std::string_view kClearRecent = "Clear Recent";
inline constexpr std::string_view kMissingLabel = "{}  (missing)";
inline constexpr std::string_view kMissingHover = "{}\n\nnot found";
inline constexpr std::string_view kOpenFailed = "Could not open {}: {}";

// Moves `path` to the front (adding it), keeping at most ten entries; true
// when the list changed. An empty path and the path already first change
// nothing.
bool push(std::vector<std::string>& list, std::string_view path);

// The text shown for a path: "{stem}  —  {folder}" with the file's name
// without its last extension and its folder's name, or the stem alone when
// the folder has no name (the root); the whole path when it has no file name.
std::string display_label(std::string_view path);

// One flag per path of the list: true when it names an existing regular
// file. The flags are checked again when the list changed or the last check
// is older than three seconds of toolkit time.
class ExistenceCache {
 public:
  const std::vector<bool>& flags(const std::vector<std::string>& list, double now);

 private:
  std::optional<std::vector<std::string>> list_;
  std::vector<bool> flags_;
  double checked_at_ = 0;
};

// The flags for the App's recent-session list through the App's cache, at
// `now` seconds of the user-interface clock: the file system is asked at
// most once every three seconds while the list stays the same.
std::vector<bool> existing_flags(App& app, double now);

// One entry of the Open Recent submenu.
struct MenuEntry {
  std::string label;
  std::string hover;
  std::string path;  // empty for "No Recent Sessions"
  bool enabled = false;
};

// The entries for the list (without the separator and "Clear Recent"): the
// disabled "No Recent Sessions" for an empty list, else one per path with
// missing files disabled.
std::vector<MenuEntry> menu_entries(const std::vector<std::string>& list, const std::vector<bool>& exists);

// What the user did in the submenu this frame.
struct MenuChoice {
  std::optional<std::string> open;  // a chosen path: open it (after the unsaved-changes check)
  bool cleared = false;             // "Clear Recent" emptied the list: save the UI state
};

// The body of the Open Recent submenu: the entries, a separator and "Clear
// Recent". Choosing closes the menu.
MenuChoice show_entries(uitk::Ui& ui, std::vector<std::string>& list, const std::vector<bool>& exists);

}  // namespace dravelin::ui::recent
