/*
 * Builds the tables that make the clip commands known to the engine. Each row ties a command name
 * to its shortcut, title, menu path, parameter text, availability test and handler; the handlers
 * are functions of `dravelin::clip` and are only pointed to here, not run. The two builders return
 * separate lists, each made afresh on every call and sharing no state. Changing what a command
 * does means going to its handler, while changing how it is offered means editing its row.
 */
#include "cmd/clip.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include "cmd/clip_basic.hpp"
#include "cmd/clip_effects.hpp"
#include "cmd/clip_gain.hpp"
#include "cmd/clip_loop.hpp"
#include "cmd/clip_more.hpp"
#include "cmd/clip_stretch.hpp"
#include "cmd/render_sources.hpp"
#include "cmd/track_row.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace {}  // namespace

// The main clip rows, returned in the order they are pushed.
std::vector<engine::CommandSpec> clip_specs() {
  const std::vector<std::string_view> kClip = {"Clip"};
  // An empty menu path, for rows that name no menu.
  const std::vector<std::string_view> kNone = {};
  const std::vector<std::string_view> kGain = {"Clip", "Clip Gain"};
  // The parameter texts only describe what a handler accepts, with a question mark after optional
  // names. The handlers read the JSON themselves, so a text has to be changed by hand along with
  // its handler.
  constexpr std::string_view kClips = "{clips?}";
  std::vector<engine::CommandSpec> rows;
  // Matches the number of rows pushed below. It only saves reallocation, so a stale figure would
  // do no harm to the result.
  rows.reserve(22);
  // The arguments run: shortcut, command name, title, menu path, parameter text, availability
  // test, handler. Rows without a shortcut pass `std::nullopt` first.
  rows.push_back(
      make_row("Cmd+L", "clip.edit_lock", "Edit Lock/Unlock", kClip, kClips, has_selection, &clip::edit_lock));
  rows.push_back(
      make_row("Ctrl+Alt+L", "clip.time_lock", "Time Lock/Unlock", kClip, kClips, has_selection, &clip::time_lock));
  rows.push_back(
      make_row("Alt+Shift+B", "clip.send_to_back", "Send to Back", kClip, kClips, has_selection, &clip::send_to_back));
  rows.push_back(make_row("Alt+Shift+F", "clip.bring_to_front", "Bring to Front", kClip, kClips, has_selection,
                          &clip::bring_to_front));
  // One row stands for six keys, and the digit corresponds to the `rating` parameter. The handler
  // clamps the number to 0..5, so a value outside the stated range is not refused.
  rows.push_back(make_row("Cmd+Alt+0-5", "clip.rating", "Rating", {"Clip", "Rating"}, "{clips?, rating: 0..5}",
                          has_selection, &clip::rating));
  // The availability test is the same as for single-clip commands, but the handler wants at least
  // two clip ids and refuses fewer with a message.
  rows.push_back(make_row("Cmd+Alt+G", "clip.group", "Group", kClip, kClips, has_selection, &clip::group));
  rows.push_back(make_row("Cmd+Alt+U", "clip.ungroup", "Ungroup", kClip, kClips, has_selection, &clip::ungroup));
  // Always available and without parameters, because the handler goes through the whole session
  // instead of a list of clips.
  rows.push_back(make_row(std::nullopt, "clip.ungroup_all", "Ungroup All", kClip, "{}", always, &clip::ungroup_all));
  rows.push_back(make_row("Cmd+Alt+L", "clip.loop", "Loop...", kClip, "{clips?, count?: n, length?: samples}",
                          has_selection, &clip::loop));
  rows.push_back(
      make_row("Cmd+Alt+Shift+R", "clip.rename", "Rename...", kClip, "{clip?, name}", has_selection, &clip::rename));
  // The bar in the text marks a choice: `db` or `delta_db`.
  rows.push_back(
      make_row(std::nullopt, "clip.gain", "Clip Gain", kNone, "{clips?, db | delta_db}", has_selection, &clip::gain));
  rows.push_back(make_row("Ctrl+Shift+Up", "clip.gain_nudge_up", "Nudge Clip Gain Up", kNone, kClips, has_selection,
                          &clip::gain_nudge_up));
  rows.push_back(make_row("Ctrl+Shift+Down", "clip.gain_nudge_down", "Nudge Clip Gain Down", kNone, kClips,
                          has_selection, &clip::gain_nudge_down));
  // "Render" and "Bypass" appear again as titles in `clip_more_specs`; the menu path and the
  // command name tell the two pairs apart.
  rows.push_back(
      make_row(std::nullopt, "clip.gain_render", "Render", kGain, kClips, has_selection, &clip::gain_render));
  rows.push_back(
      make_row(std::nullopt, "clip.gain_bypass", "Bypass", kGain, kClips, has_selection, &clip::gain_bypass));
  rows.push_back(make_row("Cmd+,", "clip.identify_sync_point", "Identify Sync Point", kClip, "{clip?, at?}",
                          has_selection, &clip::identify_sync_point));
  rows.push_back(make_row("Cmd+0", "clip.quantize_to_grid", "Quantize to Grid", kClip, kClips, has_selection,
                          &clip::quantize_to_grid));
  // `null` is a real choice here: the handler takes the colour off the clips when it gets no
  // array.
  rows.push_back(make_row(std::nullopt, "clip.color", "Clip Color", kNone, "{clips?, color: [r,g,b] | null}",
                          has_selection, &clip::color));
  rows.push_back(make_row("Alt+5", "clip.elastic_properties", "Elastic Properties", kClip,
                          "{clips?, ratio?: 1.0} — on Elastic Audio tracks (polyphonic/rhythmic/monophonic/x-form) "
                          "the stretch is rendered pitch-preserving; elsewhere it is varispeed",
                          has_selection, &clip::elastic_properties));
  rows.push_back(
      make_row(std::nullopt, "clip.remove_warp", "Remove Warp", kClip, kClips, has_selection, &clip::remove_warp));
  // Needs no selection, since the audio is named by its source id and the track and position may
  // be left out.
  rows.push_back(make_row(std::nullopt, "clip.place_source", "Place Audio File", kNone,
                          "{source: id, track?: id|name (default: a new track), at?: position}", always,
                          &clip::place_source));
  // Depends on the edit selection, unlike the neighbouring rows that test with `has_selection`.
  rows.push_back(make_row("Cmd+R", "clip.capture", "Capture...", kClip, "{name?}", has_edit_selection, &clip::capture));
  return rows;
}

