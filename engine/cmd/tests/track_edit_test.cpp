// Duplicating and deleting tracks (with the repair of folder members),
// renaming, comments, colour, height, view and order, splitting into mono and
// changing width; every refusal leaves session and undo alone.

#include "cmd/track_edit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "model/json_forms.hpp"
#include "edit_run.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::Route;
using model::TrackHeight;
using model::TrackKind;
using nlohmann::json;
using edit::testing::run;
namespace route = model::route;

// Drives the track editing commands through an Engine over sessions built in place and checks
// replies, session contents and undo. The table-driven tests give each row its own Engine, so rows
// do not affect one another, and a session passed in by copy stays behind as the reference for
// what must not change. Ids matter throughout, because the clip helper draws from the same session
// counter that the commands use for new tracks and clips. The last tests run across several
// commands: one undo step under the expected label, refusals that leave everything as it was, and
// an id counter that runs out.
std::vector<std::string> names_of(const model::Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t->name);
  return out;
}

// Walks the playlists, inactive ones included, in playlist and then clip order, which is the order
// in which duplication hands out clip ids.
std::vector<std::uint64_t> clip_ids(const model::Track& t) {
  std::vector<std::uint64_t> out;
  for (const auto& p : t.playlists)
    for (const auto& c : p.clips) out.push_back(c.id);
  return out;
}

// Draws the id from the session, so next_id moves on with each call and ids follow the order of
// the calls. Inside a braced list that order is left to right, which the id checks rely on. Take
// next_id as a baseline after the last call.
model::Clip clip(model::Session& s, std::string name, std::int64_t start) {
  model::Clip c;
  c.id = *s.take_id();
  c.name = std::move(name);
  c.start = start;
  c.length = 100;
  return c;
}

model::Track& track(model::Session& s, std::uint64_t id) { return *s.track_by_id_mut(id); }

// ---------------------------------------------------------------------------
// Duplicate

TEST(TrackDuplicate, NamesFollowTheSourceAndCopiesFollowTheirSources) {
  // A copy goes directly after its source and is named source plus .dup, with a number added when
  // that name is taken. Duplicating Bass twice therefore puts the newer "Bass.dup 1" in front of
  // the older "Bass.dup".
  struct Case {
    std::vector<std::string> targets;  // one duplicate per entry, in turn
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{"Bass"}, {"Bass", "Bass.dup", "Keys"}},
      {{"Bass", "Bass"}, {"Bass", "Bass.dup 1", "Bass.dup", "Keys"}},
      {{"Bass", "Bass.dup"}, {"Bass", "Bass.dup", "Bass.dup.dup", "Keys"}},
      {{"Keys", "Keys"}, {"Bass", "Keys", "Keys.dup 1", "Keys.dup"}},
  };
  for (const Case& c : cases) {
    model::Session s;
    EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Bass"));
    EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Keys"));
    Engine e(std::move(s));
    for (const std::string& t : c.targets) run(e, "track.duplicate", {{"track", t}});
    EXPECT_EQ(names_of(e.session()), c.order) << json(c.targets).dump();
  }
}

// A copy takes its id first, then its clips take theirs, before the next copy is made. With first
// as the next free id, A.dup takes first, its clips first + 1 to first + 3, and B.dup first + 4.
TEST(TrackDuplicate, IdsAreDrawnCopyThenClipsAndCopiesBecomeTheSelection) {
  model::Session s;
  const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
  const auto b = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
  EXPECT_TRUE(s.add_track(TrackKind::Master, ChannelFormat::Stereo, "Master"));
  track(s, a).playlists[0].clips = {clip(s, "a1", 0), clip(s, "a2", 0)};
  track(s, a).playlists.push_back({"A alt", {clip(s, "a3", 50)}});
  const std::uint64_t first = s.next_id;
  Engine e(std::move(s));
  const json r = run(e, "track.duplicate", {{"tracks", {a, b}}});
  EXPECT_EQ(r, json({{"tracks", {first, first + 4}}}));
  EXPECT_EQ(names_of(e.session()), (std::vector<std::string>{"A", "A.dup", "B", "B.dup", "Master 1"}));
  const model::Track& copy = *e.session().track_by_id(first);
  EXPECT_EQ(clip_ids(copy), (std::vector<std::uint64_t>{first + 1, first + 2, first + 3}));
  EXPECT_EQ(copy.playlists[0].clips[0].name, "a1");
  EXPECT_EQ(copy.playlists[1].name, "A alt");
  EXPECT_EQ(e.session().edit.selected_tracks, (std::vector<std::uint64_t>{first, first + 4}));
  EXPECT_EQ(e.session().next_id, first + 5);
}

