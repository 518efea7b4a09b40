/*
 * Holds the constant tables that tie menu paths to commands, together with the lookups over them.
 * ui_menu_entries joins the catalogue, the mix views, the DarodEduzi rows and the extra window
 * rows into one list of path and command pairs, from which a menu entry finds its command. Some
 * commands are shared by many paths, and there the path has to be looked up again to tell which
 * processor or section is meant. The tables never change, and their texts live as long as the
 * program, so views and pointers into them stay good.
 */
#include "ui/menus/tables.hpp"

#include <array>
#include <string>

namespace dravelin::ui {

namespace {

// The third column is the menu path, and a row that leaves it empty gets no entry from
// ui_menu_entries, though find_ui_command still finds it by id. The array has kUiCommandCount
// places: a row too many fails to compile, while a row too few leaves an empty one at the end,
// which a search for an empty id would then find. Change the count together with the rows.
constexpr std::array<UiCommandRow, kUiCommandCount> kCatalogue{{
    {"ui.dock", "Arrange Panel", "", ""},
    {"ui.dock.reset", "Reset Panel Layout", "Window > Reset Panel Layout", ""},
    {"window.mix", "Mix", "Window > Mix", "Cmd+="},
    {"window.edit", "Edit", "Window > Edit", "Cmd+="},
    {"window.toggle_mix_edit", "Toggle Mix/Edit", "", "Cmd+="},
    {"window.mix_separate", "Mix in Separate Window", "", ""},
    {"window.transport", "Transport", "Window > Transport", "Cmd+1"},
    {"window.big_counter", "Big Counter", "Window > Big Counter", "Cmd+3"},
    {"window.memory_locations", "Memory Locations", "Window > Memory Locations", "Cmd+5"},
    {"window.undo_history", "Undo History", "Window > Undo History", ""},
    {"window.clip_list", "Clip List", "Window > Clip List", ""},
    {"window.track_list", "Track List", "View > Other Displays > Track List", ""},
    {"window.clip_list_view", "Clip List", "View > Other Displays > Clip List", ""},
    {"window.narrow_mix", "Narrow Mix", "View > Narrow Mix", "Cmd+Alt+M"},
    {"window.session_info", "Session Info", "", ""},
    {"window.audio_health", "Session Audio Health", "", ""},
    {"window.about", "About Vavaruz Audio", "", ""},
    {"window.close", "Close Window", "Window > Close Window", "Cmd+W"},
    {"window.hide_floating", "Hide All Floating Windows", "Window > Hide All Floating Windows", "Cmd+Ctrl+W"},
    {"window.midi_editor", "MIDI Editor", "Window > MIDI Editor", ""},
    {"window.universe", "Universe", "View > Other Displays > Universe", "Alt+7"},
    {"window.video", "Video", "Window > Video", "Cmd+9"},
    {"window.video_universe", "Video Universe", "Window > Video Universe", ""},
    {"window.automation", "Automation", "Window > Automation", "Cmd+4"},
    {"window.color_palette", "Color Palette", "Window > Color Palette", ""},
    {"window.disk_usage", "Disk Usage", "Window > Disk Usage", ""},
    {"window.system_usage", "System Usage", "Window > System Usage", ""},
    {"window.task_manager", "Task Manager", "Window > Task Manager", "Alt+'"},
    {"window.metadata", "Metadata Inspector", "Window > Metadata Inspector", ""},
    {"window.event_list", "MIDI Event List", "Window > MIDI Event List", "Alt+="},
    {"window.midi_keyboard", "MIDI Keyboard", "Window > MIDI Keyboard", "Shift+K"},
    {"window.workspace", "Workspace", "Window > New Workspace > Default", "Alt+I"},
    {"window.workspace_presets", "Workspace", "Window > New Workspace > Track Presets", ""},
    {"window.workspace_sounds", "Workspace", "Window > New Workspace > Duravurer", ""},
    {"window.workspace_front", "Workspaces to Front", "Window > Workspaces > Bring to Front", "Alt+J"},
    {"window.workspace_close", "Close All Workspaces", "Window > Workspaces > Close All Workspaces", ""},
    {"window.configurations", "Window Configuration List", "Window > Configurations > Window Configuration List",
     "Cmd+Alt+J"},
    {"window.config_new", "New Configuration", "Window > Configurations > New Configuration...", ""},
    {"window.config_update", "Update Active Configuration", "Window > Configurations > Update Active Configuration",
     ""},
    {"window.config_auto_update", "Auto-Update Active Configuration",
     "Window > Configurations > Auto-Update Active Configuration", ""},
    {"window.renderer", "Renderer", "Window > Renderer", ""},
    {"window.ui_customization", "UI Customization", "Window > UI Customization", ""},
    {"window.arrange_tile", "Tile", "Window > Arrange > Tile", ""},
    {"window.arrange_tile_h", "Tile Horizontal", "Window > Arrange > Tile Horizontal", ""},
    {"window.arrange_tile_v", "Tile Vertical", "Window > Arrange > Tile Vertical", ""},
    {"window.arrange_cascade", "Cascade", "Window > Arrange > Cascade", ""},
    {"window.midi_front", "MIDI Editors to Front", "Window > MIDI Editors > Bring to Front", ""},
    {"window.midi_back", "MIDI Editors to Back", "Window > MIDI Editors > Send to Back", ""},
    {"window.clip_effects", "Clip Effects", "Window > Clip Effects", ""},
    {"window.clip_effects_dock", "Clip Effects", "View > Other Displays > Lower Dock > Clip Effects", "Alt+6"},
    // The reference list has no search entry in the Window menu; this one
    // is the user interface's own and is not drawn in the menu bar.
    {"window.search", "Search", "Window > Search", "Cmd+Ctrl+S"},
    {"window.score", "Score Editor", "Window > Score Editor", "Cmd+Ctrl+="},
    {"window.beat_detective", "Beat Detective", "", ""},
    {"window.tempo_ops", "Tempo Operations", "", ""},
    {"window.time_ops", "Time Operations", "", ""},
    {"window.midi_ops", "MIDI Operations", "", ""},
    {"window.rtp", "MIDI Real-Time Properties", "", ""},
    {"window.playback_engine", "Playback Engine", "", ""},
    {"ui.audio_device", "Audio Device", "", ""},
    {"window.io_setup", "I/O Setup", "", ""},
    {"window.shortcuts", "Keyboard Shortcuts", "", ""},
    {"view.mix_section", "Mix Window View", "", ""},
    {"ui.new_tracks_dialog", "New Tracks…", "", ""},
    {"ui.bounce_dialog", "Bounce Mix…", "", ""},
    {"ui.set", "Set UI State", "", ""},
    {"ui.theme", "Appearance", "", ""},
    {"ui.language", "Interface Language", "", ""},
}};

}  // namespace

std::span<const UiCommandRow> ui_command_catalogue() noexcept { return kCatalogue; }

// Matches the id exactly and walks the rows in order, so the first of two equal ids would win. The
// pointer leads into the constant table and needs no release; it is null for an unknown id.
const UiCommandRow* find_ui_command(std::string_view id) noexcept {
  for (const auto& row : kCatalogue)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace dravelin::ui

namespace dravelin::ui::menus {

namespace {

constexpr std::array<WindowMenuRow, 11> kWindowRows{{
    {"Setup > Appearance", "window.ui_customization"},
    {"Setup > Hardware...", "window.playback_engine"},
    {"Setup > Playback Engine...", "window.playback_engine"},
    {"Setup > I/O...", "window.io_setup"},
    {"Setup > Keyboard Shortcuts...", "window.shortcuts"},
    {"Setup > Session", "setup.session"},
    {"Event > Beat Detective", "window.beat_detective"},
    {"Event > Tempo Operations > Tempo Operations Window", "window.tempo_ops"},
    {"Event > Time Operations > Time Operations Window", "window.time_ops"},
    {"Event > MIDI Operations > MIDI Operations Window", "window.midi_ops"},
    {"Event > MIDI Real-Time Properties", "window.rtp"},
}};

// Row for row the DarodEduzi lines of the engine's reference menu list.
constexpr std::array<DarodeduziMenuRow, 28> kDarodeduziRows{{
    {"DarodEduzi > EQ > Channel Strip", "channel_strip"},
    {"DarodEduzi > EQ > EQ 1-Band", "eq_1band"},
    {"DarodEduzi > EQ > EQ 7-Band", "eq_7band"},
    {"DarodEduzi > Dynamics > Channel Strip", "channel_strip"},
    {"DarodEduzi > Dynamics > Compressor/Limiter", "compressor"},
    {"DarodEduzi > Dynamics > Expander/Gate", "expander_gate"},
    {"DarodEduzi > Dynamics > De-Esser", "de_esser"},
    {"DarodEduzi > Dynamics > Maximizer", "maximizer"},
    {"DarodEduzi > Pitch Shift > Pitch Shift Legacy", "pitch_shift"},
    {"DarodEduzi > Pitch Shift > Time Shift", "time_stretch"},
    {"DarodEduzi > Pitch Shift > Pitch Shifter", "pitch_shift"},
    {"DarodEduzi > Reverb > Room Reverb", "room_reverb"},
    {"DarodEduzi > Reverb > Plate Reverb", "plate_reverb"},
    {"DarodEduzi > Delay > Mod Delay", "mod_delay"},
    {"DarodEduzi > Modulation > Chorus", "chorus"},
    {"DarodEduzi > Modulation > Flanger", "flanger"},
    {"DarodEduzi > Modulation > Phaser", "phaser"},
    {"DarodEduzi > Harmonic > Lo-Fi", "lofi"},
    {"DarodEduzi > Harmonic > Saturator", "saturator"},
    {"DarodEduzi > Harmonic > Rectifier", "rectifier"},
    {"DarodEduzi > Other > DC Offset Removal", "dc_offset_removal"},
    {"DarodEduzi > Other > Duplicate", "duplicate"},
    {"DarodEduzi > Other > Gain", "gain"},
    {"DarodEduzi > Other > Invert", "invert"},
    {"DarodEduzi > Other > Normalize", "normalize"},
    {"DarodEduzi > Other > Reverse", "reverse"},
    {"DarodEduzi > Other > Signal Generator", "signal_generator"},
    {"DarodEduzi > Other > Time Compression Expansion", "time_stretch"},
}};

// These labels are also the last part of the paths made in mix_view_rows, so rewording one changes
// its menu path too. "Sends A-E" becomes "View > Mix Window Views > Sends A-E".
constexpr std::array<std::string_view, 14> kMixSections{
    "Inserts A-E", "Inserts F-J",       "Sends A-E", "Sends F-J", "I/O",         "Track Color", "Comments",
    "EQ Curve",    "Meters and Faders", "All",       "Minimal",   "Mic Preamps", "Instruments", "Object",
};

}  // namespace

std::span<const WindowMenuRow> window_menu_table() noexcept { return kWindowRows; }
std::span<const DarodeduziMenuRow> darodeduzi_menu_table() noexcept { return kDarodeduziRows; }

// The whole path must match, trailing dots included: "Setup > I/O..." is found and "Setup > I/O"
// gives null.
const WindowMenuRow* find_window_row(std::string_view path) noexcept {
  for (const auto& row : kWindowRows)
    if (row.path == path) return &row;
  return nullptr;
}

// Goes from path to processor, and the way back is not unique: the Channel Strip entries under EQ
// and under Dynamics both give channel_strip. A path outside the table gives nullopt.
std::optional<std::string_view> darodeduzi_processor(std::string_view path) noexcept {
  for (const auto& row : kDarodeduziRows)
    if (row.path == path) return row.processor;
  return std::nullopt;
}

std::span<const std::string_view> mix_section_labels() noexcept { return kMixSections; }

// Appends to what out already holds and does not clear it, so calling it twice on the same vector
// would double the rows.
void mix_view_rows(std::vector<EntryPair>& out) {
  // Built on first use (thread-safe) and kept, so the views stay valid.
  static const std::array<std::string, kMixSections.size()> paths = [] {
    std::array<std::string, kMixSections.size()> made;
    for (std::size_t i = 0; i < kMixSections.size(); ++i)
      made[i] = std::string("View > Mix Window Views > ").append(kMixSections[i]);
    return made;
  }();
  // Taken by reference on purpose: the pair views the kept string, and a copy made for the loop
  // would be gone after each turn, leaving the view dangling.
  for (const auto& path : paths) out.push_back({path, "view.mix_section"});
}

// Builds a new list on each call, in a fixed order: catalogue, mix views, DarodEduzi rows, window
// rows. The caller owns the vector, but the texts in it belong to the static tables.
std::vector<EntryPair> ui_menu_entries() {
  std::vector<EntryPair> out;
  // The exact total: 46 catalogue rows with a path, 14 mix views, 28 DarodEduzi rows and 11 window
  // rows. It only saves regrowth, so a figure that falls behind the tables costs a reallocation
  // and loses no entry.
  out.reserve(99);
  for (const auto& row : ui_command_catalogue())
    if (!row.menu.empty()) out.push_back({row.menu, row.id});
  mix_view_rows(out);
  // These rows share one command, so the pair alone does not name the processor;
  // darodeduzi_processor gets it back from the path.
  for (const auto& row : kDarodeduziRows) out.push_back({row.path, "darodeduzi.process"});
  for (const auto& row : kWindowRows) out.push_back({row.path, row.command});
  return out;
}

}  // namespace dravelin::ui::menus
