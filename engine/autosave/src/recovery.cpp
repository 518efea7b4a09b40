/*
 * Lists the autosave folders that no running program has locked, and rebuilds a session from a
 * chosen one. Listing tries each folder's lock without waiting, reads the name and time from its
 * session file and returns the entries newest first. Restoring opens the saved session in a
 * scratch engine, checks each recorded take on disk and rewrites its WAV header for the length
 * found, and only then replaces the session of the caller's engine. A take that fails its check
 * becomes a line of text in the result, while a session that cannot be opened ends the restore
 * before the caller's engine is touched.
 */
#include "autosave/recovery.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "audio_io/wav.hpp"
#include "autosave/autosave.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "io/session_file.hpp"
#include "io/take_commit.hpp"
#include "model/recording.hpp"

namespace dravelin::autosave {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTakeProblem = "{}: {}";

// An empty file gives an empty string and only an unreadable one gives nullopt, so callers that
// care about the difference must test for both.
std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Resolves symlinks and ".." so that two spellings of one place compare equal. A path with an
// embedded NUL is refused because c_str() would end early and name something else; a path that
// does not exist also gives nullopt.
std::optional<fs::path> real_path(const fs::path& p) {
  if (p.empty() || p.native().find('\0') != std::string::npos) return std::nullopt;
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  fs::path out(r);
  ::free(r);
  return out;
}

// The session name of an offered folder.
std::string entry_name(const fs::path& folder) {
  if (auto text = read_small_file(folder / kSessionFile)) {
    // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
    // object, so a damaged file falls through to the folder name.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      if (auto it = doc.find("name"); it != doc.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return to_valid_utf8(folder.filename().native());
}

// Checks one take and repairs its header; the reason it was skipped, or
// whether it holds audio (false: dropped silently).
struct TakeCheck {
  // When this is set, valid stays false; the early returns below fill in only this member.
  std::optional<std::string> skipped;
  bool valid = false;
};

TakeCheck check_take(const model::Take& take, std::uint32_t rate, const std::set<fs::path>& known,
                     const std::set<fs::path>& allowed) {
  const fs::path path(take.path);
  // A take the session already lists as a source is dropped before its file is opened, so its
  // header is not rewritten.
  if (auto canon = real_path(path); canon && known.contains(*canon)) return {};
  struct stat st {};
  // lstat looks at the entry itself, so a symlink fails the regular file test instead of being
  // followed to its target.
  if (::lstat(path.c_str(), &st) != 0) return {io::system_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return {std::string(kNotRegularTake)};
  const fs::path parent = path.parent_path();
  // The parent is compared in resolved form, matching how the allowed set was built; a bare file
  // name has an empty parent and counts as the current folder.
  const auto parent_canon = real_path(parent.empty() ? fs::path(".") : parent);
  if (!parent_canon || !allowed.contains(*parent_canon)) return {std::string(kNotRecordFolder)};
  if (take.channels == 0 || rate == 0) return {std::string("a WAV needs channels and a sample rate")};
  // A header for zero frames serves as the template: it fixes how many bytes to read and which
  // format chunk the file must carry.
  auto expected = audio_io::wav::float_header(take.channels, rate, 0);
  if (!expected) return {expected.error().to_string()};

  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {io::system_error_text(errno)};
  // Covers the early returns below; the final explicit close sets fd to -1 first so the descriptor
  // is not closed twice.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  std::vector<std::uint8_t> head(expected->size());
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the header is full. A file
  // that ends sooner is not one of our takes.
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {std::string(kNotOurTake)};
    got += std::size_t(n);
  }
  if (!is_recorded_take_header(head, *expected)) return {std::string(kNotOurTake)};
  struct stat now {};
  if (::fstat(fd, &now) != 0) return {io::system_error_text(errno)};
  const std::uint64_t size = std::uint64_t(now.st_size);
  // The size on disk decides the length, not the old header. With 2 channels a frame is 8 bytes,
  // so 8003 bytes after the header give 1000 frames and the last 3 bytes are not counted.
  const std::uint64_t frame_bytes = take.channels * 4;
  const std::uint64_t frames = size > head.size() ? (size - head.size()) / frame_bytes : 0;
  auto header = audio_io::wav::float_header(take.channels, rate, frames);
  if (!header) return {header.error().to_string()};
  std::size_t put = 0;
  while (put < header->size()) {
    const ssize_t n = ::pwrite(fd, header->data() + put, header->size() - put, off_t(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {io::system_error_text(errno)};
    if (n == 0) return {std::string("failed to write whole buffer")};
    put += std::size_t(n);
  }
  // The new header must reach the disk before the take is reported as usable.
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return {io::system_error_text(errno)};
  closer.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return {io::system_error_text(errno)};
  return {std::nullopt, frames > 0};
}

}  // namespace

// Compares the form of a header but not its lengths: the RIFF or RF64 size and the data size may
// differ, while the "fmt " chunk must match byte for byte at the same offset. The existing bytes
// must end with the 8-byte "data" chunk head.
bool is_recorded_take_header(std::span<const std::uint8_t> existing, std::span<const std::uint8_t> expected) {
  auto at = [](std::span<const std::uint8_t> b, std::size_t off, std::string_view tag) {
    return off + tag.size() <= b.size() && std::memcmp(b.data() + off, tag.data(), tag.size()) == 0;
  };
  if (!(at(existing, 0, "RIFF") || at(existing, 0, "RF64")) || !at(existing, 8, "WAVE")) return false;
  if (existing.size() < 8 || !at(existing, existing.size() - 8, "data")) return false;
  // The expected header's "fmt " chunk, found by walking its chunks.
  std::size_t off = 12;
  while (off + 8 <= expected.size()) {
    const std::uint32_t len = std::uint32_t(expected[off + 4]) | std::uint32_t(expected[off + 5]) << 8 |
                              std::uint32_t(expected[off + 6]) << 16 | std::uint32_t(expected[off + 7]) << 24;
    // RIFF chunks are padded to an even length, so a chunk of 17 bytes takes up 8 + 17 + 1 = 26.
    const std::size_t end = off + 8 + len + (len & 1);
    if (at(expected, off, "fmt ")) {
      const std::size_t chunk = 8 + std::size_t(len);
      if (off + chunk > expected.size() || off + chunk > existing.size()) return false;
      return std::memcmp(existing.data() + off, expected.data() + off, chunk) == 0;
    }
    if (at(expected, off, "data")) return false;
    off = end;
  }
  return false;
}

std::vector<AutosaveEntry> recover_autosave(const fs::path& root) {
  std::vector<AutosaveEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    const fs::path lock_path = folder / kLockFile;
    // Opened without O_CREAT, so a folder that has no lock file is passed over rather than given
    // one.
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    int r = 0;
    do {
      // LOCK_NB makes a held lock fail at once instead of stalling the listing. The lock lasts
      // only while this folder is read; returned entries are not locked.
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd);
      continue;  // a running program's folder
    }
    AutosaveEntry entry;
    entry.path = folder;
    if (auto origin = read_small_file(folder / kOriginFile); origin && !origin->empty())
      entry.origin = std::move(*origin);
    struct stat saved {};
    const bool has_session = ::stat((folder / kSessionFile).c_str(), &saved) == 0;
    std::error_code missing;
    entry.has_recording = fs::exists(folder / kRecordingFile, missing);
    if (has_session) {
      entry.modified_secs = saved.st_mtim.tv_sec;
      entry.modified_nanos = saved.st_mtim.tv_nsec;
      entry.name = entry_name(folder);
    }
    ::close(fd);
    if (has_session) entries.push_back(std::move(entry));
  }
  // Nanoseconds decide only between equal seconds: 10 s + 5 ns comes before 10 s + 3 ns, and both
  // come after 11 s.
  std::stable_sort(entries.begin(), entries.end(), [](const AutosaveEntry& a, const AutosaveEntry& b) {
    if (a.modified_secs != b.modified_secs) return a.modified_secs > b.modified_secs;
    return a.modified_nanos > b.modified_nanos;
  });
  return entries;
}

std::expected<std::vector<std::string>, engine::CommandError> restore_autosave(engine::Engine& engine,
                                                                               const AutosaveEntry& entry) {
  engine::Engine opened;
  auto missing = io::open_session(opened, io::path_text(entry.path / kSessionFile));
  if (!missing) return std::unexpected(std::move(missing.error()));
  std::vector<std::string> problems = std::move(*missing);
  model::Session restored = opened.session();

  std::optional<model::Recording> recording;
  // A record that is missing or does not parse leaves recording empty, and the session is restored
  // without takes.
  if (auto text = read_small_file(entry.path / kRecordingFile)) {
    if (auto parsed = model::Recording::from_json(*text)) recording = std::move(*parsed);
  }

  std::vector<io::RecordedTake> valid;
  if (recording) {
    std::set<fs::path> known;
    for (const model::Source& s : restored.sources)
      if (auto c = real_path(s.path)) known.insert(*c);
    // Takes may lie in two places: the audio folder beside the origin file, or the one in a folder
    // named after the session, next to the autosave root's entries. A folder that does not exist
    // cannot be resolved and adds nothing.
    std::set<fs::path> allowed;
    if (entry.origin) {
      const fs::path origin_folder = fs::path(*entry.origin).parent_path();
      if (auto c = real_path((origin_folder.empty() ? fs::path(".") : origin_folder) / io::kAudioFolder))
        allowed.insert(*c);
    }
    if (auto c = real_path(entry.path.parent_path() / io::sanitize_file_name(entry.name) / io::kAudioFolder))
      allowed.insert(*c);
    for (const model::Take& take : recording->takes) {
      TakeCheck check = check_take(take, recording->rate, known, allowed);
      if (check.skipped) {
        log::log(log::Level::Warn, kLogTarget, fmt::runtime(kTakeSkipped), to_valid_utf8(take.path), *check.skipped);
        problems.push_back(fmt::format(fmt::runtime(kTakeProblem), to_valid_utf8(take.path), *check.skipped));
      } else if (check.valid) {
        valid.push_back(io::RecordedTake{take.track, take.path});
      }
    }
  }

  if (entry.origin) {
    const fs::path origin_folder = fs::path(*entry.origin).parent_path();
    if (!origin_folder.empty()) {
      // Sources below the origin's folder go back to paths relative to it, which session_folder
      // then anchors. Unsaved sources keep their paths, since their audio lies in the autosave
      // folder.
      for (model::Source& s : restored.sources) {
        if (s.unsaved) continue;
        if (auto rest = io::path_below(fs::path(s.path), origin_folder)) s.path = rest->string();
      }
      restored.session_folder = model::FolderPath{origin_folder};
    }
  }

  engine.set_session(model::Session{});
  engine.session_mut() = std::move(restored);
  engine.path = entry.origin;
  // Runs last because it works on the engine, which must already hold the restored session and its
  // path.
  if (recording) (void)io::commit_recording(engine, *recording, valid);
  return problems;
}

}  // namespace dravelin::autosave