// Sets a value in each part that a flag can leave out, plus fields that no flag covers, and checks
// which of them reach the copy.
TEST(TrackDuplicate, FlagsLeaveOutParts) {
  model::Session s;
  const auto src = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Synth");
  {
    model::Track& t = track(s, src);
    t.instrument = model::Insert{.plugin = "subtractive_synth"};
    t.playlists[0].clips = {clip(s, "x", 0)};
    t.playlists.push_back({"alt", {clip(s, "y", 10)}});
    // Index 1 has to be kept when the clips are left out, too, which works because the playlists
    // themselves stay.
    t.active_playlist = 1;
    t.automation.push_back({.param = model::auto_param::Volume{}, .points = {{0, -3.0f}}, .enabled = true});
    // Slots 2 and 9 are used instead of 0, so a copy that moved entries up would be noticed.
    t.mixer.inserts[2] = model::Insert{.plugin = "compressor"};
    t.mixer.sends[9] = model::SendSlot{.target = route::Bus{77}};
    t.color = {1, 2, 3};
    t.comments = "keep";
    t.height = TrackHeight::custom(99);
    t.mixer.volume_db = -7.0f;
  }
  struct Case {
    json flags;
    bool clips, automation, inserts, sends;
  };
  // A part is left out for a JSON false. In the second row "no" and 0 are not booleans, so both
  // count as not given and the copy is complete.
  const Case cases[] = {
      {json::object(), true, true, true, true},          {{{"playlists", "no"}, {"sends", 0}}, true, true, true, true},
      {{{"playlists", false}}, false, true, true, true}, {{{"automation", false}}, true, false, true, true},
      {{{"inserts", false}}, true, true, false, true},   {{{"sends", false}}, true, true, true, false},
  };
  for (const Case& c : cases) {
    Engine e(s);
    json p = c.flags;
    p["track"] = src;
    const auto copy_id = run(e, "track.duplicate", p)["tracks"][0].get<std::uint64_t>();
    const model::Track& source = *e.session().track_by_id(src);
    model::Track copy = *e.session().track_by_id(copy_id);
    const std::string what = c.flags.dump();
    EXPECT_EQ(*e.session().track_by_id(src), *s.track_by_id(src)) << what;
    // Leaving the playlists out drops their clips, not the playlists: number, names and active
    // index remain.
    ASSERT_EQ(copy.playlists.size(), 2u) << what;
    EXPECT_EQ(copy.active_playlist, 1u) << what;
    EXPECT_EQ(copy.playlists[1].name, "alt") << what;
    EXPECT_EQ(clip_ids(copy).size(), c.clips ? 2u : 0u) << what;
    EXPECT_EQ(copy.automation.empty(), !c.automation) << what;
    EXPECT_EQ(copy.mixer.inserts[2].has_value(), c.inserts) << what;
    // A left-out part is a list of empty slots at full length, not an empty list, so a slot can
    // still be read by its index.
    EXPECT_EQ(copy.mixer.inserts.size(), model::Mixer::kSlotCount) << what;
    EXPECT_EQ(copy.mixer.sends[9].has_value(), c.sends) << what;
    EXPECT_EQ(copy.mixer.sends.size(), model::Mixer::kSlotCount) << what;
    // The instrument is not one of the inserts and stays when they are left out.
    EXPECT_EQ(copy.instrument, source.instrument) << what;
    // Everything else is the source's.
    copy.id = source.id;
    copy.name = source.name;
    copy.playlists = source.playlists;
    copy.automation = source.automation;
    copy.mixer.inserts = source.mixer.inserts;
    copy.mixer.sends = source.mixer.sends;
    // With id, name and the optional parts set back, this compares what has no check of its own,
    // such as colour, comments, custom height and the -7 dB volume.
    EXPECT_EQ(copy, source) << what;
  }
}

// Copying a folder together with its member does not link the two copies. Kick's copy still
// belongs to the original folder, and both copies use the original bus, so no second bus appears.
TEST(TrackDuplicate, FolderAndMemberKeepTheirRouting) {
  model::Session s;
  const auto folder = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Drums");
  const auto bus = *s.ensure_bus("Drums Bus", ChannelFormat::Stereo);
  const auto kick = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Kick");
  track(s, folder).mixer.input = route::Bus{bus};
  track(s, kick).folder = folder;
  track(s, kick).mixer.output = route::Bus{bus};
  Engine e(std::move(s));
  const json r = run(e, "track.duplicate", {{"tracks", {folder, kick}}});
  const model::Track& folder_copy = *e.session().track_by_id(r["tracks"][0].get<std::uint64_t>());
  const model::Track& kick_copy = *e.session().track_by_id(r["tracks"][1].get<std::uint64_t>());
  EXPECT_EQ(folder_copy.mixer.input, Route(route::Bus{bus}));
  EXPECT_EQ(kick_copy.folder, folder);
  EXPECT_EQ(kick_copy.mixer.output, Route(route::Bus{bus}));
  EXPECT_EQ(e.session().busses.size(), 1u);
}

// ---------------------------------------------------------------------------
// Delete

// Top > Outer > Inner, each folder fed by its own bus and routed to its
// parent's; Inner holds M1 (to Inner's bus), M2 (to a hardware output) and
// M3 (to an unrelated bus). Solo is in no folder.
struct Folders {
  model::Session s;
  std::uint64_t top = 0, outer = 0, inner = 0, m1 = 0, m2 = 0, m3 = 0, solo = 0;
  std::uint64_t top_bus = 0, outer_bus = 0, inner_bus = 0, other_bus = 0;
  // Tracks and buses all come first because the routes need the bus ids. The calls draw ids in a
  // fixed order, so two instances hold equal ids, which the delete test relies on.
  Folders() {
    top = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Top");
    top_bus = *s.ensure_bus("Top Bus", ChannelFormat::Stereo);
    outer = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Outer");
    outer_bus = *s.ensure_bus("Outer Bus", ChannelFormat::Stereo);
    inner = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Inner");
    inner_bus = *s.ensure_bus("Inner Bus", ChannelFormat::Stereo);
    other_bus = *s.ensure_bus("FX", ChannelFormat::Stereo);
    m1 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "M1");
    m2 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "M2");
    m3 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "M3");
    solo = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Solo");
    place(top, std::nullopt, top_bus, route::Main{});
    place(outer, top, outer_bus, route::Bus{top_bus});
    place(inner, outer, inner_bus, route::Bus{outer_bus});
    place(m1, inner, std::nullopt, route::Bus{inner_bus});
    place(m2, inner, std::nullopt, route::Hardware{"Out 3-4"});
    place(m3, inner, std::nullopt, route::Bus{other_bus});
  }
  void place(std::uint64_t id, std::optional<std::uint64_t> folder, std::optional<std::uint64_t> input, Route out) {
    model::Track& t = track(s, id);
    t.folder = folder;
    if (input) t.mixer.input = route::Bus{*input};
    t.mixer.output = std::move(out);
  }
};

