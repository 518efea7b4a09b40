// Which dialog each command opens and with what; the remove-media message.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>

#include "edit_window_fixtures.hpp"
#include "engine/engine.hpp"
#include "ui/dialogs/dialogs.hpp"

namespace dravelin::ui::dialogs {
namespace dialogs_open_test {

using Ids = std::vector<std::uint64_t>;

// Sets or unsets HOME and USERPROFILE for one test; restores them after.
class HomeEnv {
 public:
  // Both variables are saved before either is changed, so the destructor can put back what the
  // process had. An empty optional unsets a variable, while an empty string sets it to an empty
  // value; the home folder test needs both cases.
  HomeEnv(std::optional<std::string> home, std::optional<std::string> profile) {
    save("HOME", saved_home_);
    save("USERPROFILE", saved_profile_);
    put("HOME", home);
    put("USERPROFILE", profile);
  }
  // A variable that was not set beforehand was saved as an empty optional, so it is unset again
  // here instead of being left empty.
  ~HomeEnv() {
    put("HOME", saved_home_);
    put("USERPROFILE", saved_profile_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    // The text is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned.
    if (const char* v = std::getenv(name)) into = v;
  }
  static void put(const char* name, const std::optional<std::string>& v) {
    if (v) {
      // The last argument lets the new value overwrite one that is already set.
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Empty means the variable was not set when the object was built.
  std::optional<std::string> saved_home_, saved_profile_;
};

struct Opened {
  std::optional<Dialog> slot;
  // Starts filled so that clearing it can be seen. Had it started empty, the check in the table
  // test would pass even if the opening left it alone.
  std::optional<HeldCommand> after_save = HeldCommand{"session.new", "{}"};
  bool opened = false;
};

// Each call begins with an empty slot and a fresh held command, so what a test reads comes from
// this command and not from an earlier one.
Opened open(const engine::Engine& e, std::string_view command) {
  Opened o;
  o.opened = open_for_command(o.slot, o.after_save, e, command);
  return o;
}

TEST(DialogsOpen, TableOfCommands) {
  HomeEnv env("/home/u", std::nullopt);
  engine::Engine e;
  model::Session& s = e.session_mut();
  const std::uint64_t a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const std::uint64_t b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
  // With one of the two tracks selected, the "track.group" case can tell its entries apart: "Audio
  // 1" is expected unticked and "Audio 2" ticked.
  s.edit.selected_tracks = {b};
  s.frame_rate = model::FrameRate::Fps29_97Drop;
  s.bit_depth = model::BitDepthSetting::Int16;
  // "clip.rename" and "clip.clear" take their clip from the selection, so clip 11 needs both a
  // name to show and a place in the selection.
  edit_window_fixtures::put_clip(s, a, 11, 0, 100).name = "Kick";
  s.edit.selected_clips = {11};

  struct Case {
    std::string_view command;
    Dialog want;
  } cases[] = {
      {"track.new", NewTracks{}},
      {"session.new", NewSession{}},
      {"file.bounce_mix", Bounce{.path = "/home/u/Untitled Bounce.wav"}},
      {"clip.rename", RenameClip{11, "Kick"}},
      {"clip.clear", ClearClips{{11}, {}, "Remove the clip \"Kick\" from the session?"}},
      {"edit.repeat", Number{"edit.repeat", "Repeat", "count", "times", 2}},
      {"edit.shift", Number{"edit.shift", "Shift (seconds)", "by_seconds", "s", 1}},
      {"event.quantize", Number{"event.quantize", "Quantize strength", "strength", "%", 100}},
      {"event.transpose", Number{"event.transpose", "Transpose", "semitones", "semitones", 12}},
      {"edit.fades_create", Fades{"equal power"}},
      {"edit.strip_silence", StripSilence{-48, 50, 5, 20}},
      {"track.group", Group{"Group 1", {{"Audio 1", a, false}, {"Audio 2", b, true}}, true, true}},
      // The session's own bit depth, not always "24".
      {"setup.session", SessionSetup{"29.97 Drop", "16"}},
      {"file.score_setup", ScoreSetup{"Untitled", "", 4, true}},
      {"session.open", Path{"session.open", "Open Session", "/home/u", "path"}},
      {"file.import_midi", Path{"file.import_midi", "Import MIDI", "/home/u", "path"}},
      {"file.import_audio", Path{"file.import_audio", "Import Audio", "/home/u", "path"}},
      {"session.save_as", Path{"session.save_as", "Save Session As", "/home/u/Untitled/Untitled.dravel", "path"}},
      {"session.save_copy", Path{"session.save_copy", "Save Session As", "/home/u/Untitled/Untitled.dravel", "path"}},
      // No file yet: Save As, confirmed as `session.save_as`.
      {"session.save", Path{"session.save_as", "Save Session As", "/home/u/Untitled/Untitled.dravel", "path"}},
      // The general file rule.
      {"file.export_midi", Path{"file.export_midi", "Export \u2014 MIDI", "/home/u/Untitled.mid", "path"}},
      {"file.import_session_data", Path{"file.import_session_data", "Import \u2014 Session Data", "/home/u/", "path"}},
      {"file.export_clips", Path{"file.export_clips", "", "/home/u/", "dir"}},
      {"file.print_score", Path{"file.print_score", "", "/home/u/Untitled.svg", "path"}},
  };
  // All cases share one engine. That works because `open` takes it as const, so no case changes
  // what the next one sees.
  for (const Case& c : cases) {
    const Opened o = open(e, c.command);
    EXPECT_TRUE(o.opened) << c.command;
    EXPECT_FALSE(o.after_save) << c.command << ": every opening forgets the held command";
    // Stops the test here if the slot is empty, since the lines below dereference it.
    ASSERT_TRUE(o.slot) << c.command;
    // An empty title in the table means the title is not compared. Those rows, "file.export_clips"
    // and "file.print_score", are checked for path and parameter key alone.
    if (auto* path = std::get_if<Path>(&*o.slot); path && std::get<Path>(c.want).title.empty()) {
      EXPECT_EQ(path->path, std::get<Path>(c.want).path) << c.command;
      EXPECT_EQ(path->key, std::get<Path>(c.want).key) << c.command;
      continue;
    }
    EXPECT_EQ(*o.slot, c.want) << c.command;
  }
}

// The session is empty here, so the clip commands have no selected clip to act on, although the
// same commands open dialogs in the table above.
TEST(DialogsOpen, CommandsThatOpenNothing) {
  HomeEnv env("/home/u", std::nullopt);
  engine::Engine e;
  for (std::string_view command : {"file.export_session_text", "file.send_to_sibelius", "setup.disk_allocation",
                                   "clip.rename", "clip.clear", "edit.undo", "no.such.command"}) {
    const Opened o = open(e, command);
    EXPECT_FALSE(o.opened) << command;
    EXPECT_FALSE(o.slot) << command;
  }
  // A session with a file saves at once.
  e.path = "/data/a/a.dravel";
  EXPECT_FALSE(open(e, "session.save").opened);
}

TEST(DialogsOpen, HomeFolderAndSessionFolder) {
  engine::Engine e;
  // The name serves for both the folder and the file: with the home folder "/home/u" the
  // suggestion would be "/home/u/a/a.dravel".
  e.session_mut().name = "a";
  // The dialog is opened anew at each call, so the result follows the environment and the engine
  // path in force at that moment.
  auto save_as = [&] { return std::get<Path>(*open(e, "session.save_as").slot).path; };
  auto bounce = [&] { return std::get<Bounce>(*open(e, "file.bounce_mix").slot).path; };
  {
    // Without HOME, the USERPROFILE value takes its place. The block ends the object's life, so
    // the next case starts from restored variables.
    HomeEnv env(std::nullopt, "/users/w");
    EXPECT_EQ(save_as(), "/users/w/a/a.dravel");
  }
  {
    // With neither variable set, the current folder "." stands in for the home folder.
    HomeEnv env(std::nullopt, std::nullopt);
    EXPECT_EQ(save_as(), "./a/a.dravel");
    EXPECT_EQ(bounce(), "./a Bounce.wav");
  }
  {
    // Set but empty: the file name alone, with the session extension.
    HomeEnv env("", "/users/w");
    // An empty HOME still counts as set, so "/users/w" is not used.
    EXPECT_EQ(save_as(), "a.dravel");
  }
  HomeEnv env("/home/u", std::nullopt);
  e.path = "/data/a/a.dravel";
  // Once the session has a file, the bounce is suggested beside it and the home folder plays no
  // part.
  EXPECT_EQ(bounce(), "/data/a/a Bounce.wav");
  e.path = "a.dravel";  // no parent folder: the home folder
  EXPECT_EQ(bounce(), "/home/u/a Bounce.wav");
}

// The result is the name of the parameter that carries the chosen path. "session.save" has none,
// which is why its dialog in the table confirms as "session.save_as".
TEST(DialogsOpen, PathParameterOfCommands) {
  EXPECT_EQ(path_param("session.save"), std::nullopt);
  EXPECT_EQ(path_param("file.print_score"), "path");
  EXPECT_EQ(path_param("session.save_as"), "path");
  EXPECT_EQ(path_param("file.export_clips"), "dir");
  EXPECT_EQ(path_param("file.bounce_stems"), "dir");
  EXPECT_EQ(path_param("edit.undo"), std::nullopt);
  EXPECT_EQ(path_param("no.such.command"), std::nullopt);
}

TEST(DialogsRemovePrompt, Messages) {
  model::Session s;
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.sources.push_back(model::Source{.id = 50, .name = "a.wav"});
  s.sources.push_back(model::Source{.id = 51, .name = "b.wav"});
  // An unsaved source has no file to keep, so the expected message for "take.wav" leaves out the
  // sentence about the disk.
  s.sources.push_back(model::Source{.id = 52, .name = "take.wav", .unsaved = true});
  // The start is the identifier times 1000, so clip 3 is put at 3000 and no two clips share a
  // start. The second argument picks the source the clip plays.
  auto clip = [&](std::uint64_t id, std::uint64_t source) {
    model::Clip& c = edit_window_fixtures::put_clip(s, t, id, std::int64_t(id) * 1000, 100);
    c.name = "Clip " + std::to_string(id);
    c.content = model::content::Audio{source, 0};
  };
  // This gives "a.wav" three uses, "b.wav" one and "take.wav" one.
  clip(1, 50);
  clip(2, 50);
  clip(3, 50);
  clip(4, 51);
  clip(5, 52);

  // clang-format off
  struct Case {
    // A clip listed for removal is not counted again as a use of its file. With clip 4 and both
    // files, "b.wav" has no other use, so the message speaks of the three clips of "a.wav" alone.
    // Unknown identifiers such as 99 are not counted either.
    Ids clips, sources;
    std::optional<std::string> want;
  } cases[] = {
      {{4}, {}, "Remove the clip \"Clip 4\" from the session?"},
      {{1, 2, 99}, {}, "Remove 2 clips from the session?"},
      {{}, {51}, "Remove the file \"b.wav\" from the session? It is used by a clip on the timeline, which is removed "
                 "too. The file stays on disk."},
      {{4}, {51}, "Remove 1 clip and 1 file from the session? The file stays on disk."},
      {{}, {50, 51}, "Remove 2 files from the session? They are used by 4 clips on the timeline, which are removed "
                     "too. The files stay on disk."},
      {{4}, {50, 51}, "Remove 1 clip and 2 files from the session? \"a.wav\" is used by 3 clips on the timeline, "
                      "which are removed too. The files stay on disk."},
      {{}, {52}, "Remove the file \"take.wav\" from the session? It is used by a clip on the timeline, which is "
                 "removed too."},
      {{99}, {98}, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(remove_message(s, c.clips, c.sources), c.want);

  // Unknown identifiers stay in the lists sent on.
  engine::Engine e;
  e.set_session(s);
  std::optional<Dialog> slot;
  // One known clip is enough to open the prompt, even beside unknown identifiers.
  ASSERT_TRUE(open_remove_prompt(slot, e, {4, 99}, {98}));
  EXPECT_EQ(std::get<ClearClips>(*slot).clips, (Ids{4, 99}));
  EXPECT_EQ(std::get<ClearClips>(*slot).sources, (Ids{98}));
  // With nothing known to remove there is no message, so no prompt opens.
  EXPECT_FALSE(open_remove_prompt(slot, e, {99}, {}));
}

}  // namespace dialogs_open_test
}  // namespace dravelin::ui::dialogs
