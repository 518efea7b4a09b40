// The tool windows' bodies on an App without audio: what each control sends
// and by which road, what is written in place without an undo step, and the
// texts the windows compute.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/journal.hpp"
#include "tool_windows_rig.hpp"
#include "ui/menus/tables.hpp"
#include "ui/tool_windows/audio_health.hpp"
#include "ui/tool_windows/automation_window.hpp"
#include "ui/tool_windows/clip_effects.hpp"
#include "ui/tool_windows/metadata.hpp"
#include "ui/tool_windows/palette.hpp"
#include "ui/tool_windows/shortcuts_window.hpp"
#include "ui/tool_windows/usage.hpp"
#include "uitk/scroll_area.hpp"

namespace tool_windows_bodies_test {

namespace dv = dravelin;
namespace windows = dravelin::ui::windows;
namespace model = dravelin::model;
using dv::ui::App;
using nlohmann::json;
using tool_windows_rig::ToolRig;

// An audio clip named after its id. `two_tracks` starts its MIDI clip from this one too and then
// swaps the content.
model::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.name = "Clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{1, 0};
  return c;
}

// Two audio tracks (1, 2): track 1 holds a MIDI clip 10 at 0..1000 and an
// audio clip 11 at 1000..2000; track 2 an audio clip 12 at 0..5000.
model::Session two_tracks() {
  model::Session s;
  model::Track a = model::Track::create(1, "One", model::TrackKind::Audio, model::ChannelFormat::Mono, {1, 2, 3});
  model::Clip midi = audio_clip(10, 0, 1000);
  midi.content = model::content::Midi{};
  a.playlists[0].clips = {midi, audio_clip(11, 1000, 1000)};
  model::Track b = model::Track::create(2, "Two", model::TrackKind::Audio, model::ChannelFormat::Mono, {1, 2, 3});
  b.playlists[0].clips = {audio_clip(12, 0, 5000)};
  s.tracks.push_back(std::move(a));
  s.tracks.push_back(std::move(b));
  s.sources.push_back(model::Source{.id = 1, .name = "take", .channels = 2, .frames = 48000, .sample_rate = 48000});
  s.next_id = 100;
  return s;
}

// A switch is on while its "off" flag is absent, so a new session, which has none of these flags,
// shows them all on. A click on a switch edits the flags in place and calls no command; the mode
// and thinning buttons go through `rig.calls` instead.
TEST(AutomationWindow, SwitchesAreWrittenInPlaceAndModesSentAsTheyAre) {
  EXPECT_EQ(windows::automation_switch_key("send level"), "automation.enable.send_level.off");
  ToolRig rig;
  rig.body = [](App& a, uitk::Ui& ui) { windows::automation(a, ui); };
  rig.frame();
  for (std::string_view label : windows::kAutomationSwitches)
    EXPECT_TRUE(windows::automation_switch_on(rig.app.engine.session().edit, label)) << label;

  rig.click_text("send mute");
  EXPECT_TRUE(rig.app.engine.session().edit.flags.contains("automation.enable.send_mute.off"));
  EXPECT_TRUE(rig.app.engine.is_dirty());
  EXPECT_TRUE(rig.app.engine.undo_stack().empty());
  EXPECT_TRUE(rig.app.engine.journal.empty());
  EXPECT_TRUE(rig.calls.empty());
  // Switching back on erases the flag instead of storing a false value.
  rig.click_text("send mute");
  EXPECT_FALSE(rig.app.engine.session().edit.flags.contains("automation.enable.send_mute.off"));

  rig.click_text("touch/latch");
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].id, "mix.automation_mode");
  EXPECT_EQ(rig.calls[0].params, (json{{"tracks", json::array()}, {"mode", "touch/latch"}}));
  rig.click_text(windows::automation_texts::kThinAll);
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[1].id, "automation.thin_all");
  EXPECT_EQ(rig.calls[1].params, json::object());
}