// A member of a deleted folder moves to the nearest ancestor that is not deleted, or out of all
// folders if there is none. Its output is rewritten if it led to the deleted folder's bus: it then
// goes to the new folder's bus, or to the main mix when there is none. M2 and M3 show that other
// outputs stay.
TEST(TrackDelete, MembersMoveToTheFolderThatStays) {
  struct Expect {
    std::string track;
    std::optional<std::string> folder;
    Route output;
  };
  struct Case {
    std::vector<std::string> deleted;
    bool outer_without_bus;
    std::vector<Expect> expect;
  };
  const Route hw = route::Hardware{"Out 3-4"};
  // Used just for the bus ids in the expected routes. The sessions under test are built again in
  // the loop and get the same ids.
  Folders f;
  const Route to_top = route::Bus{f.top_bus}, to_outer = route::Bus{f.outer_bus}, to_fx = route::Bus{f.other_bus};
  // With Inner and Outer gone, M1 passes both and lands in Top, routed to Top's bus; the two
  // orders of naming them give the same result. Deleting just Outer moves Inner to Top but leaves
  // M1 in Inner with its route, since its own folder stays. Deleting M1, which is no folder,
  // changes nothing for the others.
  const Case cases[] = {
      {{"Inner"}, false, {{"M1", "Outer", to_outer}, {"M2", "Outer", hw}, {"M3", "Outer", to_fx}}},
      {{"Inner", "Outer"}, false, {{"M1", "Top", to_top}, {"M2", "Top", hw}, {"M3", "Top", to_fx}}},
      {{"Outer", "Inner"}, false, {{"M1", "Top", to_top}, {"M2", "Top", hw}, {"M3", "Top", to_fx}}},
      {{"Top", "Outer", "Inner"},
       false,
       {{"M1", std::nullopt, route::Main{}}, {"M2", std::nullopt, hw}, {"M3", std::nullopt, to_fx}}},
      {{"Outer"}, false, {{"Inner", "Top", to_top}, {"M1", "Inner", route::Bus{f.inner_bus}}}},
      {{"Top"}, false, {{"Outer", std::nullopt, route::Main{}}, {"Inner", "Outer", to_outer}}},
      // The folder that stays takes no bus input: the members go to the main mix.
      {{"Inner"}, true, {{"M1", "Outer", route::Main{}}, {"M2", "Outer", hw}}},
      {{"M1"}, false, {{"M2", "Inner", hw}, {"Inner", "Outer", to_outer}}},
  };
  for (const Case& c : cases) {
    Folders fx;
    if (c.outer_without_bus) track(fx.s, fx.outer).mixer.input = route::None{};
    Engine e(fx.s);
    const json r = run(e, "track.delete", {{"tracks", c.deleted}});
    const std::string what = json(c.deleted).dump();
    EXPECT_EQ(r, json({{"deleted", c.deleted.size()}})) << what;
    for (const std::string& gone : c.deleted) EXPECT_EQ(e.session().track_by_name(gone), nullptr) << what;
    EXPECT_EQ(e.session().tracks.size(), fx.s.tracks.size() - c.deleted.size()) << what;
    for (const Expect& x : c.expect) {
      const model::Track* t = e.session().track_by_name(x.track);
      ASSERT_NE(t, nullptr) << what << " " << x.track;
      const std::optional<std::uint64_t> folder =
          x.folder ? std::optional(fx.s.track_by_name(*x.folder)->id) : std::nullopt;
      EXPECT_EQ(t->folder, folder) << what << " " << x.track;
      EXPECT_EQ(t->mixer.output, x.output) << what << " " << x.track;
    }
    EXPECT_EQ(e.session().busses, fx.s.busses) << what;  // buses stay
    EXPECT_EQ(*e.session().track_by_id(fx.solo), *fx.s.track_by_id(fx.solo)) << what;
  }
}

// Deleted ids have to leave the selection and the group member lists, or these would point at
// tracks that no longer exist.
TEST(TrackDelete, SelectionAndGroupsDropTheTracks) {
  model::Session s;
  const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
  const auto b = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
  const auto c = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "C");
  s.edit.selected_tracks = {c, a, b};
  // Loses its last member and must remain as an empty group.
  s.groups.push_back({.id = *s.take_id(), .name = "only A", .members = {a}});
  // A is listed twice, so removing just the first match would leave one behind.
  s.groups.push_back({.id = *s.take_id(), .name = "all", .members = {a, b, c, a}});
  Engine e(s);
  // Ids and names may be mixed in a list. Both forms of A resolve to one track, so with C the
  // count is 2.
  EXPECT_EQ(run(e, "track.delete", {{"tracks", {a, "A", c}}}), json({{"deleted", 2}}));  // A named twice
  EXPECT_EQ(names_of(e.session()), (std::vector<std::string>{"B"}));
  EXPECT_EQ(e.session().edit.selected_tracks, (std::vector<std::uint64_t>{b}));
  ASSERT_EQ(e.session().groups.size(), 2u);
  EXPECT_TRUE(e.session().groups[0].members.empty());
  EXPECT_EQ(e.session().groups[1].members, (std::vector<std::uint64_t>{b}));
  // One undo has to bring back selection and groups along with the tracks.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), s);
}

