/*
 * Keeps unsaved work on disk from one background thread, in a locked folder that is deleted, along
 * with takes nothing else names, when it is given up without keeping. Requests go from the handle
 * through a mutex-guarded queue to the thread's loop, which holds only the newest snapshot and
 * writes it when the pacing deadline passes, on a flush, on a release that keeps the folder, or at
 * shutdown. A pass writes audio first, then the origin and session, then the recording, so the
 * session names audio already on disk. The folder state belongs to the thread alone and needs no
 * lock; the queue, the error slot and each flush reply have their own mutex.
 */
#include "autosave/autosave.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/interrupt_cleanup.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "io/wav_file.hpp"
#include "posix_file.hpp"

namespace dravelin::autosave {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutosaveFailed = "autosave failed: {}";
constexpr std::string_view kAutosavePathError = "{}: {}";
constexpr std::string_view kLockWouldBlock = "lock acquisition failed because the operation would block";
constexpr std::string_view kLockIoError = "lock acquisition failed due to I/O error";
constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
constexpr std::string_view kAutosaveAudioName = "{} {}.wav";
constexpr auto kAutosavePace = std::chrono::seconds(1);
// Folder names already taken (a folder kept in the same millisecond) are
// skipped by counting the milliseconds on, a few times at most.
constexpr int kFolderNameTries = 64;

// Creates (or truncates) the file, lets `fill` write it (0 or the error
// number; a write that took no byte is 0 too, hence the optional), then
// flushes and closes it.
std::expected<void, int> write_synced_by(const fs::path& path, const std::function<std::optional<int>(int fd)>& fill) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  // The error number is passed by value, so the close cannot overwrite it through errno.
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(err);
  };
  // Any value here is a failure, even 0, so the test is on the optional and not on the number.
  if (const std::optional<int> err = fill(fd)) return fail(*err);
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail(errno);
  // The data is already synced, so an interrupted close counts as success. It is not repeated,
  // because on Linux the descriptor is already released and its number may belong to another
  // thread's file.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::string autosave_error_text(int err) {
  // Error number 0 is how a write that took no byte arrives here; the system has no useful text
  // for it.
  return err == 0 ? std::string("failed to write whole buffer") : io::system_error_text(err);
}

std::string autosave_path_error(const fs::path& p, std::string_view reason) {
  return fmt::format(fmt::runtime(kAutosavePathError), io::path_text(p), reason);
}

// The sibling a file is written to first: the extension replaced by "tmp".
fs::path autosave_temporary(const fs::path& path) {
  fs::path t = path;
  // "session.dravel" becomes "session.tmp" and "origin" becomes "origin.tmp", in the same folder,
  // so the later rename stays on one file system.
  t.replace_extension("tmp");
  return t;
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : std::uint64_t(ms);
}

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  // Returning early or on a spurious wake-up is fine, because `receive` checks the queue and the
  // deadline again after each wait.
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<time_point> deadline,
            const std::function<bool()>&) override {
    if (deadline) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
};

// The folder of the origin path, made absolute without resolving links.
std::optional<fs::path> origin_folder_of(const std::optional<std::string>& origin) {
  if (!origin || origin->empty()) return std::nullopt;
  const fs::path parent = fs::path(*origin).parent_path();
  // A bare file name has no folder to resolve against, so relative sources then stay unresolved.
  if (parent.empty()) return std::nullopt;
  const fs::path o(*origin);
  if (!o.has_relative_path() || o.relative_path().empty()) return std::nullopt;  // the root itself
  if (parent.is_absolute()) return parent;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  // With a current folder of /w, the origin "songs/a.dravel" gives /w/songs.
  return cwd / parent;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  // An error while looking the file up reads as "not a regular file" and does not throw.
  return fs::is_regular_file(p, ec);
}

