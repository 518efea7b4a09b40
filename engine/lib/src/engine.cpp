#include "engine/engine.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/failure.hpp"
#include "engine/journal.hpp"
#include "engine/registry.hpp"

namespace dravelin::engine {

namespace {

constexpr std::string_view kStopRecordingFirst = "stop recording first";
constexpr std::string_view kForeignClipboard =
    "the clipboard holds audio or video clips of a session that is no longer open: copy them again";

// Commands refused while a take is being recorded.
constexpr std::array<std::string_view, 5> kRefusedWhileRecording = {"app.quit", "session.new", "session.open",
                                                                    "session.close", "session.revert"};

// Parameter keys by which a command names its own targets; their presence
// overrides the availability check.
constexpr std::array<std::string_view, 8> kTargetKeys = {"track",   "tracks", "clip", "clips",
                                                         "sources", "start",  "end",  "at"};

// Edit-state settings that undo and redo leave as the user has them now.
constexpr std::array<std::string_view, 3> kKeptEditFlags = {"edit.snap_to_grid", "edit.shuffle_lock",
                                                            "edit.relative_grid"};

bool names_targets(const nlohmann::json& params) {
  if (!params.is_object()) return false;
  return std::ranges::any_of(kTargetKeys, [&](std::string_view k) { return params.contains(k); });
}

bool is_media(const model::Clip& c) noexcept {
  return std::holds_alternative<model::content::Audio>(c.content) ||
         std::holds_alternative<model::content::Video>(c.content);
}

}  // namespace

// ---------------------------------------------------------------------------
// Small records

std::vector<std::string> history::labels(std::span<const UndoEntry> entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const UndoEntry& e : entries) out.push_back(e.label);
  return out;
}

Clipboard Clipboard::create(const model::Session& session, std::int64_t start, std::int64_t end) {
  Clipboard c;
  c.length = sat_sub(end, start);
  const std::int64_t line = session.edit.grid.floor(start, session.sample_rate, session.tempo, session.frame_rate);
  c.grid_offset = sat_sub(start, line);
  return c;
}

bool Clipboard::refers_to_media() const noexcept {
  for (const auto& list : clips)
    for (const model::Clip& c : list)
      if (is_media(c)) return true;
  return false;
}