// Further clip rows: regrouping, unlooping, clip effects, tempo and pitch. They follow the same
// argument order as `clip_specs`, with longer parameter texts that also explain the effect.
std::vector<engine::CommandSpec> clip_more_specs() {
  const std::vector<std::string_view> kClip = {"Clip"};
  const std::vector<std::string_view> kEffects = {"Clip", "Clip Effects"};
  std::vector<engine::CommandSpec> rows;
  rows.reserve(7);
  rows.push_back(make_row("Cmd+Alt+R", "clip.regroup", "Regroup", kClip,
                          "{clips?} — puts the clips back into one clip group (reusing their most common group)",
                          has_selection, &clip::regroup));
  // Has an availability test of its own from the clip code in place of the general
  // `has_selection`, so the two functions passed here belong together.
  rows.push_back(make_row(std::nullopt, "clip.unloop", "Unloop...", kClip,
                          "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep "
                          "the copies as ordinary clips",
                          &clip::unloop_available, &clip::unloop));
  rows.push_back(make_row(std::nullopt, "clip.effects_set", "Set Clip Effects", {},
                          "{clips?, params: {name: number}} — stores clip-effect settings on the clips", has_selection,
                          &clip::effects_set));
  // The text promises a toggle when `value` is left out; this row only says so, and the handler
  // has to carry it out.
  rows.push_back(make_row(std::nullopt, "clip.effects_bypass", "Bypass", kEffects,
                          "{clips?, value?: bool} (toggles when omitted)", has_selection, &clip::effects_bypass));
  rows.push_back(make_row(std::nullopt, "clip.effects_render", "Render", kEffects,
                          "{clips?} — renders clip gain and fades into new audio and clears the clip effects",
                          has_selection, &clip::effects_render));
  rows.push_back(make_row(std::nullopt, "clip.conform_to_tempo", "Conform to Tempo", kClip,
                          "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session "
                          "tempo; the first conform records the clip's tempo",
                          has_selection, &clip::conform_to_tempo));
  rows.push_back(make_row(std::nullopt, "clip.remove_pitch_shift", "Remove Pitch Shift", kClip,
                          "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved", has_selection,
                          &clip::remove_pitch_shift));
  return rows;
}

}  // namespace dravelin::cmd