TEST(MetadataInspector, RowsOfANewSessionAndCommentsWrittenInPlaceUpToTheLimit) {
  const auto rows = windows::metadata_rows(dravelin::engine::Engine{});
  // clang-format off
  const std::vector<std::pair<std::string_view, std::string>> want{
      {"Sample rate", "48000 Hz"}, {"Bit depth", "Int24"}, {"Timecode rate", "30"}, {"Tracks", "0"},
      {"Clips", "0"},           {"Audio files", "0"},  {"Markers", "0"},
      {"Length", model::Session{}.format_position(0, model::TimeFormat::MinSecs)}};
  // clang-format on
  EXPECT_EQ(rows, want);
  // The counts follow a change of the session at once, also when the
  // session object stays the same (the second write finds it unshared).
  dravelin::engine::Engine counted(two_tracks());
  // Row 4 is Clips and row 7 is Length, by the order of `want`. Reading here first gives a
  // remembered result the chance to exist before the writes.
  EXPECT_EQ(windows::metadata_rows(counted)[4].second, "3");
  (void)counted.session_mut();
  EXPECT_EQ(windows::metadata_rows(counted)[4].second, "3");
  model::Session& changed = counted.session_mut();
  // The clip starts at one hour and lasts one second, so the session now ends at 3601 seconds. It
  // goes into a session object that `metadata_rows` has already seen, so telling a change by the
  // object's address would miss it.
  changed.tracks[0].mut().active()->clips.push_back(model::Clip{.id = 99, .start = 48000 * 3600, .length = 48000});
  const auto after = windows::metadata_rows(counted);
  EXPECT_EQ(after[4].second, "4");
  EXPECT_EQ(after[7].second, changed.format_position(48000 * 3601, model::TimeFormat::MinSecs));

  ToolRig rig;
  rig.body = [](App& a, uitk::Ui& ui) { windows::metadata(a.engine, ui); };
  rig.frame();
  EXPECT_TRUE(rig.shows("Untitled"));
  // Focus the field below the label, then type.
  const auto label = rig.text_rect(windows::metadata_texts::kComments);
  ASSERT_TRUE(label);
  // The field is not looked up but aimed at from its label: 20 right of the label's left edge and
  // 20 below its bottom. Without this click the text event has no focused field to go to.
  rig.click({label->min.x + 20, label->max.y + 20});
  rig.frame({uitk::Event::text_event("x")});
  EXPECT_EQ(rig.app.engine.session().comments, "x");
  EXPECT_TRUE(rig.app.engine.is_dirty());
  EXPECT_TRUE(rig.app.engine.undo_stack().empty());
  EXPECT_TRUE(rig.app.engine.journal.empty());
  // One character is there already, so 5001 are asked for and the field cuts them at the limit.
  // The text is ASCII, so its byte count equals its character count.
  rig.frame({uitk::Event::text_event(std::string(5000, 'y'))});
  EXPECT_EQ(rig.app.engine.session().comments.size(), dv::model::kCommentChars);
}

