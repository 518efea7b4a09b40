// Execution of commands: the guards, the errors, rollback of failed and
// crashed handlers, undo and redo, merging of gestures, the journal and the
// unsaved-changes test. The commands here are registered by the test itself.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "test_session.hpp"

namespace dravelin::engine {
namespace {

using nlohmann::json;
using testing::add_track;
using testing::audio_clip;
using testing::midi_clip;

// Set by "test.crash" just before it throws. A handler that throws returns no result, so the
// generation it saw has to leave by way of a global.
std::uint64_t g_generation_inside = 0;

// Fills in just what these tests need. The parameter summary stays unset, and without one a
// command's keys are not checked; the warning tests set it afterwards on the rows that need it.
CommandSpec row(std::string_view id, std::string_view label, CommandSpec::Run run, bool journaled, bool undoable,
                bool view = false, CommandSpec::Check check = {}) {
  CommandSpec s;
  s.id = id;
  s.label = label;
  s.run = std::move(run);
  s.journaled = journaled;
  s.undoable = undoable;
  s.view = view;
  s.check = std::move(check);
  return s;
}

// Succeeds without touching the engine, so whatever a test observes comes from execute itself.
CommandResult ok(Engine&, const json&) { return json{{"ok", true}}; }

// Changes the session, the transport requests, the clipboard and the path.
void scribble(Engine& e) {
  // EngineState records each of the four things changed here, so a rollback that forgets one of
  // them fails expect_same.
  e.session_mut().name = "scribbled";
  e.transport_requests.push_back(TransportRequest::of(TransportKind::Play));
  Clipboard c;
  c.length = 99;
  c.clips.push_back({midi_clip(900, 0, 10)});
  e.clipboard = std::move(c);
  e.path = "/scribbled.dravel";
}

// Built on the first call and kept until the program ends, so the rows outlive the engines made
// from them.
const std::vector<CommandSpec>& test_commands() {
  static const std::vector<CommandSpec> rows = [] {
    std::vector<CommandSpec> r;
    r.push_back(row(
        "test.move", "Move Clip",
        [](Engine& e, const json& p) -> CommandResult {
          // The clip is looked up through the read-only session, and session_mut() is called only
          // once it is found. A bad id therefore fails without counting as a write, which the
          // merge tests rely on.
          auto id = params::clip_id("test.move", p);
          if (!id) return std::unexpected(id.error());
          auto found = e.session().find_clip_and_track(*id);
          if (!found) return std::unexpected(CommandError::bad_params("test.move", "no such clip"));
          model::Track& t = *e.session_mut().track_by_id_mut(found->first);
          for (model::Clip& c : t.active()->clips)
            if (c.id == *id) c.start += p.value("by", std::int64_t{0});
          return json::object();
        },
        true, true));
    r.push_back(row(
        "test.rename", "Rename",
        [](Engine& e, const json& p) -> CommandResult {
          e.session_mut().name = p.value("name", std::string("renamed"));
          return json::object();
        },
        true, true));
    r.push_back(row(
        "test.noop_write", "Touch",
        [](Engine& e, const json&) -> CommandResult {
          // Taking the session for writing counts as a write even if nothing is assigned, so the
          // engine has to compare contents to find out that nothing changed.
          e.session_mut();
          return json::object();
        },
        true, true));
    r.push_back(row(
        "test.twice", "Twice",
        [](Engine& e, const json&) -> CommandResult {
          // Both accesses within one run must give the same object; a second copy would leave the
          // first pointer referring to a session that is no longer current.
          const model::Session* first = &e.session_mut();
          model::Session* second = &e.session_mut();
          second->name = "twice";
          return json{{"same", first == second}};
        },
        true, true));
    r.push_back(row(
        "test.select", "Select",
        [](Engine& e, const json& p) -> CommandResult {
          // Changes nothing but the selection. The row is journaled and not undoable, so it also
          // serves to show a journal entry without an undo step.
          model::EditState& ed = e.session_mut().edit;
          ed.selection = {p.value("start", std::int64_t{0}), p.value("end", std::int64_t{0})};
          ed.selected_tracks = p.value("tracks", std::vector<std::uint64_t>{});
          return json::object();
        },
        true, false));
    r.push_back(row(
        "test.query", "Query",
        [](Engine& e, const json&) -> CommandResult {
          return json{{"name", e.session().name}};
        },
        false, false));
    r.push_back(row("test.needs_selection", "Needs Selection", ok, true, false, false, &check::has_selection));
    r.push_back(row(
        "test.fail", "Fail",
        [](Engine& e, const json&) -> CommandResult {
          scribble(e);
          return std::unexpected(CommandError::bad_params_str("test.fail", "refused"));
        },
        true, true));
    r.push_back(row(
        "test.fail_clean", "Fail Clean",
        [](Engine& e, const json&) -> CommandResult {
          // Replaces the clipboard but never asks for the session, which gives a failure with
          // something to restore and no session write.
          e.clipboard = Clipboard{};
          return std::unexpected(CommandError::failed("nothing written"));
        },
        true, true));
    r.push_back(row(
        "test.crash", "Crash",
        [](Engine& e, const json& p) -> CommandResult {
          scribble(e);
          // Extra writes push the generation well past its value before the command, so that a
          // rollback which simply put the old number back would be noticed.
          e.session_mut();
          e.session_mut();
          g_generation_inside = e.generation();
          const std::string what = p.value("throw", std::string("exception"));
          // Four kinds of thrown value. An owned string and a string literal are caught as
          // different types, and the int, reached by any other word, carries no text at all.
          if (what == "exception") throw std::runtime_error("boom");
          if (what == "string") throw std::string("owned text");
          if (what == "cstring") throw "static text";
          throw 42;
        },
        true, true));
    r.push_back(row(
        "test.replace_then_fail", "Replace",
        [](Engine& e, const json&) -> CommandResult {
          model::Session other;
          other.name = "other";
          // Replacing the session drops the undo and redo history too, so the failure that follows
          // must bring back much more than the session pointer.
          e.set_session(std::move(other));
          e.path = "/other.dravel";
          return std::unexpected(CommandError::io("disk full"));
        },
        true, false));
    r.push_back(row(
        "test.undo_then_fail", "Undo Then Fail",
        [](Engine& e, const json&) -> CommandResult {
          e.undo();
          return std::unexpected(CommandError::failed("no"));
        },
        true, false));
    r.push_back(row(
        "test.nested_then_fail", "Nested",
        [](Engine& e, const json&) -> CommandResult {
          // The inner command succeeds on its own terms. The outer failure must still take back
          // its new name together with its history and journal effects.
          auto inner = e.execute("test.rename", json{{"name", "inner"}});
          if (!inner) return inner;
          return std::unexpected(CommandError::failed("outer failed"));
        },
        true, true));
    r.push_back(row(
        "test.view", "View",
        [](Engine& e, const json& p) -> CommandResult {
          // Changes the zoom, which a failed view command gets restored, and the tool, which it
          // does not, so that the rollback test can tell the two apart.
          model::Session& s = e.session_mut();
          s.edit.zoom.samples_per_px = 7.0;
          s.edit.tool = model::Tool::Pencil;
          if (p.value("crash", false)) throw std::runtime_error("view crash");
          if (p.value("fail", false)) return std::unexpected(CommandError::failed("view failed"));
          return json::object();
        },
        false, false, true));
    // The guard against replacing the session while recording goes by these identifiers, so the
    // rows need the real names; what they run does not matter.
    for (std::string_view id :
         {"app.quit", "session.new", "session.open", "session.close", "session.revert", "session.save"})
      r.push_back(row(id, id, ok, true, false));
    r.push_back(row("test.move", "Shadowed", ok, false, false));  // a later row never wins
    return r;
  }();
  return rows;
}

// A session with two tracks of clips: track "A" (clips 10, 11), "B" (clip 20).
model::Session two_tracks() {
  model::Session s;
  // Clip 10 starts at 0, so after any number of moves its start equals the total moved. Clip 11
  // starts at 200.
  add_track(s, "A", {audio_clip(10, 0, 100), audio_clip(11, 200, 100)});
  add_track(s, "B", {audio_clip(20, 50, 100)});
  return s;
}

// The default argument is evaluated at each call, so every engine gets a session of its own and
// tests cannot affect each other through it.
Engine make_engine(model::Session s = two_tracks()) { return Engine::with_commands(std::move(s), test_commands()); }

// ---------------------------------------------------------------------------

TEST(CommandError, DisplayTexts) {
  // Texts from failed and io are shown exactly as given, while the other kinds add a frame around
  // theirs, in most cases with the command's name in backquotes.
  const struct {
    CommandError error;
    const char* text;
  } cases[] = {
      {CommandError::unknown("x.y"), "unknown command `x.y`"},
      {CommandError::unavailable("edit.undo", "nothing to undo"), "`edit.undo` is not available: nothing to undo"},
      {CommandError::bad_params("edit.move", "no track named `Z`"),
       "bad parameters for `edit.move`: no track named `Z`"},
      {CommandError::bad_params_str("edit.move", "`clip` id required"),
       "bad parameters for `edit.move`: `clip` id required"},
      {CommandError::failed("the handler's own words"), "the handler's own words"},
      {CommandError::io("cannot write x.wav"), "cannot write x.wav"},
      {CommandError::unsupported("AU plug-ins"), "unsupported: AU plug-ins"},
      {CommandError::internal("edit.cut", "boom"), "internal error in `edit.cut`: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(Execute, UnknownCommandCostsNothing) {
  Engine e = make_engine();
  const SessionPtr before = e.session_ptr();
  auto r = e.execute("no.such.command", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Unknown);
  EXPECT_EQ(r.error().display(), "unknown command `no.such.command`");
  // Compares pointers, not contents: even an equal copy of the session would fail here. A new
  // engine starts at generation 1, so the next line shows that no write was counted.
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.generation(), 1u);
}

TEST(Execute, FirstRowWithTheIdentifierWins) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 5}}));
  // The later row with this identifier does nothing and cannot be undone, so both the moved clip
  // and the label show that the first one ran.
  EXPECT_EQ(e.session().find_clip(10)->start, 5);
  EXPECT_EQ(e.undo_stack().back().label, "Move Clip");
}

