#pragma once
// The desktop's native file dialogs, for the App's three callbacks: the
// desktop portal over the session bus when one answers, else the `zenity`
// program. Each call blocks until the user closes the dialog; a cancelled
// dialog gives none, and an empty text says that neither service is there
// (the App then asks the user to type the path). Chosen paths come back as text, bytes that are not
// UTF-8 replaced by U+FFFD.
//
// Choosing the dialog (its kind, filter, starting folder and proposed
// name), the arguments and options each service is given, and reading
// their answers are plain functions, tested without either service.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::desktop::file_dialogs {

// A file-type filter: the name shown and the extensions without the dot.
struct FileFilter {
  std::string_view name;
  std::span<const std::string_view> extensions;
  bool operator==(const FileFilter& other) const noexcept;
};

const FileFilter& session_filter() noexcept;
const FileFilter& midi_filter() noexcept;
const FileFilter& audio_open_filter() noexcept;
const FileFilter& audio_bounce_filter() noexcept;

enum class DialogKind : std::uint8_t { Open, Save, Folder };

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::optional<FileFilter> filter;  // exactly one for files, none for folders
  std::string start_folder;          // empty: none
  std::string proposed_name;         // empty: none
  std::string title;                 // the asking dialog's; empty: the service's own
  bool operator==(const DialogRequest&) const = default;
};

// The dialog for opening a file for the command: `session.open` sessions,
// `file.import_midi` MIDI files, any other command audio files.
DialogRequest open_request(std::string_view command);
// The dialog for saving: `file.bounce_mix` the bounce formats, any other
// command sessions. The suggested path's folder starts the dialog when it
// is a directory; its last component is proposed when it is an ordinary
// name in UTF-8.
DialogRequest save_request(std::string_view command, std::string_view suggested);
// A folder chooser starting in `start` (empty: anywhere).
DialogRequest folder_request(std::string_view start);

// `zenity` arguments (no program name) and the reading of its answer.
std::vector<std::string> zenity_arguments(const DialogRequest& request);
std::optional<std::string> zenity_answer(std::string_view output, int exit_status);

// What the portal's FileChooser is asked.
struct PortalCall {
  std::string method;  // "OpenFile" or "SaveFile"
  bool directory = false;
  std::optional<FileFilter> filter;  // as [(name, [(0, "*.ext"), ...])]
  std::string current_folder;        // sent as NUL-terminated bytes; empty: not sent
  std::string current_name;          // empty: not sent
  std::string title;                 // empty: the service's default
  bool operator==(const PortalCall&) const = default;
};
PortalCall portal_call(const DialogRequest& request);
// The path of the portal's Response: response 0 with at least one URI.
std::optional<std::string> portal_answer(std::uint32_t response, std::span<const std::string> uris);
// The path of a file:// URI (percent escapes decoded); none for others.
std::optional<std::string> path_from_file_uri(std::string_view uri);

// Outcome of asking the portal: answered (a path or cancelled), or not
// available (no session bus or no portal), when `zenity` is used instead.
struct PortalOutcome {
  bool available = false;
  std::optional<std::string> path;
};
PortalOutcome run_portal(const PortalCall& call);
// Runs `zenity` found on PATH; none when cancelled, an empty text when it
// cannot be started (no file chooser at all).
std::optional<std::string> run_zenity(const DialogRequest& request);
// The portal, else `zenity`.
std::optional<std::string> run(const DialogRequest& request);

// The App's callbacks; each dialog is titled as the dialog that asks for it.
std::optional<std::string> pick_file_for_command(std::string_view command, std::string_view title);
std::optional<std::string> save_file_for_command(std::string_view command, std::string_view suggested,
                                                 std::string_view title);
std::optional<std::string> pick_folder(std::string_view start, std::string_view title);

}  // namespace dravelin::desktop::file_dialogs
