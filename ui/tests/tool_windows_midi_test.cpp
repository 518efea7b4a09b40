// The MIDI editor's clip, the MIDI Event List and the MIDI Keyboard: which
// clip they edit, note names, key hits, step entry and the commands sent.

#include <gtest/gtest.h>

#include "tool_windows_body_rig.hpp"
#include "ui/midi_editor/target_clip.hpp"
#include "ui/tool_windows/midi_event_list.hpp"
#include "ui/tool_windows/midi_keyboard.hpp"

namespace tool_windows_midi_test {

namespace dv = dravelin;
namespace windows = dravelin::ui::windows;
using tool_windows_body_rig::BodyRig;
using tool_windows_body_rig::RoadCall;
using nlohmann::json;
using uitk::Vec2;

// With `midi` false the content stays at the clip's default, which the tests use as a clip that is
// not MIDI.
dv::model::Clip midi_target_clip(std::uint64_t id, std::int64_t start, std::int64_t length, bool midi) {
  dv::model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  if (midi) c.content = dv::model::content::Midi{};
  return c;
}

// The selected clips are tried first, in the order of selection. Only when none is MIDI do the
// selected tracks count: first a clip under the selection, then the first clip of the first
// suitable track that has any.
TEST(MidiTargetClip, SelectedClipsThenTracksUnderTheInsertionPoint) {
  dv::model::Session s;
  auto add = [&](std::uint64_t id, dv::model::TrackKind kind, std::vector<dv::model::Clip> clips) {
    dv::model::Track t = dv::model::Track::create(id, "T", kind, dv::model::ChannelFormat::Mono, {});
    t.playlists[0].clips = std::move(clips);
    s.tracks.push_back(std::move(t));
  };
  add(1, dv::model::TrackKind::Audio, {midi_target_clip(11, 0, 1000, false)});
  add(2, dv::model::TrackKind::Midi, {midi_target_clip(21, 0, 100, true), midi_target_clip(22, 500, 100, true)});
  add(3, dv::model::TrackKind::Instrument, {midi_target_clip(31, 0, 1000, false)});
  add(4, dv::model::TrackKind::Midi, {});
  using dv::ui::midi_editor::target_clip;

  EXPECT_EQ(target_clip(s), std::nullopt) << "nothing selected";
  // 11 is audio and 99 does not exist. 22 then wins over 21, although 21 comes first on the track,
  // because the selection's order decides.
  s.edit.selected_clips = {11, 99, 22, 21};
  EXPECT_EQ(target_clip(s), 22u) << "audio and unknown ids skipped";

  s.edit.selected_clips = {11};
  // Audio track 1 and empty track 4 are passed over. On track 2, clip 22 covers 500 to 600 and so
  // holds the insertion point 520; clip 21 ended at 100.
  s.edit.selected_tracks = {1, 4, 2};
  s.edit.selection = {520, 520};
  EXPECT_EQ(target_clip(s), 22u) << "the clip under the insertion point";
  s.edit.selection = {300, 550};
  EXPECT_EQ(target_clip(s), 22u) << "a clip starting inside the selection";
  s.edit.selection = {300, 400};
  EXPECT_EQ(target_clip(s), 21u) << "none under it: the first clip of the first such track with clips";
  s.edit.selected_tracks = {3};
  EXPECT_EQ(target_clip(s), 31u) << "the content of a track's clip is not tested";
  // Track 4 takes MIDI but has no clips and track 1 is audio, so there is nothing to fall back on.
  s.edit.selected_tracks = {4, 1};
  EXPECT_EQ(target_clip(s), std::nullopt);
}

TEST(MidiEventList, NoteNames) {
  const std::pair<int, const char*> cases[] = {{0, "C-2"}, {1, "C#-2"}, {11, "B-2"}, {12, "C-1"}, {23, "B-1"},
                                               {24, "C0"}, {48, "C2"},  {60, "C3"},  {61, "C#3"}, {127, "G8"}};
  // The octave is the pitch divided by 12, less 2, and the remainder picks the name: 61 gives 5
  // and 1, hence C#3; 127 gives 10 and 7, hence G8.
  for (const auto& [pitch, name] : cases) EXPECT_EQ(windows::note_name(pitch), name) << pitch;
}

TEST(MidiEventList, RowsVelocityDragAndDelete) {
  BodyRig rig(windows::event_list);
  EXPECT_TRUE(rig.shows("Select a MIDI clip."));

  rig.midi_session({{.pitch = 60, .velocity = 100, .start = 0, .length = 480},
                    {.pitch = 64, .velocity = 90, .start = 480, .length = 240},
                    {.pitch = 67, .velocity = 80, .start = 960, .length = 120}});
  EXPECT_FALSE(rig.shows("Select a MIDI clip."));
  for (const char* text : {"Start (ticks)", "Note", "Vel", "Length", "C3", "E3", "G3", "960", "240"})
    EXPECT_TRUE(rig.shows(text)) << text;

  // Drag the second note's velocity over several frames: one undo step.
  const std::optional<Vec2> vel = rig.text_at("90");
  ASSERT_TRUE(vel);
  // Counted before the drag, because the commands it sends must add one undo step together,
  // however many there are.
  const std::size_t undo_before = rig.r.app.engine.undo_stack().size();
  rig.r.h.clock().advance(1.0);
  rig.frame({uitk::Event::pointer_moved(*vel)});
  rig.frame({uitk::Event::pointer_button(*vel, uitk::PointerButton::Primary, true, {})});
  // Five moves of 4 points end 20 to the right, where the button is released. The test asks only
  // that the velocity rose, not by how much.
  for (int i = 1; i <= 5; ++i) rig.frame({uitk::Event::pointer_moved(*vel + Vec2{float(4 * i), 0})});
  rig.frame({uitk::Event::pointer_button(*vel + Vec2{20, 0}, uitk::PointerButton::Primary, false, {})});
  const auto edits = rig.calls_of("midi.note_edit");
  ASSERT_GE(edits.size(), 2u) << "one command per frame that changed the value";
  for (const RoadCall& c : edits) {
    // Drag edits go straight to the engine, while the delete further down goes through
    // run_command. The clip and the note index must stay the same throughout the drag.
    EXPECT_EQ(c.road, "engine");
    EXPECT_EQ(c.params.at("clip"), 10);
    EXPECT_EQ(c.params.at("index"), 1);
  }
  const auto& notes = std::get<dv::model::content::Midi>(rig.view().find_clip(10)->content).sequence.notes;
  EXPECT_GT(notes[1].velocity, 90);
  EXPECT_EQ(notes[0].velocity, 100);
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), undo_before + 1);

  // The delete button of the first row, through the user-action path.
  const auto crosses = uitk::testing::find_texts(rig.frame().shapes, "\u2715");
  // One cross for each note, in row order, so the first belongs to note 0, the C3 that must
  // vanish.
  ASSERT_EQ(crosses.size(), 3u);
  rig.click(crosses[0]->pos + crosses[0]->galley->size() * 0.5f);
  const auto deletes = rig.calls_of("midi.note_delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].road, "run_command");
  EXPECT_EQ(deletes[0].params, (json{{"clip", 10}, {"indices", {0}}}));
  EXPECT_FALSE(rig.shows("C3"));
  EXPECT_TRUE(rig.shows("E3"));
}