TEST(KeyboardShortcuts, OneRowPerShortcutWithItsPlatformTextAndMenu) {
  const dv::ui::UiCommandRow ui_rows[] = {
      {"window.toggle_mix_edit", "Toggle Mix/Edit", "", "Cmd+="},
      {"window.transport", "Transport", "Window > Transport", "Cmd+1"},
      {"window.about", "About", "Help > About", ""},
  };
  // The second spec is left without a shortcut and so gives no row, as does About above with its
  // empty text.
  std::vector<dv::engine::CommandSpec> specs(2);
  specs[0].shortcut = "Ctrl+K";
  specs[0].label = "Kill";
  specs[0].menu = {"Edit", "Kill"};
  specs[1].label = "No keys";
  const auto rows = windows::shortcut_rows(specs, ui_rows, false);
  // Engine commands come first, then the interface's. Both ways of writing a menu path, a list of
  // parts and a text with " > ", end in the same separator. "Kill" keeps its row although no key
  // text is shown for it.
  const std::vector<windows::ShortcutRow> want{
      {"", "Kill", "Edit \u203a Kill"},
      {"Ctrl+=", "Toggle Mix/Edit", ""},
      {"Ctrl+1", "Transport", "Window \u203a Transport"},
  };
  EXPECT_EQ(rows, want);
  // The last argument chooses macOS, where "Cmd" stays; in the rows above it was turned into
  // "Ctrl".
  EXPECT_EQ(windows::shortcut_rows(specs, ui_rows, true)[1].keys, "Cmd+=");

  // Over the program's tables: a key that runs another command here shows
  // nothing, a key bound on macOS only says so.
  const auto real = windows::shortcut_rows(dv::engine::command_specs(), dv::ui::ui_command_catalogue(), false);
  const std::pair<std::string_view, std::string_view> keys_of[] = {
      {"Loop...", ""}, {"Move Edit Left", "Ctrl+Alt+L"}, {"Hide All Floating Windows", "Cmd+Ctrl+W (macOS only)"},
      {"Mix", ""},     {"Toggle Mix/Edit", "Ctrl+="},
  };
  for (const auto& [label, keys] : keys_of) {
    const auto row = std::ranges::find(real, label, &windows::ShortcutRow::label);
    ASSERT_NE(row, real.end()) << label;
    EXPECT_EQ(row->keys, keys) << label;
  }

  // Every entry of both tables with a shortcut gives one row.
  ToolRig rig;
  // Counted independently of `shortcut_rows`. The engine's table marks a missing shortcut by an
  // empty optional and the interface's by an empty text, hence the two conditions; each true one
  // adds 1.
  std::size_t with_keys = 0;
  for (const auto& c : rig.app.engine.commands()) with_keys += c.shortcut.has_value();
  for (const auto& c : dv::ui::ui_command_catalogue()) with_keys += !c.shortcut.empty();
  EXPECT_EQ(windows::shortcut_rows(rig.app.engine.commands(), dv::ui::ui_command_catalogue(), false).size(), with_keys);
  rig.body = [](App& a, uitk::Ui& ui) { windows::keyboard_shortcuts(a, ui, false); };
  rig.frame();
  const auto shown = windows::shortcut_rows(rig.app.engine.commands(), dv::ui::ui_command_catalogue(), false);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(rig.shows(shown.front().label));
}

TEST(SessionAudioHealth, TextsOfTheReport) {
  EXPECT_EQ(windows::health_counts_text(json{{"audio_clips", 3}, {"issue_count", 0}}),
            "3 audio clips checked \u00b7 0 issues");
  // Absent members do not make it throw: they appear as "null" in the text.
  EXPECT_EQ(windows::health_counts_text(json::object()), "null audio clips checked \u00b7 null issues");
  EXPECT_EQ(windows::health_end_text(json{{"active_audio_end_seconds", 2.0}}), "Active audio ends at 2.00 seconds");
  EXPECT_EQ(windows::health_end_text(json{{"active_audio_end_seconds", nullptr}}), windows::health_texts::kEndUnknown);
  EXPECT_EQ(windows::issue_title(json{{"track", "T"}, {"playlist", "P"}, {"clip", "C"}, {"active", false}}),
            "T / P / C (alternate playlist)");
  // A track that is not a string gives an empty part, not "5", and the separators stay.
  EXPECT_EQ(windows::issue_title(json{{"track", 5}, {"playlist", "P"}, {"clip", "C"}, {"active", true}}), " / P / C");
}