// The folder and its locked "lock" file; the failure text otherwise.
std::expected<AutosaveFolder, std::string> create_folder(const fs::path& root, std::string_view session_name) {
  const std::string name = io::sanitize_file_name(session_name);
  const std::uint64_t pid = std::uint64_t(::getpid());
  std::uint64_t ms = unix_millis();
  std::error_code ec;
  // The error is not checked here: if the root is unusable, the `mkdir` below fails and reports
  // it.
  fs::create_directories(root, ec);
  fs::path folder;
  for (int attempt = 0;; ++attempt, ++ms) {
    folder = root / autosave_folder_name(name, ms, pid);
    // `mkdir` fails on a name that exists, so two autosaves cannot end up in one folder. Only that
    // failure moves on to the next millisecond; any other error ends the loop.
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    const int err = errno;
    if (err != EEXIST || attempt + 1 >= kFolderNameTries)
      return std::unexpected(autosave_path_error(folder, io::system_error_text(err)));
  }
  const fs::path lock_path = folder / kLockFile;
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(autosave_path_error(lock_path, io::system_error_text(errno)));
  int r = 0;
  do {
    // The lock lasts as long as this open file does, which is how other programs can tell that the
    // folder is in use. LOCK_NB makes a held lock an error instead of a wait, and O_CLOEXEC above
    // keeps a program started from this one from holding it on.
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(autosave_path_error(lock_path, err == EWOULDBLOCK ? kLockWouldBlock : kLockIoError));
  }
  AutosaveFolder made;
  made.path = folder;
  made.lock = LockFile(fd);
  return made;
}

// A recording whose take paths are all UTF-8, as compact JSON.
std::expected<std::string, std::string> recording_json(const model::Recording& recording) {
  // One path that is not UTF-8 fails the whole recording. By then the pass has already written the
  // session, which stays on disk.
  for (const model::Take& take : recording.takes)
    if (!is_valid_utf8(take.path)) return std::unexpected(std::string(kInvalidUtf8Path));
  return recording.to_json();
}

