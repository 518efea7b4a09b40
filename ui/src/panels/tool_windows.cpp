// The floating tool windows, the Playback Engine window and I/O Setup.

#include "ui/panels/tool_windows.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "ui/dialogs/bounce.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/panels/audio_settings.hpp"
#include "ui/panels/io_setup.hpp"
#include "ui/panels/panel_windows.hpp"
#include "ui/panels/section_header.hpp"
#include "ui/tool_windows/audio_health.hpp"
#include "ui/tool_windows/automation_window.hpp"
#include "ui/tool_windows/clip_effects.hpp"
#include "ui/tool_windows/metadata.hpp"
#include "ui/tool_windows/midi_event_list.hpp"
#include "ui/tool_windows/midi_keyboard.hpp"
#include "ui/tool_windows/palette.hpp"
#include "ui/tool_windows/shortcuts_window.hpp"
#include "ui/tool_windows/usage.hpp"
#include "ui/tool_windows/window_configs.hpp"
#include "ui/tool_windows/workspace.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

// Row order is part of the contract: show() picks its rows by position, and kPlaybackEngineRow and
// kIoSetupRow name rows 11 and 12. A row inserted in the middle would put every later body under
// the wrong title and flag, so a new row belongs at the end, with the array size raised and a
// matching call in show(). The second member is a pointer to a UiState bool, not a value.
const std::array<ToolWindow, 15> kToolWindows{{
    {"Session Audio Health", &UiState::show_audio_health, {620, 360}},
    {"Automation", &UiState::show_automation, {260, 260}},
    {"Color Palette", &UiState::show_color_palette, {300, 140}},
    {"Disk Usage", &UiState::show_disk_usage, {360, 160}},
    {"System Usage", &UiState::show_system_usage, {320, 140}},
    {"Task Manager", &UiState::show_task_manager, {320, 120}},
    {"Metadata Inspector", &UiState::show_metadata, {380, 260}},
    {"MIDI Event List", &UiState::show_event_list, {420, 360}},
    {"MIDI Keyboard", &UiState::show_midi_keyboard, {640, 110}},
    {"Workspace", &UiState::show_workspace, {460, 420}},
    {"Window Configurations", &UiState::show_configurations, {320, 240}},
    {"Playback Engine", &UiState::show_playback_engine, {460, 360}},
    {"I/O Setup", &UiState::show_io_setup, {420, 300}},
    {"Keyboard Shortcuts", &UiState::show_shortcuts, {520, 480}},
    {"Clip Effects", &UiState::show_clip_effects, {560, 420}},
}};