TEST(Execute, RecordingRefusesSessionReplacementOnly) {
  Engine e = make_engine();
  e.recording = true;
  // "session.save" is left out on purpose: it does not replace the session and must keep working
  // during recording, as checked after the loop.
  for (const char* id : {"app.quit", "session.new", "session.open", "session.close", "session.revert"}) {
    auto r = e.execute(id, json::object());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Unavailable);
    EXPECT_EQ(r.error().display(), fmt::format("`{}` is not available: stop recording first", id));
  }
  EXPECT_TRUE(e.execute("session.save", json::object()));
  EXPECT_TRUE(e.execute_coalesced("test.rename", json::object(), "k"));
  // The guard holds for merged execution as well as for the plain call.
  EXPECT_FALSE(e.execute_coalesced("session.open", json::object(), "k"));
  e.recording = false;
  EXPECT_TRUE(e.execute("session.open", json::object()));
}

TEST(Execute, AvailabilityIsOverriddenByTargetKeys) {
  Engine e = make_engine();
  auto refused = e.execute("test.needs_selection", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "`test.needs_selection` is not available: nothing is selected");
  EXPECT_FALSE(e.execute("test.needs_selection", json::array({"track"})));  // not an object: no override
  EXPECT_FALSE(e.execute("test.needs_selection", json{{"other", 1}}));
  // Naming a target in the parameters makes up for the missing selection. The presence of the key
  // is enough, so null and an empty array pass as well.
  for (const char* key : {"track", "tracks", "clip", "clips", "sources", "start", "end", "at"}) {
    EXPECT_TRUE(e.execute("test.needs_selection", json{{key, nullptr}})) << key;
    EXPECT_TRUE(e.execute("test.needs_selection", json{{key, json::array()}})) << key;
  }
  // With a clip selected the check itself passes, and no target key is needed.
  e.session_mut().edit.selected_clips = {10};
  EXPECT_TRUE(e.execute("test.needs_selection", json::object()));
}

TEST(Execute, QueryLeavesHistoryJournalAndMergeKeyAlone) {
  Engine e = make_engine();
  // Leaves behind a step, a journal entry and the merge key "gesture", so the query has something
  // it could disturb.
  ASSERT_TRUE(e.execute_coalesced("test.rename", json::object(), "gesture"));
  const auto undo_before = e.undo_stack().size();
  const auto journal_before = e.journal.size();
  const SessionPtr before = e.session_ptr();
  auto r = e.execute("test.query", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], "renamed");
  EXPECT_EQ(e.undo_stack().size(), undo_before);
  EXPECT_EQ(e.journal.size(), journal_before);
  // A command that does not write the session must keep the key; otherwise a query in the middle
  // of a drag would split it into two undo steps.
  EXPECT_EQ(e.merge_key, "gesture");
  EXPECT_EQ(e.session_ptr(), before);
}