TEST(MidiEventList, ClipWithoutNotesShowsTheHeaderOnly) {
  BodyRig rig(windows::event_list);
  rig.midi_session({});
  // The header shows that the clip was found through its selected track; an empty clip is not
  // treated as no clip.
  EXPECT_TRUE(rig.shows("Start (ticks)"));
  EXPECT_TRUE(uitk::testing::find_texts(rig.frame().shapes, "\u2715").empty());
}

TEST(MidiKeyboard, KeyHits) {
  // 28 white keys 10 wide: white key n spans [10n, 10n + 9], a black key
  // after n whites [10n − 3, 10n + 3] over the top 48.
  const auto keys = windows::keyboard_keys({{0, 0}, {280, 80}});
  // Four octaves from pitch 48 to 95: 28 white keys and 20 black ones.
  ASSERT_EQ(keys.size(), 48u);
  // Black keys win where they overlap: x 8 lies in the black key from 7 to 13, so y 10 gives 49,
  // but y 60 is below it and gives white 48. Edges belong to a key, so y 48 still hits 61, and 9.5
  // falls in the gap between two whites.
  struct Case {
    Vec2 at;
    std::optional<int> pitch;
  };
  // clang-format off
  const Case cases[] = {
      {{0, 0}, 48},         {{5, 79}, 48},      {{8, 10}, 49},      {{8, 60}, 48},     {{9.5f, 60}, std::nullopt},
      {{29, 5}, 52},        {{29.5f, 5}, std::nullopt},             {{30, 5}, 53},     {{69, 5}, 59},
      {{69.5f, 5}, std::nullopt},                 {{70, 5}, 60},      {{78, 48}, 61},    {{78, 49}, 60},
      {{279, 40}, 95},      {{279.5f, 40}, std::nullopt},           {{-1, 40}, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(windows::keyboard_key_at(keys, c.at), c.pitch) << c.at.x << "," << c.at.y;
}

TEST(MidiKeyboard, StepsInTicks) {
  dv::model::TempoMap tempo;  // 120 bpm
  struct Case {
    std::int64_t at, clip_start, start_ticks, next;
  };
  // At 120 bpm and 48 kHz a tick is 25 samples, and a step of 480 ticks is 12000. Position 13 is
  // rounded to tick 1, and the next position is counted from there: 481 × 25 = 12025.
  const Case cases[] = {
      {48000, 0, 1920, 60000},                               // one second at 120 bpm
      {0, 0, 0, 12000},           {24000, 48000, 0, 36000},  // before the clip: its first tick
      {48000, 24000, 960, 60000}, {13, 0, 1, 12025},         // 0.52 of a tick rounds to 1, which stays
  };
  for (const Case& c : cases) {
    const windows::KeyboardStep step = windows::keyboard_step(tempo, 48000, c.at, c.clip_start);
    EXPECT_EQ(step.start_ticks, c.start_ticks) << c.at;
    EXPECT_EQ(step.next_position, c.next) << c.at;
  }
  // Tick 960 is sample 24000, so the whole step lies in the slower tempo: 480 ticks take 24000
  // samples instead of 12000, ending at 48000.
  ASSERT_TRUE(tempo.set_tempo(960, 60).has_value());
  EXPECT_EQ(windows::keyboard_step(tempo, 48000, 24000, 0).next_position, 48000) << "crosses into 60 bpm";
}

TEST(MidiKeyboard, ClickEntersANoteAndLocatesEvenWhenRefused) {
  BodyRig rig(windows::midi_keyboard);
  // Must match where the window draws its keys, at the top of the rig's area and across its full
  // width of 560, or the clicks would miss.
  const auto keys = windows::keyboard_keys({{0, 0}, {560, 80}});
  // The centre of a white key is at y 40. Going 25 lower reaches 65, below the black keys, so the
  // click can only hit C3.
  const Vec2 c3 = [&] {
    for (const auto& k : keys)
      if (k.pitch == 60) return k.rect.center() + Vec2{0, 25};
    return Vec2{};
  }();
  EXPECT_TRUE(rig.shows("Click keys to step-enter notes into the selected MIDI clip at the insertion point."));
  rig.log.clear();
  rig.click(c3);
  EXPECT_TRUE(rig.log.empty()) << "no clip to edit: nothing";

  rig.midi_session({});
  // Set after midi_session, which replaces the engine and with it the session. One second in is
  // tick 1920, and the step ends at 60000, where the locate must go.
  rig.session().edit.selection = {48000, 48000};
  rig.click(c3);
  ASSERT_EQ(rig.calls_of("midi.note_add").size(), 1u);
  EXPECT_EQ(rig.calls_of("midi.note_add")[0],
            (RoadCall{"midi.note_add", "run_command",
                      json{{"clip", 10}, {"pitch", 60}, {"start_ticks", 1920}, {"length_ticks", 480}}}));
  ASSERT_EQ(rig.calls_of("transport.locate").size(), 1u);
  EXPECT_EQ(rig.calls_of("transport.locate")[0].params, (json{{"at", 60000}}));

  // Makes the command fail while it is still logged. The insertion point moves on all the same,
  // and the error's text ends up in the status.
  rig.stubs["midi.note_add"] = [](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
    return std::unexpected(dv::engine::CommandError::failed("no room for the note"));
  };
  rig.log.clear();
  rig.click(c3);
  EXPECT_EQ(rig.calls_of("midi.note_add").size(), 1u);
  ASSERT_EQ(rig.calls_of("transport.locate").size(), 1u);
  EXPECT_EQ(rig.r.app.ui.status, "no room for the note");
}

}  // namespace tool_windows_midi_test
