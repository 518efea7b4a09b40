// The transport commands through the engine: their rows, the requests they
// queue, the playhead moves and their refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cmd/transport.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::cmd {
namespace {
namespace transport_test {

using engine::Engine;
using engine::TransportKind;
using engine::TransportRequest;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;

// Runs the transport commands on an engine and checks the requests they append to
// `transport_requests`, together with the session, journal and undo stack. No playback runs here:
// a test sets `playing`, `position` and `recording` by hand to stand for the state the engine
// mirrors. Engines come from installed(), which leaves one Reset in the queue, so expected queues
// begin with this constant. Commands that move the playhead also edit the session, but without an
// undo step.
constexpr TransportRequest kReset = TransportRequest::of(TransportKind::Reset);
TransportRequest req(TransportKind k) { return TransportRequest::of(k); }
TransportRequest at(std::int64_t p) { return TransportRequest::locate(p); }

// A 48 kHz session with one clip ending at 96000 and the selection 1000..5000.
model::Session transport_session() {
  // The playhead at 777 differs from the selection start at 1000, so a result shows which of the
  // two a command started from. The clip's end is 40000 + 56000 = 96000.
  model::Session s = base_session();
  add_track(s, {audio(10, 40000, 56000)});
  s.edit.selection = {1000, 5000};
  s.edit.playhead = 777;
  return s;
}

// An engine with the session installed as opening it would: mirror at the
// selection start, one Reset queued.
Engine installed(model::Session s = transport_session()) {
  Engine e;
  // Goes through set_session rather than the constructor because the tests rely on the Reset and
  // the mirrored position that it sets up.
  e.set_session(std::move(s));
  return e;
}

json run_ok(Engine& e, std::string_view id, const json& params = json::object()) {
  auto r = e.execute(id, params);
  // Reads the error text only on failure, since a successful result holds no error.
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  // On failure the caller gets a null value, so the test carries on and its own comparison fails
  // as well.
  return r ? *r : json();
}

TEST(TransportRows, TableInOrder) {
  struct Row {
    const char* id;
    const char* label;
    std::vector<std::string_view> menu;
    std::optional<std::string_view> shortcut;
    const char* params;
  };
  const Row want[] = {
      {"transport.play", "Play", {}, "Space", "{from?: position}"},
      {"transport.stop", "Stop", {}, "Space", "{}"},
      {"transport.toggle", "Play/Stop", {}, "Space", "{}"},
      {"transport.record", "Record", {}, "Cmd+Space", "{}"},
      {"transport.pause", "Pause", {}, std::nullopt, "{}"},
      {"transport.half_speed", "Half-Speed Playback", {}, "Shift+Space", "{}"},
      {"transport.play_selection", "Play Edit", {"Edit", "Selection"}, "Alt+[", "{}"},
      {"transport.rtz", "Return to Zero", {}, "Home", "{}"},
      {"transport.go_to_end", "Go to End", {}, "End", "{}"},
      {"transport.rewind", "Rewind", {}, std::nullopt, "{seconds?: 1}"},
      {"transport.fast_forward", "Fast Forward", {}, std::nullopt, "{seconds?: 1}"},
      {"transport.locate", "Locate", {}, std::nullopt, "{at: position}"},
      {"transport.status", "Transport Status", {}, std::nullopt, "{}"},
  };
  const auto rows = transport_specs();
  ASSERT_EQ(rows.size(), std::size(want));
  // An empty session, so the rows must be enabled without tracks, clips or a selection.
  const Engine e = installed(model::Session{});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(rows[i].menu, want[i].menu);
    EXPECT_EQ(rows[i].shortcut, want[i].shortcut);
    EXPECT_EQ(rows[i].params, want[i].params);
    // Transport commands are written to the journal but cannot be undone, and the tests below
    // check both on running commands.
    EXPECT_TRUE(rows[i].journaled);
    EXPECT_FALSE(rows[i].undoable);
    EXPECT_FALSE(rows[i].view);
    EXPECT_EQ(rows[i].info(e).disabled_reason, std::nullopt);
  }
}

TEST(TransportQueue, EachCommandAppendsItsRequestAndLeavesTheSession) {
  struct Case {
    const char* id;
    json params;
    // Order matters: `from` has to queue its Locate before the Play, or playback would start at
    // the old place. A start of 0.5 seconds gives 24000 at 48 kHz, and -5 is raised to 0.
    std::vector<TransportRequest> queued;  // after the Reset of installing
  };
  const Case cases[] = {
      {"transport.play", json::object(), {req(TransportKind::Play)}},
      {"transport.play", {{"from", 48000}}, {at(48000), req(TransportKind::Play)}},
      {"transport.play", {{"from", -5}}, {at(0), req(TransportKind::Play)}},
      {"transport.play", {{"from", {{"seconds", 0.5}}}}, {at(24000), req(TransportKind::Play)}},
      {"transport.stop", json::object(), {req(TransportKind::Stop)}},
      {"transport.toggle", json::object(), {req(TransportKind::Toggle)}},
      {"transport.record", json::object(), {req(TransportKind::Record)}},
      {"transport.pause", json::object(), {req(TransportKind::Pause)}},
      {"transport.half_speed", json::object(), {req(TransportKind::HalfSpeed)}},
      {"transport.play_selection", json::object(), {req(TransportKind::PlaySelection)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Engine e = installed();
    // Keeps the pointer, not a copy: the check below then demands the very same session object,
    // which is stricter than equal contents.
    const auto before = e.session_ptr();
    const auto generation = e.generation();
    EXPECT_EQ(run_ok(e, c.id, c.params), json::object());
    std::vector<TransportRequest> want{kReset};
    want.insert(want.end(), c.queued.begin(), c.queued.end());
    EXPECT_EQ(e.transport_requests, want);
    EXPECT_EQ(e.session_ptr(), before);  // the playhead and selection stay
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // One entry per command, even where `from` makes it queue two requests.
    ASSERT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.journal[0].id, c.id);
  }
}

TEST(TransportPlayhead, MovesCollapseOrKeepTheSelection) {
  struct Case {
    const char* id;
    json params;
    bool playing;
    // Matters only for winding while playing, when the move starts here: 200000 plus 2 seconds is
    // 296000. When stopped, winding starts at the selection start, so 0.05 seconds leads from 1000
    // to 3400.
    std::int64_t mirror;
    // Limits seen in the cases: targets below 0 become 0, negative seconds count as 0, and seconds
    // given as text fall back to 1. A wind covers at most 86400 seconds, so rewinding 100000 from
    // 86400 * 48000 + 7 stops at 7.
    std::int64_t to;
    // The selection survives when the target lies inside it, start included and end excluded: 1000
    // and 4999 keep it, 5000 collapses it to {5000, 5000}.
    model::Range selection;  // after
  };
  const model::Range kept{1000, 5000};
  const Case cases[] = {
      {"transport.rtz", json::object(), false, 0, 0, {0, 0}},
      {"transport.go_to_end", json::object(), false, 0, 96000, {96000, 96000}},
      {"transport.locate", {{"at", 3000}}, false, 0, 3000, kept},
      {"transport.locate", {{"at", 1000}}, false, 0, 1000, kept},
      {"transport.locate", {{"at", 5000}}, false, 0, 5000, {5000, 5000}},
      {"transport.locate", {{"at", -9}}, false, 0, 0, {0, 0}},
      {"transport.locate", {{"at", "samples:4999"}}, false, 0, 4999, kept},
      // Winding starts at the selection start while stopped, not at the playhead.
      {"transport.fast_forward", json::object(), false, 0, 49000, {49000, 49000}},
      {"transport.fast_forward", {{"seconds", 0.05}}, false, 0, 3400, kept},
      {"transport.fast_forward", {{"seconds", "2"}}, false, 0, 49000, {49000, 49000}},
      {"transport.fast_forward", {{"seconds", 2}}, true, 200000, 296000, {296000, 296000}},
      {"transport.rewind", json::object(), false, 0, 0, {0, 0}},
      {"transport.rewind", {{"seconds", -5}}, false, 0, 1000, kept},
      {"transport.rewind", {{"seconds", 1}}, true, 200000, 152000, {152000, 152000}},
      {"transport.rewind", {{"seconds", 100000}}, true, 86400LL * 48000 + 7, 7, {7, 7}},
      {"transport.rewind", {{"seconds", 100000}}, true, 200000, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Engine e = installed();
    e.playing = c.playing;
    // Has to follow installed(), which sets the position to the selection start.
    e.position = c.mirror;
    EXPECT_EQ(run_ok(e, c.id, c.params), (json{{"at", c.to}}));
    EXPECT_EQ(e.session().edit.playhead, c.to);
    EXPECT_EQ(e.session().edit.selection, c.selection);
    // The queued Locate carries the limited target, the same value as the reply and the playhead.
    EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{kReset, at(c.to)}));
    EXPECT_TRUE(e.undo_stack().empty());
    ASSERT_EQ(e.journal.size(), 1u);
    // The journal keeps the parameters as given, so a request for -9 is recorded as -9 and not as
    // 0.
    EXPECT_EQ(e.journal[0].params, c.params);
  }
}

TEST(TransportPlayhead, GoToEndWithoutClipsIsZero) {
  Engine e = installed(model::Session{});
  EXPECT_EQ(run_ok(e, "transport.go_to_end"), (json{{"at", 0}}));
  EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{kReset, at(0)}));
}

