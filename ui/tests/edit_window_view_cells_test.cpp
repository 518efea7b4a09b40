// The view-column cells of the Edit window's track rows: what each cell
// shows by the row's height, and what its controls send.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "ui/edit_window/view_cells.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_view_cells_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using model::TrackKind;
using uitk::Vec2;

bool cell_shows(const std::vector<std::string>& texts, std::string_view t) {
  return std::ranges::find(texts, t) != texts.end();
}

TEST(EditViewCells, RowsTextsAndReadouts) {
  const struct {
    float h;
    std::size_t rows;
  } heights[] = {{15, 0}, {16, 1}, {24, 1}, {46, 2}, {88, 5}, {220, 12}};
  // Below 16 points there is no row at all. The count is not simply h / 16: 220 points would hold
  // 13 such rows but give 12.
  for (const auto& c : heights) EXPECT_EQ(view_cell_rows(c.h), c.rows) << c.h;

  model::Session s;
  const auto audio = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Gtr");
  const auto aux = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Verb");
  EXPECT_EQ(io_cell_input_text(s, *s.track_by_id(audio)), "In 1");
  EXPECT_EQ(io_cell_input_text(s, *s.track_by_id(aux)), "no output");

  model::Mixer m;
  m.volume_db = -144;
  EXPECT_EQ(io_readout_volume(m), "-inf");
  m.volume_db = -6.25f;
  // 6.25 is exact in binary, so this is a true tie; it reads -6.2, not -6.3.
  EXPECT_EQ(io_readout_volume(m), "-6.2");
  // No pan value has been set yet. In the loop below, 0.004 rounds to 0 and so carries no side
  // mark.
  EXPECT_EQ(io_readout_pan(m), "-");
  const struct {
    float pan;
    std::string_view text;
  } pans[] = {{-0.5f, "<50"}, {0.004f, "0"}, {1.0f, "100>"}};
  for (const auto& p : pans) {
    m.pan = {p.pan};
    EXPECT_EQ(io_readout_pan(m), p.text) << p.pan;
  }
}

// An app with one mono and one stereo track, plus a driver that draws their cells. Member order
// matters: the initializer of app calls session(), which fills ids, so ids must be declared, and
// thereby built, before app.
struct CellRig {
  MixDriver d{{700, 400}};
  std::map<std::string, std::uint64_t, std::less<>> ids;
  App app = App::make(engine::Engine(session()), nullptr);

