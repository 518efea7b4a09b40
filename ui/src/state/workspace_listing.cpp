// The Workspace browser's listing of a folder.

#include "ui/state/workspace_listing.hpp"

#include "common/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

namespace dravelin::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kListedExtensions{"wav", "aif", "aiff", "flac", "mp3",  "ogg",
                                                             "m4a", "m4b", "caf",  "mid",  "midi", "dravel"};

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // ASCII text has no context rules and no characters that change length:
  // its Unicode lower-case form is its ASCII one.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lowercase(text);
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // Opening the case map costs more than lowering a name: one per thread.
  thread_local const std::unique_ptr<UCaseMap, Close> map = [] {
    UErrorCode open_err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, Close> m(ucasemap_open("", 0, &open_err));
    if (U_FAILURE(open_err)) m.reset();
    return m;
  }();
  if (!map || text.size() > std::size_t(INT32_MAX / 4)) return ascii_lowercase(text);
  UErrorCode err = U_ZERO_ERROR;
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    const int32_t n =
        ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &err);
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

namespace {

// Up to eight bytes of text, ASCII letters lower-cased, as one number, the
// first byte lowest.
constexpr std::uint64_t packed_lower(std::string_view text) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i)
    v |= std::uint64_t(static_cast<unsigned char>(ascii_lower(text[i]))) << (8 * i);
  return v;
}

constexpr auto kPackedExtensions = [] {
  std::array<std::uint64_t, kListedExtensions.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = packed_lower(kListedExtensions[i]);
  return out;
}();

}  // namespace

bool listed_file_name(std::string_view name) {
  // Asked for every entry of the folder on every frame: the extension,
  // lower-cased, is packed into a number and compared as one.
  const void* found = name.empty() ? nullptr : memrchr(name.data(), '.', name.size());
  if (!found) return false;
  const std::size_t dot = std::size_t(static_cast<const char*>(found) - name.data());
  if (dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::size_t kLongest = 6;
  static_assert(std::all_of(kListedExtensions.begin(), kListedExtensions.end(),
                            [](std::string_view e) { return !e.empty() && e.size() <= kLongest; }));
  if (ext.empty() || ext.size() > kLongest) return false;
  return std::find(kPackedExtensions.begin(), kPackedExtensions.end(), packed_lower(ext)) != kPackedExtensions.end();
}

void order_workspace_entries(std::vector<WorkspaceEntry>& entries) {
  // Each name is lower-cased once. Equal entries keep their given order by
  // their index, which makes the order total, so an unstable sort of small
  // indices gives the stable order.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const WorkspaceEntry& e : entries) keys.push_back(unicode_lowercase(e.name));
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool fa = entries[a].folder;
    const bool fb = entries[b].folder;
    if (fa != fb) return fa;
    const int c = keys[a].compare(keys[b]);  // byte order; a leading part of the other comes first
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<WorkspaceEntry> ordered;
  const std::size_t n = std::min(order.size(), kMaxWorkspaceEntries);
  ordered.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ordered.push_back(std::move(entries[order[i]]));
  entries = std::move(ordered);
}

namespace {

// The entry of a file name and its type as read from the folder.
std::optional<WorkspaceEntry> listed_entry(std::string_view native, bool folder_entry) {
  if (native.empty() || native.front() == '.') return std::nullopt;
  const bool valid = is_valid_utf8(native);
  std::string name = valid ? std::string(native) : to_valid_utf8(native);
  if (!folder_entry && !listed_file_name(name)) return std::nullopt;
  return WorkspaceEntry{std::move(name), folder_entry, valid};
}

}  // namespace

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
  return listed_entry(native, folder_entry);
}

std::vector<WorkspaceEntry> list_workspace(const fs::path& folder) {
  WorkspaceReader reader;
  return reader.read(folder);
}

const std::vector<WorkspaceEntry>& WorkspaceReader::read(const fs::path& folder) {
  // The folder is read on every call: straight through the directory
  // stream, whose entries mostly carry their type, so only a file system
  // that gives none costs a status call per entry.
  raw_next_.clear();
  struct Close {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, Close> dir(opendir(folder.c_str()));
  if (dir) {
    while (const dirent* e = readdir(dir.get())) {
      const std::string_view native(e->d_name);
      if (native.empty() || native.front() == '.') continue;
      bool folder_entry = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        folder_entry = S_ISDIR(st.st_mode);
      }
      if (!folder_entry && !listed_file_name(native)) continue;
      raw_next_ += folder_entry ? 'd' : 'f';
      raw_next_ += native;
      raw_next_ += '\0';
    }
  }
  if (raw_next_ == raw_ && folder_ == folder.native()) return entries_;
  raw_.swap(raw_next_);
  folder_ = folder.native();
  entries_.clear();
  for (std::size_t at = 0; at < raw_.size();) {
    const std::size_t end = raw_.find('\0', at + 1);
    const std::string_view name = std::string_view(raw_).substr(at + 1, end - at - 1);
    if (std::optional<WorkspaceEntry> w = listed_entry(name, raw_[at] == 'd')) entries_.push_back(std::move(*w));
    at = end + 1;
  }
  order_workspace_entries(entries_);
  return entries_;
}

std::string workspace_label(const WorkspaceEntry& entry) {
  return (entry.folder ? "\U0001F4C1 " : "\U0001F50A ") + entry.name;
}

}  // namespace dravelin::ui
