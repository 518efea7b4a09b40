/*
 * Asks the user for a path to open, to save to or for a folder, through the desktop portal or,
 * where that is unavailable, through a zenity child process. A command name or start folder
 * becomes a DialogRequest, the caller's title is put on it, and run hands it to one of the two
 * choosers. The portal's file URI and zenity's printed line both end as an optional UTF-8 path. No
 * value means no path was chosen or returned, while an empty string means that zenity could not be
 * started either.
 */
#include "dravelin_desktop/file_dialogs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"

extern char** environ;

namespace dravelin::desktop::file_dialogs {
namespace {

constexpr std::string_view kLogTarget = "VavaruzAudio::file_dialogs";

constexpr std::string_view kSessionExt[] = {"dravel"};
constexpr std::string_view kMidiExt[] = {"mid", "midi", "smf"};
constexpr std::string_view kAudioOpenExt[] = {"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "mp3", "ogg",
                                              "oga", "m4a",  "m4b", "aac", "mp4",  "caf",  "mkv",  "webm"};
constexpr std::string_view kAudioBounceExt[] = {"wav", "aif", "aiff", "flac"};

const FileFilter kSession{"Vavaruz Audio Session", kSessionExt};
const FileFilter kMidi{"MIDI", kMidiExt};
const FileFilter kAudioOpen{"Audio", kAudioOpenExt};
const FileFilter kAudioBounce{"Audio", kAudioBounceExt};

// Bytes of the folder followed by one '/'.
std::string folder_with_slash(std::string_view folder) {
  // An empty folder would become "/", so zenity_arguments calls this only for a non-empty one. The
  // root "/" already ends in a slash and stays as it is.
  std::string s(folder);
  if (!s.ends_with('/')) s += '/';
  return s;
}

// Value of one hexadecimal digit in either case, or -1 for any other character, which
// path_from_file_uri takes as a broken escape.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool FileFilter::operator==(const FileFilter& other) const noexcept {
  // The extensions are compared one by one and in order, so the same set listed in another order
  // counts as a different filter.
  return name == other.name && std::ranges::equal(extensions, other.extensions);
}

const FileFilter& session_filter() noexcept { return kSession; }
const FileFilter& midi_filter() noexcept { return kMidi; }
const FileFilter& audio_open_filter() noexcept { return kAudioOpen; }
const FileFilter& audio_bounce_filter() noexcept { return kAudioBounce; }

DialogRequest open_request(std::string_view command) {
  DialogRequest r;
  r.kind = DialogKind::Open;
  // A command that is neither of these two gets the audio filter.
  r.filter = command == "session.open" ? kSession : command == "file.import_midi" ? kMidi : kAudioOpen;
  return r;
}

DialogRequest save_request(std::string_view command, std::string_view suggested) {
  DialogRequest r;
  r.kind = DialogKind::Save;
  r.filter = command == "file.bounce_mix" ? kAudioBounce : kSession;
  if (suggested.empty()) return r;
  // "/home/a/mix.wav" gives the start folder "/home/a" and the proposed name "mix.wav". A bare
  // "mix.wav" has no parent, so only the name is set.
  const std::filesystem::path path{std::string(suggested)};
  const std::filesystem::path parent = path.parent_path();
  std::error_code ec;
  // The error_code overload does not throw. A parent that is missing or cannot be examined just
  // leaves the start folder unset.
  if (!parent.empty() && std::filesystem::is_directory(parent, ec)) r.start_folder = parent.native();
  const std::string name = path.filename().native();
  // A path ending in a slash has an empty filename. Names that are not valid UTF-8 are left out
  // because build_call would refuse them.
  if (!name.empty() && name != "." && name != ".." && is_valid_utf8(name)) r.proposed_name = name;
  return r;
}

DialogRequest folder_request(std::string_view start) {
  DialogRequest r;
  r.kind = DialogKind::Folder;
  r.start_folder = std::string(start);
  return r;
}

// Folder "/home/a" with name "mix.wav" gives "--filename=/home/a/mix.wav", and the MIDI filter
// gives "--file-filter=MIDI | *.mid *.midi *.smf".
std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> args{"--file-selection"};
  // Untitled, zenity names its window after itself.
  if (!request.title.empty()) args.push_back("--title=" + to_valid_utf8(request.title));
  if (request.kind == DialogKind::Save) args.emplace_back("--save");
  if (request.kind == DialogKind::Folder) args.emplace_back("--directory");
  // One argument holds each value, so no path can be read as an option.
  if (!request.start_folder.empty() || !request.proposed_name.empty()) {
    std::string filename = "--filename=";
    // With no proposed name the trailing slash remains, which makes zenity open inside the folder
    // instead of preselecting it in its parent.
    if (!request.start_folder.empty()) filename += folder_with_slash(request.start_folder);
    filename += request.proposed_name;
    args.push_back(std::move(filename));
  }
  if (request.filter) {
    std::string filter = "--file-filter=" + std::string(request.filter->name) + " |";
    for (std::string_view ext : request.filter->extensions) filter += " *." + std::string(ext);
    args.push_back(std::move(filter));
  }
  return args;
}