  model::Session session() {
    model::Session s;
    // The bus comes first because the send on Gtr needs its id. sends[5] is slot F, counting from
    // A = 0, so it falls in the sends_fj column.
    const auto bus = *s.ensure_bus("Verb", ChannelFormat::Stereo);
    ids["Gtr"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Gtr");
    ids["Keys"] = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Keys");
    model::Track& gtr = *s.track_by_id_mut(ids["Gtr"]);
    gtr.mixer.inserts[0] = model::Insert{.plugin = "compressor"};
    gtr.mixer.sends[5] = model::SendSlot{.target = model::route::Bus{bus}, .level_db = -3};
    s.track_by_id_mut(ids["Keys"])->instrument = model::Insert{.plugin = "sampler"};
    return s;
  }
  // n must be a name that session() entered, Gtr or Keys, as the result of find is used directly.
  // std::less<> in the map lets a string_view be looked up without building a string.
  std::uint64_t id(std::string_view n) const { return ids.find(n)->second; }
  // Walks the table rather than the wanted ids, so the result has the table's order, and an id the
  // table lacks is dropped without notice.
  static std::vector<ViewColumn> columns(std::initializer_list<std::string_view> wanted) {
    std::vector<ViewColumn> out;
    for (const ViewColumn& c : view_column_table())
      if (std::ranges::find(wanted, c.id) != wanted.end()) out.push_back(c);
    return out;
  }
  // Draws one frame with the row's top at y = 10; the click tests place their row the same way.
  uitk::FullOutput draw(std::string_view track, float h, const std::vector<ViewColumn>& cols,
                        std::vector<uitk::Event> events = {}) {
    return d.frame(std::move(events), [&](uitk::Ui& ui) {
      show_view_cells(app, ui, id(track), Box{0, 10, 700, 10 + h}, cols, uitk::Color32::from_rgb(50, 50, 50),
                      uitk::Color32::from_rgb(14, 14, 14));
    });
  }
};

TEST(EditViewCells, IoCellByHeight) {
  CellRig r;
  const auto io = CellRig::columns({"io"});
  // By view_cell_rows these heights hold 1, 2 and 5 rows: the input alone, then the output as
  // well, then the readout.
  const struct {
    float h;
    bool output, readout;
  } rows[] = {{24, false, false}, {46, true, false}, {88, true, true}};
  for (const auto& row : rows) {
    const auto texts = texts_of(r.draw("Gtr", row.h, io));
    EXPECT_TRUE(cell_shows(texts, "In 1")) << row.h;
    EXPECT_EQ(cell_shows(texts, "Out 1-2"), row.output) << row.h;
    EXPECT_EQ(cell_shows(texts, "vol"), row.readout) << row.h;
  }
}

TEST(EditViewCells, TheFaderPartShowsTheTrackInTheMixWindow) {
  CellRig r;
  const auto io = CellRig::columns({"io"});
  // The io cell stands right of the 136-point header: its fader part ends
  // 7 points before the cell's right edge.
  const float right = kHeaderWidth + io[0].width;
  const auto body = [&](uitk::Ui& ui) {
    show_view_cells(r.app, ui, r.id("Gtr"), Box{0, 10, 700, 98}, io, uitk::Color32::from_rgb(50, 50, 50),
                    uitk::Color32::from_rgb(14, 14, 14));
  };
  // 12 points left of the cell's edge is 5 points inside the fader part. One click both selects
  // the track and switches the main window.
  r.d.click({right - 12, 10 + 29}, body);
  EXPECT_EQ(r.app.engine.session().edit.selected_tracks, std::vector<std::uint64_t>{r.id("Gtr")});
  EXPECT_EQ(r.app.ui.window, MainWindow::Mix);
}

TEST(EditViewCells, SlotCellsPlaceTheMixControls) {
  CellRig r;
  const auto cols = CellRig::columns({"instruments", "inserts_ae", "sends_fj"});
  auto texts = texts_of(r.draw("Gtr", 88, cols));
  EXPECT_TRUE(cell_shows(texts, "Comp"));
  EXPECT_TRUE(cell_shows(texts, "Verb"));
  texts = texts_of(r.draw("Keys", 88, cols));
  EXPECT_TRUE(cell_shows(texts, "Sampler"));
  // The nodes are those of the last frame drawn, here the Keys row. E, F and J are ends of the
  // slot ranges A to E and F to J.
  const auto& nodes = r.d.ctx().last_accessibility();
  for (std::string_view label : {"Instrument", "Insert E", "Send F", "Send J"})
    EXPECT_TRUE(std::ranges::any_of(nodes, [&](const auto& n) { return n.info.label == label; })) << label;
  // A compact row still holds five slots.
  r.draw("Gtr", 24, cols);
  std::size_t inserts = 0;
  // Fetched again because the compact row has been drawn since. The space in "Insert " keeps out
  // labels that merely begin with the same letters.
  for (const auto& n : r.d.ctx().last_accessibility()) inserts += n.info.label.starts_with("Insert ") ? 1 : 0;
  EXPECT_EQ(inserts, 5u);
}

TEST(EditViewCells, TypingACommentIsOneUndoStep) {
  CellRig r;
  const auto comments = CellRig::columns({"comments"});
  const float x = kHeaderWidth + comments[0].width / 2;
  const std::size_t before = r.app.engine.undo_stack().size();
  const auto body = [&](uitk::Ui& ui) {
    show_view_cells(r.app, ui, r.id("Gtr"), Box{0, 10, 700, 98}, comments, uitk::Color32::from_rgb(50, 50, 50),
                    uitk::Color32::from_rgb(14, 14, 14));
  };
  r.d.click({x, 40}, body);
  // Each letter arrives in a frame of its own, as five separate edits, yet the undo stack may grow
  // by one entry only.
  for (const char* c : {"h", "e", "l", "l", "o"}) r.d.frame({MixDriver::text(c)}, body);
  EXPECT_EQ(r.app.engine.session().track_by_id(r.id("Gtr"))->comments, "hello");
  EXPECT_EQ(r.app.engine.undo_stack().size(), before + 1);
}

TEST(EditViewCells, GrooveColours) {
  MixDriver d;
  const auto out = d.frame([&](uitk::Ui& ui) {
    mix_window::paint_slot_divider(ui.painter(), uitk::Color32::from_rgb(244, 245, 247), 10, 0, 20);
    mix_window::paint_slot_divider(ui.painter(), uitk::Color32::from_rgb(92, 92, 92), 20, 0, 20);
  });
  std::vector<uitk::Color32> colours;
  for (const auto* path : shapes_of_kind<uitk::PathShape>(out)) colours.push_back(path->stroke.color);
  // Each divider strokes two lines, first one darker than the face and then one lighter: a face of
  // 92 gives 53 and 112.
  EXPECT_EQ(colours,
            (std::vector<uitk::Color32>{uitk::Color32::from_rgb(142, 142, 143), uitk::Color32::from_rgb(245, 246, 248),
                                        uitk::Color32::from_rgb(53, 53, 53), uitk::Color32::from_rgb(112, 112, 112)}));
}

}  // namespace edit_window_view_cells_test
}  // namespace dravelin::ui::edit_window