TEST(Execute, JournalKeepsJournaledCommandsThatSucceeded) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.select", json{{"start", 1}, {"end", 2}}));
  ASSERT_TRUE(e.execute("test.query", json::object()));
  ASSERT_FALSE(e.execute("test.fail", json::object()));
  ASSERT_TRUE(e.execute("session.save", json{{"path", "x"}}));
  // Of the four commands, the query is not journaled and the failing one is dropped although its
  // row is journaled, which leaves the selection and the save.
  ASSERT_EQ(e.journal.size(), 2u);
  EXPECT_EQ(e.journal[0], (JournalEntry{"test.select", json{{"start", 1}, {"end", 2}}}));
  EXPECT_EQ(e.journal[1], (JournalEntry{"session.save", json{{"path", "x"}}}));
}

TEST(Execute, UndoStepsFollowTheFlagsAndTheChange) {
  Engine e = make_engine();
  // Journaled only: no step.
  ASSERT_TRUE(e.execute("test.select", json{{"start", 1}, {"end", 2}}));
  EXPECT_TRUE(e.undo_stack().empty());
  // Undoable but changed nothing: no step.
  ASSERT_TRUE(e.execute("session.save", json::object()));
  // There is no clip 999, so the command fails before it writes, and an undoable row that failed
  // leaves no step either.
  ASSERT_FALSE(e.execute("test.move", json{{"clip", 999}}));
  EXPECT_TRUE(e.undo_stack().empty());
  ASSERT_TRUE(e.execute("test.rename", json{{"name", "kept"}}));
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Rename");
}

// A command that takes the session for writing but leaves it equal pushes no
// step, keeps the session as it was and marks nothing changed; its result
// and its journal entry stay.
TEST(Execute, AWriteThatChangesNothingIsNoStep) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", json{{"name", "kept"}}));
  // From here the engine counts as unsaved only if one of the commands below really changes
  // something, which makes the is_dirty check meaningful.
  e.mark_saved();
  const SessionPtr before = e.session_ptr();
  const std::size_t journal = e.journal.size();
  // Two ways to change nothing: taking the session for writing without assigning, and assigning
  // the name it already has.
  for (const auto& [id, params] : std::vector<std::pair<std::string, json>>{{"test.noop_write", json::object()},
                                                                            {"test.rename", json{{"name", "kept"}}}}) {
    SCOPED_TRACE(id);
    auto r = e.execute(id, params);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json::object());
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.undo_stack().size(), 1u);
    EXPECT_FALSE(e.is_dirty());
  }
  EXPECT_EQ(e.journal.size(), journal + 2);
  // A full history is not pushed out by such commands.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(e.execute("test.noop_write", json::object()));
  // The 300 commands above exceed the limit of 200 steps, so had each pushed one, "Rename" would
  // have been evicted.
  EXPECT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "Rename");
}

TEST(Execute, TwoWriteAccessesCountTwiceButCopyOnce) {
  Engine e = make_engine();
  const SessionPtr before = e.session_ptr();
  auto r = e.execute("test.twice", json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["same"].get<bool>());
  // The generation counts accesses: 1 at the start plus two calls of session_mut() gives 3,
  // although just one copy was made.
  EXPECT_EQ(e.generation(), 3u);
  EXPECT_NE(e.session_ptr(), before);
  // The undo step holds the very session object from before the command, not a copy of it.
  EXPECT_EQ(e.undo_stack().back().session, before);
  // The untouched tracks are shared with the snapshot, not copied.
  EXPECT_TRUE(e.session().tracks[0].shares(before->tracks[0]));
}

TEST(Execute, SelectionChangeIsRemembered) {
  Engine e = make_engine();
  // Set directly rather than through a command, so this selection is the one a later command
  // starts from and nothing is remembered yet.
  e.session_mut().edit.selection = {5, 9};
  e.session_mut().edit.selected_tracks = {1};
  ASSERT_TRUE(e.execute("test.rename", json::object()));
  // Renaming leaves the selection as it is, so there is no previous one to record.
  EXPECT_FALSE(e.previous_selection.has_value());
  ASSERT_TRUE(e.execute("test.select", json{{"start", 100}, {"end", 200}, {"tracks", {2}}}));
  ASSERT_TRUE(e.previous_selection.has_value());
  // What is kept is the selection from before the command, 5 to 9 on track 1, not the new one.
  EXPECT_EQ(*e.previous_selection, (PreviousSelection{5, 9, {1}}));
}

// ---------------------------------------------------------------------------
// Rollback

struct EngineState {
  // A picture of what a failed command must leave as it was. Sessions are held by pointer, so
  // comparing them demands the same object back and not merely an equal one. The generation and
  // the merge key are not included, because they may change in a rollback and the tests check them
  // on their own.
  SessionPtr session;
  SessionPtr saved;
  bool dirty;
  bool maybe_dirty;
  std::vector<TransportRequest> transport;
  Clipboard clipboard;
  std::optional<std::string> path;
  std::size_t undo;
  std::size_t redo;
  std::size_t journal;

  // The values are matched to the fields by position. Several neighbours have the same type, such
  // as the undo, redo and journal sizes, so reordering the fields without this list would still
  // compile and mix them up.
  static EngineState of(const Engine& e) {
    return {e.session_ptr(), e.saved(), e.is_dirty(),          e.maybe_dirty(),       e.transport_requests,
            *e.clipboard,    e.path,    e.undo_stack().size(), e.redo_stack().size(), e.journal.size()};
  }
  void expect_same(const Engine& e) const {
    EXPECT_EQ(e.session_ptr(), session);
    EXPECT_EQ(e.saved(), saved);
    EXPECT_EQ(e.is_dirty(), dirty);
    EXPECT_EQ(e.maybe_dirty(), maybe_dirty);
    EXPECT_EQ(e.transport_requests, transport);
    EXPECT_EQ(*e.clipboard, clipboard);
    EXPECT_EQ(e.path, path);
    EXPECT_EQ(e.undo_stack().size(), undo);
    EXPECT_EQ(e.redo_stack().size(), redo);
    EXPECT_EQ(e.journal.size(), journal);
  }
};

// An engine with some history, a queued request, a clipboard and a path.
Engine engine_with_state() {
  Engine e = make_engine();
  // Two moves and one undo leave one step on each stack, so a rollback that loses either of them
  // shows in the sizes.
  EXPECT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 1}}));
  EXPECT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 1}}));
  EXPECT_TRUE(e.undo());
  e.transport_requests.push_back(TransportRequest::locate(480));
  Clipboard c;
  c.length = 5;
  e.clipboard = c;
  e.path = "/before.dravel";
  return e;
}