TEST(SessionAudioHealth, TheReportStaysUntilRefresh) {
  ToolRig rig(two_tracks());
  rig.body = [](App& a, uitk::Ui& ui) { windows::audio_health(a, a.audio_health_report, ui); };
  rig.frame();
  // A second frame, to show that drawing again does not run the command again.
  rig.frame();
  ASSERT_EQ(rig.reached_of("session.audio_health").size(), 1u) << "computed once on opening";
  ASSERT_TRUE(rig.app.audio_health_report && rig.app.audio_health_report->value);
  // Clips 11 and 12; the MIDI clip 10 is not counted.
  EXPECT_EQ((*rig.app.audio_health_report->value)["audio_clips"], 2);
  EXPECT_TRUE(rig.shows(windows::health_counts_text(*rig.app.audio_health_report->value)));
  const std::string before = rig.app.audio_health_report->value->dump();
  // With a rate of 0 the end has no value in seconds, but only in a report computed after this.
  // The unchanged report in the next frame therefore shows that it was kept, and the changed text
  // after the click that it was computed anew.
  rig.app.engine.session_mut().sample_rate = 0;
  rig.frame();
  EXPECT_EQ(rig.app.audio_health_report->value->dump(), before);
  EXPECT_FALSE(rig.shows(windows::health_texts::kEndUnknown));
  rig.click_text(windows::health_texts::kRefresh);
  EXPECT_EQ(rig.reached_of("session.audio_health").size(), 2u);
  EXPECT_TRUE(rig.shows(windows::health_texts::kEndUnknown));
  EXPECT_TRUE(rig.app.engine.undo_stack().empty());
}

TEST(SessionAudioHealth, ALongReportPlacesTheCardsInViewWhereTheWholeListPutsThem) {
  // Every third issue has a path line, so its card is a line taller.
  json issues = json::array();
  constexpr int kIssues = 300;
  for (int i = 0; i < kIssues; ++i) {
    json issue{
        {"track", "T" + std::to_string(i)}, {"playlist", "P"}, {"clip", "C"}, {"active", true}, {"message", "missing"}};
    if (i % 3 == 0) issue["path"] = "/audio/" + std::to_string(i) + ".wav";
    issues.push_back(std::move(issue));
  }
  const json report{{"audio_clips", kIssues}, {"issue_count", kIssues}, {"issues", issues}};
  ToolRig rig;
  // Replaces the command's handler in the rig's table so that the window receives the report
  // above. The handler holds `report` by reference, which works because `report` is declared
  // before `rig` and outlives it.
  for (auto& row : rig.rows)
    if (row.id == "session.audio_health")
      row.run = [&](dv::engine::Engine&, const json&) -> dv::engine::CommandResult { return report; };
  rig.body = [](App& a, uitk::Ui& ui) { windows::audio_health(a, a.audio_health_report, ui); };
  rig.frame();
  rig.frame();
  const auto title = [](int i) { return "T" + std::to_string(i) + " / P / C"; };
  // The heights of both kinds of card, from the first two cards.
  const float top = rig.text_rect(title(0))->min.y;
  // Card 0 has a path line, cards 1 and 2 have none. The distance from one top to the next
  // therefore gives first the tall and then the low height, with the gap between cards included.
  const float tall = rig.text_rect(title(1))->min.y - top;
  const float low = rig.text_rect(title(2))->min.y - rig.text_rect(title(1))->min.y;
  ASSERT_GT(tall, low);
  // Where card `i` would start if the whole list were laid out. For 4 the cards before it are
  // tall, low, low, tall, so the result is `top` plus two of each height.
  const auto card_top = [&](int i) {
    float y = top;
    for (int j = 0; j < i; ++j) y += j % 3 == 0 ? tall : low;
    return y;
  };
  // The id must be the one the window uses for its scroll area; another id would yield a state the
  // window does not touch.
  auto& scroll = rig.h.ctx().data().get_temp_mut_or_default<uitk::ScrollState>(uitk::Id::root("audio_health_issues"));
  // All 300 cards, 100 tall and 200 low, less the gap counted after the last one. The scroll range
  // has to be right although cards out of view are not laid out.
  EXPECT_NEAR(scroll.content_height, card_top(kIssues) - top - rig.h.ctx().style().spacing.item_spacing.y, 0.5f);

  // 97, 150 and 212 leave 1, 0 and 2 when divided by 3, so the view starts once at each place in
  // the pattern of one tall and two low cards.
  for (const int first : {97, 150, 212}) {
    rig.h.ctx().data().get_temp_mut_or_default<uitk::ScrollState>(uitk::Id::root("audio_health_issues")).offset =
        card_top(first) - top;
    rig.frame();
    SCOPED_TRACE(first);
    ASSERT_TRUE(rig.shows(title(first)));
    EXPECT_NEAR(rig.text_rect(title(first))->min.y, top, 0.5f);
    EXPECT_NEAR(rig.text_rect(title(first + 1))->min.y, top + card_top(first + 1) - card_top(first), 0.5f);
    EXPECT_FALSE(rig.shows(title(first - 2))) << "a card above the view is not laid out";
    EXPECT_FALSE(rig.shows(title(first + 40))) << "nor one below it";
  }
}

