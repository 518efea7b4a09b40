/*
 * Checks the edit window's track headers: resizing a header by drag, reordering tracks by drag,
 * which controls fit at a given height and where they sit, and the colours and meter. The height
 * tests follow one chain: a pointer offset becomes a height, the tracks it applies to are gathered
 * from the session, and both become the JSON parameters of a command, or nothing when no track
 * would change. The layout tests pass a track kind and a box and compare the returned boxes, where
 * an empty optional means the control is not shown. The tests call these functions directly and
 * build a session by hand where one is needed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "ui/edit_window/header_drags.hpp"
#include "ui/edit_window/header_layout.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/strip_widgets.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_header_test {

using nlohmann::json;
using H = model::TrackHeight;
using K = model::TrackHeight::Kind;
using Ids = std::vector<std::uint64_t>;

TEST(HeaderHeightDrag, NearestPresetOrExactWithCtrl) {
  struct Case {
    float h;
    bool command;
    H want;
  } cases[] = {
      {35, false, H::preset(K::Mini)},     // 110 against 110: the smaller preset
      {110, false, H::preset(K::Medium)},  // 220 against 220
      {118, false, H::preset(K::Large)},   // 140 against 300
      {0, false, H::preset(K::Micro)},    {1000, false, H::preset(K::Extreme)}, {87.6f, true, H::preset(K::Medium)},
      {300.4f, true, H::custom(300)},     {300.5f, true, H::custom(301)},       {10, true, H::preset(K::Micro)},
      {500, true, H::preset(K::Extreme)},
  };
  for (const Case& c : cases) {
    // The drag starts from Medium, 88 points, so the offset c.h - 88 makes c.h the dragged height.
    // Without Ctrl the nearest preset wins: 118 is 14 from Large at 132 and 30 from Medium. With
    // Ctrl the height is rounded to a whole point and held between Micro and Extreme, and a result
    // equal to a preset becomes that preset: 87.6 rounds to 88, hence Medium and not a custom
    // height.
    const H got = dragged_height(H::preset(K::Medium), c.h - 88, c.command);
    EXPECT_EQ(got, c.want) << c.h << " ctrl " << c.command << " got kind " << int(got.kind) << " px " << got.px;
  }
  // A custom height can be the start as well. 200 + 20 is 220, which is Jumbo's own height, so the
  // preset comes back instead of custom(220).
  EXPECT_EQ(dragged_height(H::custom(200), 20, true), H::preset(K::Jumbo));
}

TEST(HeaderHeightDrag, TargetsAndWhetherAnythingChanges) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto folder = *s.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo);
  const auto inner = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(folder)->folder_open = false;
  s.track_by_id_mut(inner)->folder = folder;
  s.track_by_id_mut(hidden)->hidden = true;
  // The selection is in reverse session order and leaves out a, so the results below show two
  // rules: targets come back in session order, and the dragged track is included even when it is
  // not selected.
  s.edit.selected_tracks = {b, inner};

  // With the first flag off, the dragged track is the single target and the second flag makes no
  // difference. With the first flag on, the second one chooses between all shown tracks and the
  // selected ones.
  EXPECT_EQ(height_drag_targets(s, a, false, false), (Ids{a}));
  EXPECT_EQ(height_drag_targets(s, a, false, true), (Ids{a}));
  EXPECT_EQ(height_drag_targets(s, a, true, false), (Ids{a, folder, b}));  // not inside the closed folder
  // The selection counts even out of sight: inner is a target although its folder is closed, while
  // the folder, which is not selected, stays out.
  EXPECT_EQ(height_drag_targets(s, a, true, true), (Ids{a, inner, b}));

  for (auto id : {a, b}) s.track_by_id_mut(id)->height = H::preset(K::Medium);
  const Ids both{a, b};
  // Both tracks already have this height, so there are no parameters and nothing needs to be sent.
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Medium)), std::nullopt);
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Large)), (json{{"tracks", {a, b}}, {"height", 132}}));
  // One differing track is enough to send the whole list: a is already at 88, yet the next call
  // names both a and b.
  s.track_by_id_mut(b)->height = H::custom(300);
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Medium)), (json{{"tracks", {a, b}}, {"height", 88}}));
  EXPECT_EQ(height_drag_params(s, Ids{b}, H::custom(300)), std::nullopt);
  EXPECT_EQ(height_drag_params(s, Ids{b}, H::custom(301)), (json{{"tracks", {b}}, {"height", 301}}));
}

struct ReorderRig {
  model::Session s;
  std::uint64_t a = 0, hidden = 0, b = 0, c = 0;
  std::vector<TrackRow> rows;
  explicit ReorderRig(bool with_hidden) {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    if (with_hidden) {
      hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
      s.track_by_id_mut(hidden)->hidden = true;
    }
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    c = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    // After the id come left, top, right and bottom: rows 88 points tall with a gap of one point.
    // The hidden track gets no row, so with it the session holds a, hidden, b, c at indices 0 to 3
    // while the rows list three tracks.
    rows = {{a, 0, 0, 136, 88}, {b, 0, 89, 136, 177}, {c, 0, 178, 136, 266}};
  }
};

TEST(HeaderReorderDrag, InsertionLine) {
  const ReorderRig r(false);
  // The line can sit at a row's top or at the last row's bottom, here 0, 89, 178 or 266. The
  // pointer at 44.5 is 44.5 away from both 0 and 89.
  EXPECT_EQ(reorder_line_y(r.rows, 44.5f), 0);  // equal distances: the earlier
  EXPECT_EQ(reorder_line_y(r.rows, 44.6f), 89);
  EXPECT_EQ(reorder_line_y(r.rows, 200), 178);
  EXPECT_EQ(reorder_line_y(r.rows, 400), 266);  // the last row's bottom
  // Without rows there is no edge to snap to, so the pointer's own y comes back.
  EXPECT_EQ(reorder_line_y({}, 123), 123);
}

TEST(HeaderReorderDrag, TargetIndex) {
  using To = std::optional<std::size_t>;
  {
    const ReorderRig r(false);
    // The row centres are 44, 133 and 222, and the slot follows from the centres the pointer has
    // passed. The index is counted with the dragged track taken out: a at 140 has passed its own
    // centre and b's, so it lands before c, which is index 1 once a is gone. A drop that keeps the
    // order gives no index.
    EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 20), To{});    // its own upper half
    EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 140), To{1});  // below the next row's centre
    EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 100), To{1});
    EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 300), To{});
  }
  // A hidden track counts in the indices sent.
  const ReorderRig r(true);
  // The drop is before c, index 3 in the session, and taking a out makes that 2. Counting rows
  // instead would give 1 and put the track on the wrong side of b.
  EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 140), To{2});
  EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 300), To{3});  // to the end, past the hidden track
  EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 100), To{2});
  EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 10), To{0});
}

}  // namespace edit_window_header_test
}  // namespace dravelin::ui::edit_window

namespace dravelin::ui::edit_window {
namespace edit_window_header_layout_test {

using K = model::TrackKind;

// One letter per shown optional control: toggles R I S M, automation-lane
// toggle A, view V, freeze F, voice O, automation mode D, timebase T, and the
// wide button E (elastic) or N (instrument).
std::string shown_controls(const HeaderLayout& l) {
  // The letters are added in a fixed order, so one string comparison catches both a missing
  // control and one that shows too early.
  std::string s;
  const char toggles[] = "RISM";
  // The index is the slot number, not a count of shown buttons. Slots 2 and 3 are solo and mute,
  // as FixedPlaces below also assumes.
  for (std::size_t i = 0; i < 4; ++i)
    if (l.toggles[i]) s += toggles[i];
  if (l.auto_lane) s += 'A';
  if (l.view) s += 'V';
  if (l.freeze) s += 'F';
  if (l.voice) s += 'O';
  if (l.auto_mode) s += 'D';
  if (l.timebase) s += 'T';
  if (l.wide) s += l.wide_kind == HeaderWideButton::Elastic ? 'E' : 'N';
  return s;
}

TEST(HeaderLayoutTable, ControlsByHeightAndKind) {
  // clang-format off
  struct Case {
    K kind;
    float h;
    // The Audio rows stand on both sides of each step: controls appear at 37, 40, 58, 76 and 94
    // points. The other kinds are mostly checked at 94, where Audio has its full set, so what
    // differs there comes from the kind and not from the height.
    const char* shown;
  } cases[] = {
      {K::Audio, 16, ""},          {K::Audio, 36, ""},          {K::Audio, 37, "RISM"},
      {K::Audio, 39.9f, "RISM"},   {K::Audio, 40, "RISMA"},     {K::Audio, 57, "RISMA"},
      {K::Audio, 58, "RISMAV"},    {K::Audio, 75, "RISMAV"},    {K::Audio, 76, "RISMAVFOD"},
      {K::Audio, 93, "RISMAVFOD"}, {K::Audio, 94, "RISMAVFODTE"},
      {K::Midi, 94, "RISMAVODT"},  {K::Instrument, 94, "RISMAVFODTN"}, {K::Video, 94, "RISMAVODT"},
      {K::Aux, 94, "SMVFOD"},      {K::Vca, 94, "SMVD"},        {K::Folder, 94, "SMVD"},
      {K::Master, 94, "VD"},       {K::Master, 37, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const HeaderLayout l = header_layout(c.kind, Box{10, 200, 146, 200 + c.h}, 0);
    EXPECT_EQ(shown_controls(l), c.shown) << model::default_track_name(c.kind) << " " << c.h;
  }
}

TEST(HeaderLayoutTable, FixedPlaces) {
  const HeaderLayout aux = header_layout(K::Aux, Box{10, 200, 146, 288}, 20);
  // The lines below dereference these two optionals, so a missing one has to end the test here.
  ASSERT_TRUE(aux.toggles[2] && aux.toggles[3]);
  EXPECT_EQ(aux.toggles[2]->left, 10 + 75);  // the solo and mute slots stay
  EXPECT_EQ(aux.toggles[3]->left, 10 + 101);
  EXPECT_EQ(*aux.toggles[3], (Box{111, 220, 127, 236}));
  EXPECT_EQ(aux.name, (Box{10 + 36, 201.5f, 10 + 113, 216.5f}));
  // The strip to grab for resizing straddles the header's bottom at 288, from 4 points above it to
  // 2 below.
  EXPECT_EQ(aux.height_edge, (Box{10, 284, 146, 290}));
  EXPECT_EQ(aux.meter, (Box{138, 201, 146, 286.5f}));
  EXPECT_FALSE(aux.options_toggles_folder);
  EXPECT_TRUE(header_layout(K::Folder, Box{0, 0, 136, 20}, 0).options_toggles_folder);
  const HeaderLayout audio = header_layout(K::Audio, Box{0, 0, 136, 94}, 0);
  EXPECT_EQ(*audio.auto_lane, (Box{3, 82, 12, 91}));
  EXPECT_EQ(*audio.wide, (Box{30, 75, 122, 92}));
}

TEST(HeaderLayoutTable, IndentLabelImpliedMuteAndLaneToggle) {
  model::Session s;
  std::uint64_t parent = 0;
  std::vector<std::uint64_t> chain;
  // Builds seven nested folders with an audio track in the innermost. The first has no parent,
  // because parent is still 0 then.
  for (int i = 0; i < 8; ++i) {
    const auto id = *s.add_track(i < 7 ? K::Folder : K::Audio, model::ChannelFormat::Mono);
    if (parent) s.track_by_id_mut(id)->folder = parent;
    parent = id;
    chain.push_back(id);
  }
  EXPECT_EQ(header_name_indent(s, *s.track_by_id(chain[0])), 0);
  EXPECT_EQ(header_name_indent(s, *s.track_by_id(chain[2])), 20);
  // Indent is 10 points a level and stops at six levels, so seven folders give 60 and not 70. The
  // same limit ends the walk round a cycle below.
  EXPECT_EQ(header_name_indent(s, *s.track_by_id(chain[7])), 60);  // seven folders deep
  s.track_by_id_mut(chain[0])->folder = 999;                       // a link to nothing ends the walk
  EXPECT_EQ(header_name_indent(s, *s.track_by_id(chain[1])), 10);
  s.track_by_id_mut(chain[0])->folder = chain[1];  // a cycle stops after six levels
  EXPECT_EQ(header_name_indent(s, *s.track_by_id(chain[1])), 60);

  model::Track& third = *s.track_by_id_mut(chain[2]);
  third.name = "Bass";
  EXPECT_EQ(header_label(s, third), "Bass");
  s.edit.flags.insert("edit_view.track_number");
  EXPECT_EQ(header_label(s, third), "3  Bass");

  const model::Track& a = *s.track_by_id(chain[6]);
  EXPECT_FALSE(header_mute_implied(s, a));
  s.track_by_id_mut(chain[3])->mixer.solo = true;
  // A solo elsewhere implies mute even for a track nested inside the soloed folder: chain[6] lies
  // three levels below chain[3].
  EXPECT_TRUE(header_mute_implied(s, a));
  EXPECT_FALSE(header_mute_implied(s, *s.track_by_id(chain[3])));  // soloed itself

  model::Track t;
  t.kind = K::Instrument;
  t.view = "pan";
  // The result is the view to switch to. From an automation view such as pan it is the kind's main
  // view, and from the main view it is volume.
  EXPECT_EQ(auto_lane_toggle_view(t), "notes");
  t.kind = K::Audio;
  EXPECT_EQ(auto_lane_toggle_view(t), "waveform");
  t.view = "waveform";
  EXPECT_EQ(auto_lane_toggle_view(t), "volume");
}

TEST(HeaderColours, ToggleFacesNameAndModes) {
  using C = uitk::Color32;
  const C white{255, 255, 255, 255};
  struct Case {
    HeaderToggle button;
    bool on, implied, light;
    ToggleFace want;
  } cases[] = {
      // Implied mute, dark: the mute colour at 0.65 mixed in by 0.55.
      {HeaderToggle::Mute, false, true, false, {{135, 107, 72, 255}, {103, 76, 42, 255}, {219, 194, 162, 255}}},
      // Plain off: the theme's face, lightened on top, darkened below.
      {HeaderToggle::Mute, false, false, false, {{105, 105, 105, 255}, {66, 66, 66, 255}, {214, 214, 214, 255}}},
      // Only the mute button is ever implied.
      {HeaderToggle::Solo, false, true, false, {{105, 105, 105, 255}, {66, 66, 66, 255}, {214, 214, 214, 255}}},
      {HeaderToggle::Solo, true, false, false, {{207, 186, 74, 255}, {176, 157, 49, 255}, {16, 16, 16, 255}}},
      {HeaderToggle::Record, true, false, false, {{200, 74, 69, 255}, {170, 49, 44, 255}, white}},
      {HeaderToggle::Record, false, false, true, {{197, 174, 174, 255}, {152, 130, 132, 255}, {74, 30, 31, 255}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(header_toggle_face(c.button, c.on, c.implied, c.light), c.want)
        << int(c.button) << c.on << c.implied << c.light;

  EXPECT_EQ(header_name_color(false, false), (C{188, 188, 189, 255}));
  EXPECT_EQ(header_name_color(false, true), (C{42, 43, 47, 255}));
  EXPECT_EQ(header_name_color(true, true), (C{16, 17, 20, 255}));

  using model::AutomationMode;
  EXPECT_EQ(automation_mode_face(AutomationMode::TouchLatch, false),
            (std::pair{std::string_view("touch/latch"), theme::automation_inks(false).touch}));
  EXPECT_EQ(automation_mode_face(AutomationMode::Trim, true).second, (C{68, 70, 76, 255}));
  EXPECT_EQ(automation_mode_face(AutomationMode::Off, false).second, theme::automation_inks(false).idle);
  EXPECT_EQ(automation_mode_face(AutomationMode::Write, true).second, theme::automation_inks(true).write);
  // Every mode's name reads on the button's face (the middle of its
  // gradient) in both themes, and the same ink on the Mix window's
  // selector, hovered or not.
  for (const bool light : {false, true}) {
    const HeaderPalette& p = header_palette(light);
    // The label is drawn across a gradient, so its middle stands for the face. A contrast ratio of
    // 4.5 is the WCAG minimum for normal text.
    const C face = C::lerp(p.face_upper, p.face_lower, 0.5f);
    const widgets::Palette strip = widgets::palette(light);
    for (const AutomationMode mode :
         {AutomationMode::Off, AutomationMode::Read, AutomationMode::Touch, AutomationMode::Latch,
          AutomationMode::TouchLatch, AutomationMode::Write, AutomationMode::Trim}) {
      const C ink = automation_mode_face(mode, light).second;
      EXPECT_GE(uitk::contrast_ratio(ink, face), 4.5f) << model::label(mode) << " light " << light;
      for (const C ground : {strip.face, strip.face_hovered})
        EXPECT_GE(uitk::contrast_ratio(ink, ground), 4.5f) << model::label(mode) << " light " << light;
    }
  }
}

TEST(HeaderMeter, FillAndBars) {
  // meter_fill takes a linear level, so decibels are converted first: -20 dB is 0.1.
  auto db = [](float d) { return std::pow(10.0f, d / 20); };
  struct Case {
    float level, fill;
  } cases[] = {{db(0), 1},       {db(6), 1},   {db(-20), 0.3f}, {db(-40), 0.1f}, {db(-60), 0.05f},
               {db(-10), 0.65f}, {db(-80), 0}, {db(-100), 0},   {0, 0},          {NAN, 0}};
  // The fill is a bent scale: the top 20 dB take 0.7 of the length, and -10 dB falls at 0.65,
  // midway between 0.3 and 1. Levels above 0 dB stay at 1, and silence and NaN give 0.
  for (const Case& c : cases) EXPECT_NEAR(meter_fill(c.level), c.fill, 1e-5) << c.level;
  using Bars = std::vector<std::pair<float, float>>;
  EXPECT_EQ(meter_bars(1, 146), (Bars{{139, 6}}));
  // Pairs are left edge and width. Two bars of 2.5 with a gap of 1 cover the same 139 to 145 as
  // the single bar, and six channels still draw two.
  EXPECT_EQ(meter_bars(2, 146), (Bars{{139, 2.5f}, {142.5f, 2.5f}}));
  EXPECT_EQ(meter_bars(6, 146), (Bars{{139, 2.5f}, {142.5f, 2.5f}}));
}

}  // namespace edit_window_header_layout_test
}  // namespace dravelin::ui::edit_window
