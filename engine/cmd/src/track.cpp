/*
 * Creates new tracks and builds the table that binds the track commands to the functions that run
 * them. The creation command reads and checks its whole request first and only then asks for the
 * mutable session, so a refused request changes nothing. After that it adds the tracks one by one,
 * gives instrument tracks a plug-in and folder tracks a bus of their own, and leaves the new
 * tracks selected. The table holds one row per command with its shortcut, id, label, menu path,
 * parameter summary, enabling condition and handler; most handlers are defined in other track
 * sources.
 */
#include "cmd/track.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cmd/group.hpp"
#include "cmd/mix.hpp"
#include "cmd/render_sources.hpp"
#include "cmd/track_edit.hpp"
#include "cmd/track_folder.hpp"
#include "cmd/track_playlist.hpp"
#include "cmd/track_route.hpp"
#include "cmd/track_row.hpp"
#include "cmd/track_trim.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "track_util.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kNew = "track.new";

// Texts with a placeholder go through fmt::runtime, so the build does not check them: a
// placeholder without a matching argument would throw when the message is made.
constexpr std::string_view kUnknownKind = "unknown kind `{}`";
constexpr std::string_view kTicks = "ticks";
constexpr std::string_view kDefaultInstrument = "subtractive_synth";
constexpr std::string_view kNewTrackNotAnInstrument = "`{}` is not an instrument";

// The format of a new track of the kind when the request names none.
model::ChannelFormat default_format(model::TrackKind kind) {
  // The kinds that fall to the default, audio and MIDI among them, start as mono. An explicit
  // format in the request overrides either choice.
  switch (kind) {
    case model::TrackKind::Aux:
    case model::TrackKind::Master:
    case model::TrackKind::Instrument:
    case model::TrackKind::Folder: return model::ChannelFormat::Stereo;
    default: return model::ChannelFormat::Mono;
  }
}

// `count`: a number rounded half away from zero (saturating), then 1..128;
// anything else, or a number that is not finite, is 1.
std::int64_t new_track_count(const json* v) {
  std::int64_t n = 1;
  if (v != nullptr && v->is_number()) {
    // Unsigned is tested first because the JSON library's is_number_integer is true for unsigned
    // values as well. A value above the signed maximum is capped before the cast, which would
    // otherwise turn it negative and make the count 1 instead of the upper limit.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      n = u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
    } else if (v->is_number_integer()) {
      n = v->get<std::int64_t>();
    } else if (const double d = v->get<double>(); std::isfinite(d)) {
      n = round_i64(d);
    }
  }
  // The clamp turns 0 and negative numbers into 1, so a request for new tracks always asks for at
  // least one. For example, 2.5 gives 3, -4 gives 1 and 500 gives 128.
  return std::clamp<std::int64_t>(n, 1, track::kMaxNewTracks);
}

// The id is captured as a view, not copied, so its text must live as long as the row. The callers
// below pass string literals, which do.
CommandSpec::Run flag_run(std::string_view id, track::Flag flag) {
  return [id, flag](Engine& e, const json& p) { return track::set_flag(e, p, id, flag); };
}

}  // namespace