TEST(Rollback, FailedHandlerLeavesNothingBehind) {
  Engine e = engine_with_state();
  const EngineState before = EngineState::of(e);
  const std::uint64_t generation = e.generation();
  // Set by hand, so that the test can see the rollback clear it.
  e.merge_key = "gesture";
  auto r = e.execute("test.fail", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad parameters for `test.fail`: refused");
  before.expect_same(e);
  EXPECT_GT(e.generation(), generation + 1);  // the write counted, the restore once more
  EXPECT_FALSE(e.merge_key.has_value());      // the handler had changed the session
}

TEST(Rollback, FailureWithoutWriteKeepsGenerationAndMergeKey) {
  Engine e = engine_with_state();
  const EngineState before = EngineState::of(e);
  const std::uint64_t generation = e.generation();
  e.merge_key = "gesture";
  // Runs with the key already in force, as a further call of the same gesture would. As the
  // handler never wrote the session, the gesture may go on after the failure.
  ASSERT_FALSE(e.execute_coalesced("test.fail_clean", json::object(), "gesture"));
  before.expect_same(e);  // the clipboard it replaced is back
  EXPECT_EQ(e.generation(), generation);
  EXPECT_EQ(e.merge_key, "gesture");
}

TEST(Rollback, CrashedHandlerIsReportedAndRolledBack) {
  // Static so that the sink, a lambda without captures, can reach it; it is cleared first in case
  // the test is run more than once in a process.
  static std::vector<std::string> records;
  records.clear();
  log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
    // Other log output is ignored, so the count below covers only the engine's own error reports.
    if (level == log::Level::Error && target == "dravelin_engine") records.emplace_back(message);
  });
  const struct {
    const char* payload;
    const char* message;
  } cases[] = {
      {"exception", "boom"},
      {"string", "owned text"},
      {"cstring", "static text"},
      {"int", "panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Engine e = engine_with_state();
    const EngineState before = EngineState::of(e);
    // Setting up the engine also runs commands; clearing here leaves just what the crash itself
    // logs.
    records.clear();
    auto r = e.execute("test.crash", json{{"throw", c.payload}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandError::Kind::Internal);
    EXPECT_EQ(r.error().display(), fmt::format("internal error in `test.crash`: {}", c.message));
    before.expect_same(e);
    EXPECT_GT(e.generation(), g_generation_inside);  // grows past every value seen during the handler
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].starts_with(fmt::format("panic: {}\n", c.message))) << records[0];
    // The record must be longer than its first line; the frames themselves differ between builds,
    // so their text is not compared.
    EXPECT_GT(records[0].size(), fmt::format("panic: {}\n", c.message).size());  // a backtrace follows
  }
  log::set_sink(nullptr);
}

TEST(Rollback, ReplacedSessionAndHistoryComeBack) {
  Engine e = engine_with_state();
  const EngineState before = EngineState::of(e);
  // Replacing the session also moves the position, which EngineState does not hold, so it is
  // compared separately.
  const auto position = e.position;
  ASSERT_FALSE(e.execute("test.replace_then_fail", json::object()));
  before.expect_same(e);
  EXPECT_EQ(e.position, position);
  EXPECT_EQ(e.session().name, "Untitled");

  // The handler moves the one undo step over to the redo stack before it fails; both sizes must
  // come back.
  ASSERT_FALSE(e.execute("test.undo_then_fail", json::object()));
  before.expect_same(e);

  ASSERT_FALSE(e.execute("test.nested_then_fail", json::object()));
  before.expect_same(e);
  EXPECT_EQ(e.session().name, "Untitled");
}

TEST(Rollback, ViewCommandRestoresOnlyTheZoom) {
  // The word is used as the parameter's name, so the two rounds leave the same handler once by an
  // error result and once by an exception.
  for (const char* how : {"fail", "crash"}) {
    SCOPED_TRACE(how);
    Engine e = make_engine();
    const std::uint64_t journal = e.journal.size();
    auto r = e.execute("test.view", json{{how, true}});
    ASSERT_FALSE(r);
    const std::uint64_t generation = e.generation();
    EXPECT_EQ(generation, 2u);  // the handler's write only; the restore adds nothing
    // The handler had set 7.0 samples per pixel; a fresh zoom state shows that the restore ran,
    // although it was not counted as a write.
    EXPECT_EQ(e.session().edit.zoom, model::ZoomState{});
    EXPECT_EQ(e.session().edit.tool, model::Tool::Pencil);  // every other change stays
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.journal.size(), journal);
  }
  // The successful case for comparison: the zoom stays, and as the row is neither journaled nor
  // undoable, the command leaves no trace in history or journal.
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.view", json::object()));
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, 7.0);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.journal.empty());
}

// ---------------------------------------------------------------------------
// Undo and redo

TEST(Undo, StackKeepsTheNewest200) {
  Engine e = make_engine();
  std::vector<SessionPtr> before_each;
  for (int i = 0; i < 201; ++i) {
    // Element i is the session before command i, which is also what that command's undo step
    // should hold.
    before_each.push_back(e.session_ptr());
    ASSERT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 1}}));
  }
  ASSERT_EQ(e.undo_stack().size(), 200u);
  // 201 steps against a limit of 200 evict exactly one, so the oldest left is the step of the
  // second command, at index 1.
  EXPECT_EQ(e.undo_stack().front().session, before_each[1]);  // the first command's step is gone
  EXPECT_EQ(e.undo_stack().back().session, before_each[200]);
  int undone = 0;
  while (e.undo()) ++undone;
  EXPECT_EQ(undone, 200);
  // The first of the 201 moves can no longer be undone, so the clip stops at 1 and not at 0.
  EXPECT_EQ(e.session().find_clip(10)->start, 1);
  EXPECT_FALSE(e.undo());
}

TEST(Undo, UndoAndRedoMoveOneEntryBetweenTheStacks) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 5}}));
  ASSERT_TRUE(e.execute("test.rename", json{{"name", "n"}}));
  const SessionPtr after_both = e.session_ptr();
  const std::uint64_t g = e.generation();
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "Untitled");
  EXPECT_EQ(e.redo_stack().back().label, "Rename");
  // The redo entry takes the session as it was when undo was called, which lets redo bring back
  // the same object below.
  EXPECT_EQ(e.redo_stack().back().session, after_both);
  // Undo counts as a change, so the generation goes up and never returns to an earlier value.
  EXPECT_EQ(e.generation(), g + 1);
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(e.session_ptr(), after_both);
  EXPECT_EQ(e.undo_stack().back().label, "Rename");
  EXPECT_TRUE(e.redo_stack().empty());
  EXPECT_FALSE(e.redo());
  // A new step clears redo.
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.execute("test.move", json{{"clip", 11}, {"by", 5}}));
  EXPECT_TRUE(e.redo_stack().empty());
  // The rename was undone and then dropped from redo by the new move, so just the two moves
  // remain.
  EXPECT_EQ(history::labels(e.undo_stack()), (std::vector<std::string>{"Move Clip", "Move Clip"}));
}

