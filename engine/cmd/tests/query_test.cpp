// The query commands through `Engine::execute`: their rows, their results
// and errors, and that none of them changes the engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "cmd/query.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/registry.hpp"
#include "inspect/views.hpp"

namespace dravelin::cmd {
namespace {

using engine::CommandError;
using engine::Engine;
using nlohmann::json;

// The name is built from the id, so id 10 gives "clip 10". Fields not set here keep the defaults
// of model::Clip, and content is moved into the clip.
model::Clip make_clip(std::uint64_t id, std::int64_t start, std::int64_t length, model::ClipContent content) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = std::move(content);
  return c;
}

// Two tracks; clip 12 lies only on an inactive playlist.
model::Session session_with_tracks() {
  model::Session s;
  const std::uint64_t drums = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Drums");
  const std::uint64_t keys = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
  // The fixture edits the track through this reference, so the clips, the second playlist and the
  // insert all land in the session that is returned.
  model::Track& d = *s.track_by_id_mut(drums);
  d.playlists[0].clips = {make_clip(10, 48000, 480, model::content::Audio{1, 0})};
  d.playlists.push_back({"alt", {make_clip(12, 0, 10, model::content::Audio{1, 0})}});
  model::Insert comp;
  comp.plugin = "compressor";
  // 2.0 has an exact float value, so TrackInspect can compare the parameter read back from JSON
  // with the double 2.0 without a tolerance.
  comp.params = {{"ratio", 2.0f}};
  d.mixer.inserts[0] = comp;
  model::Sequence seq;
  seq.notes = {{60, 100, 64, 0, 0, 960}};
  s.track_by_id_mut(keys)->playlists[0].clips = {make_clip(11, 0, 96000, model::content::Midi{seq})};
  // The clips above carry hand-picked ids 10 to 12. A counter at 20 lies past them, so an id drawn
  // from it later cannot repeat one of theirs.
  s.next_id = 20;
  return s;
}

// What a query must leave as it was, taken before and after a call and compared field by field.
// The session is held as a plain address: a session replaced by an equal copy counts as a change,
// while its contents are not compared here. The stacks are represented by their labels and the
// journal by its length.
struct EngineState {
  std::uint64_t generation;
  const model::Session* session;
  std::vector<std::string> undo, redo;
  std::size_t journal;
  std::optional<std::string> merge_key;
  bool dirty, maybe_dirty;
  bool operator==(const EngineState&) const = default;
};

// The braces fill EngineState by position, so this list must follow the order of its fields. The
// last two values are both bool and could trade places without a compile error.
EngineState state_of(const Engine& e) {
  return {e.generation(),
          &e.session(),
          engine::history::labels(e.undo_stack()),
          engine::history::labels(e.redo_stack()),
          e.journal.size(),
          e.merge_key,
          e.is_dirty(),
          e.maybe_dirty()};
}

TEST(QueryRows, RegistryRowsAsListed) {
  struct Row {
    std::string_view id, label, params;
    std::vector<std::string_view> menu;
  };
  // Rows are matched by index, so the order is checked along with the text. A new query command
  // needs its row here at the same position as in query::specs().
  const Row expected[] = {
      {"session.inspect", "Inspect Session", "{detail?: summary|full}", {}},
      {"track.inspect", "Inspect Track", "{track}", {}},
      {"clip.inspect", "Inspect Clip", "{clip}", {}},
      {"engine.commands", "List Commands", "{filter?}", {}},
      {"engine.history", "Undo History", "{}", {"Window"}},
      {"engine.plugins", "List Plugins", "{}", {}},
      {"engine.parity", "Parity Report", "{}", {}},
      {"session.format_time",
       "Format Time",
       "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}",
       {}},
  };
  const auto rows = query::specs();
  // This has to stop the test on a mismatch, because the loop below indexes expected with the
  // positions of rows and would run past its end if rows were longer.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const engine::CommandSpec& r = rows[i];
    EXPECT_EQ(r.id, expected[i].id);
    EXPECT_EQ(r.label, expected[i].label);
    EXPECT_EQ(r.params, expected[i].params);
    EXPECT_EQ(r.menu, expected[i].menu);
    EXPECT_FALSE(r.shortcut.has_value());
    EXPECT_FALSE(r.journaled || r.undoable || r.view) << r.id;
    // The process registry holds the same row, once, at this place in the order.
    const engine::CommandSpec* reg = engine::find_command(r.id);
    ASSERT_NE(reg, nullptr) << r.id;
    EXPECT_EQ(reg->label, r.label);
  }
  // A default engine has no tracks, which disables track.inspect with a reason, while
  // session.inspect needs none and stays enabled.
  const Engine empty;
  EXPECT_EQ(engine::find_command("track.inspect")->info(empty).disabled_reason, "the session has no tracks");
  EXPECT_TRUE(engine::find_command("session.inspect")->info(empty).enabled);
}