namespace track {

// Names are compared without regard to ASCII case. A bus given as excluded does not count as a
// collision, so a bus being renamed can keep its own name. With busses "Drums" and "drums 2", the
// base "Drums" gives "Drums 3".
std::string unique_bus_name(std::span<const model::Bus> busses, std::string_view base,
                            std::optional<std::uint64_t> excluded) {
  const auto collides = [&](std::string_view name) {
    return std::ranges::any_of(
        busses, [&](const model::Bus& b) { return iequals_ascii(b.name, name) && !(excluded && b.id == *excluded); });
  };
  if (!collides(base)) return std::string(base);
  // Only as many buses as the list holds can collide, so a number up to its
  // size plus two is always free.
  for (std::size_t n = 2; n <= busses.size() + 2; ++n) {
    std::string candidate = fmt::format("{} {}", base, n);
    if (!collides(candidate)) return candidate;
  }
  return std::string(base);  // not reached
}

// A parameter of the wrong JSON type is treated like an absent one, while a string that cannot be
// understood as a kind or format is refused with bad_params. The reply lists the new track ids in
// the order of creation.
CommandResult new_tracks(Engine& engine, const json& params) {
  using detail::member;
  const std::int64_t count = new_track_count(member(params, "count"));

  model::TrackKind kind = model::TrackKind::Audio;
  model::ChannelFormat format = model::ChannelFormat::Mono;
  if (const json* k = member(params, "kind"); k != nullptr && k->is_string()) {
    const std::string& text = k->get_ref<const std::string&>();
    auto parsed = model::track_kind_from_display_name(text);
    if (!parsed) return std::unexpected(CommandError::bad_params(kNew, fmt::format(fmt::runtime(kUnknownKind), text)));
    kind = *parsed;
    // The kind has to be read before the format: it sets the default that an explicit format then
    // replaces. Reading them the other way round would lose the requested format.
    format = default_format(kind);
  }
  if (const json* f = member(params, "format"); f != nullptr && f->is_string()) {
    const std::string& text = f->get_ref<const std::string&>();
    auto parsed = model::ChannelFormat::parse(text);
    if (!parsed)
      return std::unexpected(CommandError::bad_params(kNew, fmt::format(fmt::runtime(kUnknownFormat), text)));
    format = *parsed;
  }
  std::optional<std::string> name;
  if (auto n = engine::params::string(params, "name")) name = std::string(*n);
  std::optional<bool> ticks;
  // Any string other than "ticks" selects the sample timebase. Without the parameter, ticks stays
  // empty and each track keeps the timebase that add_track gave it.
  if (auto t = engine::params::string(params, "timebase")) ticks = *t == kTicks;
  std::string instrument(kDefaultInstrument);
  // For other kinds the parameter is ignored, even if it names an unknown plug-in.
  if (auto i = engine::params::string(params, "instrument"); i && kind == model::TrackKind::Instrument) {
    // Refused as `mix.instrument` refuses it: a plug-in nobody provides, or
    // one that is no instrument, would only give a track that plays nothing.
    const auto placed = placed_plugin(*i, false);
    if (!placed) return std::unexpected(CommandError::bad_params(kNew, placed.error()));
    if (!placed->info->is_instrument)
      return std::unexpected(CommandError::bad_params(kNew, fmt::format(fmt::runtime(kNewTrackNotAnInstrument), *i)));
    // The id comes from the plug-in that was found, not from the text of the request.
    instrument = placed->info->id;
  }

  // Every bad_params refusal lies above this point. What can still fail below is adding a track or
  // a bus, reported as failed.
  model::Session& s = engine.session_mut();
  std::vector<std::uint64_t> ids;
  ids.reserve(std::size_t(count));
  for (std::int64_t i = 0; i < count; ++i) {
    auto id = s.add_track(kind, format, name);
    if (!id) return std::unexpected(CommandError::failed(id.error()));
    model::Track& t = *s.track_by_id_mut(*id);
    if (ticks) t.ticks_timebase = *ticks;
    // Each track gets an insert of its own, made anew in every round.
    if (kind == model::TrackKind::Instrument) t.instrument = engine::new_insert(instrument);
    if (kind == model::TrackKind::Folder) {
      // The bus name is built from the name the track really has, which matters when the request
      // gave none. Since the name is not yet in the list, the folder does not end up on a bus that
      // another track already uses.
      const std::string bus_name = unique_bus_name(s.busses, fmt::format(fmt::runtime(kFolderBusName), t.name));
      const model::ChannelFormat folder_format = t.format;
      auto bus = s.ensure_bus(bus_name, folder_format);
      if (!bus) return std::unexpected(CommandError::failed(bus.error()));
      // The folder listens to its bus, so tracks sent to that bus are heard through the folder.
      t.mixer.input = model::route::Bus{*bus};
    }
    ids.push_back(*id);
  }
  // This replaces the earlier selection, so a command that works on selected tracks acts on the
  // new ones next.
  s.edit.selected_tracks = ids;
  return json{{"tracks", ids}};
}

}  // namespace track