namespace {

using json = nlohmann::json;
using playback::AudioConfig;
using playback::DeviceList;
using uitk::Color32;

// Both indices must follow the positions in kToolWindows. show() also counts on from kIoSetupRow
// to reach the two rows after it, so moving that row moves three windows.
constexpr std::size_t kPlaybackEngineRow = 11;
constexpr std::size_t kIoSetupRow = 12;

using DeviceListRef = std::shared_ptr<const std::vector<DeviceList>>;

// Draws the window of one table row while its flag is set; the close
// button's answer goes back to the flag at once.
void tool_window(App& app, uitk::Context& ctx, const ToolWindow& w, const std::function<void(uitk::Ui&)>& body) {
  // The pointer to member selects this row's bool inside app.ui, so the window reads and writes
  // the live flag and not a copy.
  panels::flagged_window(ctx, app.ui.*(w.flag),
                         uitk::WindowOptions{.title = std::string(w.title), .default_size = w.default_size}, body);
}

// Draws one drop-down of the audio form. The closed text comes ready-made from the caller, the
// choice equal to current is marked, and a click passes its value to pick, where an empty optional
// stands for no explicit value. The combo stores nothing itself: pick has to write the choice
// somewhere, or it is lost.
template <class T>
void audio_combo(uitk::Ui& cell, std::string_view id, const std::string& closed,
                 const std::vector<panels::AudioChoice<T>>& choices, const std::optional<T>& current,
                 const std::function<void(std::optional<T>)>& pick) {
  uitk::combo_box(cell, id, closed, [&](uitk::Ui& list) {
    for (const panels::AudioChoice<T>& c : choices) {
      if (uitk::selectable_value_impl(list, c.value == current, c.text).clicked()) {
        pick(c.value);
        uitk::close_popups(list.ctx());
      }
    }
  });
}

// The tests run from least to most available: no player, then a player on the silent clock, and
// only then a described device. A device without a fixed buffer size reads as "default buffer".
// With 48000 Hz, 2 channels and 256 samples, the text ends in "48000 Hz · 2 ch · 256 samples".
std::string output_text(const App& app) {
  if (!app.player) return std::string(engine_texts::kNotRunning);
  const OutputDescription d = app.player->describe_output();
  if (d.silent) return std::string(engine_texts::kSilentClock);
  const std::string buffer = d.buffer_size ? fmt::format("{} samples", *d.buffer_size) : std::string("default buffer");
  return fmt::format("{} · {} Hz · {} ch · {}", d.name, d.sample_rate, d.channels, buffer);
}

// Without a recorder there is no input to describe, so the null test has to come before the three
// calls below.
std::string input_text(const App& app) {
  if (!app.recorder) return std::string(engine_texts::kInputClosed);
  return fmt::format("{} · {} Hz · {} ch", app.recorder->device_name(), app.recorder->sample_rate(),
                     app.recorder->channels());
}

std::string session_rate_text(const App& app) {
  const std::uint32_t rate = app.engine.session().sample_rate;
  bool resampled = false;
  if (app.player) {
    const OutputDescription d = app.player->describe_output();
    // The silent clock plays through no device, so its rate is not compared. A session at 48000 on
    // a device at 44100 gets the resampled suffix; with equal rates, or no player, only the number
    // is shown.
    resampled = !d.silent && d.sample_rate != rate;
  }
  return fmt::format("{} Hz{}", rate, resampled ? engine_texts::kResampled : std::string_view{});
}

// The combos change only draft. Refresh and Apply merely raise the caller's flags, which the
// caller acts on once the window is drawn. The delay compensation box and Reconnect at the bottom
// are different: they take effect straight away and do not wait for Apply.
void playback_engine_body(App& app, uitk::Ui& ui, AudioConfig& draft, const std::vector<DeviceList>& systems,
                          bool& refresh, bool& apply) {
  const panels::AudioClosedTexts closed = panels::closed_texts(systems, draft);
  // The closed texts, the system and the output are worked out once, before any combo runs. A pick
  // made in this frame therefore changes draft at once, while the rows below still list the
  // devices and rates of the earlier choice until the next frame.
  const DeviceList* system = panels::chosen_system(systems, draft);
  const playback::DeviceInfo* output = panels::chosen_output(system, draft);
  {
    // The braces end the grid object's life before the space and the button row are added to the
    // same ui.
    uitk::Grid grid(ui, "pe");
    const auto row = [&](std::string_view label, const auto& add) {
      grid.cell([&](uitk::Ui& c) { uitk::label(c, label); });
      grid.cell(add);
      grid.end_row();
    };
    using Names = std::function<void(std::optional<std::string>)>;
    using Numbers = std::function<void(std::optional<std::uint32_t>)>;
    row("Audio system", [&](uitk::Ui& c) {
      // A system is chosen through panels::pick_system, while the other four rows assign only
      // their own field of the draft.
      audio_combo<std::string>(c, "pe-system", closed.system, panels::system_choices(systems), draft.system,
                               Names([&](std::optional<std::string> v) { panels::pick_system(draft, std::move(v)); }));
    });
    row("Output device", [&](uitk::Ui& c) {
      audio_combo<std::string>(c, "pe-out", closed.output, panels::device_choices(system, false), draft.output,
                               Names([&](std::optional<std::string> v) { draft.output = std::move(v); }));
    });
    row("Input device", [&](uitk::Ui& c) {
      audio_combo<std::string>(c, "pe-in", closed.input, panels::device_choices(system, true), draft.input,
                               Names([&](std::optional<std::string> v) { draft.input = std::move(v); }));
    });
    row("Sample rate", [&](uitk::Ui& c) {
      // Sample rates and buffer sizes are both offered from the chosen output device; the input
      // device has no say in these lists.
      audio_combo<std::uint32_t>(c, "pe-rate", closed.rate, panels::rate_choices(output), draft.sample_rate,
                                 Numbers([&](std::optional<std::uint32_t> v) { draft.sample_rate = v; }));
    });
    row("Buffer size", [&](uitk::Ui& c) {
      audio_combo<std::uint32_t>(c, "pe-buffer", closed.buffer, panels::buffer_choices(output), draft.buffer_size,
                                 Numbers([&](std::optional<std::uint32_t> v) { draft.buffer_size = v; }));
    });
  }
  ui.add_space(4);
  // Compared after the combos, so a choice made in this frame already counts. app.ui.audio is the
  // reference: picking the old values again by hand makes the draft unedited, just as Revert does.
  const bool edited = draft != app.ui.audio;
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, engine_texts::kRefresh).clicked()) refresh = true;
    // The nested row limits set_enabled to the Apply button; on the outer row it would also grey
    // out Revert.
    row.horizontal([&](uitk::Ui& cell) {
      cell.set_enabled(edited);
      const uitk::Response r = uitk::button(cell, engine_texts::kApply);
      uitk::hover_text(cell, r, engine_texts::kApplyHover);
      if (r.clicked() && edited) apply = true;
    });
    // Revert exists only while there is something to undo, and it touches the draft alone, so no
    // device is reopened.
    if (edited && uitk::button(row, engine_texts::kRevert).clicked()) draft = app.ui.audio;
  });
  uitk::separator(ui);
  {
    // These rows report what is running now, not the draft, so they keep their values while the
    // user is still choosing above.
    uitk::Grid state(ui, "pe-state");
    const auto row = [&](std::string_view label, const std::string& value) {
      state.cell([&](uitk::Ui& c) { uitk::label(c, label); });
      state.cell([&](uitk::Ui& c) { uitk::label(c, value); });
      state.end_row();
    };
    row("Output", output_text(app));
    row("Input", input_text(app));
    row("Session rate", session_rate_text(app));
  }
  uitk::label_colored(ui, engine_texts::kBlockNote,
                      theme::is_light() ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152));
  // The checkbox edits a local copy. The session changes only through the command, which carries
  // the new value, and the next frame reads the result back from the session.
  bool compensation = app.engine.session().edit.delay_compensation;
  if (uitk::checkbox(ui, compensation, engine_texts::kDelayCompensation).changed)
    (void)app.run_command("options.delay_compensation", json{{"value", compensation}});
  if (uitk::button(ui, engine_texts::kReconnect).clicked()) app.reconnect_audio();
}

}  // namespace