std::optional<std::string> Clipboard::paste_refusal() const {
  if (foreign_media && refers_to_media()) return std::string(kForeignClipboard);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The snapshot a running command is rolled back to when it fails.

struct Engine::Rollback {
  Engine& e;
  Rollback* outer;
  bool linked = true;
  SessionPtr session;
  SessionPtr saved;
  std::uint64_t generation;
  bool maybe_dirty;
  std::uint64_t history_writes;
  std::uint64_t session_sets;
  std::size_t journal_size;
  std::optional<std::string> path;
  std::vector<TransportRequest> transport;
  model::Cow<Clipboard> clipboard;
  std::int64_t position;
  bool playing;
  bool recording;
  // The undo and redo stacks and the previous selection, copied only when
  // the command is about to change them.
  struct History {
    std::vector<UndoEntry> undo;
    std::vector<UndoEntry> redo;
    std::optional<PreviousSelection> previous_selection;
  };
  std::optional<History> history;

  explicit Rollback(Engine& engine)
      : e(engine),
        outer(engine.rollback_),
        session(engine.session_),
        saved(engine.saved_),
        generation(engine.generation_),
        maybe_dirty(engine.maybe_dirty_),
        history_writes(engine.history_writes_),
        session_sets(engine.session_sets_),
        journal_size(engine.journal.size()),
        path(engine.path),
        transport(engine.transport_requests),
        clipboard(engine.clipboard),
        position(engine.position),
        playing(engine.playing),
        recording(engine.recording) {
    engine.rollback_ = this;
  }
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback() { unlink(); }

  void unlink() noexcept {
    if (linked) {
      e.rollback_ = outer;
      linked = false;
    }
  }

  // Puts everything back as it was when the command started; the generation
  // is left to the caller, which only ever raises it.
  void restore() {
    e.session_ = session;
    e.saved_ = saved;
    e.maybe_dirty_ = maybe_dirty;
    e.path = std::move(path);
    e.transport_requests = std::move(transport);
    e.clipboard = clipboard;
    e.position = position;
    e.playing = playing;
    e.recording = recording;
    // Commands run from inside the failed one were undone with it.
    if (e.journal.size() > journal_size) e.journal.resize(journal_size);
    if (history) {
      e.undo_ = std::move(history->undo);
      e.redo_ = std::move(history->redo);
      e.previous_selection = std::move(history->previous_selection);
      ++e.history_writes_;
    }
  }
};

void Engine::stash_history() {
  for (Rollback* r = rollback_; r != nullptr; r = r->outer)
    if (!r->history) r->history = Rollback::History{undo_, redo_, previous_selection};
}

// ---------------------------------------------------------------------------
// Construction and session access

Engine::Engine(model::Session session)
    : session_(std::make_shared<const model::Session>(std::move(session))), saved_(session_) {
  install_failure_hook();
}

Engine Engine::with_commands(model::Session session, std::span<const CommandSpec> commands) {
  Engine e(std::move(session));
  e.own_commands_ = commands;
  return e;
}

Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

model::Session& Engine::session_unique() {
  // Every session is created non-const, so writing through the pointer is
  // sound once nobody else holds it.
  if (session_.use_count() != 1) session_ = std::make_shared<const model::Session>(*session_);
  return const_cast<model::Session&>(*session_);
}

model::Session& Engine::session_mut() {
  ++generation_;
  maybe_dirty_ = true;
  return session_unique();
}

model::Session& Engine::view_mut() {
  maybe_dirty_ = true;
  return session_unique();
}

void Engine::set_session(model::Session session) {
  stash_history();
  const std::int64_t start = session.edit.selection.start;
  position = start < 0 ? 0 : start;
  playing = false;
  recording = false;
  transport_requests.clear();
  transport_requests.push_back(TransportRequest::of(TransportKind::Reset));
  if (!clipboard->foreign_media && clipboard->refers_to_media()) clipboard.mut().foreign_media = true;
  SessionPtr fresh = std::make_shared<const model::Session>(std::move(session));
  session_ = fresh;
  saved_ = std::move(fresh);
  undo_.clear();
  redo_.clear();
  ++history_writes_;
  previous_selection.reset();
  ++session_sets_;
  ++generation_;
  maybe_dirty_ = false;
}

void Engine::mark_saved() {
  saved_ = session_;
  maybe_dirty_ = false;
  dirty_cache_ = {0, false};
}

bool Engine::is_dirty() const {
  if (!maybe_dirty_) return false;
  if (dirty_cache_.first == generation_) return dirty_cache_.second;
  // Decoded audio is compared by identity (shared buffers), never by content.
  const bool dirty = session_ != saved_ && !model::same_ignoring_view(*session_, *saved_);
  dirty_cache_ = {generation_, dirty};
  return dirty;
}

// ---------------------------------------------------------------------------
// Undo and redo

bool Engine::undo() {
  if (undo_.empty()) return false;
  stash_history();
  UndoEntry entry = std::move(undo_.back());
  undo_.pop_back();
  SessionPtr previous = std::exchange(session_, std::move(entry.session));
  keep_edit_modes(*previous);
  redo_.push_back(UndoEntry{std::move(entry.label), std::move(previous)});
  ++history_writes_;
  ++generation_;
  maybe_dirty_ = true;
  return true;
}

bool Engine::redo() {
  if (redo_.empty()) return false;
  stash_history();
  UndoEntry entry = std::move(redo_.back());
  redo_.pop_back();
  SessionPtr previous = std::exchange(session_, std::move(entry.session));
  keep_edit_modes(*previous);
  undo_.push_back(UndoEntry{std::move(entry.label), std::move(previous)});
  ++history_writes_;
  ++generation_;
  maybe_dirty_ = true;
  return true;
}

void Engine::push_undo(std::string_view label, SessionPtr snapshot) {
  if (snapshot == session_) return;
  stash_history();
  undo_.push_back(UndoEntry{std::string(label), std::move(snapshot)});
  redo_.clear();
  if (undo_.size() > undo_limit) undo_.erase(undo_.begin(), undo_.begin() + std::ptrdiff_t(undo_.size() - undo_limit));
  ++history_writes_;
}

void Engine::keep_edit_modes(const model::Session& previous) {
  const model::EditState& now = session_->edit;
  const model::EditState& before = previous.edit;
  const bool same = now.edit_mode == before.edit_mode && std::ranges::all_of(kKeptEditFlags, [&](std::string_view f) {
                      return now.flag(f) == before.flag(f);
                    });
  if (same) return;
  model::EditState& edit = session_unique().edit;
  edit.edit_mode = before.edit_mode;
  for (std::string_view f : kKeptEditFlags) {
    if (before.flag(f)) {
      edit.flags.emplace(f);
    } else if (auto it = edit.flags.find(f); it != edit.flags.end()) {
      edit.flags.erase(it);
    }
  }
}

// ---------------------------------------------------------------------------
// Commands

std::span<const CommandSpec> Engine::commands() const {
  if (own_commands_) return *own_commands_;
  return command_specs();
}

const CommandSpec* Engine::find(std::string_view id) const { return find_in(commands(), id); }

CommandResult Engine::call_guarded(const CommandSpec& spec, const nlohmann::json& params, bool& crashed) {
  try {
    return spec.run(*this, params);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must go on unwinding
  } catch (...) {
    crashed = true;
    std::string message = failure_message(std::current_exception());
    log_failure(message);
    return std::unexpected(CommandError::internal(spec.id, std::move(message)));
  }
}

CommandResult Engine::run_view(const CommandSpec& spec, const nlohmann::json& params) {
  const model::ZoomState kept = session_->edit.zoom;
  bool crashed = false;
  CommandResult result = call_guarded(spec, params, crashed);
  if (!result && !(session_->edit.zoom == kept)) session_unique().edit.zoom = kept;
  return result;
}

CommandResult Engine::run(const CommandSpec& spec, const nlohmann::json& params, bool merge) {
  Rollback rollback(*this);
  bool crashed = false;
  CommandResult result = call_guarded(spec, params, crashed);
  if (crashed) {
    rollback.restore();
    ++generation_;  // from the present value, so it only grows
    return result;
  }
  bool changed = session_ != rollback.session;
  if (changed && result && session_sets_ == rollback.session_sets && saved_ == rollback.saved &&
      *session_ == *rollback.session) {
    // Written but left equal: no step to undo and nothing to save. The old
    // snapshot is kept, so later comparisons stay cheap.
    session_ = rollback.session;
    maybe_dirty_ = rollback.maybe_dirty;
    changed = false;
  }
  if (changed) merge_key.reset();
  if (!result) {
    rollback.restore();
    if (changed) ++generation_;
    return result;
  }
  const bool handler_touched_history = history_writes_ != rollback.history_writes;
  rollback.unlink();

  const model::EditState& before = rollback.session->edit;
  const model::EditState& now = session_->edit;
  // A session set by the handler starts without a previous selection; the
  // one it replaced is not a selection of the new session.
  const bool session_replaced = session_sets_ != rollback.session_sets;
  if (changed && !session_replaced &&
      (before.selection != now.selection || before.selected_tracks != now.selected_tracks)) {
    stash_history();  // an enclosing command that fails puts the old one back
    previous_selection = PreviousSelection{before.selection.start, before.selection.end, before.selected_tracks};
  }

  if (spec.undoable && changed) {
    if (merge && !handler_touched_history) {
      // The newest step already holds the session from before the gesture.
      redo_.clear();
      ++history_writes_;
    } else {
      push_undo(spec.label, rollback.session);
    }
  }
  if (spec.journaled) journal.push_back(JournalEntry{std::string(spec.id), params});
  return result;
}

std::expected<const CommandSpec*, CommandError> Engine::admit(std::string_view id, const nlohmann::json& params) const {
  const CommandSpec* spec = find(id);
  if (spec == nullptr) return std::unexpected(CommandError::unknown(id));
  if (recording && std::ranges::find(kRefusedWhileRecording, id) != kRefusedWhileRecording.end())
    return std::unexpected(CommandError::unavailable(id, kStopRecordingFirst));
  if (spec->check) {
    if (auto reason = spec->check(*this); reason && !names_targets(params))
      return std::unexpected(CommandError::unavailable(id, *reason));
  }
  return spec;
}

// Around a command run from outside: the warnings start empty with the
// parameter keys its row does not declare, and what is logged while it runs
// joins them at the end. Commands that a handler runs add only what they log.
class Engine::Listening {
 public:
  Listening(Engine& engine, std::string_view id, const nlohmann::json& params)
      : engine_(engine), outermost_(engine.running_++ == 0) {
    if (!outermost_) return;
    engine_.warnings_.clear();
    if (const CommandSpec* spec = engine_.find(id); spec != nullptr && params.is_object()) {
      for (const auto& [key, value] : params.items())
        if (!spec->declares(key)) engine_.warnings_.push_back({unknown_parameter_warning(key, id), false});
    }
    capture_.emplace();
  }

  ~Listening() {
    --engine_.running_;
    if (!outermost_) return;
    try {
      for (log::Capture::Record& r : capture_->take()) {
        const bool seen =
            std::ranges::any_of(engine_.warnings_, [&](const CommandWarning& w) { return w.text == r.message; });
        if (!seen) engine_.warnings_.push_back({std::move(r.message), r.written});
      }
    } catch (...) {
      // Out of memory: the caller misses the warnings, the log still has them.
    }
  }

  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  Engine& engine_;
  bool outermost_;
  std::optional<log::Capture> capture_;
};

CommandResult Engine::execute(std::string_view id, const nlohmann::json& params) {
  const Listening listening(*this, id, params);
  auto spec = admit(id, params);
  if (!spec) return std::unexpected(std::move(spec.error()));
  if ((*spec)->view) return run_view(**spec, params);
  return run(**spec, params, false);
}

CommandResult Engine::execute_coalesced(std::string_view id, const nlohmann::json& params, std::string_view key) {
  std::string effective = merge_key_override ? *merge_key_override : std::string(key);
  const bool same = merge_key && *merge_key == effective;
  const Listening listening(*this, id, params);
  auto spec = admit(id, params);
  if (!spec) return std::unexpected(std::move(spec.error()));
  // Merging into the gesture's first step, instead of pushing a step and
  // dropping it again, keeps a full stack intact: a long gesture never
  // evicts older steps.
  CommandResult result = (*spec)->view ? run_view(**spec, params) : run(**spec, params, same && !undo_.empty());
  if (result) merge_key = std::move(effective);
  return result;
}

// ---------------------------------------------------------------------------
// Transport requests and notices

void Engine::request_transport(TransportRequest request) {
  if (transport_requests.size() >= kTransportRequestLimit)
    transport_requests.erase(
        transport_requests.begin(),
        transport_requests.begin() + std::ptrdiff_t(transport_requests.size() + 1 - kTransportRequestLimit));
  transport_requests.push_back(request);
}

std::vector<TransportRequest> Engine::take_transport_requests() { return std::exchange(transport_requests, {}); }

void Engine::notify(std::string text) {
  log::log(log::Level::Info, kLogTarget, "{}", text);
  if (notices_.size() >= kNoticeLimit) notices_.pop_front();
  notices_.push_back(std::move(text));
}

}  // namespace dravelin::engine
