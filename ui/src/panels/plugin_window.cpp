// Plug-in windows and their Presets menu.

#include "ui/panels/plugin_window.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cmd/mix.hpp"
#include "dsp/catalog.hpp"
#include "dsp/eq.hpp"
#include "common/atomic_file.hpp"
#include "model/json.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/panels/presets.hpp"
#include "ui/panels/sampler_editor.hpp"
#include "ui/panels/sampler_params.hpp"
#include "ui/panels/section_header.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::panels {

namespace {

using json = nlohmann::json;
using uitk::Color32;

// Smallest change that param_rows counts as an edit. It equals the single-precision machine
// epsilon, so a widget that leaves its value alone sends no command.
constexpr float kParamEpsilon = 1.1920929e-7f;
// Number of points on the EQ curve. plugin_eq_curve divides by this less one and rejects a
// response of any other length, so it must stay above 1.
constexpr std::size_t kPluginEqPoints = 160;
// Shared by plugin_eq_curve, which draws at this height, and plugin_window_height, which reserves
// room for it, so that the two agree.
constexpr float kPluginEqCurveHeight = 110.0f;

// Dimmed text for secondary captions. The theme is asked on each call, so a theme switch shows in
// the next frame.
Color32 plugin_muted_text() {
  return theme::is_light() ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
}

// JSON has no NaN or infinity, so a value that is not finite is sent as an explicit null. Widening
// a float to double is exact.
json plugin_value_json(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

// The audio player addresses the instrument as slot -1, while this file uses kInstrumentSlot.
// Calls on the player go through this mapping; commands on inserts carry the plain slot number.
std::int64_t live_slot(std::size_t slot) {
  return slot == kInstrumentSlot ? std::int64_t{-1} : static_cast<std::int64_t>(slot);
}

// The processor record now in the session, or none.
const model::Insert* plugin_record(const model::Session& session, std::uint64_t track, std::size_t slot) {
  // The pointer returned leads into the session itself, so a command that changes the session may
  // leave it dangling. Callers copy the record or look it up again after a command.
  const model::Track* t = session.track_by_id(track);
  if (!t) return nullptr;
  // The instrument marker is tested before the bounds check below, because it is not an index into
  // the inserts.
  if (slot == kInstrumentSlot) return t->instrument ? &*t->instrument : nullptr;
  // An insert position can exist and still be empty, so both the range and the optional are
  // checked.
  if (slot >= t->mixer.inserts.size() || !t->mixer.inserts[slot]) return nullptr;
  return &*t->mixer.inserts[slot];
}

// Draws a single button that opens or closes the plug-in's own editor. Both states are asked of
// the player each frame and not remembered here. Without a player both are false, which leaves the
// button disabled with its hover text.
void editor_button(uitk::Ui& row, App& app, std::uint64_t track, std::size_t slot, const dsp::PluginInfo& info) {
  AudioOutput* player = app.player.get();
  const std::int64_t live = live_slot(slot);
  const bool open = player && player->is_editor_open(track, live);
  const bool has = player && player->has_editor(track, live);
  row.horizontal([&](uitk::Ui& inner) {
    inner.set_enabled(has);
    const uitk::Response r = uitk::button(inner, open ? plugin_texts::kCloseEditor : plugin_texts::kOpenEditor);
    if (!has) uitk::hover_text(inner, r, plugin_texts::kNoEditor);
    // The player is tested here as well because the branches below dereference it, and a missing
    // player would otherwise fall into the opening branch.
    if (!r.clicked() || !player) return;
    // Uses the state read before the button was drawn, so a click does what the caption said. A
    // failed opening ends as a status message with the plug-in's name and the error.
    if (open) {
      player->close_editor(track, live);
    } else if (auto opened = player->open_editor(track, live); !opened) {
      app.set_status(fmt::format(fmt::runtime(plugin_texts::kEditorFailed), info.name, opened.error()));
    }
  });
}

// Draws the response of an EQ from its stored parameters: background, three grid lines, then one
// polyline. It only reads the record, so an edit made by the rows below shows once a new copy of
// the record is taken.
void plugin_eq_curve(uitk::Ui& ui, const model::Insert& record, std::string_view eq_id) {
  // Never narrower than 300, even where the window offers less.
  const float width = std::max(ui.available_width(), 300.0f);
  const float height = kPluginEqCurveHeight;
  const uitk::Rect area = ui.allocate_space({width, height});
  uitk::Painter& p = ui.painter();
  p.rect_filled(area, 4, Color32::from_rgb(14, 18, 22));
  const float centre = area.center().y;
  const uitk::Stroke grid{1, Color32::from_rgb(40, 50, 60)};
  // The full height spans gains from -18 to +18, so 110 high gives 55 on either side of the
  // centre. The outer lines lie 110 / 3 = 36.7 away, which is a gain of 12 up or down.
  for (float y : {centre - height / 3, centre, centre + height / 3}) p.hline(area.min.x, area.max.x, y, grid);
  // Frequencies are spaced by equal ratios, so equal distances on screen are equal musical
  // intervals. Point 0 is 20, point 53 is 20 * 1000^(1/3) = 200 and point 159 is 20000.
  std::vector<float> freqs(kPluginEqPoints);
  for (std::size_t i = 0; i < kPluginEqPoints; ++i)
    freqs[i] = static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(i) / (kPluginEqPoints - 1)));
  // Holds just the parameters stored in the record; those still at their default are not listed.
  std::vector<dsp::ParamSetting> settings;
  for (const auto& [id, v] : record.params) settings.emplace_back(id, v);
  // The 48000 is fixed, so the curve depends on the parameters and not on the rate the audio runs
  // at.
  const std::vector<float> gains = dsp::eq_response(eq_id, 48000.0f, settings, freqs);
  // The loop below indexes gains by point number, so a response of another length leaves just the
  // grid.
  if (gains.size() != kPluginEqPoints) return;
  std::vector<uitk::Vec2> points;
  points.reserve(kPluginEqPoints);
  for (std::size_t i = 0; i < kPluginEqPoints; ++i) {
    // A gain that is not finite is drawn on the centre line, and the others are held to the scale
    // so that the curve stays inside its area.
    const float g = std::isfinite(gains[i]) ? std::clamp(gains[i], -18.0f, 18.0f) : 0.0f;
    // Screen y grows downwards, hence the subtraction: a gain of 6 lies 6 / 18 * 55 = 18.3 above
    // the centre, and 18 touches the top edge.
    points.push_back(
        {area.min.x + width * static_cast<float>(i) / (kPluginEqPoints - 1), centre - g / 18.0f * height / 2});
  }
  p.line(std::move(points),
         uitk::Stroke{2, theme::is_light() ? Color32::from_rgb(18, 108, 40) : Color32::from_rgb(104, 220, 120)});
}