// Draws row 11 without tool_window because this window keeps state between frames. The unsaved
// draft, the device list and the mark of a requested listing live in the context's temporary data
// under fixed ids. Each frame collects a finished listing, draws the form on a copy of the draft,
// acts on its buttons, then stores or drops the draft.
void show_playback_engine(App& app, uitk::Context& ctx) {
  if (!app.ui.show_playback_engine) return;
  uitk::IdTypeMap& data = ctx.data();
  const uitk::Id draft_id = uitk::Id::root("audio_draft");
  const uitk::Id systems_id = uitk::Id::root("audio_systems");
  // The first frame after opening has no stored draft and starts from the applied settings; later
  // frames continue the user's edits.
  AudioConfig draft = data.get_temp<AudioConfig>(draft_id) ? *data.get_temp<AudioConfig>(draft_id) : app.ui.audio;
  // The device list is probed off this thread when probing can wait: the
  // window shows the list it has (or the one the App last got) until the
  // listing it asked for comes in.
  const uitk::Id listing_id = uitk::Id::root("audio_systems_listing");
  // Does nothing unless this window asked for a listing and that listing is finished. Clearing the
  // mark makes each request get collected once.
  const auto take_listing = [&] {
    if (!data.get_temp<bool>(listing_id) || app.device_listing_pending()) return;
    data.remove<bool>(listing_id);
    data.insert_temp<DeviceListRef>(systems_id, app.known_devices);
  };
  // The mark must be set before take_listing runs, since take_listing returns early without it.
  // Calling it here lets a listing that is already finished be used in the same frame.
  const auto ask_listing = [&] {
    app.list_devices_soon();
    data.insert_temp<bool>(listing_id, true);
    take_listing();
  };
  bool refresh = false, apply = false;
  take_listing();
  // Asks only when no list is held and none is on its way. Without the second test a new listing
  // would be requested on every frame of the wait.
  if (!data.get_temp<DeviceListRef>(systems_id) && !data.get_temp<bool>(listing_id)) ask_listing();
  const DeviceListRef* held = data.get_temp<DeviceListRef>(systems_id);
  // The shared pointer is copied, so the list stays alive through drawing even if the stored entry
  // is replaced. A missing or null entry falls back to the App's list, and if that is null too,
  // the body gets the empty kNone.
  const DeviceListRef systems = held && *held ? *held : app.known_devices;
  static const std::vector<DeviceList> kNone;
  // A refresh with a list already on screen does not show the searching text; the old list stays
  // usable meanwhile.
  const bool searching = !systems && app.device_listing_pending();

  bool open = true;
  const ToolWindow& w = kToolWindows[kPlaybackEngineRow];
  uitk::window(ctx, uitk::WindowOptions{.title = std::string(w.title), .open = &open, .default_size = w.default_size},
               [&](uitk::Ui& ui) {
                 if (searching) uitk::label(ui, engine_texts::kSearching);
                 playback_engine_body(app, ui, draft, systems ? *systems : kNone, refresh, apply);
               });
  if (refresh) ask_listing();
  // A failed reopening goes to the status line, and the draft is still stored below, so the user
  // can change it and apply again.
  if (apply)
    if (auto reopened = app.reopen_audio(draft); !reopened) app.set_status(reopened.error());
  // Closing drops unapplied edits, so the next opening starts from app.ui.audio. The device list
  // is not removed and is shown again at once.
  if (open) {
    data.insert_temp<AudioConfig>(draft_id, draft);
  } else {
    data.remove<AudioConfig>(draft_id);
  }
  app.ui.show_playback_engine = open;
}