// ---------------------------------------------------------------------------
// Rename and comments

TEST(TrackRename, TrimsCutsAndTheFolderBusFollows) {
  // A name is trimmed first and then cut to 64 characters.
  const std::string hundred(100, 'x');
  std::string accented;
  // The limit counts characters, not bytes: 70 two-byte characters make 140 bytes, and the 64 that
  // remain take 128.
  for (int i = 0; i < 70; ++i) accented += "\xc3\xa9";  // é
  struct Case {
    std::string track;
    std::string name;
    std::string stored;
    std::string bus;  // the folder's bus afterwards
  };
  // In the last row the leading space does not use up one of the 64 places. The bus gets the
  // stored track name plus " Bus", 68 characters here, so the limit does not apply to it. For Keys
  // the bus name "Keys Bus" collides with "keys bus", as bus names are compared without regard to
  // case, and a 2 is added. Renaming a track to its own name is no conflict.
  const Case cases[] = {
      {"Lead", "  Vox  ", "Vox", "Drums Bus"},
      {"Lead", "\xe3\x80\x80Vox\xc2\xa0", "Vox", "Drums Bus"},  // ideographic and no-break spaces
      {"Lead", hundred, hundred.substr(0, 64), "Drums Bus"},
      {"Lead", accented, accented.substr(0, 128), "Drums Bus"},
      {"Lead", "Lead", "Lead", "Drums Bus"},
      {"Lead", "drums", "drums", "Drums Bus"},  // names are compared exactly
      {"Drums", "Perc", "Perc", "Perc Bus"},
      {"Drums", "Keys", "Keys", "Keys Bus 2"},  // "keys bus" exists
      {"Drums", "Drums", "Drums", "Drums Bus"},
      {"Drums", " " + hundred, hundred.substr(0, 64), hundred.substr(0, 64) + " Bus"},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto drums = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Drums");
    // The order of this call and the next fixes the indexes used below: busses[0] is the folder's,
    // busses[1] the one in the way.
    const auto bus = *s.ensure_bus("Drums Bus", ChannelFormat::Stereo);
    EXPECT_TRUE(s.ensure_bus("keys bus", ChannelFormat::Stereo));
    track(s, drums).mixer.input = route::Bus{bus};
    EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Lead"));
    Engine e(s);
    EXPECT_EQ(run(e, "track.rename", {{"track", c.track}, {"name", c.name}}), json({{"name", c.stored}})) << c.name;
    const model::Track& t = *e.session().track_by_id(s.track_by_name(c.track)->id);
    EXPECT_EQ(t.name, c.stored);
    EXPECT_EQ(t.playlists[0].name, c.track);  // playlists keep their names
    EXPECT_EQ(e.session().busses[0].name, c.bus) << c.name;
    EXPECT_EQ(e.session().busses[1].name, "keys bus");
  }
}

// The text is stored as it comes, spaces and newline included, unlike a track name. A missing or
// non-string value clears it instead of being refused.
TEST(TrackComments, StoredAsGivenOrCleared) {
  model::Session s;
  const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
  track(s, a).comments = "old";
  const json cases[][2] = {
      {{{"comments", "  take 3 \n"}}, "  take 3 \n"},
      {json::object(), ""},
      {{{"comments", 5}}, ""},
  };
  for (const auto& c : cases) {
    Engine e(s);
    json p = c[0];
    p["track"] = "A";
    EXPECT_EQ(run(e, "track.comments", p), json::object());
    EXPECT_EQ(e.session().track_by_id(a)->comments, c[1].get<std::string>());
  }
}

// ---------------------------------------------------------------------------
// Colour, height, view, order

TEST(TrackColor, PaletteIndexOrComponents) {
  // An index wraps around at 16: 17 gives 1, and the largest 64-bit value, which is one less than
  // a multiple of 16, gives 15.
  const auto p = model::TRACK_PALETTE;
  struct Case {
    json color;
    model::Rgb stored;
  };
  // Integer components are clamped to 0..255, so 300 becomes 255 and -5 becomes 0. One that is not
  // a JSON integer becomes 0: 12.5, the string "7" and even 1.0. None of these is refused.
  const Case cases[] = {
      {0, p[0]},
      {17, p[1]},
      {json(std::numeric_limits<std::uint64_t>::max()), p[15]},
      {{300, -5, 12.5}, {255, 0, 0}},
      {{"7", 8, 9}, {0, 8, 9}},
      {{1.0, 2, 255}, {0, 2, 255}},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    const auto b = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
    // No track is named in the call, so the colour goes to both selected tracks.
    s.edit.selected_tracks = {a, b};
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "track.color", {{"color", c.color}}), json({{"color", {c.stored.r, c.stored.g, c.stored.b}}}))
        << c.color.dump();
    EXPECT_EQ(e.session().track_by_id(a)->color, c.stored) << c.color.dump();
    EXPECT_EQ(e.session().track_by_id(b)->color, c.stored) << c.color.dump();
  }
}