// Sends a parameter edit of this frame; the live instance of an insert
// follows only what the session accepted.
void send_param_edit(App& app, std::uint64_t track, std::size_t slot, const dsp::ParamInfo& param, float value) {
  // The last argument of execute_coalesced is the key for merging edits. It names track, slot and
  // parameter, so edits of different parameters stay apart. The instrument key has the same form
  // as the one used for the sampler's marker drags, so a slider and a marker of one parameter
  // share it.
  const bool instrument = slot == kInstrumentSlot;
  const auto result =
      instrument ? app.engine.execute_coalesced(
                       "mix.instrument_param",
                       json{{"track", track}, {"param", param.id}, {"value", plugin_value_json(value)}},
                       fmt::format("instrument_param:{}:{}", track, param.id))
                 : app.engine.execute_coalesced(
                       "mix.insert_param",
                       json{{"track", track}, {"slot", slot}, {"param", param.id}, {"value", plugin_value_json(value)}},
                       fmt::format("param:{}:{}:{}", track, slot, param.id));
  // Instrument edits end here: the player is not told of them by this function. A rejected command
  // must not reach the player either, or sound and session would differ.
  if (instrument || !result || !app.player) return;
  // Looked up afresh, as the command has just changed the session and the caller's record is an
  // older copy.
  const model::Insert* now = plugin_record(app.engine.session(), track, slot);
  if (!now) return;
  const auto stored = now->params.find(param.id);
  // Passes on the value the session now holds, which need not be the one asked for. A parameter
  // absent from the map stands at its default.
  app.player->set_param(track, live_slot(slot), param.id,
                        stored != now->params.end() ? stored->second : param.default_value);
}

