// The dialog frame: Enter, Escape and Cancel; the unsaved-changes prompt and
// the command it holds; the command waiting for a save.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"
#include "dsp/catalog.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::dialogs {
namespace dialogs_frame_test {

using json = nlohmann::json;
using uitk::Event;
using uitk::Key;

struct FrameRig {
  App app = App::make(engine::Engine{}, nullptr);
  uitk::testing::Harness h{{800, 600}, uitk::testing::fixed_advance_font()};
  test_support::TempDir dir{"dialogs-frame"};

  std::uint64_t add_track(const std::string& name) {
    auto r = app.run_command("track.new", json{{"count", 1}, {"format", "Mono"}, {"kind", "audio"}, {"name", name}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return app.engine.session().tracks.back()->id;
  }
  void frame(std::vector<Event> events = {}) {
    h.frame(std::move(events), [&](uitk::Context& c) { show(app, c); });
  }
  void press(Key k) { frame({Event::key_event(k, true), Event::key_event(k, false)}); }
  bool saved_to_file() {
    const std::string path = (dir.path / "s.dravel").string();
    return app.run_command("session.save_as", json{{"path", path}}).has_value();
  }
};

TEST(DialogsFrame, EnterConfirmsEscapeCloses) {
  FrameRig r;
  const std::uint64_t t = r.add_track("A");
  r.app.dialog = RenameTrack{t, "B"};
  r.frame();
  ASSERT_TRUE(r.app.dialog) << "stays open across frames";
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");

  r.app.dialog = RenameTrack{t, "C"};
  r.app.after_save = HeldCommand{"session.new", "{}"};
  r.press(Key::Escape);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.after_save) << "Escape forgets the command waiting for a save";
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");

  // Cancel, as the button sets it.
  r.app.dialog = RenameTrack{t, "D"};
  r.h.ctx().data().insert_temp(uitk::Id::root("dlg_cancel"), true);
  r.frame();
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");
}

// The window is centred 80 points above the middle of the screen; on a
// screen too low for that its top stays on the screen.
TEST(DialogsFrame, WindowSitsEightyPointsAboveTheMiddle) {
  struct Case {
    uitk::Vec2 screen;
    bool top_at_edge;
  };
  for (const Case c : {Case{{800, 600}, false}, Case{{800, 150}, true}}) {
    FrameRig r;
    r.h.screen = c.screen;
    r.app.dialog = RenameTrack{r.add_track("A"), "B"};
    r.frame();
    r.frame();
    const std::string heading = title(*r.app.dialog);
    const auto out = r.h.frame([&](uitk::Context& ctx) { show(r.app, ctx); });
    const auto texts = uitk::testing::find_texts(out.shapes, heading);
    ASSERT_EQ(texts.size(), 1u) << heading;
    const uitk::Color32 fill = r.h.ctx().style().visuals.window_fill;
    std::optional<uitk::Rect> box;
    for (const uitk::RectShape* rect : uitk::testing::find_rects(out.shapes))
      if (rect->fill == fill && rect->rect.contains(texts[0]->pos)) box = rect->rect;
    ASSERT_TRUE(box) << c.screen.y;
    EXPECT_NEAR(box->center().x, c.screen.x / 2, 0.5f);
    if (c.top_at_edge) {
      EXPECT_NEAR(box->min.y, 0, 0.5f);
    } else {
      EXPECT_NEAR(box->center().y, c.screen.y / 2 - 80, 0.5f);
    }
  }
}

TEST(DialogsFrame, EnterNeverRevertsOrReplaces) {
  FrameRig r;
  ASSERT_TRUE(r.saved_to_file());
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("session.revert", json::object()));
  EXPECT_EQ(title(*r.app.dialog), "Revert to Saved");
  r.press(Key::Enter);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(kind_name(*r.app.dialog), "save_changes");
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);

  const std::filesystem::path other = r.dir.path / "other.dravel";
  { std::ofstream(other) << "{}"; }
  r.app.dialog = Path{"session.save_as", "Save Session As", other.string(), "path"};
  r.press(Key::Enter);
  ASSERT_TRUE(r.app.dialog) << "the Replace prompt waits for a click";
  EXPECT_EQ(kind_name(*r.app.dialog), "path");
}

TEST(DialogsFrame, UnsavedChangesGuard) {
  FrameRig r;
  EXPECT_FALSE(r.app.confirm_unsaved("session.new", json::object())) << "nothing unsaved";
  r.add_track("A");
  EXPECT_FALSE(r.app.confirm_unsaved("session.save", json::object())) << "not guarded";
  EXPECT_FALSE(r.app.dialog);
  ASSERT_TRUE(r.app.confirm_unsaved("session.open", json{{"path", "/x.dravel"}}));
  EXPECT_EQ(*r.app.dialog, Dialog(SaveChanges{{"session.open", json{{"path", "/x.dravel"}}.dump()}}));
  EXPECT_EQ(title(*r.app.dialog), "Unsaved Changes");

  // A confirmed dialog whose command is guarded opens the prompt instead.
  r.app.dialog.reset();
  finish_frame(r.app, NewSession{}, BodyOutcome{.pending = Pending{"session.new", json::object()}, .keep_open = false},
               false);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<SaveChanges>(*r.app.dialog).held.command, "session.new");
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);
}