// Steps 2 to 9 of a pass; the failure text.
std::expected<void, std::string> run_pass(AutosaveState& state, const request::Snapshot& snapshot) {
  // The folder is made on the first pass and named after the session of that moment. It stays in
  // the state even if the rest of the pass fails, so the next pass goes on in it.
  if (!state.folder) {
    auto made = create_folder(state.root, snapshot.session ? snapshot.session->name : std::string_view{});
    if (!made) return std::unexpected(std::move(made.error()));
    state.folder = std::move(*made);
  }
  AutosaveFolder& folder = *state.folder;
  const std::optional<fs::path> origin_folder = origin_folder_of(snapshot.origin);

  // The snapshot's session is shared and const, so the paths are rewritten in a copy.
  model::Session copy = snapshot.session ? *snapshot.session : model::Session{};
  // Collects the files this pass's session uses; it replaces `folder.written` only once the
  // session file is in place.
  std::map<std::uint64_t, WrittenAudio> record;
  const fs::path audio_folder = folder.path / io::kAudioFolder;
  bool audio_folder_made = false;
  for (model::Source& source : copy.sources) {
    model::SharedAudio audio;
    if (auto it = copy.source_audio.find(source.id); it != copy.source_audio.end()) audio = it->second;
    std::optional<fs::path> resolved;
    if (source.path.starts_with('/')) {
      resolved = fs::path(source.path);
    } else if (origin_folder) {
      resolved = *origin_folder / source.path;
    }
    // A source keeps pointing to its own file when that is saved and still there, or when there is
    // no decoded audio to write instead. Audio that is unsaved, or whose saved file has vanished,
    // goes into the autosave folder.
    const bool keeps_file =
        resolved && ((!source.unsaved && (!audio || is_regular(*resolved))) || (source.unsaved && !audio));
    if (keeps_file) {
      source.path = io::path_text(*resolved);
      continue;
    }
    // With neither a path nor audio there is nothing to point to or write, so the source stays as
    // it is.
    if (!resolved && !audio) continue;

    // From here on `audio` is not null: a source without audio has left the loop through one of
    // the two checks above.
    std::string file_name;
    if (auto prev = folder.written.find(source.id); prev != folder.written.end()) {
      // The same buffer as last time means the file on disk is still right and is reused, so an
      // edit that leaves the audio alone writes no audio. If the old buffer is gone, `lock`
      // returns null, which does not match.
      if (prev->second.buffer.lock() == audio) file_name = std::move(prev->second.file_name);
      folder.written.erase(prev);
    }
    if (file_name.empty()) {
      file_name = fmt::format(fmt::runtime(kAutosaveAudioName), io::sanitize_file_name(source.name), folder.counter);
      // The counter runs across all sources and passes of the folder, so two sources named Kick
      // get "Kick 1.wav" and "Kick 2.wav". It moves on before the write, so a failed attempt does
      // not give its number to the next file.
      ++folder.counter;
      // Written from the shared channels a block at a time, never copied whole.
      if (auto refused = io::float_wav_refusal(*audio)) return std::unexpected(std::move(*refused));
      if (!audio_folder_made) {
        // The folder may exist from an earlier pass, so EEXIST is no error.
        if (::mkdir(audio_folder.c_str(), 0777) != 0 && errno != EEXIST)
          return std::unexpected(autosave_path_error(audio_folder, io::system_error_text(errno)));
        audio_folder_made = true;
      }
      // Ahead of the decoded-audio cache's entries on the disk.
      const io::AudioCache::FlushPause cache_waits;
      auto w = write_synced_by(audio_folder / file_name, [&](int fd) -> std::optional<int> {
        if (auto written = io::write_float_wav(fd, *audio); !written) return written.error().error;
        return std::nullopt;
      });
      if (!w) return std::unexpected(autosave_path_error(audio_folder, autosave_error_text(w.error())));
      ++state.audio_files_written;
    }
    source.path = io::path_text(audio_folder / file_name);
    source.unsaved = true;
    record[source.id] = WrittenAudio{audio, std::move(file_name)};
  }

  auto json = copy.to_json();
  if (!json) return std::unexpected(std::move(json.error()));
  // A session without a file gets an empty origin document.
  if (auto w = write_autosave_file(folder.path / kOriginFile, snapshot.origin.value_or(std::string{})); !w)
    return std::unexpected(std::move(w.error()));
  if (auto w = write_autosave_file(folder.path / kSessionFile, *json); !w) return std::unexpected(std::move(w.error()));

  // What is left in the old map belongs to sources for which this pass needed no file, such as
  // removed ones. Their files go only now, because until the new session file was in place the old
  // one on disk still named them.
  std::swap(folder.written, record);
  for (const auto& [id, stale] : record) {
    std::error_code ec;
    fs::remove(audio_folder / stale.file_name, ec);
  }

  if (snapshot.recording) {
    auto text = recording_json(*snapshot.recording);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = write_autosave_file(folder.path / kRecordingFile, *text); !w)
      return std::unexpected(std::move(w.error()));
  } else if (folder.recording_written) {
    // The recording has ended since the last pass; if its document stayed, a recovery would take
    // it for one that was still running.
    std::error_code ec;
    fs::remove(folder.path / kRecordingFile, ec);
  }
  folder.recording_written = snapshot.recording.has_value();
  return {};
}

void name_this_thread() { log::set_thread_name(kThreadName); }

}  // namespace

// ---- Clocks -----------------------------------------------------------------

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Clock::time_point ManualClock::now() const {
  std::lock_guard g(m_);
  return t_;
}

// Called with the channel's mutex held, and takes the clock's own mutex second. The other methods
// must keep to that order or they could deadlock with it.
void ManualClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::optional<time_point> deadline, const std::function<bool()>& has_work) {
  {
    std::lock_guard g(m_);
    if (deadline && t_ >= *deadline) return;
    // The registration points to the caller's objects, which are valid only during this wait, so
    // it is cleared again before returning.
    waiter_ = Waiter{lock.mutex(), &cv, deadline, &has_work};
    ++epoch_;
  }
  changed_.notify_all();
  // The channel's mutex has been held since the registration and is released only inside this
  // wait, so a notification sent under that mutex cannot slip in between and be lost.
  cv.wait(lock);
  std::lock_guard g(m_);
  waiter_ = Waiter{};
}