// Lays out one grid row per parameter: name, control, value text. The control writes into a local
// copy of the value, and the row sends an edit if that copy has moved. The record is not touched,
// so all rows of a frame show the same state even after an edit was sent.
void param_rows(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::Insert& record,
                const dsp::PluginInfo& info) {
  const bool instrument = slot == kInstrumentSlot;
  // Becomes part of the widget ids below. Together with the track it keeps the rows of two open
  // windows apart, even when both show the same plug-in.
  const std::string slot_key = instrument ? std::string("instrument") : std::to_string(slot);
  // Takes the height left in the window but at least 120, and scrolls what does not fit.
  uitk::scroll_area_vertical(
      ui, fmt::format("pg-scroll:{}:{}", track, slot_key), std::max(ui.available_size().y, 120.0f),
      [&](uitk::Ui& inner) {
        uitk::Grid grid(inner, fmt::format("pg:{}:{}", track, slot_key));
        for (const dsp::ParamInfo& param : info.params) {
          const auto it = record.params.find(param.id);
          // The record need not store every parameter; one without an entry shows its default.
          const float v = it != record.params.end() ? it->second : param.default_value;
          float next = v;
          grid.cell([&](uitk::Ui& c) { uitk::label(c, param.name); });
          grid.cell([&](uitk::Ui& c) {
            if (!param.choices.empty()) {
              // No index means the stored value lies beyond the list. The closed box then shows
              // kNoChoice, and no entry compares equal to the empty optional, so none is marked.
              const std::optional<std::size_t> index = choice_index(v, param.choices.size());
              const std::string closed = index ? param.choices[*index] : std::string(plugin_texts::kNoChoice);
              uitk::combo_box(c, fmt::format("{}:{}:{}", track, slot_key, param.id), closed, [&](uitk::Ui& list) {
                for (std::size_t i = 0; i < param.choices.size(); ++i) {
                  if (uitk::selectable_value_impl(list, index == i, param.choices[i]).clicked()) {
                    // A choice is stored as its position in the list, as a float; choice_index
                    // turns it back.
                    next = static_cast<float>(i);
                    uitk::close_popups(list.ctx());
                  }
                }
              });
            } else {
              uitk::SliderOptions options;
              // A logarithmic scale cannot include zero or negative values, so such a range falls
              // back to a linear slider whatever its taper says.
              options.logarithmic = param.taper == dsp::Taper::Log && param.min > 0;
              // Instrument parameters may also be whole numbers by the sampler's own rule,
              // although their description does not say so.
              if (param.integer || (instrument && sampler::is_whole_number_param(record.plugin, param.id))) {
                options.integer = true;
                options.decimals = 0;
              }
              uitk::slider(c, next, param.min, param.max, options);
            }
          });
          grid.cell([&](uitk::Ui& c) {
            // Reads next and not v, so the text follows the slider within the same frame.
            const std::string text =
                instrument ? sampler::param_text(record.plugin, param, next) : param.format_value(next);
            uitk::selectable_text(c, text, uitk::FontId::proportional(11), c.style().visuals.text_color());
          });
          grid.end_row();
          // Runs after the cells because the control has written next by then. Picking the choice
          // that is already stored leaves next equal to v and sends nothing.
          if (std::fabs(next - v) > kParamEpsilon) send_param_edit(app, track, slot, param, next);
        }
      });
}

}  // namespace

// Inserts are lettered from 97, the code of 'a': slot 0 is "a", slot 2 is "c". Slot 25 and all
// later ones share "z", which keeps the label to one letter.
std::string plugin_slot_label(std::size_t slot) {
  if (slot == kInstrumentSlot) return "instrument";
  return std::string(1, static_cast<char>(97 + std::min<std::size_t>(slot, 25)));
}