TEST(DialogsFrame, DontSaveRunsTheHeldCommandDiscarding) {
  FrameRig r;
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("app.quit", json::object()));
  Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
  finish_frame(r.app, prompt,
               BodyOutcome{.pending = held_command(std::get<SaveChanges>(prompt).held), .keep_open = false,
                           .discard = true},
               false);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_TRUE(r.app.quit_requested);
  EXPECT_TRUE(r.app.quit_discards);
  EXPECT_FALSE(r.app.discard_confirmed);
}

TEST(DialogsFrame, HeldCommandAfterSave) {
  struct Case {
    const char* name;
    bool has_file;
    bool good_path;
    bool held_runs;
  } cases[] = {
      {"a good save runs it", true, true, true},
      {"a failed save drops it", true, false, false},
  };
  for (const Case& c : cases) {
    FrameRig r;
    if (c.has_file) {
      ASSERT_TRUE(r.saved_to_file());
    }
    r.add_track("A");
    if (!c.good_path) {
      // A file stands where the session's folder should be: the save fails
      // and the changes stay.
      { std::ofstream(r.dir.path / "plain") << "x"; }
      r.app.engine.path = (r.dir.path / "plain" / "s.dravel").string();
    }
    ASSERT_TRUE(r.app.confirm_unsaved("session.new", json::object()));
    Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
    finish_frame(r.app, prompt, BodyOutcome{.keep_open = false, .save_then = std::get<SaveChanges>(prompt).held}, false);
    EXPECT_FALSE(r.app.dialog) << c.name;
    EXPECT_FALSE(r.app.after_save) << c.name;
    EXPECT_EQ(r.app.engine.session().tracks.empty(), c.held_runs) << c.name;
  }

  // No file yet: Save As opens and holds the command; cancelling it forgets.
  FrameRig r;
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("session.new", json::object()));
  Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
  finish_frame(r.app, prompt, BodyOutcome{.keep_open = false, .save_then = std::get<SaveChanges>(prompt).held}, false);
  ASSERT_TRUE(r.app.dialog);
  ASSERT_TRUE(std::holds_alternative<Path>(*r.app.dialog));
  EXPECT_EQ(std::get<Path>(*r.app.dialog).command, "session.save_as");
  ASSERT_TRUE(r.app.after_save);
  Dialog save_as = *std::exchange(r.app.dialog, std::nullopt);
  finish_frame(r.app, save_as, BodyOutcome{}, true);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.after_save);
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);

  // Confirmed instead: saved, then the held command runs.
  r.app.after_save = HeldCommand{"session.new", "{}"};
  Path to{"session.save_as", "Save Session As", (r.dir.path / "new.dravel").string(), "path"};
  finish_frame(r.app, to, BodyOutcome{.pending = confirm(to, r.app.engine), .keep_open = false}, false);
  EXPECT_TRUE(r.app.engine.session().tracks.empty());
  EXPECT_TRUE(std::filesystem::exists(r.dir.path / "new.dravel"));
}

TEST(DialogsFrame, FailureGoesToTheStatusLine) {
  FrameRig r;
  r.app.dialog = RenameTrack{987654, "X"};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.ui.status.empty());
}

TEST(DialogsFrame, BounceBodyStartsAndCloses) {
  FrameRig r;
  r.app.engine.session_mut().edit.selection = {0, 4800};
  r.app.dialog = Bounce{.path = (r.dir.path / "mix.mp3").string(), .format = "aiff"};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  ASSERT_TRUE(r.app.bounce_running()) << r.app.ui.status;
  EXPECT_EQ(r.app.bounce->path().filename(), "mix.aif");
  // Closes on "Bounce" even while one runs; the start refuses.
  r.app.dialog = Bounce{.path = (r.dir.path / "other.wav").string()};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.ui.status, "A bounce is already running");
  EXPECT_EQ(r.app.bounce->path().filename(), "mix.aif");
}

TEST(DialogsFrame, BounceToAPathThatNamesNoFileIsRefusedAsTheCommandLineDoes) {
  // dravelin-cli refuses these paths with "{path}: Is a directory"; the
  // dialog says the same, writes nothing and stays open.
  FrameRig r;
  r.app.engine.session_mut().edit.selection = {0, 4800};
  const std::string folder = r.dir.path.string() + "/";
  for (const std::string& path : {folder, std::string(), r.dir.path.string() + "/."}) {
    SCOPED_TRACE(path);
    r.app.dialog = Bounce{.path = path};
    r.press(Key::Enter);
    EXPECT_FALSE(r.app.bounce_running());
    EXPECT_EQ(r.app.ui.status, path + ": Is a directory");
    ASSERT_TRUE(r.app.dialog);
    EXPECT_EQ(std::get<Bounce>(*r.app.dialog).refusal, r.app.ui.status);
  }
  EXPECT_TRUE(std::filesystem::is_empty(r.dir.path));
}