// Copies the registration under the clock's mutex and lets go of it before taking the channel's,
// since `wait` locks the two in the opposite order.
void ManualClock::advance(duration by) {
  std::mutex* waiting = nullptr;
  std::condition_variable* cv = nullptr;
  {
    std::lock_guard g(m_);
    t_ += by;
    waiting = waiter_.mutex;
    cv = waiter_.cv;
  }
  if (waiting != nullptr) {
    std::lock_guard g(*waiting);
    cv->notify_all();
  }
}

void ManualClock::settle() {
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock g(m_);
    // Only a registration not looked at yet is of interest. If the last one turned out to have
    // work or a passed deadline, the thread will wake up and register again.
    changed_.wait(g, [&] { return waiter_.mutex != nullptr && epoch_ != seen; });
    seen = epoch_;
    std::mutex* channel = waiter_.mutex;
    g.unlock();
    // Holding the channel's mutex means the waiter sits in its wait (or has
    // left it); the registration then tells which.
    std::lock_guard c(*channel);
    g.lock();
    // The channel's mutex must be held here because `has_work` reads the queue. The unchanged
    // epoch shows that the registration is still the one seen above.
    if (epoch_ == seen && waiter_.mutex != nullptr && !(*waiter_.has_work)() &&
        (!waiter_.deadline || t_ < *waiter_.deadline))
      return;
  }
}

// ---- Channel ------------------------------------------------------------------

bool RequestChannel::send(AutosaveRequest request) {
  {
    std::lock_guard g(m_);
    // The refused request is destroyed on return; if it is a flush, its reply's destructor wakes
    // the waiting side as unanswered.
    if (receiver_gone_) return false;
    queue_.push_back(std::move(request));
  }
  cv_.notify_all();
  return true;
}

