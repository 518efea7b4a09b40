/*
 * Builds the table rows for 21 track commands and hands them back as one list. Each row goes
 * through make_row, which ties a command name and its menu and help texts to a test for when it
 * applies and to the handler that runs it. Most handlers are plain functions passed by address,
 * while the bypass and mute families are made on the spot from a slot range or plug-in category,
 * so one implementation serves several rows. Nothing here touches a session; the handlers receive
 * the engine and parameters when a command is run.
 */
#include "cmd/track_more.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_convert.hpp"
#include "cmd/track_families.hpp"
#include "cmd/track_preset.hpp"
#include "cmd/track_row.hpp"
#include "cmd/track_target.hpp"
#include "cmd/track_trim.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace {}  // namespace

// Rows are appended in a fixed order and returned by value. The first argument of make_row is the
// shortcut, with std::nullopt for a row that has none, and the fourth is the menu path, left empty
// for rows placed in no menu. The parameter help is text for the reader: changing it does not
// change what a handler accepts, so the two have to be edited together.
std::vector<engine::CommandSpec> track_more_specs() {
  const std::vector<std::string_view> kTrackMenu = {"Track"};
  // A menu path runs from the outer menu inward, so these rows sit in a submenu of Track.
  const std::vector<std::string_view> kBypassMenu = {"Track", "Bypass Inserts"};
  const std::vector<std::string_view> kMuteMenu = {"Track", "Mute Sends"};
  // Shared by the bypass rows except the EQ one, which spells out its own text.
  constexpr std::string_view kBypass = "{tracks?, bypass?: bool}";
  constexpr std::string_view kMute = "{tracks?, mute?: bool} (toggles when omitted)";
  std::vector<engine::CommandSpec> rows;
  // Matches the number of push_back calls below. Adding a row without raising it costs one
  // reallocation and nothing else.
  rows.reserve(21);
  rows.push_back(
      make_row(std::nullopt, "track.object", "Object / Bed", {},
               "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or to the bed; toggles when "
               "`object` is omitted",
               has_selection, &track::object));
  rows.push_back(
      make_row(std::nullopt, "track.convert_aux_to_folder", "Convert Aux to Routing Folder", kTrackMenu,
               "{tracks?} — aux inputs become routing folders; tracks feeding their input bus become members",
               has_selection, &track::convert_aux_to_folder));
  rows.push_back(make_row(std::nullopt, "track.extract_midi", "Extract MIDI to New Track", kTrackMenu,
                          "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track",
                          has_selection, &track::extract_midi));
  // The one row marked kNotUndoable: save_preset reads the session and writes a file, so there is
  // no session change to take back. Loading a preset does edit tracks and goes without the flag.
  rows.push_back(make_row(std::nullopt, "track.save_preset", "Save Track Preset...", kTrackMenu,
                          "{path, track?} — writes the track's type, width, mixer, inserts, sends and instrument as "
                          "JSON",
                          has_selection, &track::save_preset, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "track.load_preset", "Load Track Preset", {},
                          "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument",
                          has_selection, &track::load_preset));
  // Selects inserts by position. The range is half open, so bank(0, 5) covers slots 0 to 4,
  // lettered A to E, and bank(5, 10) covers slots 5 to 9, lettered F to J; the two banks meet
  // without sharing a slot.
  const auto bank = [](std::size_t first, std::size_t end) {
    return track::InsertSelector{.first = first, .end = end, .category = std::nullopt};
  };
  // Selects inserts by plug-in category instead of position, leaving first and end at the defaults
  // of InsertSelector.
  const auto category = [](dsp::Category c) { return track::InsertSelector{.category = c}; };
  rows.push_back(make_row(std::nullopt, "track.bypass_inserts_ae", "Inserts A-E", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(bank(0, 5))));
  rows.push_back(make_row(std::nullopt, "track.bypass_inserts_fj", "Inserts F-J", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(bank(5, 10))));
  // The label is just "EQ", so the help text carries the note that other plug-ins are left alone.
  rows.push_back(make_row(std::nullopt, "track.bypass_eq", "EQ", kBypassMenu,
                          "{tracks?, bypass?: bool} — EQ plug-ins only", has_selection,
                          track::bypass_family(category(dsp::Category::Eq))));
  rows.push_back(make_row(std::nullopt, "track.bypass_dynamics", "Dynamics", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(category(dsp::Category::Dynamics))));
  rows.push_back(make_row(std::nullopt, "track.bypass_reverb", "Reverb", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(category(dsp::Category::Reverb))));
  rows.push_back(make_row(std::nullopt, "track.bypass_delay", "Delay", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(category(dsp::Category::Delay))));
  rows.push_back(make_row(std::nullopt, "track.bypass_modulation", "Modulation", kBypassMenu, kBypass, has_selection,
                          track::bypass_family(category(dsp::Category::Modulation))));
  // Sends take the two bounds directly rather than a selector, with the same half-open slot
  // numbering as the insert banks.
  rows.push_back(make_row(std::nullopt, "track.mute_sends_ae", "Sends A-E", kMuteMenu, kMute, has_selection,
                          track::mute_send_family(0, 5)));
  rows.push_back(make_row(std::nullopt, "track.mute_sends_fj", "Sends F-J", kMuteMenu, kMute, has_selection,
                          track::mute_send_family(5, 10)));
  rows.push_back(make_row(
      std::nullopt, "track.write_midi_rtp", "Write MIDI Real-Time Properties", kTrackMenu,
      "{tracks?} — writes the track's real-time properties (velocity, transpose, duration, delay) into its notes "
      "and resets them",
      has_selection, &track::write_midi_rtp));
  rows.push_back(make_row(std::nullopt, "track.trim_automation_write", "Write Trim Automation", {},
                          "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
                          has_selection, &track::trim_automation_write));
  rows.push_back(make_row(std::nullopt, "track.coalesce_trim", "Coalesce Trim Automation", kTrackMenu,
                          "{tracks?} — adds trim automation into volume automation and removes the trim", has_selection,
                          &track::coalesce_trim));
  // Uses its own test in place of has_selection, since the command works on selected VCA masters
  // and an arbitrary selection is not enough.
  rows.push_back(make_row(
      std::nullopt, "track.coalesce_vca", "Coalesce VCA Controller Automation", kTrackMenu,
      "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume automation, "
      "then resets the VCA",
      &track::vca_to_coalesce, &track::coalesce_vca));
  // This row and the two after it are the ones that carry a shortcut; every row above passes
  // std::nullopt.
  rows.push_back(
      make_row("Cmd+Shift+Right", "track.designate_target_playlist", "Designate as Target Playlist", kTrackMenu,
               "{tracks?, index?} — the active playlist (or `index`) becomes the target for Copy/Move Selection to",
               has_selection, &track::designate_target_playlist));
  rows.push_back(make_row("Shift+Right", "track.show_target_playlist", "Show Target Playlist", kTrackMenu,
                          "{tracks?} — makes the target playlist the main playlist", has_selection,
                          &track::show_target_playlist));
  rows.push_back(make_row("Ctrl+Alt+Shift+Left", "track.toggle_recent_playlist", "Toggle Recent Playlist", kTrackMenu,
                          "{tracks?} — swaps to the previously shown playlist", has_selection,
                          &track::toggle_recent_playlist));
  return rows;
}

}  // namespace dravelin::cmd
