// Which commands open a dialog before they run, what each dialog opens with,
// and the remove-media prompt's message.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "model/frame_rate.hpp"
#include "notation/score.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::ui::dialogs {

namespace {

using json = nlohmann::json;

// Gives nothing when the variable is unset or isn't valid UTF-8. A variable set to an empty string
// still counts and comes back as an empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Int24 leaves the switch to share the last return with values outside the enum, so an unknown
// setting reads as "24".
std::string_view bit_depth_text(model::BitDepthSetting b) noexcept {
  switch (b) {
    case model::BitDepthSetting::Int16: return "16";
    case model::BitDepthSetting::Float32: return "32f";
    case model::BitDepthSetting::Int24: break;
  }
  return "24";
}

// "{home}/{name}/{name}.dravel"; with an empty home only the file name.
std::string save_as_path(std::string_view home, std::string_view name) {
  // An empty home must not reach the second format, which would then give a path from the root:
  // "/Song/Song.dravel" instead of "Song.dravel".
  if (home.empty()) return fmt::format("{}.dravel", name);
  return fmt::format("{}/{}/{}.dravel", home, name, name);
}

// Exact command names come first; after them, "session" anywhere in the command gives the session
// extension. Other commands get an empty string, so the suggested file name has no extension.
std::string default_extension(std::string_view command) {
  if (command == "file.export_midi") return ".mid";
  if (command == "file.print_score") return ".svg";
  if (command == "file.export_sibelius") return ".musicxml";
  if (command == "file.export_clip_groups") return ".dvgrp";
  if (command.find("session") != std::string_view::npos) return ".dravel";
  return {};
}

// Joins the last entry of the command's menu path to its label, less a trailing "...". A menu
// ending in "Export" with the label "Clips..." gives "Export — Clips"; an empty menu counts as
// "File".
std::string general_title(const engine::CommandSpec& spec) {
  std::string_view label = spec.label;
  if (label.ends_with("...")) label.remove_suffix(3);
  const std::string_view menu = spec.menu.empty() ? std::string_view("File") : spec.menu.back();
  return fmt::format("{} \u2014 {}", menu, label);
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Only 1 is singular, so 0 gives "0 clips". The plural just adds an "s", so word has to be a noun
// that allows it.
std::string counted(std::size_t n, std::string_view word) {
  return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

}  // namespace

// Path and Number carry their own titles, and SaveChanges has a special one for session.revert;
// the rest are looked up by the variant's index. The table must therefore follow the order of
// Dialog's alternatives: one added without an entry at its position shifts the titles or reads
// past the end.
std::string title(const Dialog& d) {
  // clang-format off
  static constexpr std::array<std::string_view, 17> kTitles = {
      "New Tracks",  "New Session", "Bounce Mix", "Rename Track",       "Rename Clip",  "Rename Marker",
      "Clear",       "",            "",           "Tempo Change (BPM)", "Spot",         "Fades",
      "Strip Silence", "Create Group", "Session Setup", "Score Setup", "Unsaved Changes"};
  // clang-format on
  if (const auto* p = std::get_if<Path>(&d)) return p->title;
  if (const auto* n = std::get_if<Number>(&d)) return n->title;
  if (const auto* s = std::get_if<SaveChanges>(&d); s && s->held.command == "session.revert") return "Revert to Saved";
  return std::string(kTitles[d.index()]);
}

// Finds the parameter key at the start of the command's parameter summary. The result is empty for
// an unknown command and for one whose summary starts with neither a path nor a folder.
std::optional<std::string_view> path_param(std::string_view command) {
  const engine::CommandSpec* spec = engine::find_command(command);
  if (!spec) return std::nullopt;
  const std::string_view summary = spec->params;
  // The optional form has to be tested first, because "{path?" also starts with "{path". A command
  // with an optional path opens no path dialog, except file.print_score.
  if (summary.starts_with("{path?")) {
    if (command == "file.print_score") return "path";
    return std::nullopt;
  }
  if (summary.starts_with("{path")) return "path";
  if (summary.starts_with("{dir")) return "dir";
  return std::nullopt;
}

// HOME wins over USERPROFILE, and the current folder is the last resort. A HOME that is set but
// empty still wins, which is the case save_as_path covers with its bare file name.
std::string home_folder() {
  if (auto home = env_text("HOME")) return *home;
  if (auto profile = env_text("USERPROFILE")) return *profile;
  return ".";
}

// Fills slot and returns true when the command needs a dialog first; false means that none was
// opened and slot is unchanged. Commands with a dialog of their own are matched by name and return
// early, and what is left falls through to the general path dialog at the end.
bool open_for_command(std::optional<Dialog>& slot, std::optional<HeldCommand>& after_save, const engine::Engine& engine,
                      std::string_view command) {
  // Cleared even when no dialog opens, so a command held for after an earlier save doesn't outlast
  // the next command.
  after_save.reset();
  const std::string home = home_folder();
  const model::Session& session = engine.session();
  const std::string& name = session.name;
  auto open = [&](Dialog d) {
    slot = std::move(d);
    return true;
  };
  auto number = [&](std::string title, std::string key, std::string unit, double value) {
    return open(Number{std::string(command), std::move(title), std::move(key), std::move(unit), value});
  };
  auto path_dialog = [&](std::string cmd, std::string title, std::string path) {
    return open(Path{std::move(cmd), std::move(title), std::move(path), "path"});
  };

  if (command == "track.new") return open(NewTracks{});
  if (command == "session.new") return open(NewSession{});
  if (command == "file.bounce_mix") {
    // A session with a path suggests its own folder: "/a/Song.dravel" and the name "Song" give
    // "/a/Song Bounce.wav". A bare file name has no parent folder, so home stays.
    std::string folder = home;
    if (engine.path) {
      const std::string parent = std::filesystem::path(*engine.path).parent_path().string();
      if (!parent.empty()) folder = parent;
    }
    return open(Bounce{.path = fmt::format("{}/{} Bounce.wav", folder, name)});
  }
  if (command == "clip.rename") {
    // Only the first of the returned clips is renamed. An error, an empty list or a clip that
    // isn't in the session opens nothing.
    auto clips = engine::params::clip_ids(engine, "clip.rename", json::object());
    if (!clips || clips->empty()) return false;
    auto found = session.find_clip_and_track(clips->front());
    if (!found) return false;
    return open(RenameClip{found->second->id, found->second->name});
  }
  if (command == "clip.clear")
    return open_remove_prompt(slot, engine, session.edit.selected_clips, session.edit.selected_sources);
  if (command == "edit.repeat") return number("Repeat", "count", "times", 2);
  if (command == "edit.shift") return number("Shift (seconds)", "by_seconds", "s", 1);
  if (command == "event.quantize") return number("Quantize strength", "strength", "%", 100);
  if (command == "event.transpose") return number("Transpose", "semitones", "semitones", 12);
  if (command == "edit.fades_create") return open(Fades{});
  if (command == "edit.strip_silence") return open(StripSilence{});
  if (command == "track.group") {
    // The suggested number is the group count plus one, so two groups give "Group 3". Every track
    // is listed, with a flag for the selected ones.
    Group g{.name = fmt::format("Group {}", session.groups.size() + 1)};
    for (const auto& t : session.tracks)
      g.tracks.push_back({t->name, t->id, contains(session.edit.selected_tracks, t->id)});
    return open(std::move(g));
  }
  if (command == "setup.session") {
    // The stored rate serves as a table index, so it is capped at the last row; a value past the
    // end shows the last label.
    const auto rate = static_cast<std::size_t>(session.frame_rate);
    return open(
        SessionSetup{std::string(model::kFrameRateTable[std::min(rate, model::kFrameRateTable.size() - 1)].label),
                     std::string(bit_depth_text(session.bit_depth))});
  }
  if (command == "file.score_setup") {
    const notation::ScoreSettings s = notation::score_settings(session);
    return open(ScoreSetup{s.title, s.composer, s.bars_per_system, s.show_track_names});
  }
  if (command == "session.open") return path_dialog("session.open", "Open Session", home);
  if (command == "file.import_midi") return path_dialog("file.import_midi", "Import MIDI", home);
  if (command == "file.import_audio") return path_dialog("file.import_audio", "Import Audio", home);
  if (command == "session.save_as" || command == "session.save_copy")
    return path_dialog(std::string(command), "Save Session As", save_as_path(home, name));
  if (command == "session.save") {
    // With a path already set there is nothing to ask. Without one the dialog carries
    // session.save_as instead of session.save, as the chosen path has to go along with the
    // command.
    if (engine.path) return false;
    return path_dialog("session.save_as", "Save Session As", save_as_path(home, name));
  }

  // Any other command with a file or folder parameter.
  const engine::CommandSpec* spec = engine::find_command(command);
  if (!spec) return false;
  const std::optional<std::string_view> key = path_param(command);
  if (!key) return false;
  // These dialogs start from a folder alone, such as "/h/". The others also get a file name from
  // the session, such as "/h/Song.mid" for file.export_midi.
  const bool folder_only = command.find("import") != std::string_view::npos ||
                           command.find("open") != std::string_view::npos || *key == "dir";
  std::string path =
      folder_only ? fmt::format("{}/", home) : fmt::format("{}/{}{}", home, name, default_extension(command));
  return open(Path{std::string(command), general_title(*spec), std::move(path), std::string(*key)});
}

bool open_for_command(App& app, std::string_view command) {
  return open_for_command(app.dialog, app.after_save, app.engine, command);
}

// Counts the audio clips that use each source, over all playlists of a track and not just the
// active one. Clips in except are skipped, and a source with no use left gets no entry, so the
// size of the result is the number of sources still in use. The order is that of sources.
std::vector<std::pair<std::uint64_t, std::size_t>> source_uses(const model::Session& session,
                                                               const std::vector<std::uint64_t>& sources,
                                                               const std::vector<std::uint64_t>& except) {
  std::vector<std::pair<std::uint64_t, std::size_t>> out;
  for (std::uint64_t source : sources) {
    std::size_t n = 0;
    for (const auto& t : session.tracks)
      for (const model::Playlist& p : t->playlists)
        for (const model::Clip& c : p.clips) {
          const auto* audio = std::get_if<model::content::Audio>(&c.content);
          if (audio && audio->source == source && !contains(except, c.id)) ++n;
        }
    if (n > 0) out.emplace_back(source, n);
  }
  return out;
}

// Builds the prompt from up to three sentences: what is removed, which further clips go with it,
// and whether the files stay on disk. Clips are looked up in the active playlists only. Ids that
// match nothing are ignored, and if none match there is no message.
std::optional<std::string> remove_message(const model::Session& session, const std::vector<std::uint64_t>& clips,
                                          const std::vector<std::uint64_t>& sources) {
  // Found clips in track order, found files in source order.
  std::vector<const model::Clip*> found_clips;
  for (const auto& t : session.tracks)
    if (const model::Playlist* p = t->active())
      for (const model::Clip& c : p->clips)
        if (contains(clips, c.id)) found_clips.push_back(&c);
  std::vector<const model::Source*> files;
  for (const model::Source& s : session.sources)
    if (contains(sources, s.id)) files.push_back(&s);
  const std::size_t c = found_clips.size(), f = files.size();
  if (c == 0 && f == 0) return std::nullopt;

  std::string object;
  if (c == 1 && f == 0) {
    object = fmt::format("the clip \"{}\"", found_clips.front()->name);
  } else if (c == 0 && f == 1) {
    object = fmt::format("the file \"{}\"", files.front()->name);
  } else if (f == 0) {
    object = counted(c, "clip");
  } else if (c == 0) {
    object = counted(f, "file");
  } else {
    object = fmt::format("{} and {}", counted(c, "clip"), counted(f, "file"));
  }
  std::string message = fmt::format("Remove {} from the session?", object);

  std::vector<std::uint64_t> file_ids;
  for (const model::Source* s : files) file_ids.push_back(s->id);
  // The clips being removed are excepted because the first sentence covers them; k then counts
  // just the further clips that go along with the files.
  const auto uses = source_uses(session, file_ids, clips);
  std::size_t k = 0;
  for (const auto& [id, n] : uses) k += n;
  const std::size_t u = uses.size();
  const std::string phrase = k == 1 ? std::string("a clip on the timeline, which is removed too.")
                                    : fmt::format("{} clips on the timeline, which are removed too.", k);
  // Here u is the number of files in use and f the number to remove. With f = 3, u = 2 and k = 5
  // the text says that 2 of the files are used by 5 clips; with u = 3 it says "They are used by".
  // With u = 0 nothing is added and phrase is dropped.
  if (u == 1) {
    if (f == 1) {
      message += fmt::format(" It is used by {}", phrase);
    } else {
      // The search finds an entry each time, because uses was built from the ids of these same
      // files.
      const auto used =
          std::ranges::find_if(files, [&](const model::Source* s) { return s->id == uses.front().first; });
      message += fmt::format(" \"{}\" is used by {}", (*used)->name, phrase);
    }
  } else if (u > 1) {
    message += u == f ? fmt::format(" They are used by {}", phrase)
                      : fmt::format(" {} of the files are used by {}", u, phrase);
  }
  // The sentence speaks for all the files at once, so a single unsaved one is enough to leave it
  // out.
  if (f >= 1 && std::ranges::none_of(files, [](const model::Source* s) { return s->unsaved; }))
    message += f == 1 ? " The file stays on disk." : " The files stay on disk.";
  return message;
}

// The message has to be built before the id lists are moved into the dialog, since it reads both.
// When nothing matches, slot keeps what it held.
bool open_remove_prompt(std::optional<Dialog>& slot, const engine::Engine& engine, std::vector<std::uint64_t> clips,
                        std::vector<std::uint64_t> sources) {
  std::optional<std::string> message = remove_message(engine.session(), clips, sources);
  if (!message) return false;
  slot = ClearClips{std::move(clips), std::move(sources), std::move(*message)};
  return true;
}

}  // namespace dravelin::ui::dialogs
