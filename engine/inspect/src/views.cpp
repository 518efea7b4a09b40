/*
 * Builds JSON views of a loaded session, its tracks and clips, and the plugin table. The session
 * view nests a track view per track, and a track view nests the clips of its active playlist, so a
 * change to the clip or track view also shows in the larger ones. A flag passed down from the
 * session through the track to inserts and automation lanes decides between full parameters and
 * points or a short summary. The engine is only read, through const references, and each call
 * builds a new value. Session data uses the plain JSON type, while plugin data uses the ordered
 * one, which keeps keys as written.
 */
#include "inspect/views.hpp"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "engine/value_names.hpp"
#include "stored_form.hpp"

namespace dravelin::inspect {

namespace {

using nlohmann::json;
using stored::number;

// Given when a session has no outputs, or when its first output has fewer than 2 or more than 16
// channels.
constexpr std::string_view kFallbackFormat = "Stereo";
// Indexed by the numeric value of TrackHeight::kind, so the order here must follow that enum.
constexpr std::array<std::string_view, 9> kHeightNames = {"custom", "micro", "mini",    "small",        "medium",
                                                          "large",  "jumbo", "extreme", "fit to window"};

// In the summary, params is null, which differs from the empty object that a full view gives for
// an insert without parameters.
json insert_view(std::size_t slot, const model::Insert& insert, bool full) {
  return {{"slot", std::uint64_t(slot)},
          {"plugin", insert.plugin},
          {"bypass", insert.bypass},
          {"params", full ? stored::insert_params(insert.params) : json(nullptr)}};
}

// The slot is the position in the mixer's send list, not in the output, because the caller skips
// empty slots.
json send_view(std::size_t slot, const model::SendSlot& send) {
  return {{"slot", std::uint64_t(slot)},
          {"target", stored::route(send.target)},
          {"level_db", number(send.level_db)},
          {"pan", number(send.pan)},
          {"mute", send.mute},
          {"pre_fader", send.pre_fader},
          {"surround", send.surround ? stored::surround(*send.surround) : json(nullptr)}};
}

// The type of points depends on the flag: a lane with two points gives an array of two objects
// when full, and the number 2 otherwise.
json lane_view(const model::AutomationLane& lane, bool full) {
  json points;
  if (full) {
    // A default json is null, so without this a lane with no points would yield null instead of an
    // empty array.
    points = json::array();
    for (const model::AutomationPoint& p : lane.points) points.push_back(stored::automation_point(p));
  } else {
    points = std::uint64_t(lane.points.size());
  }
  return {{"param", lane.param.to_text()}, {"points", std::move(points)}};
}

// Encodes one code point as UTF-8, which JSON strings need; U+00E9 becomes two bytes.
std::string letter_text(char32_t letter) {
  std::string out;
  append_utf8(out, letter);
  return out;
}

// Looks only in the active playlist and returns null if there is none or the id is not in it. The
// pointer refers into the playlist's own clip list, so it must not be kept across a change to that
// list.
const model::Clip* find_in_active(const model::Track& t, std::uint64_t id) {
  const model::Playlist* p = t.active();
  if (p == nullptr) return nullptr;
  for (const model::Clip& c : p->clips)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

// Only the first output counts. Mono has 1 channel and falls back to Stereo; third order
// ambisonics has 16 and keeps its label, while fourth order has 25 and falls back.
std::string_view main_format(const model::Session& session) {
  if (session.outputs.empty()) return kFallbackFormat;
  const model::ChannelFormat& f = session.outputs.front().format;
  const std::uint32_t channels = f.channels();
  if (channels < 2 || channels > 16) return kFallbackFormat;
  return f.label();
}

// A kind beyond the table is named "custom" instead of reading past its end.
std::string_view track_height_name(const model::TrackHeight& height) {
  const auto i = static_cast<std::size_t>(height.kind);
  return i < kHeightNames.size() ? kHeightNames[i] : kHeightNames[0];
}

// Writes the fields common to every clip, then those of its content type. Both the track view and
// the lookup by id build on this.
json clip(const engine::Engine& engine, const model::Clip& c) {
  json j = json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["start"] = c.start;
  // The sum stops at the limit of the type: a clip of length 10 that starts 5 below the largest
  // 64-bit value ends at that value, where plain addition would overflow.
  j["end"] = sat_add(c.start, c.length);
  j["length"] = c.length;
  j["start_time"] = engine.session().format_position(c.start, model::TimeFormat::MinSecs);
  j["gain_db"] = number(c.gain_db);
  j["muted"] = c.muted;
  j["fade_in"] = c.fade_in.len;
  j["fade_out"] = c.fade_out.len;
  // Either lock is enough; the view does not tell which one is set.
  j["locked"] = c.edit_locked || c.time_locked;
  // The branch is chosen at compile time for each content type. The last one takes whatever is
  // neither audio nor MIDI, so a new content type would land there and be reported as video.
  std::visit(
      [&j](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, model::content::Audio>) {
          j["source"] = content.source;
          j["offset"] = content.offset;
        } else if constexpr (std::is_same_v<T, model::content::Midi>) {
          // Only the count; clip_by_id adds the notes themselves.
          j["notes"] = std::uint64_t(content.sequence.notes.size());
        } else {
          j["video"] = content.source;
          j["offset"] = content.offset;
        }
      },
      c.content);
  // The key is left out when there is no envelope. Otherwise each point is a pair, such as [10,
  // -6.0] for offset and decibels.
  if (!c.gain_env.empty()) {
    json env = json::array();
    for (const model::GainPoint& p : c.gain_env) env.push_back(json::array({p.offset, number(p.db)}));
    j["gain_envelope"] = std::move(env);
  }
  return j;
}

// Tries the tracks in session order and stops at the first match. A clip that sits only on an
// inactive playlist is not found and gives nullopt.
std::optional<json> clip_by_id(const engine::Engine& engine, std::uint64_t id) {
  for (const auto& t : engine.session().tracks) {
    const model::Clip* c = find_in_active(*t, id);
    if (c == nullptr) continue;
    json j = clip(engine, *c);
    j["track"] = t->id;
    // get_if returns null for other content, so note_list appears for MIDI clips only, even when
    // it is empty.
    if (const auto* midi = std::get_if<model::content::Midi>(&c->content)) {
      json notes = json::array();
      for (const model::Note& n : midi->sequence.notes) notes.push_back(stored::note(n));
      j["note_list"] = std::move(notes);
    }
    return j;
  }
  return std::nullopt;
}

json track(const engine::Engine& engine, const model::Track& t, bool full) {
  const model::Mixer& m = t.mixer;
  json j = json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["kind"] = std::string(model::short_name(t.kind));
  j["format"] = std::string(t.format.label());
  // JSON has no infinity, so a fader at minus infinity comes out as null.
  j["volume_db"] = number(m.volume_db);
  json pan = json::array();
  for (float p : m.pan) pan.push_back(number(p));
  j["pan"] = std::move(pan);
  j["surround"] = m.surround ? stored::surround(*m.surround) : json(nullptr);
  j["mute"] = m.mute;
  j["solo"] = m.solo;
  j["record_arm"] = m.record_arm;
  j["input"] = stored::route(m.input);
  j["output"] = stored::route(m.output);
  j["automation_mode"] = std::string(model::label(m.automation_mode));
  // Empty slots are skipped and the rest keep their slot number: plugins in slots 0 and 3 give two
  // entries with slot 0 and 3.
  json inserts = json::array();
  for (std::size_t i = 0; i < m.inserts.size(); ++i)
    if (m.inserts[i]) inserts.push_back(insert_view(i, *m.inserts[i], full));
  j["inserts"] = std::move(inserts);
  json sends = json::array();
  for (std::size_t i = 0; i < m.sends.size(); ++i)
    if (m.sends[i]) sends.push_back(send_view(i, *m.sends[i]));
  j["sends"] = std::move(sends);
  json clips = json::array();
  // Null when the active index is past the playlist list. The track is still shown, with an empty
  // clips array and a null playlist name.
  const model::Playlist* active = t.active();
  if (active != nullptr)
    for (const model::Clip& c : active->clips) clips.push_back(clip(engine, c));
  j["clips"] = std::move(clips);
  j["playlist"] = active != nullptr ? json(active->name) : json(nullptr);
  j["playlists"] = std::uint64_t(t.playlists.size());
  j["hidden"] = t.hidden;
  j["inactive"] = t.inactive;
  j["view"] = t.view;
  j["height"] = std::string(track_height_name(t.height));
  // Lanes without points are dropped, so an index in this array need not match the index in
  // t.automation.
  json lanes = json::array();
  for (const model::AutomationLane& lane : t.automation)
    if (!lane.points.empty()) lanes.push_back(lane_view(lane, full));
  j["automation"] = std::move(lanes);
  // Unlike surround or playlist, which become null, instrument and comments are left out when
  // there is nothing to show.
  if (t.instrument) j["instrument"] = t.instrument->plugin;
  if (!t.comments.empty()) j["comments"] = t.comments;
  return j;
}

json session(const engine::Engine& engine, bool full) {
  const model::Session& s = engine.session();
  json j = json::object();
  j["name"] = s.name;
  j["path"] = engine.path ? json(*engine.path) : json(nullptr);
  j["dirty"] = engine.is_dirty();
  j["sample_rate"] = s.sample_rate;
  j["bit_depth"] = engine::bit_depth_name(s.bit_depth);
  j["frame_rate"] = std::string(model::label(s.frame_rate));
  json tempo = json::array();
  for (const model::TempoEvent& e : s.tempo.tempos) tempo.push_back(stored::tempo_event(e));
  j["tempo"] = std::move(tempo);
  json meter = json::array();
  for (const model::MeterEvent& e : s.tempo.meters) meter.push_back(stored::meter_event(e));
  j["meter"] = std::move(meter);
  j["main_format"] = std::string(main_format(s));
  j["length_samples"] = s.end();
  json tracks = json::array();
  for (const auto& t : s.tracks) tracks.push_back(track(engine, *t, full));
  j["tracks"] = std::move(tracks);
  json busses = json::array();
  for (const model::Bus& b : s.busses)
    busses.push_back({{"id", b.id}, {"name", b.name}, {"format", std::string(b.format.label())}});
  j["busses"] = std::move(busses);
  json markers = json::array();
  for (const model::MemoryLocation& m : s.markers)
    markers.push_back({{"id", m.id},
                       {"number", m.number},
                       {"name", m.name},
                       {"kind", engine::marker_kind_name(m.kind)},
                       {"start", m.start},
                       {"end", m.end}});
  j["markers"] = std::move(markers);
  json groups = json::array();
  for (const model::Group& g : s.groups)
    groups.push_back({{"id", g.id},
                      {"name", g.name},
                      {"letter", letter_text(g.letter)},
                      {"members", g.members},
                      {"active", g.active}});
  j["groups"] = std::move(groups);
  json sources = json::array();
  // A source stays listed without its audio; loaded tells whether source_audio has an entry under
  // its id.
  for (const model::Source& src : s.sources)
    sources.push_back({{"id", src.id},
                       {"name", src.name},
                       {"channels", src.channels},
                       {"frames", src.frames},
                       {"path", src.path},
                       {"loaded", s.source_audio.contains(src.id)}});
  j["sources"] = std::move(sources);
  j["selection"] = {{"start", s.edit.selection.start},
                    {"end", s.edit.selection.end},
                    {"tracks", s.edit.selected_tracks},
                    {"clips", s.edit.selected_clips}};
  j["edit_mode"] = engine::edit_mode_name(s.edit.edit_mode);
  j["tool"] = engine::tool_name(s.edit.tool);
  j["grid"] = s.edit.grid.label();
  j["nudge"] = s.edit.nudge.label();
  j["zoom"] = {{"samples_per_px", number(s.edit.zoom.samples_per_px)}, {"scroll", s.edit.zoom.scroll}};
  j["transport"] = engine::transport_json(engine);
  // The newest entry is at the back. The check for empty comes first because back() on an empty
  // list is undefined.
  j["undo"] = engine.undo_stack().empty() ? json(nullptr) : json(engine.undo_stack().back().label);
  j["redo"] = engine.redo_stack().empty() ? json(nullptr) : json(engine.redo_stack().back().label);
  return j;
}

// The ordered type keeps the keys as listed here, where plain json would sort them by name.
nlohmann::ordered_json plugin(const dsp::PluginInfo& info) {
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const dsp::ParamInfo& p : info.params) params.push_back(stored::param_info(p));
  return {{"id", info.id},
          {"name", info.name},
          {"category", std::string(dsp::category_name(info.category))},
          {"instrument", info.is_instrument},
          {"params", std::move(params)}};
}

nlohmann::ordered_json plugins() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const dsp::PluginInfo& info : dsp::plugins()) list.push_back(plugin(info));
  return list;
}

}  // namespace dravelin::inspect