TEST(ClipEffects, TheTargetClip) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> clips, tracks;
    std::int64_t at;
    std::optional<std::uint64_t> want;
  };
  // A selected clip wins even when it is MIDI. Otherwise the selected tracks are searched in order
  // for an audio clip under the point: at 500 track 1 has only MIDI, so track 2 gives 12; at 1500
  // both have audio and the first gives 11; 2000 is the end of clip 11 and already outside.
  const Case cases[] = {
      {"a selected MIDI clip is still the target", {10}, {}, 0, 10},
      {"nothing selected", {}, {}, 500, std::nullopt},
      {"the MIDI clip under the point is skipped", {}, {1, 2}, 500, 12},
      {"audio under the point on the first selected track", {}, {1, 2}, 1500, 11},
      {"the clip end is not inside", {}, {1}, 2000, std::nullopt},
  };
  for (const Case& c : cases) {
    model::Session s = two_tracks();
    s.edit.selected_clips = c.clips;
    s.edit.selected_tracks = c.tracks;
    s.edit.selection = {c.at, c.at};
    EXPECT_EQ(windows::clip_effects_target(s), c.want) << c.what;
  }
}

TEST(ClipEffects, ADragIsOneUndoStepUnderOneKey) {
  model::Session s = two_tracks();
  s.edit.selected_clips = {11};
  ToolRig rig(std::move(s));
  rig.body = [](App& a, uitk::Ui& ui) { windows::clip_effects(a, ui); };
  rig.frame();
  ASSERT_FALSE(rig.shows(windows::clip_fx_texts::kNoClip));
  const auto gain = rig.widget_rect(uitk::WidgetType::Slider, windows::clip_fx_texts::kGain);
  ASSERT_TRUE(gain);
  // The knob sits at 0 dB, 36 of the rail's 60 dB from its left end.
  const uitk::Vec2 knob{gain->min.x + 0.6f * gain->width(), gain->center().y};
  // Six steps, so that the drag sends more than one command; with a single one the merging checked
  // below would prove nothing.
  rig.drag(knob, {knob.x + 40, knob.y}, 6);
  const auto sets = rig.reached_of("clip.effects_set");
  ASSERT_GE(sets.size(), 2u);
  for (const auto& set : sets) {
    EXPECT_EQ(set.params["clips"], json::array({11}));
    ASSERT_EQ(set.params["params"].size(), 1u);
    EXPECT_TRUE(set.params["params"].contains("gain"));
  }
  EXPECT_EQ(rig.app.engine.undo_stack().size(), 1u);
  // The key names the clip and the parameter. The drag's commands share it and so end as one undo
  // step.
  EXPECT_EQ(rig.app.engine.merge_key, std::optional<std::string>("cfx:11:gain"));
  const auto& values = rig.app.engine.session().edit.values;
  EXPECT_EQ(values.size(), 1u) << "only the key that moved is stored";
  EXPECT_TRUE(values.contains("clip_fx.11.gain"));

  rig.click_text(windows::clip_fx_texts::kBypass);
  ASSERT_FALSE(rig.calls.empty());
  EXPECT_EQ(rig.calls.back().id, "clip.effects_bypass");
  EXPECT_EQ(rig.calls.back().params, (json{{"clips", json::array({11})}}));
}

