#pragma once
// The engine: the one owner of the current session, with its saved snapshot,
// undo and redo, the clipboard of the edit commands, the transport requests
// for the front end, the journal of executed commands and the front end's
// mirror of the transport. Used from one thread; it holds no lock. Sessions
// leave it only as shared immutable snapshots.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/version.hpp"
#include "engine/command.hpp"
#include "model/cow.hpp"
#include "model/session.hpp"

namespace dravelin::engine {

using ::dravelin::kProductVersion;
inline constexpr std::string_view product_version() noexcept { return kProductVersion; }

// The log target of the engine's own records.
inline constexpr std::string_view kLogTarget = "dravelin_engine";

using SessionPtr = std::shared_ptr<const model::Session>;

// A transport action asked for by a command; the front end takes the whole
// list each frame and performs it in order. The numbers are stable.
enum class TransportKind : std::uint8_t {
  Reset = 0,
  Play = 1,
  Stop = 2,
  Toggle = 3,
  Record = 4,
  Locate = 5,
  PlaySelection = 6,
  Pause = 7,
  HalfSpeed = 8,
  AllNotesOff = 10,
};

struct TransportRequest {
  TransportKind kind = TransportKind::Reset;
  std::int64_t position = 0;  // Locate only

  static constexpr TransportRequest of(TransportKind k) noexcept { return {k, 0}; }
  static constexpr TransportRequest locate(std::int64_t pos) noexcept { return {TransportKind::Locate, pos}; }
  bool operator==(const TransportRequest&) const = default;
};

// One undo (or redo) step: the label of the command it undoes and the
// session as it was before that command.
struct UndoEntry {
  std::string label;
  SessionPtr session;
};

namespace history {
// The labels of a run of entries, in the same order.
std::vector<std::string> labels(std::span<const UndoEntry> entries);
}  // namespace history

// Material copied by the edit commands. Clip starts are relative to the
// copied range.
struct Clipboard {
  std::vector<std::vector<model::Clip>> clips;                 // one list per copied track
  std::vector<std::vector<model::AutomationLane>> automation;  // one list per copied track
  std::vector<std::vector<model::GainPoint>> clip_gain;        // one list per copied track
  std::vector<std::pair<std::string, double>> clip_effects;    // (parameter suffix, value)
  std::vector<model::MemoryLocation> markers;
  std::int64_t length = 0;       // length of the copied range
  std::int64_t grid_offset = 0;  // range start minus the grid line at or before it
  bool automation_only = false;  // a paste of such a clipboard does not shuffle
  // Set when the session the clips came from was replaced while some of them
  // referred to its audio or video sources: those identifiers mean nothing
  // (or other material) in the new session, so such clips are not pasted.
  bool foreign_media = false;

  // An empty clipboard for the range: length = end - start and grid_offset =
  // start - the edit grid's line at or before start (both saturating).
  static Clipboard create(const model::Session& session, std::int64_t start, std::int64_t end);

  // True when some clip refers to an audio or video source.
  bool refers_to_media() const noexcept;
  // Why the clips cannot be pasted, or nothing when they can.
  std::optional<std::string> paste_refusal() const;

  bool operator==(const Clipboard&) const = default;
};

// The edit selection before the last command that changed it.
struct PreviousSelection {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::uint64_t> tracks;
  bool operator==(const PreviousSelection&) const = default;
};

// One executed command: identifier and parameters (engine/journal.hpp).
struct JournalEntry;

class Engine {
 public:
  static constexpr std::size_t kUndoLimit = 200;
  static constexpr std::size_t kNoticeLimit = 100;
  // A program without a front end never takes the transport requests; only
  // the newest ones are kept.
  static constexpr std::size_t kTransportRequestLimit = 1024;

  // An engine over the session (the default session when none is given):
  // current and saved are the same object, every list empty, generation 1.
  explicit Engine(model::Session session = {});
  // The same, running its commands from the given rows instead of the
  // process registry (the rows must outlive the engine).
  static Engine with_commands(model::Session session, std::span<const CommandSpec> commands);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // ---- Session access -------------------------------------------------

  const model::Session& session() const noexcept { return *session_; }
  // A shared reference to hand to other threads; never changed afterwards.
  const SessionPtr& session_ptr() const noexcept { return session_; }
  // The session as last saved, opened or replaced.
  const SessionPtr& saved() const noexcept { return saved_; }

  // Write access: generation + 1, maybe-dirty set, then the session is made
  // exclusively owned (copied when anyone else holds it) and returned. Call
  // it at every place that changes the session.
  model::Session& session_mut();
  // Write access for the zoom and scroll commands: maybe-dirty set, the
  // generation left alone (a new view alone is no new session for the audio
  // engine), then the session is made exclusively owned as above.
  model::Session& view_mut();

  // Replaces the session (new, open, close, revert, crash recovery): the
  // transport mirror is reset and one Reset request queued, saved = current,
  // undo and redo emptied, previous selection cleared, generation + 1.
  void set_session(model::Session session);

  // After a save: saved = the current session (shared, no copy), clean.
  void mark_saved();