TEST(QueryCommands, NoneChangesTheEngine) {
  // Failing calls are in the list on purpose: the unknown track and clip 999 end in errors, and an
  // error must leave the engine as untouched as a result does. The results themselves are
  // discarded; the tests below check them.
  const json calls[] = {
      {{"id", "session.inspect"}, {"params", {{"detail", "full"}}}},
      {{"id", "track.inspect"}, {"params", {{"track", "Drums"}}}},
      {{"id", "track.inspect"}, {"params", {{"track", "nobody"}}}},
      {{"id", "clip.inspect"}, {"params", {{"clip", 11}}}},
      {{"id", "clip.inspect"}, {"params", {{"clip", 999}}}},
      {{"id", "engine.commands"}, {"params", {{"filter", "inspect"}}}},
      {{"id", "engine.history"}, {"params", json::object()}},
      {{"id", "engine.plugins"}, {"params", json::object()}},
      {{"id", "engine.parity"}, {"params", json::object()}},
      {{"id", "session.format_time"}, {"params", {{"at", 48000}, {"format", "samples"}}}},
      {{"id", "session.format_time"}, {"params", {{"at", "garbage"}}}},
  };
  Engine e(session_with_tracks());
  // Some history, a pending gesture and unsaved changes to keep.
  const engine::SessionPtr before = e.session_ptr();
  e.session_mut().name = "changed";
  e.push_undo("Rename", before);
  const engine::SessionPtr second = e.session_ptr();
  e.session_mut().name = "changed twice";
  e.push_undo("Rename Again", second);
  // Of the two entries one is undone, which leaves something on both stacks. A query that cleared
  // either of them would then show up in the labels.
  ASSERT_TRUE(e.undo());
  // Set after the edits and the undo, so the loop starts with a pending key. It equals the key
  // given to execute_coalesced below, the case in which a call could join the gesture.
  e.merge_key = "gesture";

  for (const json& call : calls) {
    // Taken anew for each call, so a change made by one call is reported against that call and not
    // against those after it. The same snapshot serves both the plain and the coalesced run.
    const EngineState expected = state_of(e);
    (void)e.execute(call["id"].get<std::string>(), call["params"]);
    EXPECT_EQ(state_of(e), expected) << call.dump();
    const engine::SessionPtr held = e.session_ptr();
    (void)e.execute_coalesced(call["id"].get<std::string>(), call["params"], "gesture");
    EXPECT_EQ(state_of(e), expected) << "coalesced " << call.dump();
    EXPECT_EQ(e.session_ptr(), held);
  }
}

TEST(QueryCommands, SessionInspectDetail) {
  Engine e(session_with_tracks());
  const json full = inspect::session(e, true);
  const json summary = inspect::session(e, false);
  // If both views were equal, the cases below would pass whichever one the command returned.
  ASSERT_NE(full, summary);
  // Only the exact lower-case string "full" selects the full view. Another case, a leading space,
  // a number, or parameters that are null or an array fall back to the summary without an error.
  const std::pair<json, bool> cases[] = {
      {json::object(), false},          {{{"detail", "full"}}, true},   {{{"detail", "FULL"}}, false},
      {{{"detail", "summary"}}, false}, {{{"detail", 1}}, false},       {{{"detail", " full"}}, false},
      {json(nullptr), false},           {json::array({"full"}), false},
  };
  for (const auto& [params, is_full] : cases) {
    const auto r = e.execute("session.inspect", params);
    ASSERT_TRUE(r) << params.dump();
    EXPECT_EQ(*r, is_full ? full : summary) << params.dump();
  }
}