// Joins track, slot label and plug-in name, as in "Bass · b · Delay" for slot 1. The title is for
// reading only; show_plugin_windows identifies a window by track and slot.
std::string plugin_window_title(std::string_view track_name, std::size_t slot, std::string_view plugin_name) {
  return fmt::format("{} · {} · {}", track_name, plugin_slot_label(slot), plugin_name);
}

// The format prefix of the id decides, and case matters. An id such as "eq_7band" has none and
// counts as built in.
bool is_external_plugin(std::string_view id) noexcept {
  return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

// Gives the description that the window needs for its title, size and rows, or null when there is
// nothing to show. A result with no parameters may just mean that the description is still being
// made, which show_plugin_windows checks for.
std::shared_ptr<const dsp::PluginInfo> find_descriptor(std::string_view id) {
  std::optional<dsp::PluginListing> found = cmd::plugin_listing(id);
  // A failed plug-in is refused only if it was never described; with a description its rows can
  // still be shown.
  if (!found || (found->failed && !found->described)) return nullptr;
  // A hosted plug-in no instance has described yet (no audio engine made
  // one): its description starts here, and its rows show once it is told.
  if (!found->described)
    if (auto described = cmd::described_plugin(id)) return std::move(*described);
  // Also reached when no description is ready yet, so the caller then gets the listing's
  // provisional info.
  return std::move(found->info);
}

// Turns a stored float into a list position by rounding to the nearest. With 3 choices, 1.4 gives
// 1, -0.7 gives 0 and 2.5 rounds to 3, which is no choice. NaN and infinity count as 0, and an
// empty list never yields an index.
std::optional<std::size_t> choice_index(float value, std::size_t choice_count) noexcept {
  const double rounded = std::isfinite(value) ? std::max(std::round(static_cast<double>(value)), 0.0) : 0.0;
  // Compared as doubles before the cast, because converting a double too large for size_t is
  // undefined.
  if (rounded >= static_cast<double>(choice_count)) return std::nullopt;
  return static_cast<std::size_t>(rounded);
}

// Keeps the first of equal entries and the order of the rest. The order matters because
// show_plugin_windows cascades new windows along it, and two equal entries would give two windows
// the same id.
void drop_duplicate_windows(std::vector<PluginWindow>& windows) {
  std::vector<PluginWindow> kept;
  kept.reserve(windows.size());
  for (const PluginWindow& w : windows)
    if (std::find(kept.begin(), kept.end(), w) == kept.end()) kept.push_back(w);
  windows = std::move(kept);
}

// Offers the factory default, the saved presets and a field for saving a new one. Values are
// applied through one command that carries them all together with the preset's name, instead of
// one edit per parameter.
void presets_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const dsp::PluginInfo& info,
                  const model::Insert& insert) {
  // The slot goes out as a plain index, which fits because plugin_window_body draws this menu for
  // inserts and not for the instrument.
  const auto send = [&](json params, std::string_view preset) {
    (void)app.run_command("mix.insert_params",
                          json{{"track", track}, {"slot", slot}, {"params", std::move(params)}, {"preset", preset}});
  };
  if (uitk::button(ui, preset_texts::kFactoryDefault).clicked()) {
    json defaults = json::object();
    // Lists every described parameter, so that those changed earlier are named and set back too.
    for (const dsp::ParamInfo& p : info.params) defaults[p.id] = plugin_value_json(p.default_value);
    send(std::move(defaults), preset_texts::kFactoryDefault);
    uitk::close_menu(ui);
  }
  // Without a presets folder neither listing nor saving is possible, so the menu ends after the
  // factory default. The code below dereferences the folder without asking again.
  if (!app.presets_folder) {
    uitk::label(ui, preset_texts::kNeedsDesktop);
    return;
  }
  const std::filesystem::path folder = *app.presets_folder / preset_folder_name(insert.plugin);
  // The folder is read whenever the menu is drawn, so a preset saved a moment ago turns up without
  // any refresh.
  for (const std::string& stem : list_presets(folder)) {
    if (!uitk::button(ui, stem).clicked()) continue;
    // A file that cannot be read or parsed sends no command; the menu just closes.
    if (auto text = read_file(folder / (stem + ".json"))) {
      if (auto doc = model::json::parse(*text)) {
        // Stays empty if the document is no object or has no "params". The command is then still
        // sent, with the preset's name and no values. Entries that preset_param_values does not
        // accept are left out.
        json params = json::object();
        if (doc->is_object())
          if (auto it = doc->find("params"); it != doc->end())
            for (const auto& [id, v] : preset_param_values(*it, info.params)) params[id] = static_cast<float>(v);
        send(std::move(params), stem);
      }
    }
    uitk::close_menu(ui);
  }
  uitk::separator(ui);
  ui.horizontal([&](uitk::Ui& row) {
    // Includes track and slot, so a half-typed name in one window does not appear in another.
    const uitk::Id name_id = uitk::Id::root("preset_name").with(track).with(static_cast<std::uint64_t>(slot));
    std::string* stored = row.ctx().data().get_temp<std::string>(name_id);
    // On first use there is no stored text, and the field starts with a name made from the
    // plug-in's.
    std::string name = stored ? *stored : fmt::format(fmt::runtime(preset_texts::kNameField), info.name);
    uitk::TextEditOptions options;
    options.desired_width = 140;
    uitk::text_edit(row, name, options);
    // The local string ends with this frame, so the text is put back into the context's temporary
    // data to survive until the next.
    row.ctx().data().insert_temp<std::string>(name_id, name);
    if (!uitk::button(row, "Save").clicked()) return;
    // Writes the parameters stored in the record; one that was never set has no entry in the file.
    auto saved = save_preset(*app.presets_folder, info.id, name, insert.params);
    if (!saved) {
      app.set_status(std::string(preset_texts::kNotSaved));
      return;
    }
    app.set_status(fmt::format(fmt::runtime(preset_texts::kSaved), *saved));
    // The values are already in place, so an empty set goes with the new name. That name is the
    // one save_preset returned, which may differ from the typed text.
    send(json::object(), *saved);
  });
}