// The enabling condition follows the parameters: rows with an optional track or tracks need a
// selection to fall back on, rows that require a track only need the session to have some, and the
// remaining rows are always enabled. Keep to this when adding a row.
std::vector<CommandSpec> track_specs() {
  using namespace track;
  const std::vector<std::string_view> kTrackMenu = {"Track"};
  // An empty menu path is for commands that have an id and a label but no menu entry.
  const std::vector<std::string_view> kNoMenu = {};
  std::vector<CommandSpec> rows;
  // This matches the number of rows below. It only avoids reallocation, so a wrong number would
  // cost time but lose no row.
  rows.reserve(43);

  rows.push_back(make_row("Cmd+Shift+N", "track.new", "New...", kTrackMenu,
                          "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, "
                          "name?, timebase?: samples|ticks, instrument?: plugin id}",
                          always, &new_tracks));
  rows.push_back(make_row("Cmd+G", "track.group", "Group...", kTrackMenu, "{name?, tracks?, edit?: true, mix?: true}",
                          has_selection, &group));
  // Here the group itself is named in the request, so no track selection is needed.
  rows.push_back(
      make_row(std::nullopt, "track.ungroup", "Delete Group", kNoMenu, "{group: id|name}", always, &ungroup));
  rows.push_back(make_row(std::nullopt, "track.group_toggle", "Toggle Group Active", kNoMenu, "{group: id|name}",
                          always, &group_toggle));
  rows.push_back(make_row("Alt+Shift+D", "track.duplicate", "Duplicate...", kTrackMenu,
                          "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}", has_selection,
                          &duplicate));
  rows.push_back(make_row(std::nullopt, "track.split_into_mono", "Split into Mono", kTrackMenu, "{tracks?}",
                          has_selection, &split_into_mono));
  // set_flag receives the id given to flag_run, not the one in the row, so the two spellings must
  // be kept the same. This holds for each flag row below.
  rows.push_back(make_row(std::nullopt, "track.make_inactive", "Make Inactive", kTrackMenu,
                          "{tracks?, inactive?: bool}", has_selection,
                          flag_run("track.make_inactive", Flag::Inactive)));
  rows.push_back(make_row("Cmd+Alt+Shift+N", "track.move_to_new_folder", "Move to New Folder...", kTrackMenu,
                          "{tracks?, name?}", has_selection, &move_to_new_folder));
  rows.push_back(make_row(std::nullopt, "track.move_to_folder", "Move to Folder", kNoMenu, "{tracks?, folder}",
                          has_selection, &move_to_folder));
  rows.push_back(make_row(std::nullopt, "track.remove_from_folder", "Remove from Folder", kNoMenu, "{tracks?}",
                          has_selection, &remove_from_folder));
  // This path has a second level, so the entry sits in a submenu rather than directly under Track.
  rows.push_back(make_row(std::nullopt, "track.change_width", "Change Track Width", {"Track", "Change Track Width"},
                          "{tracks?, format: mono|stereo|…}", has_selection, &change_width));
  rows.push_back(
      make_row(std::nullopt, "track.delete", "Delete", kTrackMenu, "{tracks?}", has_selection, &delete_tracks));
  rows.push_back(make_row(std::nullopt, "track.rename", "Rename Track", kNoMenu, "{track, name}", has_tracks, &rename));
  rows.push_back(make_row(std::nullopt, "track.comments", "Track Comments", kNoMenu, "{track, comments}", has_tracks,
                          &set_comments));
  rows.push_back(make_row(std::nullopt, "track.color", "Track Color", kNoMenu,
                          "{tracks?, color: [r,g,b] | palette index}", has_selection, &set_color));
  rows.push_back(make_row(std::nullopt, "track.height", "Track Height", kNoMenu,
                          "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme | points}", has_selection,
                          &set_height));
  // The two height steps differ only in direction and have shortcuts of their own; track.height
  // sets a height directly.
  rows.push_back(make_row("Ctrl+Up", "track.height_up", "Increase Track Height", kNoMenu,
                          "{tracks?} — one preset taller", has_selection, &height_up));
  rows.push_back(make_row("Ctrl+Down", "track.height_down", "Decrease Track Height", kNoMenu,
                          "{tracks?} — one preset shorter", has_selection, &height_down));
  rows.push_back(make_row(std::nullopt, "track.view", "Track View", kNoMenu,
                          "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}", has_selection,
                          &set_view));
  rows.push_back(make_row(std::nullopt, "track.hide", "Hide Track", kNoMenu, "{tracks?, hidden?: bool}", has_selection,
                          flag_run("track.hide", Flag::Hidden)));
  rows.push_back(make_row(std::nullopt, "track.pin", "Pin Track", kNoMenu, "{tracks?}", has_selection,
                          flag_run("track.pin", Flag::Pinned)));
  rows.push_back(
      make_row(std::nullopt, "track.move", "Move Track", kNoMenu, "{track, to: index}", has_tracks, &move_track));
  rows.push_back(make_row(std::nullopt, "track.freeze", "Freeze", kTrackMenu, "{tracks?}", has_selection,
                          flag_run("track.freeze", Flag::Frozen)));
  rows.push_back(
      make_row("Alt+Shift+C", "track.commit", "Commit...", kTrackMenu, "{tracks?}", has_selection, &commit_command));
  // Bounce and Commit share one handler, so a change to commit_command affects both commands.
  rows.push_back(make_row("Cmd+Alt+Shift+B", "track.bounce", "Bounce...", kTrackMenu, "{tracks?}", has_selection,
                          &commit_command));
  // The label is just "All" because the submenu name already says what is bypassed. The Mute Sends
  // row works the same way.
  rows.push_back(make_row(std::nullopt, "track.bypass_inserts", "All", {"Track", "Bypass Inserts"},
                          "{tracks?, bypass?: bool}", has_selection, &bypass_inserts));
  rows.push_back(make_row(std::nullopt, "track.mute_sends", "All", {"Track", "Mute Sends"}, "{tracks?, mute?: bool}",
                          has_selection, &mute_sends));
  rows.push_back(make_row("Alt+K", "track.set_record_to_input_only", "Set Record Tracks to Input Only", kTrackMenu,
                          "{}", always, &set_record_to_input_only));
  // Scrolling is marked kNotUndoable, as is opening or closing a folder further down. The other
  // rows leave that argument at its default.
  rows.push_back(make_row("Cmd+Alt+F", "track.scroll_to", "Scroll to Track...", kTrackMenu, "{track}", has_tracks,
                          &scroll_to, kNotUndoable));
  rows.push_back(make_row("Alt+C", "track.clear_clip_indicators", "Clear All Clip Indicators", kTrackMenu, "{}", always,
                          &clear_clip_indicators));
  rows.push_back(make_row(std::nullopt, "track.clear_trim_automation", "Clear Trim Automation", kTrackMenu, "{tracks?}",
                          has_selection, &clear_trim_automation));
  rows.push_back(
      make_row(std::nullopt, "track.create_click", "Create Click Track", kTrackMenu, "{}", always, &create_click));
  // The playlist rows take a single optional track, not a list. The exception is playlist_promote,
  // where the track is required and the condition is therefore has_tracks.
  rows.push_back(make_row(std::nullopt, "track.playlist_new", "New Playlist", kNoMenu, "{track?, name?}", has_selection,
                          &playlist_new));
  rows.push_back(make_row(std::nullopt, "track.playlist_duplicate", "Duplicate Playlist", kNoMenu, "{track?, name?}",
                          has_selection, &playlist_duplicate));
  rows.push_back(make_row(std::nullopt, "track.playlist_select", "Select Playlist", kNoMenu, "{track?, index | name}",
                          has_selection, &playlist_select));
  rows.push_back(make_row(std::nullopt, "track.playlist_delete_unused", "Delete Unused Playlists", kNoMenu, "{track?}",
                          has_selection, &playlist_delete_unused));
  rows.push_back(make_row(std::nullopt, "track.folder_toggle", "Open/Close Folder", kNoMenu, "{track, open?: bool}",
                          has_tracks, &folder_toggle, kNotUndoable));
  // The summary allows null for vca as well as an id or a name.
  rows.push_back(make_row(std::nullopt, "track.vca", "Assign to VCA", kNoMenu,
                          "{tracks?, vca: VCA track id|name | null}", has_selection, &vca));
  rows.push_back(make_row(
      std::nullopt, "track.playlist_promote", "Promote to Main Playlist", kNoMenu,
      "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the active one)",
      has_tracks, &playlist_promote));
  rows.push_back(make_row(std::nullopt, "track.input", "Track Input", kNoMenu,
                          "{tracks?, input: none|bus name|hardware name}", has_selection, &input));
  rows.push_back(make_row(std::nullopt, "track.output", "Track Output", kNoMenu,
                          "{tracks?, output: main|none|bus name}", has_selection, &output));
  rows.push_back(make_row(std::nullopt, "track.timebase", "Track Timebase", kNoMenu, "{tracks?, ticks: bool}",
                          has_selection, flag_run("track.timebase", Flag::TicksTimebase)));
  rows.push_back(make_row(std::nullopt, "track.elastic", "Elastic Audio", kNoMenu,
                          "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}", has_selection,
                          &elastic));
  return rows;
}

}  // namespace dravelin::cmd