TEST(TrackHeightCommand, NumbersAndNames) {
  using K = TrackHeight::Kind;
  struct Case {
    json height;
    TrackHeight stored;
    // The JSON form in the reply: a preset is its name, a custom height an object with the number.
    json shown;
  };
  // Numbers beyond the range end at the smallest or largest preset: 5 and -1e300 give Micro, 1000
  // gives Extreme. Fractions can land on a preset, as 88.4 does on Medium, while 100 matches none
  // and stays custom. Names are matched without regard to case.
  const Case cases[] = {
      {88.4, TrackHeight::preset(K::Medium), "Medium"},  {100, TrackHeight::custom(100), {{"Custom", 100}}},
      {5, TrackHeight::preset(K::Micro), "Micro"},       {1000, TrackHeight::preset(K::Extreme), "Extreme"},
      {-1e300, TrackHeight::preset(K::Micro), "Micro"},  {131.5, TrackHeight::preset(K::Large), "Large"},
      {23.5, TrackHeight::preset(K::Mini), "Mini"},      {"LARGE", TrackHeight::preset(K::Large), "Large"},
      {"jumbo", TrackHeight::preset(K::Jumbo), "Jumbo"},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "track.height", {{"track", a}, {"height", c.height}}), json({{"height", c.shown}}))
        << c.height.dump();
    EXPECT_EQ(e.session().track_by_id(a)->height, c.stored) << c.height.dump();
  }
}

TEST(TrackHeightCommand, StepsOnePresetAndWritesOnlyOnChange) {
  using K = TrackHeight::Kind;
  struct Case {
    std::vector<TrackHeight> before;
    bool up;
    std::vector<TrackHeight> after;
  };
  const auto P = &TrackHeight::preset;
  // A custom height steps to the next preset in the given direction: 100 lies between Medium and
  // Large. Outside the presets, 10 and 1000 stay when stepping further out; stepping up from 10
  // gives Mini, as if it were Micro already. Fitted heights follow the same pattern: 600 down
  // gives Extreme, 0 up gives Mini.
  const Case cases[] = {
      {{P(K::Medium), P(K::Jumbo)}, true, {P(K::Large), P(K::Extreme)}},
      {{P(K::Extreme)}, true, {P(K::Extreme)}},
      {{P(K::Micro)}, false, {P(K::Micro)}},
      {{TrackHeight::custom(100)}, true, {P(K::Large)}},
      {{TrackHeight::custom(100)}, false, {P(K::Medium)}},
      {{TrackHeight::custom(10)}, false, {TrackHeight::custom(10)}},
      {{TrackHeight::custom(10)}, true, {P(K::Mini)}},
      {{TrackHeight::custom(1000)}, true, {TrackHeight::custom(1000)}},
      {{TrackHeight::fit(600)}, false, {P(K::Extreme)}},
      {{TrackHeight::fit(0)}, true, {P(K::Mini)}},
      {{P(K::Extreme), P(K::Small)}, true, {P(K::Extreme), P(K::Medium)}},
  };
  for (const Case& c : cases) {
    model::Session s;
    std::vector<std::uint64_t> ids;
    for (const TrackHeight& h : c.before) {
      ids.push_back(*s.add_track(TrackKind::Audio, ChannelFormat::Mono));
      track(s, ids.back()).height = h;
    }
    s.edit.selected_tracks = ids;
    Engine e(s);
    const std::uint64_t generation = e.generation();
    std::size_t changed = 0;
    // Worked out from the table: for Extreme and Small stepped up, Extreme stays, so one track
    // counts.
    for (std::size_t i = 0; i < ids.size(); ++i) changed += c.before[i] == c.after[i] ? 0 : 1;
    const std::string id = c.up ? "track.height_up" : "track.height_down";
    EXPECT_EQ(run(e, id, json::object()), json({{"changed", changed}})) << id;
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(e.session().track_by_id(ids[i])->height, c.after[i]) << id;
    // No change, no write and no undo step.
    EXPECT_EQ(e.undo_stack().size(), changed == 0 ? 0u : 1u) << id;
    EXPECT_EQ(e.generation() == generation, changed == 0) << id;
  }
}

// The view is stored exactly as spelled, so "vol" and "PAN2" are not turned into another form. An
// automation parameter is accepted in capitals, but a lane name is not: "Waveform" is among the
// refusals near the end.
TEST(TrackView, LaneViewsAndAutomationParameters) {
  for (const std::string view : {"waveform", "blocks", "regions", "notes", "clip_gain", "playlists", "volume", "vol",
                                 "PAN2", "mute", "send_3_mute", "send_b_level", "plugin:b:cutoff"}) {
    model::Session s;
    const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "track.view", {{"track", a}, {"view", view}}), json({{"view", view}}));
    EXPECT_EQ(e.session().track_by_id(a)->view, view);
  }
}