// A nonzero status, which includes a cancelled dialog, gives no path whatever was printed. Only
// one newline is removed, so a newline that belongs to the file name itself survives.
std::optional<std::string> zenity_answer(std::string_view output, int exit_status) {
  if (exit_status != 0) return std::nullopt;
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (output.empty()) return std::nullopt;
  return to_valid_utf8(output);
}

PortalCall portal_call(const DialogRequest& request) {
  PortalCall call;
  // The portal picks folders through OpenFile too, told apart by the directory flag.
  call.method = request.kind == DialogKind::Save ? "SaveFile" : "OpenFile";
  call.directory = request.kind == DialogKind::Folder;
  call.filter = request.filter;
  call.current_folder = request.start_folder;
  call.current_name = request.proposed_name;
  // D-Bus strings must be valid UTF-8, so the title is repaired here. The folder needs no repair,
  // since build_call sends it as raw bytes.
  call.title = to_valid_utf8(request.title);
  return call;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !iequals_ascii(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  // An authority other than none or "localhost" names another machine.
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash != 0 && !iequals_ascii(uri.substr(0, slash), "localhost")) return std::nullopt;
  // The slash itself is kept, so the result starts with "/" and is absolute.
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      // The bounds tests turn an escape cut off by the end, such as "%4", into -1 and so into a
      // refusal. For "%20" the digits 2 and 0 give 2 * 16 + 0 = 32, a space.
      const int hi = i + 1 < uri.size() ? hex_digit(uri[i + 1]) : -1;
      const int lo = i + 2 < uri.size() ? hex_digit(uri[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(char(hi * 16 + lo));
      i += 2;
    } else if (uri[i] == '?' || uri[i] == '#') {
      // Only a literal '?' or '#' ends the path. The escaped forms "%3F" and "%23" were decoded
      // above and stay part of the file name.
      break;
    } else {
      path.push_back(uri[i]);
    }
  }
  // "%00" decodes to a NUL, at which C file functions would cut the path short and so name another
  // file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<std::string> portal_answer(std::uint32_t response, std::span<const std::string> uris) {
  // Response 0 is the portal's success code. If several URIs come back, only the first is used.
  if (response != 0 || uris.empty()) return std::nullopt;
  std::optional<std::string> path = path_from_file_uri(uris.front());
  if (!path || path->empty()) return std::nullopt;
  return to_valid_utf8(*path);
}

std::optional<std::string> run_zenity(const DialogRequest& request) {
  // argv holds pointers into these strings, so args and program must stay alive and unchanged
  // until the spawn returns.
  const std::vector<std::string> args = zenity_arguments(request);
  std::vector<char*> argv;
  std::string program = "zenity";
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  // Both ends close on exec. The dup2 action gives the child its standard output as a copy without
  // that flag, so it inherits no other end of the pipe.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    ::close(out[0]);
    log::log(log::Level::Warn, kLogTarget, "no file dialog: zenity could not be started: {}",
             std::error_code(spawned, std::generic_category()).message());
    return std::string();  // no chooser: the user is told to type the path
  }
  std::string output;
  char chunk[4096];
  while (true) {
    // Reads until end of file before waiting for the child, since a child blocked on a full pipe
    // would never exit. End of file comes only because the parent closed its own write end above.
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(chunk, std::size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code. The -1 makes zenity_answer return no path.
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return zenity_answer(output, exit_status);
}

std::optional<std::string> run(const DialogRequest& request) {
  PortalOutcome portal = run_portal(portal_call(request));
  // An available portal has the last word: a dialog cancelled there returns no path and must not
  // be followed by a second one from zenity.
  if (portal.available) return std::move(portal.path);
  return run_zenity(request);
}

namespace {

// Takes the request by value, so the builders above can stay unaware of titles.
DialogRequest titled(DialogRequest request, std::string_view title) {
  request.title = std::string(title);
  return request;
}

}  // namespace

std::optional<std::string> pick_file_for_command(std::string_view command, std::string_view title) {
  return run(titled(open_request(command), title));
}

std::optional<std::string> save_file_for_command(std::string_view command, std::string_view suggested,
                                                 std::string_view title) {
  return run(titled(save_request(command, suggested), title));
}

std::optional<std::string> pick_folder(std::string_view start, std::string_view title) {
  return run(titled(folder_request(start), title));
}

}  // namespace dravelin::desktop::file_dialogs