// The edit mode and three flags are treated as settings of the user and not as content: undo
// restores the clip but keeps these four as they are now.
TEST(Undo, EditModesSurviveUndoAndRedo) {
  const struct {
    const char* what;
    void (*change)(model::EditState&);
  } cases[] = {
      {"edit mode", [](model::EditState& ed) { ed.edit_mode = model::EditMode::Grid; }},
      {"snap to grid", [](model::EditState& ed) { ed.flags.emplace("edit.snap_to_grid"); }},
      {"shuffle lock", [](model::EditState& ed) { ed.flags.emplace("edit.shuffle_lock"); }},
      {"relative grid", [](model::EditState& ed) { ed.flags.emplace("edit.relative_grid"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = make_engine();
    // Present when the command takes its snapshot and erased afterwards, this flag is the
    // counterexample: undo must bring it back, while the editing modes keep their present state.
    e.session_mut().edit.flags.emplace("view.other");
    ASSERT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 5}}));
    // Changed outside any command, so there is no step of its own, and the undo below takes back
    // the move.
    c.change(e.session_mut().edit);
    e.session_mut().edit.flags.erase("view.other");
    const model::EditState now = e.session().edit;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session().find_clip(10)->start, 0);
    EXPECT_EQ(e.session().edit.edit_mode, now.edit_mode);
    for (const char* f : {"edit.snap_to_grid", "edit.shuffle_lock", "edit.relative_grid"})
      EXPECT_EQ(e.session().edit.flag(f), now.flag(f)) << f;
    EXPECT_TRUE(e.session().edit.flag("view.other"));  // other flags come back as they were
    // The snapshot on the redo stack still holds the state it was taken with.
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.session().edit.edit_mode, now.edit_mode);
  }
}

TEST(Undo, SetSessionStartsAfresh) {
  Engine e = engine_with_state();
  e.playing = true;
  e.recording = true;
  e.previous_selection = PreviousSelection{1, 2, {}};
  e.merge_key = "k";
  const std::uint64_t g = e.generation();
  model::Session next;
  next.name = "next";
  // The playhead goes to the start of the selection but not below zero, so -500 gives position 0;
  // the second session, starting at 480, gives 480.
  next.edit.selection = {-500, 100};
  e.set_session(next);
  EXPECT_EQ(e.position, 0);
  EXPECT_FALSE(e.playing);
  EXPECT_FALSE(e.recording);
  // The locate request still queued by engine_with_state belonged to the old session and is gone;
  // a single reset takes its place.
  EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{TransportRequest::of(TransportKind::Reset)}));
  EXPECT_EQ(e.session_ptr(), e.saved());
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.redo_stack().empty());
  EXPECT_FALSE(e.previous_selection.has_value());
  EXPECT_EQ(e.generation(), g + 1);
  EXPECT_FALSE(e.is_dirty());
  EXPECT_EQ(e.path, "/before.dravel");  // left to the caller
  EXPECT_EQ(e.merge_key, "k");
  next.edit.selection = {480, 500};
  e.set_session(next);
  EXPECT_EQ(e.position, 480);
  // Taking the requests hands them over and empties the list. Just one is there after two
  // replacements, as the second discarded the reset of the first.
  EXPECT_EQ(e.take_transport_requests().size(), 1u);
  EXPECT_TRUE(e.transport_requests.empty());
}

TEST(Transport, RequestListKeepsTheNewestWhenNobodyTakesIt) {
  Engine e;
  // Requests 0 to 2999 are queued and none is taken. With the limit L, the oldest are dropped and
  // 3000 - L becomes the first one left.
  for (std::int64_t i = 0; i < 3000; ++i) e.request_transport(TransportRequest::locate(i));
  ASSERT_EQ(e.transport_requests.size(), Engine::kTransportRequestLimit);
  EXPECT_EQ(e.transport_requests.front(),
            TransportRequest::locate(3000 - std::int64_t(Engine::kTransportRequestLimit)));
  EXPECT_EQ(e.transport_requests.back(), TransportRequest::locate(2999));
}

// ---------------------------------------------------------------------------
// Merging gestures

TEST(Coalesce, GestureIsOneStepFromBeforeItsFirstCall) {
  Engine e = make_engine();
  // Puts an earlier step on the stack, to show that the first call of a gesture starts a step of
  // its own instead of merging into the one before.
  ASSERT_TRUE(e.execute("test.rename", json{{"name", "first"}}));
  const SessionPtr before_gesture = e.session_ptr();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  ASSERT_EQ(e.undo_stack().size(), 2u);
  // The step keeps the session from before the first of the ten calls; had later calls replaced
  // it, undo would take back only the last movement.
  EXPECT_EQ(e.undo_stack().back().session, before_gesture);
  EXPECT_EQ(e.merge_key, "drag");
  EXPECT_EQ(e.session().find_clip(10)->start, 10);
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().find_clip(10)->start, 0);
}

TEST(Coalesce, OtherCommandsEndTheGesture) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", json::object()));
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  EXPECT_EQ(e.undo_stack().size(), 2u);
  ASSERT_TRUE(e.execute("test.query", json::object()));  // changes nothing: the gesture goes on
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  EXPECT_EQ(e.undo_stack().size(), 2u);
  ASSERT_TRUE(e.execute("test.move", json{{"clip", 11}, {"by", 1}}));  // changes the session: ends it
  EXPECT_FALSE(e.merge_key.has_value());
  EXPECT_EQ(e.undo_stack().size(), 3u);
  // The same key again, but the gesture was ended by the plain command, so this starts a new step:
  // rename, drag, move, drag make 4.
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  EXPECT_EQ(e.undo_stack().size(), 4u);
  // Another key starts another step even directly after a merged call.
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "other"));
  EXPECT_EQ(e.undo_stack().size(), 5u);
}

TEST(Coalesce, EmptyStackKeepsTheFirstStep) {
  Engine e = make_engine();
  // The key already matches, but there is no step to merge into. Skipping the push here would
  // leave the change without an undo step.
  e.merge_key = "drag";
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  EXPECT_EQ(e.undo_stack().size(), 1u);
}