std::optional<AutosaveRequest> RequestChannel::receive(std::optional<Clock::time_point> deadline, bool& closed) {
  std::unique_lock lock(m_);
  // The loop below does its own checks; this function lets a clock ask the same question.
  const std::function<bool()> has_work = [this] { return !queue_.empty() || senders_gone_; };
  closed = false;
  for (;;) {
    // The queue comes before the closed flag, so requests sent before the closing are still
    // delivered, and before the deadline, so a waiting request is taken first.
    if (!queue_.empty()) {
      AutosaveRequest r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    if (senders_gone_) {
      closed = true;
      return std::nullopt;
    }
    if (deadline && clock_->now() >= *deadline) return std::nullopt;
    clock_->wait(lock, cv_, deadline, has_work);
  }
}

void RequestChannel::close_sending() {
  {
    std::lock_guard g(m_);
    senders_gone_ = true;
  }
  cv_.notify_all();
}

void RequestChannel::close_receiving() {
  std::lock_guard g(m_);
  receiver_gone_ = true;
  // Destroying the queued requests also finishes their flush replies, so no caller stays blocked
  // on a thread that has ended.
  queue_.clear();
}

void record_autosave_error(const ErrorSlot& slot, std::string text) {
  log::log(log::Level::Warn, kLogTarget, fmt::runtime(kAutosaveFailed), text);
  if (!slot) return;
  std::lock_guard g(slot->first);
  // A newer failure replaces one that was not reported yet.
  slot->second = std::move(text);
}

// ---- State and passes ------------------------------------------------------------

AutosaveState::AutosaveState(fs::path root_folder, ErrorSlot slot, std::shared_ptr<Clock> the_clock)
    : root(std::move(root_folder)), error_slot(std::move(slot)), clock(std::move(the_clock)) {}

void LockFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void AutosaveState::give_up_folder(bool keep, const request::Snapshot* unwritten) {
  if (!folder) return;
  // The lock is dropped in both cases: a kept folder must be unlocked before a recovery can offer
  // it.
  folder->lock.close();
  if (!keep) discard_folder(folder->path, unwritten);
  folder.reset();
}

namespace {

// A document of an autosave folder as text; empty when it is missing.
std::string document_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a JSON document names the path as one of its strings.
bool names_path(std::string_view document, const std::string& path) {
  // The quotes make the match cover a whole string: without the opening one, "/r/a.wav" would also
  // be found inside "/x/r/a.wav".
  return document.find(fmt::format("\"{}\"", path)) != std::string_view::npos;
}

// The directory entries of a folder; none when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error partway ends the listing with the entries read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

}  // namespace

void discard_folder(const fs::path& folder, const request::Snapshot* unwritten) {
  std::error_code ec;
  const fs::path root = folder.parent_path();
  // Both documents are read now because the folder is removed further down.
  const std::string session = document_text(folder / kSessionFile);
  const std::string recording = document_text(folder / kRecordingFile);
  // The paths of what no pass has written yet.
  std::set<std::string> named_now, recorded_now;
  if (unwritten && unwritten->session)
    for (const model::Source& s : unwritten->session->sources) named_now.insert(s.path);
  if (unwritten && unwritten->recording)
    for (const model::Take& t : unwritten->recording->takes) recorded_now.insert(t.path);
  // A take may go when the session, written or not, names it and the recording does not. An
  // unwritten snapshot decides alone about the recording, so takes of a recording that has ended
  // since the last pass are no longer held back.
  auto ours = [&](const fs::path& file) {
    const bool named = names_path(session, file.native()) || named_now.contains(file.native());
    const bool recorded = unwritten ? recorded_now.contains(file.native()) : names_path(recording, file.native());
    return named && !recorded;
  };
  std::vector<fs::path> takes;
  if (!session.empty() || !named_now.empty()) {
    for (const fs::path& name_folder : entries_of(root)) {
      // A "lock" file marks an autosave folder; only folders without one can be name folders
      // holding takes.
      if (name_folder == folder || !fs::is_directory(name_folder, ec) || fs::exists(name_folder / kLockFile, ec))
        continue;
      // Takes are recorded into the name folder's "Audio Files" (and were,
      // once, into the name folder itself).
      for (const fs::path& holder : {name_folder, name_folder / io::kAudioFolder})
        for (const fs::path& file : entries_of(holder))
          if (ours(file)) takes.push_back(file);
    }
  }
  // The folder goes before the others are read, so its own documents cannot count as another
  // autosave that still needs the takes.
  fs::remove_all(folder, ec);
  if (takes.empty()) return;
  std::vector<std::string> others;
  for (const fs::path& other : entries_of(root))
    if (fs::exists(other / kLockFile, ec))
      others.push_back(document_text(other / kSessionFile) + document_text(other / kRecordingFile));
  for (const fs::path& take : takes) {
    const bool named =
        std::any_of(others.begin(), others.end(), [&](const std::string& d) { return names_path(d, take.native()); });
    // A take that another autosave folder names stays on disk.
    if (!named) fs::remove(take, ec);
    // The folders that held it, only when they are empty now.
    fs::remove(take.parent_path(), ec);
    // `fs::remove` refuses a folder that is not empty, which is what protects remaining files. The
    // step up is made only from the audio folder, since for a take lying directly in the name
    // folder it would reach the autosave root.
    if (take.parent_path().filename().native() == io::kAudioFolder) fs::remove(take.parent_path().parent_path(), ec);
  }
}

std::optional<Clock::duration> wait_time(const AutosaveState& state, Clock::time_point now) {
  if (!state.pending) return std::nullopt;
  if (!state.last_write) return Clock::duration::zero();
  const Clock::duration since = now - *state.last_write;
  // A pass that started 0.3 s ago leaves 0.7 s to wait; one from 1.5 s ago gives -0.5 s, which
  // becomes 0.
  const Clock::duration left = std::chrono::duration_cast<Clock::duration>(kAutosavePace) - since;
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

void write_autosave(AutosaveState& state) {
  if (!state.pending) return;
  request::Snapshot snapshot = std::move(*state.pending);
  // The snapshot is taken out before the pass, so a failed pass is not repeated by itself; the
  // next snapshot brings the next try.
  state.pending.reset();
  // Taken before the writing, so the time a slow pass needs counts toward the pause.
  state.last_write = state.clock->now();
  std::expected<void, std::string> result;
  // An exception leaving the thread's function would end the whole program, so it becomes a
  // failure text here and the details go to the log.
  try {
    result = run_pass(state, snapshot);
  } catch (const std::exception& e) {
    log::log(log::Level::Error, kLogTarget, "autosave pass failed: {}", e.what());
    result = std::unexpected(std::string(kInternalError));
  } catch (...) {
    log::log(log::Level::Error, kLogTarget, "autosave pass failed with an unknown exception");
    result = std::unexpected(std::string(kInternalError));
  }
  if (result) {
    state.last_error.reset();
  } else {
    // The state's copy answers later flushes, while the slot's copy is for the interface, which
    // may empty it at any time.
    state.last_error = result.error();
    record_autosave_error(state.error_slot, std::move(result.error()));
  }
}

void autosave_thread_loop(AutosaveState state, RequestChannel& channel) {
  for (;;) {
    std::optional<Clock::time_point> deadline;
    const Clock::time_point now = state.clock->now();
    if (auto wait = wait_time(state, now)) {
      // Adding a wait that reaches past the clock's last time point would overflow, so such a wait
      // has no deadline.
      if (*wait <= Clock::time_point::max() - now) deadline = now + *wait;
    }
    bool closed = false;
    auto request = channel.receive(deadline, closed);
    if (closed) {
      // The last snapshot is written without regard to the pacing, as no later chance comes.
      write_autosave(state);
      break;
    }
    // No request and not closed means that the deadline passed, so the pending snapshot is due.
    if (!request) {
      write_autosave(state);
      continue;
    }
    if (auto* snapshot = std::get_if<request::Snapshot>(&*request)) {
      // Replaces an unwritten older snapshot. The deadline depends on the last write, so a steady
      // stream of snapshots does not push the next pass back.
      state.pending = std::move(*snapshot);
    } else if (auto* release = std::get_if<request::Release>(&*request)) {
      // A kept folder must hold the newest state, so what is pending is written first; this also
      // leaves nothing unwritten for the release below.
      if (release->keep) write_autosave(state);
      // A folder given up before its last snapshot was written goes with
      // what that snapshot holds (the takes of a save right after them).
      const std::optional<request::Snapshot> unwritten = std::exchange(state.pending, std::nullopt);
      // The error belonged to the folder given up and must not answer a flush for the next one.
      state.last_error.reset();
      state.give_up_folder(release->keep, unwritten ? &*unwritten : nullptr);
    } else if (auto* flush = std::get_if<request::Flush>(&*request)) {
      write_autosave(state);
      // With nothing pending no pass ran, and the reply repeats the result of the last one: a
      // failure is reported until a pass succeeds or the folder is given up.
      flush->reply.send(state.last_error);
    }
  }
  channel.close_receiving();
}

std::string autosave_folder_name(std::string_view session_name, std::uint64_t unix_ms, std::uint64_t pid) {
  return fmt::format("{} {}-{}", session_name, unix_ms, pid);
}

std::expected<void, int> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_synced_by(path, [&](int fd) -> std::optional<int> {
    if (auto w = io::posix::write_all(fd, bytes); !w) return w.error();
    return std::nullopt;
  });
}

// The rename replaces the old document in one step, so a reader finds either the old text or the
// new one, never half of it. The data is synced before the rename, so the name does not move to
// content that has not reached the disk.
std::expected<void, std::string> write_autosave_file(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = autosave_temporary(path);
  // A crash or an interrupt while it is written removes it too.
  const int slot = interrupt_cleanup::add(temporary);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int err = 0;
  if (auto w = write_synced(temporary, std::span(data, bytes.size())); !w) {
    err = w.error();
  } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the `unlink` below, which may change errno.
    err = errno;
  } else {
    interrupt_cleanup::remove(slot);
    return {};
  }
  ::unlink(temporary.c_str());
  interrupt_cleanup::remove(slot);
  return std::unexpected(autosave_path_error(path, autosave_error_text(err)));
}