// Draws the header row, then what suits the plug-in: the sampler's editor, an EQ curve, the
// parameter rows. It works on the caller's copy of the record, so commands sent on the way do not
// pull the data from under the later parts.
void plugin_window_body(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::Insert& record,
                        const dsp::PluginInfo& info) {
  const bool instrument = slot == kInstrumentSlot;
  const bool external = is_external_plugin(record.plugin);
  ui.horizontal([&](uitk::Ui& row) {
    // Preset name, bypass and Presets menu belong to inserts. The instrument's header holds at
    // most the editor button.
    if (!instrument) {
      uitk::label_colored(row, record.preset, plugin_muted_text());
      if (uitk::button(row, record.bypass ? plugin_texts::kBypassed : plugin_texts::kBypass).clicked())
        (void)app.run_command("mix.insert_bypass", json{{"track", track}, {"slot", slot}});
      uitk::menu_button(row, plugin_texts::kPresetsButton,
                        [&](uitk::Ui& menu) { presets_menu(menu, app, track, slot, info, record); });
    }
    // VST3 editors are not hosted: nothing to offer for them.
    if (external && !record.plugin.starts_with("vst3:")) editor_button(row, app, track, slot, info);
  });
  // A hosted instrument gets a note in place of parameter rows.
  if (instrument && external) {
    uitk::label_colored(ui, plugin_texts::kExternalInstrument, plugin_muted_text());
    return;
  }
  const bool sampler_window = instrument && record.plugin == "sampler";
  if (sampler_window) sampler::show_editor(app, ui, track, record);
  // The same two ids are tested in plugin_window_height, which must reserve the curve's room;
  // change both together.
  if (info.id == "eq_7band" || info.id == "eq_1band") plugin_eq_curve(ui, record, info.id);
  param_rows(ui, app, track, slot, record, info);
  // The whole body takes dropped samples.
  if (sampler_window) sampler::paint_drop_highlight(app, ui, ui.min_rect(), track);
}

