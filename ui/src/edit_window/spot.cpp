/*
 * Fills a SpotDialog for moving clips, trimming one clip edge or placing a source, and turns the
 * dialog back into an engine command. Each for_ function stores its kind in action, and command
 * branches on that to choose the command's name and parameters. Positions are in samples and the
 * sums saturate instead of overflowing. For a move, the lead clip is looked up again in the
 * session given to command, so the distance is measured from where that clip is then.
 */
#include "ui/edit_window/spot.hpp"

#include <span>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "engine/routines.hpp"

namespace dravelin::ui {

namespace {

std::size_t spot_scale_of(const model::Session& session) noexcept {
  return static_cast<std::size_t>(session.edit.main_counter);
}

// A stored time stamp made relative to the session's timecode start.
std::int64_t spot_relative_stamp(const model::Session& session, std::uint64_t time_reference) noexcept {
  const std::int64_t stamp = time_reference > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(time_reference);
  return sat_sub(stamp, session.timecode_start);
}

// The earliest clip that can move: from the first listed clip that is on an
// active playlist and unlocked, the earliest of it and the ones after it.
const model::Clip* spot_lead_clip(const model::Session& session, std::span<const std::uint64_t> clips) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const model::Clip* c = session.find_clip(clips[i]);
    if (c == nullptr || c->edit_locked || c->time_locked) continue;
    return engine::earliest_clip_start(clips.subspan(i), session, {c->start, c}).second;
  }
  return nullptr;
}

}  // namespace

// Returns nothing if no listed clip can move. The dialog shows the lead clip's values, with offset
// added to its start.
std::optional<SpotDialog> SpotDialog::for_selection(const model::Session& session, std::vector<std::uint64_t> clips,
                                                    spot_action::Move move, std::int64_t offset) {
  const model::Clip* lead = spot_lead_clip(session, clips);
  if (lead == nullptr) return std::nullopt;
  SpotDialog d;
  if (const auto* audio = std::get_if<model::content::Audio>(&lead->content)) {
    for (const model::Source& s : session.sources)
      if (s.id == audio->source) {
        // The clip begins audio->offset into its source, so that is added to the source's stamp:
        // stamp 5000, session start 1000 and offset 200 give 4200. A clip without audio, or whose
        // source is not listed, sets no recorded time.
        d.recorded_time = sat_add(spot_relative_stamp(session, s.time_reference), audio->offset);
        break;
      }
  }
  d.action = move;
  d.clips = std::move(clips);
  d.start = sat_add(lead->start, offset);
  d.length = lead->length;
  d.sync_offset = lead->sync_point;
  d.time_scale = spot_scale_of(session);
  return d;
}

// Holds the opposite edge still and keeps at least one sample. For a clip at 100 of length 50,
// dragging the start to 170 gives start 149 and length 1; dragging the end to 90 gives length 1 as
// well.
std::optional<SpotDialog> SpotDialog::for_clip_edge(const model::Session& session, std::uint64_t clip, bool start_edge,
                                                    std::int64_t position) {
  const model::Clip* c = session.find_clip(clip);
  if (c == nullptr) return std::nullopt;
  SpotDialog d;
  d.action = spot_action::Trim{clip, start_edge};
  const std::int64_t end = sat_add(c->start, c->length);
  if (start_edge) {
    d.start = std::min(position, sat_sub(end, 1));
    d.length = sat_sub(end, d.start);
  } else {
    d.start = c->start;
    d.length = sat_sub(std::max(position, sat_add(c->start, 1)), c->start);
  }
  d.time_scale = spot_scale_of(session);
  return d;
}

std::optional<SpotDialog> SpotDialog::for_place(const model::Session& session, std::uint64_t source,
                                                std::uint64_t track, std::int64_t at) {
  for (const model::Source& s : session.sources) {
    if (s.id != source) continue;
    SpotDialog d;
    d.action = spot_action::Place{source, track};
    d.start = at;
    // Frame counts are unsigned, so one beyond the signed range is clamped instead of turning
    // negative.
    d.length = s.frames > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(s.frames);
    d.recorded_time = spot_relative_stamp(session, s.time_reference);
    d.time_scale = spot_scale_of(session);
    return d;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, nlohmann::json>> SpotDialog::command(const model::Session& session) const {
  using nlohmann::json;
  if (const auto* move = std::get_if<spot_action::Move>(&action)) {
    const model::Clip* lead = spot_lead_clip(session, clips);
    if (lead == nullptr) return std::nullopt;
    const std::int64_t by = sat_sub(start, lead->start);
    // A zero move is dropped only when no target track is set; changing track at the same time
    // position is still a command.
    if (!move->track && by == 0) return std::nullopt;
    json ids = json::array();
    // The ids go out as listed, including clips that were passed over when choosing the lead.
    for (std::uint64_t id : clips) ids.push_back(id);
    json params{{"clips", std::move(ids)}, {"by", by}};
    if (move->track) params["track"] = *move->track;
    return std::pair{std::string("edit.move_clips"), std::move(params)};
  }
  if (const auto* trim = std::get_if<spot_action::Trim>(&action)) {
    json params{{"clip", trim->clip}};
    // Sends only the edge being trimmed. The end is rebuilt from start and length, as the dialog
    // stores no end of its own.
    if (trim->start_edge)
      params["start"] = start;
    else
      params["end"] = sat_add(start, length);
    return std::pair{std::string("edit.trim_clip"), std::move(params)};
  }
  // With Move and Trim ruled out, the action must hold a Place, or std::get throws.
  const auto& place = std::get<spot_action::Place>(action);
  return std::pair{std::string("clip.place_source"),
                   json{{"source", place.source}, {"track", place.track}, {"at", start}}};
}

}  // namespace dravelin::ui