TEST(TransportStatus, ReportsTheMirror) {
  model::Session s = transport_session();
  // A selection that starts before 0 must give a mirrored position of 0, not -30.
  s.edit.selection = {-30, 10};
  Engine fresh = installed(s);
  EXPECT_EQ(run_ok(fresh, "transport.status"), (json{{"playing", false}, {"position", 0}, {"recording", false}}));
  Engine e = installed();
  // The position is the selection start of 1000, not the session's playhead at 777.
  EXPECT_EQ(run_ok(e, "transport.status"), (json{{"playing", false}, {"position", 1000}, {"recording", false}}));
  e.playing = true;
  e.recording = true;
  e.position = 123;
  EXPECT_EQ(run_ok(e, "transport.status"), (json{{"playing", true}, {"position", 123}, {"recording", true}}));
}

TEST(TransportRefusals, LeaveEverythingAsItWas) {
  struct Case {
    const char* id;
    // A null `from` is refused although the parameter is optional: leaving it out and passing null
    // are different things.
    json params;
    const char* message;
  };
  const Case cases[] = {
      {"transport.locate", json::object(), "bad parameters for `transport.locate`: `at` required"},
      {"transport.locate",
       {{"at", true}},
       "bad parameters for `transport.locate`: `at` must be samples, {seconds}, or a time string"},
      {"transport.locate", {{"at", "soon"}}, "bad parameters for `transport.locate`: cannot parse position `soon`"},
      {"transport.play",
       {{"from", nullptr}},
       "bad parameters for `transport.play`: `from` must be samples, {seconds}, or a time string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Engine e = installed();
    const model::Session before = e.session();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), before);
    // A `from` that cannot be read must stop the command before it queues anything, so no Play may
    // follow the installing Reset.
    EXPECT_EQ(e.transport_requests, std::vector<TransportRequest>{kReset});
    EXPECT_TRUE(e.journal.empty());
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

}  // namespace transport_test
}  // namespace
}  // namespace dravelin::cmd