// Estimates the height at which nothing needs to scroll, following the layout of
// plugin_window_body: title, header row, curve if there is one, one row per parameter. With rows
// 22 high, ten parameters and no curve the body is 22 + 220 = 242. The result is never below 200;
// the caller limits it to the screen.
float plugin_window_height(uitk::Context& ctx, const dsp::PluginInfo& info) {
  const uitk::Style& st = ctx.style();
  const float row = std::max(st.spacing.interact_size.y, 18.0f) + st.spacing.item_spacing.y;
  const float title = ctx.fonts().row_height(st.font(uitk::TextStyle::Body)) + 8.0f;
  const bool curve = info.id == "eq_7band" || info.id == "eq_1band";
  const float body = row + (curve ? kPluginEqCurveHeight + st.spacing.item_spacing.y : 0.0f) +
                     static_cast<float>(info.params.size()) * row;
  return std::max(200.0f, title + 2 * st.spacing.window_margin.y + body + 4.0f);
}

// Estimates the width that fits both the header and the widest parameter row, by measuring the
// real texts in the fonts used to draw them. It is never below 340 plus margins.
float plugin_window_width(uitk::Context& ctx, const dsp::PluginInfo& info, std::string_view preset,
                          bool editor_button) {
  const uitk::Style& st = ctx.style();
  uitk::Fonts& fonts = ctx.fonts();
  const uitk::FontId body = st.font(uitk::TextStyle::Body);
  // The same font as the value cells of param_rows; with another size the measured column would
  // not match.
  const uitk::FontId values = uitk::FontId::proportional(11);
  // Each button: its caption, its frame's padding, the gap to the next.
  const float pad = 2 * st.spacing.button_padding.x + 2 * st.spacing.item_spacing.x + 4.0f;
  // Measures the Bypassed caption whatever the present state, so the width does not depend on it.
  // The close caption of the editor button is used in the same way.
  float header = fonts.text_width(preset, body) + fonts.text_width(plugin_texts::kBypassed, body) +
                 fonts.text_width(plugin_texts::kPresetsButton, body) + 3 * pad;
  if (editor_button) header += fonts.text_width(plugin_texts::kCloseEditor, body) + pad;
  // The control column is at least one slider wide and grows with the longest choice caption,
  // which gets 24 more for the room around it.
  float name = 0.0f, value = 0.0f, control = st.spacing.slider_width;
  for (const dsp::ParamInfo& p : info.params) {
    name = std::max(name, fonts.text_width(p.name, body));
    // Formats the two ends of the range and the default as samples of how wide the value text
    // gets.
    for (const float v : {p.min, p.max, p.default_value})
      value = std::max(value, fonts.text_width(p.format_value(v), values));
    for (const std::string& c : p.choices) control = std::max(control, fonts.text_width(c, body) + 24.0f);
  }
  const float rows = name + control + value + 3 * st.spacing.item_spacing.x + 16.0f;  // and the scroll bar
  return std::max({340.0f, header, rows}) + 2 * st.spacing.window_margin.x;
}