// Rows only record a command in send, which holds a single one, so a later click handled in the
// same frame would replace an earlier one.
void io_setup(App& app, uitk::Ui& ui) {
  const model::Session& session = app.engine.session();
  std::optional<std::pair<std::string, json>> send;
  uitk::label_colored(ui, "Busses", ui.style().visuals.strong_text_color());
  {
    uitk::Grid grid(ui, "busses", true);
    for (const model::Bus& bus : session.busses) {
      grid.cell([&](uitk::Ui& c) {
        uitk::IdTypeMap& data = c.ctx().data();
        // The text being typed is kept under an id made from the bus's current name, so each bus
        // has its own buffer and a renamed bus starts a fresh one. The field itself gets a derived
        // id, apart from the stored text.
        const uitk::Id buffer_id = uitk::Id::root("bus_name").with(std::string_view(bus.name));
        std::string text = data.get_temp<std::string>(buffer_id) ? *data.get_temp<std::string>(buffer_id) : bus.name;
        uitk::TextEditOptions options;
        options.id = buffer_id.with("field");
        const uitk::Response r = uitk::text_edit(c, text, options).response;
        // The rename waits until the field loses focus; otherwise each keystroke would issue a
        // command and change the name that the buffer id depends on.
        if (panels::field_left_focus(c, options.id, r) && text != bus.name)
          send = {"setup.io", json{{"action", "rename_bus"}, {"name", bus.name}, {"new_name", text}}};
        data.insert_temp<std::string>(buffer_id, text);
      });
      grid.cell([&](uitk::Ui& c) { uitk::label(c, bus.format.label()); });
      grid.cell([&](uitk::Ui& c) {
        if (uitk::button(c, "Delete").clicked())
          send = {"setup.io", json{{"action", "delete_bus"}, {"name", bus.name}}};
      });
      grid.end_row();
    }
  }
  if (uitk::button(ui, "New Bus").clicked())
    send = {"mix.new_bus", json{{"name", panels::new_bus_name(session.busses.size())}}};
  uitk::separator(ui);
  uitk::label_colored(ui, "Outputs", ui.style().visuals.strong_text_color());
  const model::ChannelFormat shown = panels::main_format_shown(session);
  ui.horizontal([&](uitk::Ui& row) {
    uitk::label(row, "Main output");
    uitk::combo_box(row, "main_output_format", shown.label(), [&](uitk::Ui& list) {
      for (const model::ChannelFormat& f : panels::main_format_choices()) {
        if (uitk::selectable_value_impl(list, f == shown, f.label()).clicked()) {
          // Picking the format already in use closes the list without sending a command.
          if (!(f == shown)) send = {"setup.main_format", json{{"format", f.label()}}};
          uitk::close_popups(list.ctx());
        }
      }
    });
    uitk::small_text(row, fmt::format("{} ch", shown.channels()));
  });
  for (const model::OutputPath& out : session.outputs) uitk::label(ui, panels::output_row_text(out));
  // After drawing: a command may replace the session the rows read.
  if (send) (void)app.run_command(send->first, send->second);
}