// The index is the position in the finished list, after C has been taken out of its old place. C
// starts at 2, so 3 gives A, B, D, C, and 2 changes nothing.
TEST(TrackMove, ToIsTheFinalIndexClampedToTheList) {
  struct Case {
    json to;
    std::vector<std::string> order;
  };
  // Values below 0 go to the front and those past the end to the last place. Fractions are
  // rounded, 0.5 up to 1, and a missing value or the string "3" counts as 0.
  const Case cases[] = {
      {json(), {"C", "A", "B", "D"}}, {-3, {"C", "A", "B", "D"}},
      {999, {"A", "B", "D", "C"}},    {3, {"A", "B", "D", "C"}},
      {1, {"A", "C", "B", "D"}},      {0.5, {"A", "C", "B", "D"}},
      {-0.5, {"C", "A", "B", "D"}},   {"3", {"C", "A", "B", "D"}},
      {2, {"A", "B", "C", "D"}},      {json(std::numeric_limits<std::uint64_t>::max()), {"A", "B", "D", "C"}},
  };
  for (const Case& c : cases) {
    model::Session s;
    for (const char* n : {"A", "B", "C", "D"}) EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, n));
    Engine e(std::move(s));
    json p = {{"track", "C"}};
    if (!c.to.is_null()) p["to"] = c.to;
    EXPECT_EQ(run(e, "track.move", p), json::object());
    EXPECT_EQ(names_of(e.session()), c.order) << p.dump();
  }
}

// ---------------------------------------------------------------------------
// Split into mono, change width