// Draws the open plug-in windows of a frame and rebuilds the list of them. An entry survives if
// its window stays open or still waits for its description. It is dropped when the user closes the
// window, the processor has left the session or no description can be had.
void show_plugin_windows(uitk::Context& ctx, App& app) {
  drop_duplicate_windows(app.ui.plugin_windows);
  // A copy is walked, so a body that touches the list in the app state cannot invalidate this
  // loop.
  const std::vector<PluginWindow> listed = app.ui.plugin_windows;
  std::vector<PluginWindow> kept;
  kept.reserve(listed.size());
  const float screen_width = ctx.screen_rect().width();
  // A window opened after others starts down and right of the one before it
  // (on the screen), so that none hides another; the first starts where the
  // windows always do. Windows already placed keep their place.
  constexpr uitk::Vec2 kCascade{24, 24};
  constexpr uitk::Vec2 kDefaultSize{340, 200};
  const uitk::Rect screen = ctx.screen_rect();
  // Holds where the last window really appeared, so the cascade follows windows the user has
  // moved.
  std::optional<uitk::Vec2> last_pos;
  for (const PluginWindow& entry : listed) {
    const auto [track, slot] = entry;
    const model::Insert* found = plugin_record(app.engine.session(), track, slot);
    // Skipping without adding to kept is what closes the window of a removed track or processor.
    if (!found) continue;
    const model::Insert record = *found;  // this frame's copy: the body may change the session
    const std::shared_ptr<const dsp::PluginInfo> info = find_descriptor(record.plugin);
    if (!info) continue;
    // Still being described on a thread of its own: the window opens once
    // its rows are known (sized for them); look again soon.
    if (info->params.empty() && is_external_plugin(record.plugin))
      if (const auto listed = cmd::plugin_listing(record.plugin); listed && !listed->described && !listed->failed) {
        ctx.request_repaint_after(0.1);
        // Keeps the entry alive while no window is drawn; without it the window would be forgotten
        // before its description arrives.
        kept.push_back(entry);
        continue;
      }
    // Not checked for null, because plugin_record has just found a processor on this very track.
    const model::Track* t = app.engine.session().track_by_id(track);
    bool open = true;
    uitk::WindowOptions options;
    options.title = plugin_window_title(t->name, slot, info->name);
    // Built from track and slot and not from the title, so renaming the track does not make it a
    // different window.
    options.id_salt =
        fmt::format("plugin:{}:{}", track, slot == kInstrumentSlot ? std::string("-") : std::to_string(slot));
    options.open = &open;
    // On a screen 1280 wide the first window starts at x = 900.
    uitk::Vec2 pos{screen_width - 380, 120};
    if (last_pos) {
      // From (900, 120) the next start is (924, 144). One more step gives x = 948, where 340 more
      // would pass 1280, so x becomes 940. This uses the smallest size, as the real one is worked
      // out below.
      pos = *last_pos + kCascade;
      if (pos.x + kDefaultSize.x > screen.max.x) pos.x = std::max(screen.min.x, screen.max.x - kDefaultSize.x);
      if (pos.y + kDefaultSize.y > screen.max.y) pos.y = std::max(screen.min.y, screen.max.y - kDefaultSize.y);
    }
    // Tall enough for the header, the curve and every parameter row, as far
    // as the screen allows (the rows scroll beyond that).
    const bool editor = is_external_plugin(record.plugin) && !record.plugin.starts_with("vst3:");
    // Limited to the screen less 16, but not below 340 even on a narrower screen.
    const float width = std::min(plugin_window_width(ctx, *info, record.preset, editor),
                                 std::max(kDefaultSize.x, screen.width() - 16.0f));
    // A wide window moves left until it fits: 500 wide at x = 900 on a 1280 screen starts at 780.
    // The left edge of the screen wins if it cannot fit.
    if (pos.x + width > screen.max.x) pos.x = std::max(screen.min.x, screen.max.x - width);
    // Height comes after the position because it depends on the room below pos.y. On a screen 300
    // high with y = 120 that room is 172, so the minimum of 200 applies and the next line moves y
    // up to 100.
    const uitk::Vec2 size{
        width, std::min(plugin_window_height(ctx, *info), std::max(kDefaultSize.y, screen.max.y - pos.y - 8.0f))};
    if (pos.y + size.y > screen.max.y) pos.y = std::max(screen.min.y, screen.max.y - size.y);
    options.default_pos = pos;
    options.default_size = size;
    // The callback runs inside this call, so its references to locals stay valid. If no window is
    // returned, last_pos keeps its earlier value.
    if (const auto shown =
            uitk::window(ctx, options, [&](uitk::Ui& ui) { plugin_window_body(ui, app, track, slot, record, *info); }))
      last_pos = shown->rect.min;
    // The window clears open through the pointer in options when the user closes it.
    if (open) kept.push_back(entry);
  }
  app.ui.plugin_windows = std::move(kept);
}

}  // namespace dravelin::ui::panels
