// The Workspace browser's listing of a folder.

#include "ui/state/workspace_listing.hpp"

#include "common/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

namespace dravelin::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kListedExtensions{"wav", "aif", "aiff", "flac", "mp3", "ogg",
                                                            "m4a", "m4b", "caf",  "mid",  "midi", "dravel"};

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, Close> map(ucasemap_open("", 0, &err));
  if (U_FAILURE(err) || text.size() > std::size_t(INT32_MAX / 4)) return ascii_lowercase(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), text.data(),
                                           int32_t(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(std::size_t(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(std::size_t(n));
    return out;
  }
  return ascii_lowercase(text);
}

fs::path workspace_folder(std::string_view workspace_dir, const std::optional<std::string>& home) {
  if (!workspace_dir.empty()) return fs::path(std::string(workspace_dir));
  if (home && is_valid_utf8(*home)) return fs::path(*home);
  return fs::path(".");
}

bool listed_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lowercase(name.substr(dot + 1));
  return std::find(kListedExtensions.begin(), kListedExtensions.end(), ext) != kListedExtensions.end();
}

void order_workspace_entries(std::vector<WorkspaceEntry>& entries) {
  struct Keyed {
    std::string key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed.push_back({unicode_lowercase(entries[i].name), i});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const bool fa = entries[a.index].folder;
    const bool fb = entries[b.index].folder;
    if (fa != fb) return fa;
    return a.key < b.key;  // byte order; a leading part of the other comes first
  });
  std::vector<WorkspaceEntry> ordered;
  const std::size_t n = std::min(keyed.size(), kMaxWorkspaceEntries);
  ordered.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ordered.push_back(std::move(entries[keyed[i].index]));
  entries = std::move(ordered);
}

std::optional<WorkspaceEntry> workspace_entry(const fs::directory_entry& entry) {
  const std::string native = entry.path().filename().native();
  if (native.empty() || native.front() == '.') return std::nullopt;
  // The type the folder listing gave, where it gave one: no status call
  // per entry. A link is never a folder here.
  std::error_code ec;
  const bool link = entry.is_symlink(ec);
  if (ec) return std::nullopt;
  const bool folder_entry = !link && entry.is_directory(ec);
  if (ec) return std::nullopt;
  std::string name = to_valid_utf8(native);
  if (!folder_entry && !listed_file_name(name)) return std::nullopt;
  return WorkspaceEntry{std::move(name), folder_entry, is_valid_utf8(native)};
}

std::vector<WorkspaceEntry> list_workspace(const fs::path& folder) {
  std::vector<WorkspaceEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (std::optional<WorkspaceEntry> e = workspace_entry(*it)) entries.push_back(std::move(*e));
  }
  order_workspace_entries(entries);
  return entries;
}

std::string workspace_label(const WorkspaceEntry& entry) {
  return (entry.folder ? "\U0001F4C1 " : "\U0001F50A ") + entry.name;
}

}  // namespace dravelin::ui