  // Incremented by every write access to the session; only grows.
  std::uint64_t generation() const noexcept { return generation_; }
  // False while the session certainly equals `saved`.
  bool maybe_dirty() const noexcept { return maybe_dirty_; }
  // Whether the session differs from the saved one in anything the session
  // file stores, apart from selection and view state. Cached per generation.
  bool is_dirty() const;

  // ---- Undo and redo ----------------------------------------------------

  const std::vector<UndoEntry>& undo_stack() const noexcept { return undo_; }  // oldest first
  const std::vector<UndoEntry>& redo_stack() const noexcept { return redo_; }  // most recently undone last
  // False (and nothing changes) when the stack is empty.
  bool undo();
  bool redo();
  // Pushes a step unless the snapshot is the current session; clears redo
  // and keeps at most `undo_limit` entries.
  void push_undo(std::string_view label, SessionPtr snapshot);
  // Carries the edit mode and the snap-to-grid, shuffle-lock and
  // relative-grid flags from `previous` into the current session.
  void keep_edit_modes(const model::Session& previous);

  // ---- Commands ---------------------------------------------------------

  // Runs one command by identifier: the guards, the handler under a
  // snapshot (a failed or crashed handler leaves the engine as it was), then
  // undo and journal entries as the row's flags say.
  [[nodiscard]] CommandResult execute(std::string_view id, const nlohmann::json& params);
  // The same, merging consecutive calls with the same merge key into one
  // undo step (the gesture keeps the step of its first call).
  [[nodiscard]] CommandResult execute_coalesced(std::string_view id, const nlohmann::json& params,
                                                std::string_view key);

  // What the last command run from outside (not by another command's
  // handler) has to tell its caller besides its result, whether it
  // succeeded or not: each parameter key its row does not declare, then each
  // warning or error logged while it ran (once each, in order).
  const std::vector<CommandWarning>& warnings() const noexcept { return warnings_; }
  // Forgets them (a front end that answers without the engine).
  void clear_warnings() noexcept { warnings_.clear(); }

  // The rows this engine runs (the process registry unless built with
  // `with_commands`), and the first row with the identifier.
  std::span<const CommandSpec> commands() const;
  const CommandSpec* find(std::string_view id) const;

  // ---- Transport requests and notices -----------------------------------

  // Appends a request; the oldest is dropped beyond `kTransportRequestLimit`.
  void request_transport(TransportRequest request);
  // The whole request list, leaving it empty.
  std::vector<TransportRequest> take_transport_requests();

  // Reports a problem that does not fail a command: logged at information
  // level and kept in the notice list (the newest 100, oldest first).
  void notify(std::string text);
  const std::deque<std::string>& notices() const noexcept { return notices_; }

  // ---- State the commands and front ends use directly -------------------

  model::Cow<Clipboard> clipboard;                   // write through `clipboard.mut()` or assign
  std::vector<TransportRequest> transport_requests;  // append through `request_transport`
  std::vector<JournalEntry> journal;                 // every journaled command that succeeded
  std::optional<std::string> path;                   // the session document, when saved or opened
  std::optional<std::string> merge_key;              // of the last coalesced command
  std::optional<std::string> merge_key_override;     // replaces the key a coalesced call passes
  std::optional<PreviousSelection> previous_selection;
  std::int64_t position = 0;  // transport mirror, written by the front end
  bool playing = false;
  bool recording = false;
  std::size_t undo_limit = kUndoLimit;

 private:
  struct Rollback;
  friend struct Rollback;
  class Listening;
  friend class Listening;

  // Copy-on-write access that leaves the generation and the dirty state alone
  // (undo's edit-mode carry-over, a view command's zoom restore).
  model::Session& session_unique();
  void stash_history();
  // The row to run, or the error of the guards that come before the handler.
  [[nodiscard]] std::expected<const CommandSpec*, CommandError> admit(std::string_view id,
                                                                      const nlohmann::json& params) const;
  [[nodiscard]] CommandResult run(const CommandSpec& spec, const nlohmann::json& params, bool merge);
  [[nodiscard]] CommandResult run_view(const CommandSpec& spec, const nlohmann::json& params);
  [[nodiscard]] CommandResult call_guarded(const CommandSpec& spec, const nlohmann::json& params, bool& crashed);

  std::vector<UndoEntry> undo_;
  std::vector<UndoEntry> redo_;
  std::deque<std::string> notices_;
  std::vector<CommandWarning> warnings_;
  int running_ = 0;  // commands running now (a handler may run others)
  SessionPtr session_;
  SessionPtr saved_;
  std::uint64_t generation_ = 1;
  mutable std::pair<std::uint64_t, bool> dirty_cache_{0, false};
  bool maybe_dirty_ = false;
  std::optional<std::span<const CommandSpec>> own_commands_;
  std::uint64_t history_writes_ = 0;  // counts changes of the undo and redo stacks
  std::uint64_t session_sets_ = 0;    // counts `set_session` calls
  Rollback* rollback_ = nullptr;      // innermost running command's snapshot
};

}  // namespace dravelin::engine