// Called with the row numbers of kToolWindows; each number must stay paired with the body that
// belongs to that row's title.
void show(App& app, uitk::Context& ctx) {
  const auto window = [&](std::size_t row, const std::function<void(uitk::Ui&)>& body) {
    tool_window(app, ctx, kToolWindows[row], body);
  };
  window(0, [&](uitk::Ui& ui) { audio_health(app, app.audio_health_report, ui); });
  // A closed Session Audio Health window forgets its report.
  if (!app.ui.show_audio_health) app.audio_health_report.reset();
  window(1, [&](uitk::Ui& ui) { automation(app, ui); });
  window(2, [&](uitk::Ui& ui) { color_palette(app, ui); });
  window(3, [&](uitk::Ui& ui) { disk_usage(app.engine, ui); });
  window(4, [&](uitk::Ui& ui) { system_usage(app, ui); });
  window(5, [&](uitk::Ui& ui) {
    // Progress is passed only while a bounce exists; otherwise the task manager receives an empty
    // optional.
    task_manager(app.bounce ? std::optional(bounce::progress_of(*app.bounce)) : std::nullopt, ui);
  });
  window(6, [&](uitk::Ui& ui) { metadata(app.engine, ui); });
  window(7, [&](uitk::Ui& ui) { event_list(app, ui); });
  window(8, [&](uitk::Ui& ui) { midi_keyboard(app, ui); });
  window(9, [&](uitk::Ui& ui) { workspace(app, ui); });
  window(10, [&](uitk::Ui& ui) { window_configurations(app, ui); });
  // Row 11 is skipped in the numbered calls because this function tests and writes its flag
  // itself.
  show_playback_engine(app, ctx);
  window(kIoSetupRow, [&](uitk::Ui& ui) { io_setup(app, ui); });
#if defined(__APPLE__)
  constexpr bool apple = true;
#else
  constexpr bool apple = false;
#endif
  window(kIoSetupRow + 1, [&](uitk::Ui& ui) { keyboard_shortcuts(app, ui, apple); });
  window(kIoSetupRow + 2, [&](uitk::Ui& ui) { clip_effects(app, ui); });
}

}  // namespace dravelin::ui::windows
