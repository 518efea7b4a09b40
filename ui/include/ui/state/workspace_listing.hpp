#pragma once
// What the Workspace browser lists of the folder kept in the state's
// `workspace_dir`: its sub-folders and its sound, MIDI and session files,
// folders first, each kind by name without regard to case.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::ui {

struct WorkspaceEntry {
  std::string name;  // the file name, bytes that are not UTF-8 replaced by U+FFFD
  bool folder = false;
  // False when the file name on disk is not UTF-8: `name` then names
  // another file, so the browser lists it but acts on nothing.
  bool valid_utf8 = true;
  bool operator==(const WorkspaceEntry&) const = default;
};

// The browser shows at most this many entries.
inline constexpr std::size_t kMaxWorkspaceEntries = 2000;

// The Unicode default lower-case form of well-formed UTF-8 (context
// included: a capital sigma ending a word becomes the final small sigma).
std::string unicode_lowercase(std::string_view text);

// The folder the browser shows: `workspace_dir` unless it is empty, else
// HOME (given as `home`, none when unset), else "." when HOME is unset or
// not UTF-8.
std::filesystem::path workspace_folder(std::string_view workspace_dir, const std::optional<std::string>& home);

// Whether a plain file of this name is listed: its extension (after the last
// ".", which must not be the first character), in ASCII lower case, is one
// of the sound, MIDI and session extensions.
bool listed_file_name(std::string_view name);

// Puts entries in the browser's order and keeps the first
// kMaxWorkspaceEntries: every folder before every file, each kind by the
// Unicode default lower-case form of its name compared byte by byte, equal
// ones in the order given.
void order_workspace_entries(std::vector<WorkspaceEntry>& entries);

// One directory entry as the browser lists it, or none when it is passed
// over: a hidden name (beginning with "."), a file of another kind, an entry
// whose status cannot be read. Links are not followed (a link to a folder is
// not a folder).
std::optional<WorkspaceEntry> workspace_entry(const std::filesystem::directory_entry& entry);

// Lists a folder: hidden names (beginning with ".") and files of other kinds
// passed over, links not followed (a link to a folder is not a folder), an
// entry that cannot be read passed over, a folder that cannot be read
// listing nothing. Ordered and cut as above.
std::vector<WorkspaceEntry> list_workspace(const std::filesystem::path& folder);

// Lists a folder as `list_workspace` does, reading it from the disk on every
// call. Ordering is the costly part of a long listing: when a read finds the
// same folder holding the same entries in the same order as the read before
// it, the list ordered then is the answer again.
class WorkspaceReader {
 public:
  const std::vector<WorkspaceEntry>& read(const std::filesystem::path& folder);

 private:
  std::string folder_;
  // Each kept entry of the last read, in the folder's order: its type (a
  // 'd' or an 'f'), its name as stored and a NUL.
  std::string raw_;
  std::string raw_next_;
  std::vector<WorkspaceEntry> entries_;
};

// The entry as the browser shows it: "📁 {}" for a folder, "🔊 {}" for a file.
std::string workspace_label(const WorkspaceEntry& entry);

}  // namespace dravelin::ui