// ---- Handle -----------------------------------------------------------------------

AutosaveHandle::AutosaveHandle(std::shared_ptr<RequestChannel> channel, ErrorSlot slot, std::thread thread)
    : channel_(std::move(channel)), slot_(std::move(slot)), thread_(std::move(thread)) {}

AutosaveHandle& AutosaveHandle::operator=(AutosaveHandle&& other) noexcept {
  if (this != &other) {
    // The current thread must be joined first, because assigning over a joinable `std::thread`
    // ends the program.
    shut_down();
    channel_ = std::move(other.channel_);
    slot_ = std::move(other.slot_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

AutosaveHandle::~AutosaveHandle() { shut_down(); }

void AutosaveHandle::shut_down() {
  // The closing has to come before the join: it is what makes the loop end. The join then blocks
  // until the final pass is done. A handle that was moved from has neither channel nor thread, and
  // nothing happens.
  if (channel_) channel_->close_sending();
  if (thread_.joinable()) thread_.join();
}

void AutosaveHandle::send(AutosaveRequest request) {
  if (!channel_ || !thread_.joinable() || !channel_->send(std::move(request)))
    record_autosave_error(slot_, std::string(kThreadStopped));
}

AutosaveHandle start_autosave(fs::path root, std::shared_ptr<Clock> clock) {
  auto slot = std::make_shared<ErrorSlot::element_type>();
  auto channel = std::make_shared<RequestChannel>(clock);
  std::thread thread;
  try {
    // The state moves into the thread's function, so no other thread can reach the folder. The
    // channel is shared with the handle and outlives whichever side ends first.
    thread = std::thread([channel, state = AutosaveState(std::move(root), slot, clock)]() mutable {
      name_this_thread();
      autosave_thread_loop(std::move(state), *channel);
    });
  } catch (const std::system_error& e) {
    // Without a thread nobody would read the queue, so it is closed. The returned handle reports
    // that it is not running, and its sends record an error.
    channel->close_receiving();
    record_autosave_error(slot, fmt::format("{}: {}", kThreadStopped, e.code().message()));
  }
  return AutosaveHandle(std::move(channel), std::move(slot), std::move(thread));
}

void request::FlushReply::finish(bool answered, std::optional<std::string> failure) noexcept {
  // A reply that was moved from has no shared part, so its destructor does nothing.
  if (!shared_) return;
  {
    std::lock_guard g(shared_->m);
    // The first result stands: after `send`, the destructor's "unanswered" comes too late to
    // change it.
    if (shared_->done) return;
    shared_->done = true;
    shared_->answered = answered;
    shared_->failure = std::move(failure);
  }
  shared_->cv.notify_all();
}

std::expected<void, std::string> flush_autosave(AutosaveHandle& handle) {
  request::Flush flush;
  // The waiting end is fetched first, because sending moves the reply away.
  const auto reply = flush.reply.receiver();
  handle.send(std::move(flush));
  std::optional<std::string> failure;
  {
    std::unique_lock lock(reply->m);
    // The reply may arrive before the wait starts, and the flag keeps it from being missed. A
    // dropped request sets it too, so this does not hang when the thread is gone.
    reply->cv.wait(lock, [&] { return reply->done; });
    if (reply->answered && !reply->failure) return {};
    failure = reply->answered ? std::move(reply->failure) : std::string(kThreadStopped);
  }
  // The caller gets the failure as the return value, so it is taken out of the slot and not
  // reported twice.
  if (const auto& slot = handle.error_slot()) {
    std::lock_guard g(slot->first);
    slot->second.reset();
  }
  return std::unexpected(std::move(*failure));
}

}  // namespace dravelin::autosave