TEST(Coalesce, OverrideReplacesTheKey) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", json::object()));
  // While the override is set it stands in for the caller's key, so the calls with "a" and "b"
  // merge: one step for the rename and one for both moves.
  e.merge_key_override = "automation";
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "a"));
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "b"));
  EXPECT_EQ(e.undo_stack().size(), 2u);
  EXPECT_EQ(e.merge_key, "automation");
}

TEST(Coalesce, FullStackIsNeverEvictedByAGesture) {
  Engine e = make_engine();
  // Fills the history with moves of clip 11, while the gesture below moves clip 10, so the two
  // start positions tell afterwards which steps were undone.
  for (std::size_t i = 0; i < Engine::kUndoLimit; ++i)
    ASSERT_TRUE(e.execute("test.move", json{{"clip", 11}, {"by", 1}}));
  ASSERT_EQ(e.undo_stack().size(), 200u);
  // The gesture's first call is a new step: the oldest step makes room for it.
  ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  ASSERT_EQ(e.undo_stack().size(), 200u);
  // Taken after the gesture's first call, which may evict a step. From here on the ends of the
  // stack must stay the same objects through 50 further calls.
  const SessionPtr oldest = e.undo_stack().front().session;
  const SessionPtr gesture_start = e.undo_stack().back().session;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(e.execute_coalesced("test.move", json{{"clip", 10}, {"by", 1}}, "drag"));
  ASSERT_EQ(e.undo_stack().size(), 200u);
  EXPECT_EQ(e.undo_stack().front().session, oldest);
  EXPECT_EQ(e.undo_stack().back().session, gesture_start);
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().find_clip(10)->start, 0);  // the whole gesture in one step
  // Clip 11 began at 200 and was moved 200 times by 1; undoing the gesture leaves it alone.
  EXPECT_EQ(e.session().find_clip(11)->start, 400);
}

// Failure alone does not end a gesture. What counts is whether the handler had taken the session
// for writing before it failed.
TEST(Coalesce, FailedStepKeepsOrClearsTheKeyAsExecutionLeftIt) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute_coalesced("test.rename", json::object(), "drag"));
  ASSERT_FALSE(e.execute_coalesced("test.move", json{{"clip", 999}}, "drag"));  // wrote nothing
  EXPECT_EQ(e.merge_key, "drag");
  ASSERT_FALSE(e.execute_coalesced("test.fail", json::object(), "drag"));  // wrote, then failed
  EXPECT_FALSE(e.merge_key.has_value());
}

// ---------------------------------------------------------------------------
// Unsaved changes

TEST(Dirty, NewEngine) {
  Engine e = make_engine();
  EXPECT_EQ(e.generation(), 1u);
  EXPECT_FALSE(e.is_dirty());
  EXPECT_FALSE(e.maybe_dirty());
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.redo_stack().empty());
  EXPECT_EQ(e.session_ptr(), e.saved());
  EXPECT_EQ(Engine().session().name, "Untitled");
}

TEST(Dirty, ViewStateNeverMakesDirtyOtherEditsDo) {
  // clang-format off
  const struct {
    // The last column says whether the change counts as unsaved work. Selection, playhead, zoom
    // and scroll do not, but selected sources and the tool do, although they look like view state
    // as well.
    const char* what;
    void (*change)(model::Session&);
    bool dirty;
  } cases[] = {
      {"selection", [](model::Session& s) { s.edit.selection = {5, 50}; }, false},
      {"timeline selection", [](model::Session& s) { s.edit.timeline_selection = {5, 50}; }, false},
      {"selected tracks", [](model::Session& s) { s.edit.selected_tracks = {1}; }, false},
      {"selected clips", [](model::Session& s) { s.edit.selected_clips = {10}; }, false},
      {"playhead", [](model::Session& s) { s.edit.playhead = 999; }, false},
      {"zoom and scroll", [](model::Session& s) { s.edit.zoom.samples_per_px = 3; s.edit.zoom.scroll = 7; }, false},
      {"selected sources", [](model::Session& s) { s.edit.selected_sources = {3}; }, true},
      {"tool", [](model::Session& s) { s.edit.tool = model::Tool::Pencil; }, true},
      {"flag", [](model::Session& s) { s.edit.flags.emplace("options.click"); }, true},
      {"value", [](model::Session& s) { s.edit.values["click.volume_db"] = -6; }, true},
      {"clip", [](model::Session& s) { s.track_by_id_mut(s.tracks[0]->id)->playlists[0].clips[0].start = 3; }, true},
      {"name", [](model::Session& s) { s.name = "x"; }, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = make_engine();
    c.change(e.session_mut());
    // maybe_dirty is the coarse answer: it is true after each of these writes, also where is_dirty
    // then finds nothing worth saving.
    EXPECT_TRUE(e.maybe_dirty());
    EXPECT_EQ(e.is_dirty(), c.dirty);
    e.mark_saved();
    EXPECT_FALSE(e.is_dirty());
  }
}

TEST(Dirty, UndoBackToSavedIsClean) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.move", json{{"clip", 10}, {"by", 5}}));
  EXPECT_TRUE(e.is_dirty());
  ASSERT_TRUE(e.undo());
  // Undo counts as a change, so the coarse answer stays true, while is_dirty sees that the content
  // matches the saved session again.
  EXPECT_TRUE(e.maybe_dirty());
  EXPECT_FALSE(e.is_dirty());
  ASSERT_TRUE(e.redo());
  EXPECT_TRUE(e.is_dirty());
}

TEST(Dirty, DecodedAudioIsComparedByIdentity) {
  model::Session s = two_tracks();
  // NaN is not equal to itself, so comparing samples would report this buffer as different from
  // itself. Comparing by identity avoids that, and long buffers need not be read.
  const model::SharedAudio audio =
      model::share_audio(model::AudioBuffer{{{0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f}}, 48000});
  s.source_audio[5] = audio;
  Engine e = make_engine(std::move(s));
  // A change of view state: the same buffer, NaN and all, is not a change.
  e.session_mut().edit.playhead = 10;
  EXPECT_FALSE(e.is_dirty());
  // Another buffer with equal samples is other audio.
  auto copy = std::make_shared<model::DecodedAudio>(*audio);
  e.session_mut().source_audio[5] = copy;
  EXPECT_TRUE(e.is_dirty());
}

// ---------------------------------------------------------------------------
// Clipboard, notices, registry