TEST(QueryCommands, TrackInspect) {
  Engine none;
  EXPECT_EQ(none.execute("track.inspect", json::object()).error(),
            CommandError::unavailable("track.inspect", "the session has no tracks"));
  // A `track` key passes the check and reaches the parser.
  EXPECT_EQ(none.execute("track.inspect", {{"track", 3}}).error().kind, CommandError::Kind::BadParams);

  Engine e(session_with_tracks());
  const model::Track& drums = *e.session().track_by_name("Drums");
  // A track can be named by its name in either letter case shown or by its numeric id, and all
  // three must give the same view.
  for (const json& named : {json("Drums"), json("drums"), json(drums.id)}) {
    const auto r = e.execute("track.inspect", {{"track", named}});
    ASSERT_TRUE(r) << named;
    EXPECT_EQ(*r, inspect::track(e, drums, true));
    EXPECT_EQ((*r)["inserts"][0]["params"], (json{{"ratio", 2.0}})) << "the full view";
  }
  // Now that the session has tracks, the same empty parameters fail as bad parameters, no longer
  // as an unavailable command.
  EXPECT_EQ(e.execute("track.inspect", json::object()).error(),
            CommandError::bad_params("track.inspect", "`track` required"));
  const auto unknown = e.execute("track.inspect", {{"track", "Nobody"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CommandError::Kind::BadParams);
  EXPECT_NE(unknown.error().message.find("Nobody"), std::string::npos);
}

TEST(QueryCommands, ClipInspect) {
  Engine e(session_with_tracks());
  // The id must be a non-negative integer inside an object. 5.0 is refused although it is whole,
  // and "11" although a clip 11 exists; the last entry is a bare number with no `clip` key at all.
  const json bad[] = {json::object(), {{"clip", 5.0}}, {{"clip", -1}}, {{"clip", "11"}}, {{"clip", nullptr}}, json(11)};
  for (const json& params : bad)
    EXPECT_EQ(e.execute("clip.inspect", params).error(), CommandError::bad_params("clip.inspect", "`clip` id required"))
        << params.dump();
  // Clip 12 exists, but only on the "alt" playlist, which is not the active one, so it gets the
  // same answer as 999, which exists nowhere.
  for (std::uint64_t missing : {12u, 999u})
    EXPECT_EQ(e.execute("clip.inspect", {{"clip", missing}}).error(),
              CommandError::bad_params("clip.inspect", "no such clip"))
        << missing;

  const auto midi = e.execute("clip.inspect", {{"clip", 11}});
  ASSERT_TRUE(midi);
  EXPECT_EQ(*midi, *inspect::clip_by_id(e, 11));
  EXPECT_EQ((*midi)["note_list"].size(), 1u);
  const auto audio = e.execute("clip.inspect", {{"clip", 10}});
  ASSERT_TRUE(audio);
  // Clip 10 starts at sample 48000, which at 48000 samples a second is one second.
  EXPECT_EQ((*audio)["start_time"], "0:01.000");
}

TEST(QueryCommands, EngineCommandsFilter) {
  Engine e(session_with_tracks());
  // Runs the command and keeps the ids in the order listed. The result is held in a variable
  // because the loop walks a reference into it.
  auto ids = [&](const json& params) {
    std::vector<std::string> out;
    const auto listed = e.execute("engine.commands", params);
    for (const json& info : listed.value()) out.push_back(info["id"]);
    return out;
  };
  std::vector<std::string> all;
  for (const engine::CommandSpec& s : e.commands()) all.emplace_back(s.id);
  // A missing, non-string or empty filter, and null parameters, mean no filter: the whole command
  // list comes back in the engine's own order.
  EXPECT_EQ(ids(json::object()), all);
  EXPECT_EQ(ids({{"filter", 7}}), all);
  EXPECT_EQ(ids({{"filter", ""}}), all);
  EXPECT_EQ(ids(json(nullptr)), all);

  std::vector<std::string> by_hand;  // identifiers or labels holding the filter in any letter case
  for (const engine::CommandSpec& s : e.commands()) {
    std::string label(s.label);
    // The cast matters because std::tolower is undefined for negative values other than EOF, which
    // a plain char can hold.
    for (char& c : label) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s.id.find("inspect") != std::string_view::npos || label.find("inspect") != std::string::npos)
      by_hand.emplace_back(s.id);
  }
  // With an empty list the next two comparisons would also hold for a filter that matched nothing.
  EXPECT_FALSE(by_hand.empty());
  EXPECT_EQ(ids({{"filter", "inspect"}}), by_hand);
  EXPECT_EQ(ids({{"filter", "INSPECT"}}), by_hand);
  // The comparison is with the whole list, so another command with "history" in its id or label
  // would have to be added here.
  EXPECT_EQ(ids({{"filter", "History"}}), std::vector<std::string>{"engine.history"});  // by label
  EXPECT_TRUE(ids({{"filter", "no command has this"}}).empty());

  const json listed = *e.execute("engine.commands", {{"filter", "track.inspect"}});
  ASSERT_EQ(listed.size(), 1u);
  // The whole object is compared, so a new key in the listing breaks this check. An absent
  // shortcut and an absent reason appear as null, an absent menu as an empty array.
  EXPECT_EQ(listed[0], (json{{"id", "track.inspect"},
                             {"label", "Inspect Track"},
                             {"menu", json::array()},
                             {"shortcut", nullptr},
                             {"params", "{track}"},
                             {"enabled", true},
                             {"disabled_reason", nullptr}}));
  // The same row on an engine without tracks: the listing reflects the state of the engine it is
  // asked on, with the reason that execute gives in TrackInspect.
  Engine none;
  const json disabled = *none.execute("engine.commands", {{"filter", "track.inspect"}});
  EXPECT_EQ(disabled[0]["enabled"], false);
  EXPECT_EQ(disabled[0]["disabled_reason"], "the session has no tracks");
}

TEST(QueryCommands, EngineHistory) {
  Engine e;
  EXPECT_EQ(*e.execute("engine.history", json::object()), (json{{"can_redo", false}, {"undo", json::array()}}));
  const engine::SessionPtr first = e.session_ptr();
  e.session_mut().name = "one";
  e.push_undo("First", first);
  const engine::SessionPtr second = e.session_ptr();
  e.session_mut().name = "two";
  e.push_undo("Second", second);
  // Labels run from oldest to newest. Undoing takes "Second" off the end, then "First", and the
  // redo side shows only as the can_redo flag, which stays true once the undo list is empty.
  EXPECT_EQ(*e.execute("engine.history", json::object()), (json{{"can_redo", false}, {"undo", {"First", "Second"}}}));
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(*e.execute("engine.history", json::object()), (json{{"can_redo", true}, {"undo", {"First"}}}));
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(*e.execute("engine.history", json::object()), (json{{"can_redo", true}, {"undo", json::array()}}));
}

TEST(QueryCommands, PluginsAndParity) {
  Engine e;
  EXPECT_EQ(*e.execute("engine.plugins", json::object()), json(inspect::plugins()));
  // The line above compares the command with the function that also supplies its expected value,
  // so the fixed count is what notices a plugin added or dropped. It must change with the plugin
  // list.
  EXPECT_EQ(e.execute("engine.plugins", json::object())->size(), 27u);
  EXPECT_EQ(*e.execute("engine.parity", json::object()), catalog::parity_json());
}

TEST(QueryCommands, FormatTime) {
  model::Session s;
  // The samples counter makes the fallback easy to recognise: an absent, unknown or non-string
  // format yields the bare sample count, as "fortnights" and 3 do below with "48000".
  s.edit.main_counter = model::TimeFormat::Samples;
  Engine e(std::move(s));
  // A format is accepted by its identifier or as "Min:Secs". A position may also be an object in
  // seconds: 0.5 s times 48000 gives 24000.
  const std::pair<json, std::string> cases[] = {
      {json::object(), "0"},
      {{{"at", 48000}}, "48000"},
      {{{"at", 48000}, {"format", "min_secs"}}, "0:01.000"},
      {{{"at", 48000}, {"format", "Min:Secs"}}, "0:01.000"},
      {{{"at", 96000}, {"format", "bars_beats"}}, e.session().format_position(96000, model::TimeFormat::BarsBeats)},
      {{{"at", 48000}, {"format", "fortnights"}}, "48000"},
      {{{"at", 48000}, {"format", 3}}, "48000"},
      {{{"at", {{"seconds", 0.5}}}, {"format", "samples"}}, "24000"},
  };
  for (const auto& [params, text] : cases) {
    const auto r = e.execute("session.format_time", params);
    ASSERT_TRUE(r) << params.dump();
    EXPECT_EQ(*r, (json{{"text", text}})) << params.dump();
  }
  // A boolean is no position, and unlike a bad format it is an error and not a fallback. Only the
  // kind and the command are checked, which leaves the wording of the message free.
  const auto bad = e.execute("session.format_time", {{"at", true}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, CommandError::Kind::BadParams);
  EXPECT_EQ(bad.error().command, "session.format_time");
}

}  // namespace
}  // namespace dravelin::cmd