TEST(ColorPalette, SwatchSixWithAndWithoutShift) {
  // The plain click sends the swatch's index to the tracks, the shifted one sends its colour as
  // three numbers to the clips.
  EXPECT_EQ(windows::swatch_command(6, false), (std::pair<std::string_view, json>{"track.color", json{{"color", 6}}}));
  EXPECT_EQ(windows::swatch_command(6, true),
            (std::pair<std::string_view, json>{"clip.color", json{{"color", json::array({230, 152, 62})}}}));

  ToolRig rig;
  rig.body = [](App& a, uitk::Ui& ui) { windows::color_palette(a, ui); };
  rig.frame();
  const auto hint = rig.text_rect(windows::palette_texts::kHint);
  ASSERT_TRUE(hint);
  const float gap = rig.h.ctx().style().spacing.item_spacing.x;
  // Swatches count from 0, so six of them with their gaps lie to the left of this one, and half a
  // swatch more reaches its middle. The row is taken to start one item spacing below the hint.
  const uitk::Vec2 swatch6{hint->min.x + 6 * (windows::kSwatchSize + gap) + windows::kSwatchSize / 2,
                           hint->max.y + rig.h.ctx().style().spacing.item_spacing.y + windows::kSwatchSize / 2};
  rig.click(swatch6);
  rig.mods.shift = true;
  rig.click(swatch6);
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[0].id, "track.color");
  EXPECT_EQ(rig.calls[0].params, (json{{"color", 6}}));
  EXPECT_EQ(rig.calls[1].id, "clip.color");
  EXPECT_EQ(rig.calls[1].params, (json{{"color", json::array({230, 152, 62})}}));
}

TEST(UsageWindows, DiskTaskAndSystemTexts) {
  dv::engine::Engine engine(two_tracks());
  const auto disk = windows::disk_usage_lines(engine);
  ASSERT_EQ(disk.size(), 2u) << "an unsaved session has no file line";
  // 48000 frames of 2 channels at 4 bytes are 384,000 bytes. With a megabyte of 1,048,576 bytes
  // that is 0.37, shown as 0.4.
  EXPECT_EQ(disk[0], "Session media: 1 files, 0.4 MB in memory (32-bit float)");
  // 48000 samples of 3 bytes for 60 seconds are 8,640,000 bytes, or 8.24 of the same megabytes.
  EXPECT_EQ(disk[1], "Recording at 24-bit uses 8.2 MB per mono track-minute");
  engine.path = "/tmp/Song.dravel";
  EXPECT_EQ(windows::disk_usage_lines(engine).back(), "Session file: /tmp/Song.dravel");

  // The two passes count as one half each. The finished first pass gives 50%; in the second, 250
  // of 1000 add a quarter of the other half, 50 + 12.5 = 62.5%.
  dv::ui::dialogs::BounceProgress bounce{
      .target = "/out/mix.wav", .start = 0, .end = 1000, .rendered = 1000, .two_pass = true, .first_pass = true};
  EXPECT_EQ(windows::bounce_task_text(bounce), "Bouncing /out/mix.wav (50%)");
  bounce.first_pass = false;
  bounce.rendered = 250;
  EXPECT_EQ(windows::bounce_task_text(bounce), "Bouncing /out/mix.wav (62.5%)");

  App app = App::make(dv::engine::Engine(two_tracks()), nullptr);
  // Shown with one decimal, so 16.26 becomes 16.3.
  app.frame_ms = 16.26f;
  const auto sys = windows::system_usage_lines(app);
  EXPECT_EQ(sys, (std::vector<std::string>{"UI frame time: 16.3 ms", "Audio: no engine", "Active plugin instances: 0",
                                           "Tracks: 2", "Undo steps: 0"}));
}

}  // namespace tool_windows_bodies_test