TEST(Clipboard, ForeignMediaIsRefusedAfterTheSessionIsReplaced) {
  Engine e = make_engine();
  Clipboard audio;
  audio.clips.push_back({audio_clip(1, 0, 10)});
  e.clipboard = audio;
  // While the session it was taken from is open, an audio clip may be pasted; only replacing that
  // session makes its media foreign.
  EXPECT_FALSE(e.clipboard->paste_refusal().has_value());
  e.set_session(model::Session{});
  ASSERT_TRUE(e.clipboard->paste_refusal().has_value());
  EXPECT_EQ(*e.clipboard->paste_refusal(),
            "the clipboard holds audio or video clips of a session that is no longer open: copy them again");
  // MIDI clips carry their own content and may go to another session.
  Clipboard midi;
  midi.clips.push_back({midi_clip(2, 0, 10)});
  e.clipboard = midi;
  e.set_session(model::Session{});
  EXPECT_FALSE(e.clipboard->paste_refusal().has_value());
  // A fresh copy in the new session is pasteable again.
  e.clipboard = Clipboard::create(e.session(), 0, 10);
  EXPECT_FALSE(e.clipboard->foreign_media);
}

TEST(Clipboard, CreateMeasuresTheRangeAgainstTheGrid) {
  model::Session s;  // 1/16 note grid at 120 bpm and 48 kHz: 6000 samples a step
  // The range starts 1000 samples after the grid line at 6000, which is the offset; the length is
  // 20000 - 7000 = 13000.
  const Clipboard c = Clipboard::create(s, 7000, 20000);
  EXPECT_EQ(c.length, 13000);
  EXPECT_EQ(c.grid_offset, 1000);
  EXPECT_TRUE(c.clips.empty());
  EXPECT_FALSE(c.automation_only);
  // The full distance between the two extremes does not fit a signed 64-bit number, so the length
  // stops at the maximum instead of wrapping.
  EXPECT_EQ(Clipboard::create(s, kI64Min, kI64Max).length, kI64Max);
}

TEST(Notices, KeepTheNewestHundred) {
  Engine e;
  // Five more than the list holds: notices 0 to 4 are dropped and 5 becomes the oldest.
  for (int i = 0; i < 105; ++i) e.notify(fmt::format("notice {}", i));
  ASSERT_EQ(e.notices().size(), 100u);
  EXPECT_EQ(e.notices().front(), "notice 5");
  EXPECT_EQ(e.notices().back(), "notice 104");
}

TEST(Registry, StepsAreAssembledInOrderAndAbsentModulesContributeNothing) {
  // clang-format off
  static const RegistryStep steps[] = {
      {"first", [] { return std::vector<CommandSpec>{row("a.one", "One", ok, true, false), row("a.two", "Two", ok, true, false)}; }},
      {"absent", nullptr},
      {"second", [] { return std::vector<CommandSpec>{row("b.one", "One", ok, true, false), row("a.one", "Again", ok, true, false)}; }},
  };
  // clang-format on
  const auto rows = assemble_registry(steps);
  std::vector<std::string_view> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  // Steps keep their order, the one without a function adds nothing, and the repeated "a.one" is
  // kept: assembling does not remove duplicates.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"a.one", "a.two", "b.one", "a.one"}));
  // The lookup settles duplicates by taking the first row, whose label is "One" and not "Again".
  // The next line shows that the whole identifier must match and a prefix of it does not.
  EXPECT_EQ(find_in(rows, "a.one")->label, "One");
  EXPECT_EQ(find_in(rows, "a.on"), nullptr);
  // The process registry has a step for each module, in order.
  ASSERT_EQ(registry_steps().size(), 29u);
  EXPECT_EQ(registry_steps().front().name, "file_specs");
  EXPECT_EQ(registry_steps().back().name, "view.zoom_toggle");
  // Equal addresses show that the table is built once and shared, so references to its rows stay
  // good between calls.
  EXPECT_EQ(&command_specs(), &command_specs());
}

TEST(Registry, InfoOfAnInlineRow) {
  const CommandSpec spec = inline_rows::edit_copy_audio_as_midi(ok);
  // A default engine has no selection and no tracks, which is why the availability checks below
  // give their reasons.
  Engine e;
  const CommandInfo info = spec.info(e);
  EXPECT_EQ(info.id, "edit.copy_audio_as_midi");
  EXPECT_EQ(info.label, "Audio as MIDI");
  EXPECT_FALSE(info.enabled);
  EXPECT_EQ(info.disabled_reason, "make an edit selection first");
  EXPECT_EQ(info.menu, (std::vector<std::string>{"Edit", "Copy Special"}));
  EXPECT_FALSE(info.shortcut.has_value());
  EXPECT_EQ(info.params, "{track?, start?, end?} — monophonic pitch tracking of the selected audio");
  // Comparing parsed JSON ignores the order of the keys; the ordered form is compared as text
  // below, because there "id" must come before "label".
  EXPECT_EQ(info.to_json(), json::parse(R"({"id": "edit.copy_audio_as_midi", "label": "Audio as MIDI",
      "menu": ["Edit", "Copy Special"], "shortcut": null,
      "params": "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
      "enabled": false, "disabled_reason": "make an edit selection first"})"));
  EXPECT_TRUE(info.to_ordered_json().dump().starts_with(R"({"id":"edit.copy_audio_as_midi","label":)"));
  EXPECT_TRUE(spec.journaled);
  EXPECT_FALSE(spec.undoable);

  const CommandSpec clear = inline_rows::clip_clear(ok);
  EXPECT_EQ(clear.shortcut, "Cmd+Shift+B");
  EXPECT_TRUE(clear.journaled && clear.undoable);
  EXPECT_EQ(clear.info(e).disabled_reason, "select clips or files in the Clip List");
  EXPECT_EQ(inline_rows::mix_insert_state(ok).info(e).disabled_reason, "the session has no tracks");
  // Has no condition to meet, so it is enabled even on an empty session. It is also not marked as
  // a view command, despite its name.
  EXPECT_TRUE(inline_rows::view_zoom_toggle(ok).info(e).enabled);
  EXPECT_FALSE(inline_rows::view_zoom_toggle(ok).view);
}

}  // namespace
}  // namespace dravelin::engine