TEST(DialogsFrame, ThePathFieldTakesTheKeyboardWhenTheDialogOpens) {
  // What the user types at once replaces the proposed path; Enter then uses
  // the typed one.
  FrameRig r;
  r.add_track("A");
  const std::filesystem::path typed = r.dir.path / "Typed.dravel";
  r.app.dialog = Path{"session.save_as", "Save Session As", (r.dir.path / "Proposed.dravel").string(), "path"};
  r.frame();
  r.frame({Event::text_event(typed.string())});
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, typed.string());
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_TRUE(std::filesystem::exists(typed));
  EXPECT_FALSE(std::filesystem::exists(r.dir.path / "Proposed.dravel"));

  // Only at the opening: once Tab has moved the focus on, the field does
  // not take it back.
  r.app.dialog = Path{"session.save_as", "Save Session As", typed.string(), "path"};
  for (int i = 0; i < 3 && !std::get<Path>(*r.app.dialog).focused; ++i) r.frame();
  ASSERT_TRUE(std::get<Path>(*r.app.dialog).focused);
  r.frame();
  r.press(Key::Tab);
  r.frame();
  r.frame({Event::text_event("x")});
  r.frame();
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, typed.string());
}

TEST(DialogsFrame, BrowseWithoutAFileChooserSaysToTypeThePath) {
  FrameRig r;
  int asked = 0;
  r.app.file_dialogs.pick_file_for_command = [&](std::string_view) {
    ++asked;
    return std::optional<std::string>("");
  };
  r.app.dialog = Path{"session.open", "Open Session", "/home/u", "path"};
  r.frame();
  const auto browse = uitk::testing::find_texts(r.h.frame([&](uitk::Context& c) { show(r.app, c); }).shapes,
                                                "Browse\u2026");
  ASSERT_EQ(browse.size(), 1u);
  const uitk::Vec2 at = browse.front()->pos + browse.front()->galley->size() * 0.5f;
  r.frame({Event::pointer_moved(at)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, {})});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.app.ui.status, texts::kNoFileChooser);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, "/home/u");
}

TEST(DialogsFrame, ProcessingWindowShowsTheProcessorsControls) {
  struct Case {
    const char* processor;
    const char* title;
    bool length_ratio, none_label;
  } cases[] = {
      {"time_stretch", "DarodEduzi \u00b7 time stretch", true, false},
      {"reverse", "DarodEduzi \u00b7 reverse", false, true},
      {"invert", nullptr, false, false},
  };
  for (const Case& c : cases) {
    FrameRig r;
    r.app.ui.darodeduzi = c.processor;
    uitk::FullOutput out;
    for (int i = 0; i < 2; ++i) out = r.h.frame({}, [&](uitk::Context& ctx) { show(r.app, ctx); });
    // A text drawn alone, or ending a slider's value.
    auto has = [&](std::string_view text) {
      for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
        if (const auto* t = std::get_if<uitk::TextShape>(&shape->v); t && t->galley && t->galley->job.text.ends_with(text))
          return true;
      return false;
    };
    if (c.title) {
      EXPECT_TRUE(has(c.title)) << c.processor;
    }
    EXPECT_EQ(has("Length ratio"), c.length_ratio) << c.processor;
    EXPECT_EQ(has("No parameters."), c.none_label) << c.processor;
    EXPECT_TRUE(has("Processes the selected clips and replaces them with rendered audio.")) << c.processor;
    EXPECT_TRUE(has("Render")) << c.processor;
  }
}

// The processor with the most parameters: its sliders scroll, "Render"
// stays inside the window and renders.
TEST(DialogsFrame, ProcessingWindowKeepsRenderInView) {
  std::string most;
  std::size_t count = 0;
  for (const dsp::PluginInfo& info : dsp::plugins())
    if (info.offline && info.params.size() > count) most = info.id, count = info.params.size();
  ASSERT_GE(count, 11u);
  FrameRig r;
  r.app.ui.darodeduzi = most;
  uitk::FullOutput out;
  for (int i = 0; i < 3; ++i) out = r.h.frame({}, [&](uitk::Context& ctx) { show(r.app, ctx); });
  uitk::Rect window;
  for (const uitk::AccessNode& n : r.h.ctx().last_accessibility())
    if (n.info.type == uitk::WidgetType::Window) window = n.rect;
  ASSERT_TRUE(window.is_positive());
  const auto render = uitk::testing::find_texts(out.shapes, "Render");
  ASSERT_EQ(render.size(), 1u);
  const uitk::Vec2 at = render[0]->pos + render[0]->galley->size() * 0.5f;
  EXPECT_TRUE(window.contains(at)) << "Render at " << at.y << ", the window ends at " << window.max.y;
  r.frame({Event::pointer_moved(at)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, true)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, false)});
  EXPECT_NE(r.app.ui.status, "") << "the render ran (and, with nothing selected, said why it could not)";
}

}  // namespace dialogs_frame_test
}  // namespace dravelin::ui::dialogs