TEST(TrackSplit, OneMonoTrackPerChannel) {
  // Stereo channels are named L and R; the other formats here are numbered from 1, even Lcr.
  // First-order ambisonics has (1 + 1) squared = 4 channels.
  struct Case {
    ChannelFormat format;
    std::vector<std::string> suffixes;
  };
  const Case cases[] = {
      {ChannelFormat::Stereo, {"L", "R"}},
      {ChannelFormat::Surround51, {"1", "2", "3", "4", "5", "6"}},
      {ChannelFormat::Lcr, {"1", "2", "3"}},
      {ChannelFormat::Surround61, {"1", "2", "3", "4", "5", "6", "7"}},
      {ChannelFormat::ambisonics(1), {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto gtr = *s.add_track(TrackKind::Audio, c.format, "Gtr");
    EXPECT_TRUE(s.add_track(TrackKind::Master, ChannelFormat::Stereo, "Master"));
    // Two clips in the source mean each new track takes three ids, its own and one per clip, so
    // for stereo the tracks are first and first + 3.
    track(s, gtr).playlists[0].clips = {clip(s, "A", 0), clip(s, "B", 500)};
    track(s, gtr).playlists[0].clips[1].gain_db = -4.0f;
    // Stands in for a track parameter, and shows later that the command leaves the selection
    // alone.
    s.edit.selected_tracks = {gtr};
    const std::uint64_t first = s.next_id;
    Engine e(s);
    const json r = run(e, "track.split_into_mono", json::object());
    const std::string what(c.format.label());
    std::vector<std::uint64_t> expected_ids;
    for (std::size_t i = 0; i < c.suffixes.size(); ++i) expected_ids.push_back(first + 3 * i);
    EXPECT_EQ(r, json({{"tracks", expected_ids}})) << what;
    std::vector<std::string> order = {"Gtr"};
    for (const std::string& x : c.suffixes) order.push_back("Gtr." + x);
    order.push_back("Master 1");
    EXPECT_EQ(names_of(e.session()), order) << what;
    for (std::size_t i = 0; i < c.suffixes.size(); ++i) {
      const model::Track& t = *e.session().track_by_id(expected_ids[i]);
      EXPECT_EQ(t.kind, TrackKind::Audio);
      EXPECT_EQ(t.format, ChannelFormat::Mono);
      // The first channel is panned hard left and each later one hard right, so for 5.1 the
      // channels 2 to 6 are all at 1.
      EXPECT_EQ(t.mixer.pan, std::vector<float>{i == 0 ? -1.0f : 1.0f}) << what << i;
      // Counted from 0, whereas the number in the name is counted from 1: Gtr.1 carries
      // source_channel=0.
      EXPECT_EQ(t.comments, "source_channel=" + std::to_string(i));
      ASSERT_EQ(t.playlists[0].clips.size(), 2u);
      const model::Clip& a = t.playlists[0].clips[0];
      const model::Clip& b = t.playlists[0].clips[1];
      EXPECT_EQ(a.name, "A." + c.suffixes[i]);
      EXPECT_EQ(b.name, "B." + c.suffixes[i]);
      EXPECT_EQ(a.id, expected_ids[i] + 1);
      EXPECT_EQ(b.id, expected_ids[i] + 2);
      EXPECT_EQ(b.start, 500);
      EXPECT_EQ(b.gain_db, -4.0f);
    }
    EXPECT_EQ(*e.session().track_by_id(gtr), *s.track_by_id(gtr)) << what;
    EXPECT_EQ(e.session().edit.selected_tracks, std::vector<std::uint64_t>{gtr}) << what;
  }
}

TEST(TrackSplit, CountsSkipsAndNames) {
  model::Session s;
  const auto amb3 = *s.add_track(TrackKind::Audio, ChannelFormat::ambisonics(3), "Amb");
  const auto mono = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Mono");
  const auto aux = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Aux");
  const auto inst = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Inst");
  const auto gtr = *s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Gtr");
  // Takes the name the left channel would get, so that one becomes "Gtr.L 1".
  EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Gtr.L"));
  track(s, gtr).active_playlist = 5;  // no active playlist: nothing to copy
  Engine e(s);
  // Mono tracks and tracks that are not audio are skipped. A request with just those succeeds with
  // an empty list and leaves the session as it was, instead of being refused.
  EXPECT_EQ(run(e, "track.split_into_mono", {{"tracks", {mono, aux, inst}}}), json({{"tracks", json::array()}}));
  EXPECT_EQ(e.session(), s);
  const json r = run(e, "track.split_into_mono", {{"tracks", {amb3, gtr}}});
  // Third order has (3 + 1) squared = 16 channels, and stereo adds 2. Entries 0 to 15 are Amb's,
  // 16 and 17 are Gtr's.
  ASSERT_EQ(r["tracks"].size(), 18u);
  EXPECT_EQ(e.session().track_by_id(r["tracks"][15].get<std::uint64_t>())->name, "Amb.16");
  const model::Track& left = *e.session().track_by_id(r["tracks"][16].get<std::uint64_t>());
  EXPECT_EQ(left.name, "Gtr.L 1");
  EXPECT_TRUE(left.playlists[0].clips.empty());
  EXPECT_EQ(e.session().track_by_id(r["tracks"][17].get<std::uint64_t>())->name, "Gtr.R");
}

TEST(TrackWidth, FormatAndItsDefaultPan) {
  struct Case {
    std::string format;
    ChannelFormat stored;
    // The pan that comes with the format: one centre value for mono, full left and right for
    // stereo, empty for the wider formats here.
    std::vector<float> pan;
    json shown;
  };
  // The format is matched without regard to case or surrounding spaces. The reply uses another
  // form, "Surround51", which is not accepted as input.
  const Case cases[] = {
      {"5.1", ChannelFormat::Surround51, {}, "Surround51"},
      {" mono ", ChannelFormat::Mono, {0.0f}, "Mono"},
      {"STEREO", ChannelFormat::Stereo, {-1.0f, 1.0f}, "Stereo"},
      {"3rd Order Ambisonics", ChannelFormat::ambisonics(3), {}, {{"Ambisonics", 3}}},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    // The change is applied to a MIDI track as well, not refused.
    const auto m = *s.add_track(TrackKind::Midi, ChannelFormat::Mono, "M");
    // Not the stereo default, so the STEREO row shows that pan is reset even when the format stays
    // the same.
    track(s, a).mixer.pan = {0.25f, -0.5f};
    track(s, a).mixer.inserts[0] = model::Insert{.plugin = "compressor"};
    track(s, a).playlists[0].clips = {clip(s, "x", 0)};
    Engine e(s);
    EXPECT_EQ(run(e, "track.change_width", {{"tracks", {a, m}}, {"format", c.format}}), json({{"format", c.shown}}))
        << c.format;
    for (auto id : {a, m}) {
      model::Track t = *e.session().track_by_id(id);
      EXPECT_EQ(t.format, c.stored) << c.format;
      EXPECT_EQ(t.mixer.pan, c.pan) << c.format;
      t.format = s.track_by_id(id)->format;
      t.mixer.pan = s.track_by_id(id)->mixer.pan;
      EXPECT_EQ(t, *s.track_by_id(id)) << c.format;  // nothing else changes
    }
  }
}

// ---------------------------------------------------------------------------
// Every row's undo label, and every refusal

TEST(TrackEditRows, OneUndoStepUnderTheRowLabel) {
  struct Case {
    std::string id;
    json params;
    std::string label;
  };
  // The parameters have to change something: a height step that alters no track, for one, leaves
  // no undo entry to read a label from.
  const Case cases[] = {
      {"track.duplicate", {{"track", "A"}}, "Duplicate..."},
      {"track.delete", {{"track", "A"}}, "Delete"},
      {"track.rename", {{"track", "A"}, {"name", "Z"}}, "Rename Track"},
      {"track.comments", {{"track", "A"}, {"comments", "c"}}, "Track Comments"},
      {"track.color", {{"track", "A"}, {"color", 3}}, "Track Color"},
      {"track.height", {{"track", "A"}, {"height", "jumbo"}}, "Track Height"},
      {"track.height_up", {{"track", "A"}}, "Increase Track Height"},
      {"track.height_down", {{"track", "A"}}, "Decrease Track Height"},
      {"track.view", {{"track", "A"}, {"view", "pan"}}, "Track View"},
      {"track.move", {{"track", "A"}, {"to", 1}}, "Move Track"},
      {"track.split_into_mono", {{"track", "A"}}, "Split into Mono"},
      {"track.change_width", {{"track", "A"}, {"format", "mono"}}, "Change Track Width"},
  };
  for (const Case& c : cases) {
    model::Session s;
    // Stereo, so that there are channels to split and the change to mono is a change.
    EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A"));
    EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B"));
    Engine e(s);
    run(e, c.id, c.params);
    ASSERT_EQ(e.undo_stack().size(), 1u) << c.id;
    EXPECT_EQ(e.undo_stack().back().label, c.label);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s) << c.id;
  }
}

TEST(TrackEditRows, RefusalsChangeNothing) {
  struct Case {
    std::string id;
    json params;
    std::string message;
  };
  // 71 characters, so the session gets a track with the first 64. Renaming to a longer text with
  // the same start is cut to those 64 and collides, which shows that the duplicate check uses the
  // cut name.
  const std::string long_b = "B" + std::string(70, 'b');
  // A palette index must be a JSON integer, so 3.0 and 1e1, both held as floating point, are
  // refused like -1, although components of an array are clamped. Leaving out the tracks without a
  // selection reads as not available, while an empty list is a parameter error.
  const Case cases[] = {
      {"track.duplicate", json::object(), "`track.duplicate` is not available: nothing is selected"},
      {"track.duplicate",
       {{"tracks", json::array()}},
       "bad parameters for `track.duplicate`: no tracks: pass `track`/`tracks` or select tracks"},
      {"track.delete", {{"tracks", {"Nope"}}}, "bad parameters for `track.delete`: unknown track \"Nope\""},
      {"track.split_into_mono", {{"track", 999}}, "bad parameters for `track.split_into_mono`: no track with id 999"},
      {"track.rename", {{"name", "X"}}, "bad parameters for `track.rename`: `track` required"},
      {"track.rename", {{"track", "A"}}, "bad parameters for `track.rename`: `name` required"},
      {"track.rename", {{"track", "A"}, {"name", " \t "}}, "bad parameters for `track.rename`: `name` required"},
      {"track.rename", {{"track", "A"}, {"name", 7}}, "bad parameters for `track.rename`: `name` required"},
      {"track.rename",
       {{"track", "A"}, {"name", " B "}},
       "bad parameters for `track.rename`: a track named `B` already exists"},
      {"track.rename",
       {{"track", "A"}, {"name", long_b + "x"}},
       "bad parameters for `track.rename`: a track named `" + long_b.substr(0, 64) + "` already exists"},
      {"track.rename",
       {{"track", true}, {"name", "X"}},
       "bad parameters for `track.rename`: `track` must be a track id or name"},
      {"track.comments", {{"comments", "x"}}, "bad parameters for `track.comments`: `track` required"},
      {"track.color", {{"track", "A"}}, "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.color",
       {{"track", "A"}, {"color", {1, 2}}},
       "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.color",
       {{"track", "A"}, {"color", -1}},
       "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.color",
       {{"track", "A"}, {"color", 3.0}},
       "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.color",
       {{"track", "A"}, {"color", json::parse("1e1")}},
       "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.color",
       {{"track", "A"}, {"color", "red"}},
       "bad parameters for `track.color`: `color` must be [r,g,b] or a palette index"},
      {"track.height", {{"track", "A"}}, "bad parameters for `track.height`: unknown height"},
      {"track.height", {{"track", "A"}, {"height", "huge"}}, "bad parameters for `track.height`: unknown height"},
      {"track.height", {{"track", "A"}, {"height", true}}, "bad parameters for `track.height`: unknown height"},
      {"track.height", {{"track", "A"}, {"height", std::nan("")}}, "bad parameters for `track.height`: unknown height"},
      {"track.height_up",
       {{"tracks", json::array()}},
       "bad parameters for `track.height_up`: no tracks: pass `track`/`tracks` or select tracks"},
      {"track.height_down",
       {{"tracks", json::array()}},
       "bad parameters for `track.height_down`: no tracks: pass `track`/`tracks` or select tracks"},
      {"track.view", {{"track", "A"}}, "bad parameters for `track.view`: `view` required"},
      {"track.view", {{"track", "A"}, {"view", 3}}, "bad parameters for `track.view`: `view` required"},
      {"track.view",
       {{"track", "A"}, {"view", "Waveform"}},
       "bad parameters for `track.view`: unknown view `Waveform`"},
      {"track.view",
       {{"track", "A"}, {"view", "send_3_volume"}},
       "bad parameters for `track.view`: unknown view `send_3_volume`"},
      {"track.move", {{"to", 1}}, "bad parameters for `track.move`: `track` required"},
      {"track.move", {{"track", "Nope"}}, "bad parameters for `track.move`: no track named `Nope`"},
      {"track.change_width", {{"track", "A"}}, "bad parameters for `track.change_width`: `format` required"},
      {"track.change_width",
       {{"track", "A"}, {"format", "Surround51"}},
       "bad parameters for `track.change_width`: `format` required"},
      {"track.change_width",
       {{"track", "A"}, {"format", 2}},
       "bad parameters for `track.change_width`: `format` required"},
  };
  model::Session s;
  EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A"));
  EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, "B"));
  EXPECT_TRUE(s.add_track(TrackKind::Audio, ChannelFormat::Mono, long_b.substr(0, 64)));
  for (const Case& c : cases) {
    Engine e(s);
    // Puts one known step on the undo stack, so a refusal that added, removed or replaced a step
    // would show in the checks below.
    run(e, "track.comments", {{"track", "B"}, {"comments", "first step"}});
    const model::Session before = e.session();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value()) << c.id << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), before) << c.id << " " << c.params.dump();
    ASSERT_EQ(e.undo_stack().size(), 1u) << c.id << " " << c.params.dump();
    EXPECT_EQ(e.undo_stack().back().label, "Track Comments");
  }
}

// A command that cannot get all the ids it needs must not leave a half-made copy. Duplicating
// takes 3 ids, a track and two clips, and splitting stereo takes 2 times 3 = 6, but fewer are
// left.
TEST(TrackEditRows, AnExhaustedIdCounterIsRefusedWhole) {
  model::Session s;
  const auto a = *s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
  track(s, a).playlists[0].clips = {clip(s, "x", 0), clip(s, "y", 200)};
  s.next_id = std::numeric_limits<std::uint64_t>::max() - 2;  // room for a track and one clip
  for (const char* id : {"track.duplicate", "track.split_into_mono"}) {
    Engine e(s);
    auto r = e.execute(id, {{"track", a}});
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().display(), model::kIdsExhausted);
    EXPECT_EQ(e.session(), s) << id;
    EXPECT_TRUE(e.undo_stack().empty()) << id;
  }
}

}  // namespace
}  // namespace dravelin::cmd