namespace dravelin::engine {
namespace {

TEST(FailureHook, LogsAFailureThatEndsTheProgram) {
  // The statement runs in a child process that must die, and its error output is matched against
  // the pattern. The sink therefore has to print to stderr, and the brackets are escaped because
  // the pattern is a regular expression.
  EXPECT_DEATH(
      {
        log::set_sink([](log::Level, std::string_view target, std::string_view message) {
          // A string_view need not end in a zero byte, so the lengths are passed along with the
          // pointers.
          std::fprintf(stderr, "[%.*s] %.*s\n", int(target.size()), target.data(), int(message.size()), message.data());
        });
        Engine e;
        // An exception leaving a thread's function ends the program.
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      "\\[dravelin_engine\\] panic: nobody caught this\n");
}

// ---- Warnings

TEST(SummaryKeys, TheNamesAtTheTopOfTheLeadingBraces) {
  struct Case {
    std::string_view summary;
    std::vector<std::string_view> keys;
  };
  // The rules behind the cases: a trailing "?" is dropped, and "|", "/" and "," separate names.
  // What follows a colon is a value, so "ticks" in "1/16 | ticks" is no key, but "pitches?:" after
  // a bar is one because it has its own colon. Names in nested braces do not count. A second group
  // joins only directly after "or", so "{a} or b, {c}" gives just "a".
  const Case cases[] = {
      {"{}", {}},
      {"{}; checks all audio clips", {}},
      {"{path, replace?: false}", {"path", "replace"}},
      {"{track?, params?: {root_note, key_low}} → {track, source}", {"track", "params"}},
      {"{path | paths: [..], track?: target track, at?: position}", {"path", "paths", "track", "at"}},
      {"{tracks?, at?|start/end}", {"tracks", "at", "start", "end"}},
      {"{set?|add?|scale?|min?,max?, clips?}", {"set", "add", "scale", "min", "max", "clips"}},
      {"{value: '1/16' | {seconds}, or step: ±n values; lines?: bool}", {"value", "step", "lines"}},
      {"{gap?: samples|{seconds} (default 0, or more), mode?: a|b}", {"gap", "mode"}},
      {"{process: <plugin id> | normalize, params?: {..}}", {"process", "params"}},
      {"{shape?, tracks?} or {clip: id, side: in|out} — two forms", {"shape", "tracks", "clip", "side"}},
      {"{a} or b, {c}", {"a"}},
      {"{track?, pitch?: 60 | pitches?: [..], rest?: bool}", {"track", "pitch", "pitches", "rest"}},
      {"{grid?: 1/16 | ticks, param: volume|plugin:a:<id>}", {"grid", "param"}},
      {"no braces {name}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_keys(c.summary), c.keys) << c.summary;
}

// Rows with summaries; `test.logs` logs what its parameters ask, and
// `test.outer` runs `test.logs` with a key it does not declare.
const std::vector<CommandSpec>& warning_rows() {
  static const std::vector<CommandSpec> rows = [] {
    std::vector<CommandSpec> r;
    CommandSpec logs = row(
        "test.logs", "Logs",
        [](Engine& e, const json& p) -> CommandResult {
          for (const json& w : p.value("warn", json::array()))
            log::write(log::Level::Warn, "test", w.get<std::string>());
          // Below the level of a warning, so it must not turn up in the engine's list.
          log::write(log::Level::Info, "test", "only information");
          if (p.value("fail", false)) return std::unexpected(CommandError::failed("refused"));
          e.session_mut().name = "logged";
          return json::object();
        },
        true, true);
    // Declares the keys this command accepts; any other key passed to it from outside gives a
    // warning.
    logs.params = "{warn?: [text], fail?: bool}";
    r.push_back(std::move(logs));
    CommandSpec outer = row(
        "test.outer", "Outer",
        [](Engine& e, const json&) -> CommandResult {
          // "stray" is not declared by the inner command. As a handler passes it and not the
          // outside caller, it must not be reported.
          return e.execute("test.logs", json{{"warn", {"inner"}}, {"stray", 1}});
        },
        true, true);
    outer.params = "{}";
    r.push_back(std::move(outer));
    r.push_back(row("test.free", "Free", ok, false, false));  // no summary: nothing is checked
    return r;
  }();
  return rows;
}

// Takes the texts alone, so the order and wording can be compared without the mark that says
// whether the logger wrote them.
std::vector<std::string> warning_texts(const Engine& e) {
  std::vector<std::string> out;
  for (const CommandWarning& w : e.warnings()) out.push_back(w.text);
  return out;
}

TEST(Warnings, UnknownKeysThenLoggedWarningsOfTheOutermostCommand) {
  Engine e = Engine::with_commands(two_tracks(), warning_rows());
  // "paht" is not declared, so it is reported before anything the handler logs. "one" is logged
  // twice but listed once.
  ASSERT_TRUE(e.execute("test.logs", json{{"paht", "x"}, {"warn", {"one", "two", "one"}}}));
  EXPECT_EQ(warning_texts(e),
            (std::vector<std::string>{"`paht` is not a parameter of `test.logs`; it was ignored", "one", "two"}));
  // The engine itself made this warning, so it is not marked as written by the logger.
  EXPECT_FALSE(e.warnings()[0].logged);

  // The next command starts afresh; one without warnings leaves none.
  ASSERT_TRUE(e.execute("test.logs", json::object()));
  EXPECT_TRUE(e.warnings().empty());

  // A failed command keeps its warnings, and so does one refused before its
  // handler (an unknown command has no keys to check).
  ASSERT_FALSE(e.execute("test.logs", json{{"fail", true}, {"bitdepth", 16}, {"warn", {"on the way"}}}));
  EXPECT_EQ(warning_texts(e),
            (std::vector<std::string>{"`bitdepth` is not a parameter of `test.logs`; it was ignored", "on the way"}));
  // Also shows that the warnings of the failed command before it are gone: a refused command
  // starts with an empty list too.
  ASSERT_FALSE(e.execute("test.none", json{{"x", 1}}));
  EXPECT_TRUE(e.warnings().empty());

  // A command run by a handler adds what it logs, not the keys its caller
  // passed it; a row without a summary checks no keys.
  ASSERT_TRUE(e.execute_coalesced("test.outer", json::object(), "gesture"));
  EXPECT_EQ(warning_texts(e), (std::vector<std::string>{"inner"}));
  ASSERT_TRUE(e.execute("test.free", json{{"anything", 1}}));
  EXPECT_TRUE(e.warnings().empty());
}

TEST(Warnings, WhatTheLoggerWroteIsMarked) {
  // Discards the text, but having a sink installed is what makes the logger count the warning as
  // written.
  log::set_sink([](log::Level, std::string_view, std::string_view) {});
  Engine e = Engine::with_commands(two_tracks(), warning_rows());
  const auto ran = e.execute("test.logs", json{{"warn", {"written"}}});
  // Removed before the assertions: a failing ASSERT returns at once and would leave the sink in
  // place for later tests.
  log::set_sink(nullptr);
  ASSERT_TRUE(ran);
  ASSERT_EQ(e.warnings().size(), 1u);
  EXPECT_EQ(e.warnings()[0], (CommandWarning{"written", true}));
}

}  // namespace
}  // namespace dravelin::engine
