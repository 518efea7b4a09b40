/*
 * Paints one clip of a lane, from its body and waveform or notes up to its small marks. paint_clip
 * works out the geometry, colours and previewed fades once, gathers them in a ClipScene, and
 * passes that to one function per step. The steps run in a fixed order and each paints over the
 * ones before it. Most steps first test their view switch, the clip's content or the room
 * available, and paint nothing if that fails. Shapes are placed by the clip's full extent, while
 * clipping and text use its visible part.
 */
#include "ui/edit_window/clip_paint.hpp"

#include <algorithm>
#include <optional>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "ui/edit_window/clip_geometry.hpp"
#include "ui/edit_window/colors.hpp"
#include "ui/edit_window/waveform.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Align;
using uitk::Color32;
using uitk::FontId;
using uitk::Rect;
using uitk::Vec2;

constexpr Color32 kOutline{10, 10, 10, 255};
constexpr Color32 kMutedGrey{70, 70, 70, 255};
constexpr Color32 kNameText{12, 12, 12, 255};
constexpr Color32 kOffline{220, 120, 120, 255};
constexpr Color32 kGainLine{170, 170, 170, 170};
constexpr Color32 kBadge{200, 200, 200, 200};
constexpr Color32 kHandle{200, 200, 200, 200};
constexpr Color32 kHandleHot{230, 230, 230, 230};
constexpr Color32 kDarkMark{16, 16, 16, 255};
constexpr Color32 kFxMark{250, 230, 120, 255};
constexpr Color32 kShadow{0, 0, 0, 70};
constexpr Color32 kWhite{255, 255, 255, 255};

// The sizes from here on are screen points, so whether a part appears depends on the zoom and the
// lane height, not on the clip's length in samples.
constexpr float kNameBarLane = 40;  // least lane height for the name bar
constexpr float kNameBarHeight = 13;
constexpr float kGainLineBody = 12;  // the gain line needs a body taller than this
constexpr float kBadgeLane = 30;
constexpr float kBadgeWidth = 48;
constexpr float kStampHeight = 30;
// A fade narrower than this gets no handle, which would cover much of its curve.
constexpr float kHandleSpan = 32;

FontId bold_font(float size) { return FontId{size, "bold"}; }

// The gain badge's colour, or, on a body it would not read on (a light body
// in the light theme), the darker of the marks' inks that reads better.
Color32 gain_badge_ink(Color32 body, bool light) {
  const Color32 behind = theme::shown_clip_body(body, light);
  // The badge colour is translucent, so it is first laid over the body and the contrast taken from
  // the mixture, which is what is seen on screen.
  if (uitk::contrast_ratio(uitk::over(kBadge, behind), behind) >= 4.5f) return kBadge;
  // On a tie the dark ink wins.
  return uitk::contrast_ratio(kDarkMark, behind) >= uitk::contrast_ratio(kWhite, behind) ? kDarkMark : kWhite;
}

Rect rect_of(float l, float t, float r, float b) { return Rect::from_min_max({l, t}, {r, b}); }

// x0 to x1 and top to bottom are the whole clip, even where it is scrolled out of sight; vl, vr,
// vt and vb are the part of its body inside the lane. Curves and waveforms must use the first set,
// or their shape would change while scrolling.
struct ClipGeometry {
  float x0, x1, top, bottom, body_top;
  float vl, vr, vt, vb;
  bool name_bar;
};

// Null means one of three things: the clip is not audio, its source has no entry, or the entry is
// empty. Otherwise the pointer leads into the session's own map and is good only while that map is
// unchanged.
const model::SharedAudio* loaded_audio(const model::Session& s, const model::Clip& c) {
  const auto* a = std::get_if<model::content::Audio>(&c.content);
  if (a == nullptr) return nullptr;
  const auto found = s.source_audio.find(a->source);
  return found != s.source_audio.end() && found->second ? &found->second : nullptr;
}

// Where a clip stands in its playlist: found by its start and id (the clips
// are kept by start, then id), or by a walk when the order does not hold.
std::optional<std::size_t> clip_index(const model::Playlist& playlist, const model::Clip& clip) {
  const auto& clips = playlist.clips;
  const auto at = std::lower_bound(clips.begin(), clips.end(), clip, [](const model::Clip& a, const model::Clip& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
  });
  // In a list out of order the search may stop at another clip, so the id is compared before the
  // position is used.
  if (at != clips.end() && at->id == clip.id) return std::size_t(at - clips.begin());
  for (std::size_t i = 0; i < clips.size(); ++i)
    if (clips[i].id == clip.id) return i;
  // A clip that is not in this playlist has no index. earlier_clip then finds nothing, and
  // paint_overlap_shadows goes through the whole list.
  return std::nullopt;
}

// The clip before this one (at `i`) in its own playlist, when it reaches into it.
const model::Clip* earlier_clip(const model::Playlist& playlist, const model::Clip& clip,
                                std::optional<std::size_t> i) {
  if (!i || *i == 0) return nullptr;
  // Only the direct predecessor is looked at; a long clip further back that also reaches in is not
  // found.
  const model::Clip& e = playlist.clips[*i - 1];
  // Touching is not overlapping: a clip from 100 with length 50 does not reach into one that
  // starts at 150.
  return sat_add(e.start, e.length) > clip.start ? &e : nullptr;
}

void paint_fade(uitk::Painter& p, const ClipGeometry& g, const model::Fade& fade, bool fade_in, float xs, float xe,
                float scale, Color32 color) {
  // The segment count comes from the fade's size on screen, so the curve stays smooth when zoomed
  // in. The whole curve is handed over, and the painter's clip rectangle cuts off what is out of
  // sight.
  const std::size_t n = fade_segments(xe - xs, g.bottom - g.body_top, scale);
  p.line(fade_curve_points(n, xs, xe, Box{g.x0, g.body_top, g.x1, g.bottom}, fade, fade_in, 0, n), {1.2f, color});
}

void paint_notes(uitk::Painter& p, const ClipPaintContext& ctx, const model::Session& s, const model::Clip& clip,
                 const model::Sequence& seq, const ClipGeometry& g, float origin, bool selected, Color32 wave) {
  const NoteSpan range = note_span(seq);
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  const std::int64_t clip_end = sat_add(clip.start, clip.length);
  // Note starts are ticks counted from the clip's start. They are added to the clip's own tick and
  // then turned into samples, so notes follow tempo changes inside the clip.
  const std::int64_t t0 = s.tempo.sample_to_tick(clip.start, s.sample_rate);
  const float usable = g.bottom - g.body_top - 6;
  // A row's height is held to 1.5..6 points, so notes stay visible over a wide range and do not
  // turn into blocks in a narrow one. With 54 usable points and a span of 12 it is 4.5, so half is
  // 2.25.
  const float half = std::clamp(usable / float(range.span), 1.5f, 6.0f) / 2;
  for (const model::Note& n : seq.notes) {
    const std::int64_t on = s.tempo.tick_to_sample(sat_add(t0, n.start), s.sample_rate);
    const std::int64_t off = s.tempo.tick_to_sample(sat_add(sat_add(t0, n.start), n.length), s.sample_rate);
    const float xs = x_of(on, origin, scroll, spp);
    // A note that runs past the clip is cut at the clip's end, and the shortest one is still 2
    // points wide.
    const float xe = std::max(xs + 2, x_of(std::min(off, clip_end), origin, scroll, spp));
    if (xe < g.vl || xs > g.vr) continue;
    // The lowest pitch of the range sits 3 points above the bottom, and higher pitches go up from
    // there.
    const float y = (g.bottom - 3) - (float(std::max(int(n.pitch) - range.lo, 0)) / float(range.span)) * usable;
    Color32 c = kDarkMark;
    if (!selected) {
      // Louder notes stand out more. In the light theme velocity 100 gives a green of 120; in the
      // dark theme velocity 0 gives a factor of 0.5 and velocity 127 gives 1. In a selected clip
      // the notes are dark whatever their velocity.
      c = ctx.light ? Color32{20, std::uint8_t((n.velocity + 20) % 256), 40, 255}
                    : wave.faded(float(n.velocity) / 254.0f + 0.5f);
    }
    p.rect_filled(rect_of(xs, y - half, xe, y + half), 1, c);
  }
}

// What the steps of painting one clip share: the clip, where it stands on
// screen, its colours, and the clip as shown (with a fade being dragged).
struct ClipScene {
  // The references here lead to paint_clip's arguments and locals, so a scene must not be kept
  // beyond that call.
  uitk::Painter& painter;
  uitk::Painter visible_body;  // clipped to the visible part of the body
  const ClipPaintContext& ctx;
  const model::Session& s;
  const model::EditState& edit;
  const model::Track& track;
  const model::Playlist& playlist;
  const model::Clip& clip;
  // Differs from clip only in its fades, and only during a fade drag. Steps that depend on the
  // fades read this one; ids, gain and position come from clip.
  const model::Clip& shown;
  const std::optional<Gesture>& gesture;
  const Box& canvas;
  const Box& lane;
  bool dimmed;
  ClipGeometry g;
  std::int64_t clip_end;
  bool selected;
  bool blocks;  // the lane shows the clips as plain blocks
  theme::ClipColors colors;
  Color32 fill;
  Color32 wave;
  Color32 line_color;
  std::optional<std::size_t> index;  // in the playlist
  const model::Clip* earlier;        // the clip before, when it reaches into this one

  // Gives the screen x of a session position. It must stay the same mapping as in
  // clip_geometry_in, or marks would drift away from the clip's edges.
  float x(std::int64_t p) const { return x_of(p, canvas.left, edit.zoom.scroll, edit.zoom.samples_per_px); }
  float lane_height() const { return lane.bottom - lane.top; }
};

ClipGeometry clip_geometry_in(const model::EditState& edit, const model::Clip& clip, const Box& canvas,
                              const Box& lane) {
  const auto x = [&](std::int64_t p) { return x_of(p, canvas.left, edit.zoom.scroll, edit.zoom.samples_per_px); };
  ClipGeometry g{};
  g.x0 = x(clip.start);
  // At least one point wide, so a very short clip does not vanish when zoomed out.
  g.x1 = std::max(x(sat_add(clip.start, clip.length)), g.x0 + 1);
  // One point is left free above and below. A lane from 100 to 150 with a name bar gives top 101,
  // bottom 149 and body_top 114.
  g.top = lane.top + 1;
  g.bottom = lane.bottom - 1;
  g.name_bar = lane.bottom - lane.top >= kNameBarLane && edit.flag("view.clip.name");
  g.body_top = g.name_bar ? g.top + kNameBarHeight : g.top;
  // For a clip wholly outside the lane vl ends up beyond vr; paint_clip_content tests for that
  // before it paints a waveform.
  g.vl = std::max(g.x0, lane.left);
  g.vr = std::min(g.x1, lane.right);
  g.vt = std::max(g.body_top, lane.top);
  g.vb = std::min(g.bottom, lane.bottom);
  return g;
}

// The clip as shown: a copy in `previewed` only while a fade of it is being
// dragged.
const model::Clip& clip_as_shown(const model::Clip& clip, const std::optional<Gesture>& gesture, bool dimmed,
                                 std::optional<model::Clip>& previewed) {
  if (auto [fade_in, fade_out] = preview_fades(clip, gesture, dimmed);
      !(fade_in == clip.fade_in && fade_out == clip.fade_out)) {
    // The clip is copied only when a fade really differs, which spares copying its name and
    // envelope on every pass. The copy lives in the caller's variable, so the returned reference
    // stays valid after this function ends.
    previewed = clip;
    previewed->fade_in = fade_in;
    previewed->fade_out = fade_out;
  }
  return previewed ? *previewed : clip;
}

// 4. Body and name bar.
void paint_clip_body(ClipScene& c) {
  const ClipGeometry& g = c.g;
  c.painter.rect(rect_of(g.x0, g.top, g.x1, g.bottom), 2, c.fill, {1, kOutline});
  if (!g.name_bar) return;
  // Only the top corners are rounded, to match the body's corners; the lower edge joins the body.
  c.painter.rect_filled(rect_of(g.x0, g.top, g.x1, g.top + kNameBarHeight), uitk::CornerRadius(2, 2, 0, 0),
                        c.clip.muted ? kMutedGrey : c.colors.name_bar);
  // The name starts at the visible left edge, so it can still be read when the clip's start is
  // scrolled out of sight.
  uitk::Painter name = c.painter.with_clip_rect(rect_of(g.vl, g.top, g.vr, g.top + kNameBarHeight));
  name.text({g.vl + 4, g.top + 6.5f}, Align::Min, Align::Center, c.clip.name, bold_font(10.5f), kNameText);
}

// 5. Content: the waveform with a line between its channels, "media
// offline", or the MIDI notes.
void paint_clip_content(ClipScene& c) {
  if (c.blocks) return;
  const ClipGeometry& g = c.g;
  const std::size_t format_channels = c.track.format.channels();
  if (std::holds_alternative<model::content::Audio>(c.clip.content)) {
    const model::SharedAudio* audio = loaded_audio(c.s, c.clip);
    if (audio == nullptr) {
      c.painter.text({(g.x0 + g.x1) / 2, (g.body_top + g.bottom) / 2}, Align::Center, Align::Center, "media offline",
                     FontId::proportional(10), kOffline);
      return;
    }
    // A waveform needs more than 2 points of visible height and some visible width. Written as a
    // negated test, it also returns when a value is NaN.
    if (!(g.vb - g.vt > 2 && g.vl < g.vr)) return;
    // Takes the shown clip, so the waveform follows a fade while it is being dragged.
    paint_waveform(c.visible_body, {&c.edit, c.canvas.left, &c.shown, audio->get(), format_channels,
                                    rect_of(g.x0, g.body_top, g.x1, g.bottom), c.wave});
    // The smaller of the two counts decides. One channel gives no line; two channels in a body
    // from 20 to 60 give one line at 40.
    const std::size_t n = std::min((*audio)->num_channels(), format_channels);
    for (std::size_t k = 1; k < n; ++k) {
      const float y = g.body_top + float(k) * (g.bottom - g.body_top) / float(n);
      c.painter.line_segment({g.vl, y}, {g.vr, y}, {1, c.fill.faded(0.7f)});
    }
  } else if (const auto* midi = std::get_if<model::content::Midi>(&c.clip.content)) {
    paint_notes(c.visible_body, c.ctx, c.s, c.clip, midi->sequence, g, c.canvas.left, c.selected, c.wave);
  }
}

// 6. The earlier clip's waveform inside an overlap.
void paint_overlapped_waveform(ClipScene& c) {
  if (c.earlier == nullptr || !c.edit.flag("waveform.overlapped_crossfades") || c.blocks) return;
  const model::SharedAudio* audio = loaded_audio(c.s, *c.earlier);
  if (audio == nullptr) return;
  const ClipGeometry& g = c.g;
  const model::Clip& earlier = *c.earlier;
  // The overlap starts at this clip's left edge, because earlier is set only when it reaches past
  // that edge. It ends where the earlier clip, this clip or the visible part ends, whichever is
  // first.
  const float right = std::min({c.x(sat_add(earlier.start, earlier.length)), g.x1, g.vr});
  uitk::Painter overlap = c.painter.with_clip_rect(rect_of(g.vl, g.vt, right, g.vb));
  // The earlier clip keeps its own colour, in the unselected form and paler, so the two waveforms
  // can be told apart. It is grey if it is muted itself or the whole lane is dimmed.
  const Color32 earlier_wave =
      c.dimmed || earlier.muted
          ? kMutedGrey
          : theme::clip_colors(c.ctx.light, earlier.color.value_or(c.track.color), false).waveform.faded(0.6f);
  paint_waveform(overlap, {&c.edit, c.canvas.left, &earlier, audio->get(), c.track.format.channels(),
                           rect_of(g.x0, g.body_top, g.x1, g.bottom), earlier_wave});
}

// 7. Clip gain line or envelope.
void paint_clip_gain_line(ClipScene& c) {
  const ClipGeometry& g = c.g;
  if (!c.edit.flag("view.clip.gain_line") || !(g.bottom - g.body_top > kGainLineBody)) return;
  const model::Clip& clip = c.clip;
  // Maps -36..+36 dB onto the body with 3 points free at each end; values beyond that stay at the
  // edge, and one that is not finite goes to the bottom. With the body from 22 to 100, 0 dB lies
  // at 61.
  const auto gy = [&](float db) {
    const float v = std::isfinite(db) ? std::clamp(db, -36.0f, 36.0f) : -36.0f;
    return (g.bottom - 3) - ((v + 36) / 72) * (g.bottom - g.body_top - 6);
  };
  if (!clip.gain_env.empty()) {
    // Envelope points add to the clip's own gain. The first and last levels are carried flat to
    // the clip's edges, since the points need not reach them.
    std::vector<Vec2> line{{g.x0, gy(clip.gain_env.front().db + clip.gain_db)}};
    for (const model::GainPoint& pt : clip.gain_env) {
      const Vec2 at{c.x(sat_add(clip.start, pt.offset)), gy(pt.db + clip.gain_db)};
      line.push_back(at);
      c.painter.circle_filled(at, 2.5f, kGainLine);
    }
    line.emplace_back(g.x1, gy(clip.gain_env.back().db + clip.gain_db));
    c.painter.line(std::move(line), {1, kGainLine});
  } else if (std::fabs(clip.gain_db) > 0.01f || c.track.view == "clip_gain") {
    // Without an envelope the line is flat. It is left out at a gain of about 0 dB unless the
    // track is in its clip gain view.
    c.painter.line_segment({g.x0, gy(clip.gain_db)}, {g.x1, gy(clip.gain_db)}, {1, kGainLine});
  }
}

// 8. Clip gain badge.
void paint_clip_gain_badge(ClipScene& c) {
  const model::Clip& clip = c.clip;
  const Box& lane = c.lane;
  const float vl = c.g.vl;
  // The badge shows for audio in a lane at least 30 high, when the switch is on or the gain
  // differs from 0 by more than 0.01 dB. It also needs 48 points of visible width, measured from
  // the visible left edge where it is drawn.
  if (!std::holds_alternative<model::content::Audio>(clip.content) || c.dimmed || !(c.lane_height() >= kBadgeLane) ||
      !(c.edit.flag("view.clip.gain_info") || std::fabs(clip.gain_db) > 0.01f) ||
      !(std::min(c.x(c.clip_end), lane.right) - vl >= kBadgeWidth))
    return;
  const Color32 ink = gain_badge_ink(c.fill, c.ctx.light);
  c.painter.line_segment({vl + 8.5f, lane.bottom - 16}, {vl + 8.5f, lane.bottom - 3}, {1, ink});
  c.painter.rect_filled(rect_of(vl + 4, lane.bottom - 9, vl + 13, lane.bottom - 6), 1, ink);
  c.painter.text({vl + 16, lane.bottom - 9.5f}, Align::Min, Align::Center, fmt::format("{:+.1f} dB", clip.gain_db),
                 FontId::proportional(9.5f), ink);
}

// 9-10. Fade curves and their handles (the Smart tool's, on fades wide
// enough, outside automation views).
void paint_clip_fades(ClipScene& c) {
  const ClipGeometry& g = c.g;
  const model::Clip& shown = c.shown;
  const bool handles = c.edit.tool == model::Tool::Smart && !c.dimmed &&
                       (shown.fade_in.len > 0 || shown.fade_out.len > 0) && !model::AutoParam::parse(c.track.view);
  // Null unless a fade curve is what the current gesture drags.
  const auto* dragged_curve = c.gesture ? std::get_if<gesture::FadeCurve>(&*c.gesture) : nullptr;
  for (const bool fade_in : {true, false}) {
    const model::Fade& fade = fade_in ? shown.fade_in : shown.fade_out;
    if (fade.len <= 0) continue;
    // The outer end of a fade is the clip's edge on screen, and the inner end is its length away
    // from that edge. A fade-in of 500 on a clip at 1000 ends at 1500.
    const float xs = fade_in ? g.x0 : c.x(sat_sub(c.clip_end, fade.len));
    const float xe = fade_in ? c.x(sat_add(c.clip.start, fade.len)) : g.x1;
    paint_fade(c.visible_body, g, fade, fade_in, xs, xe, c.ctx.display_scale, c.line_color);
    if (!handles || xe - xs < kHandleSpan) continue;
    const float m = fade_handle_gain(fade);
    const float hx = (xs + xe) / 2;
    // The handle is kept up to 4 points inside the body at the top and bottom. In a body lower
    // than 8, q is half the height, so the two limits meet instead of crossing.
    const float q = std::clamp(g.bottom - g.body_top, 0.0f, 8.0f) / 2;
    const float hy = std::min(std::max(g.bottom - m * (g.bottom - g.body_top), g.body_top + q), g.bottom - q);
    // A handle whose centre is out of sight is left out, not moved to the edge.
    if (!(g.vl <= hx && hx <= g.vr && g.vt <= hy && hy <= g.vb)) continue;
    // The handle reacts within 8 points each way, a square larger than the circle of radius 3.5
    // that is drawn.
    const bool hovered =
        c.ctx.pointer && std::fabs(c.ctx.pointer->x - hx) <= 8 && std::fabs(c.ctx.pointer->y - hy) <= 8;
    // Keeps the handle lit during a drag even when the pointer has moved away from it. The side is
    // compared too, so the clip's other handle does not light up.
    const bool dragging =
        dragged_curve != nullptr && dragged_curve->clip == c.clip.id && (dragged_curve->side == kFadeInSide) == fade_in;
    c.painter.circle({hx, hy}, 3.5f, c.fill, {1, hovered || dragging ? kHandleHot : kHandle});
  }
}

// 11. The earlier clip's fade-out, crossing this clip's fade-in.
void paint_earlier_fade_out(ClipScene& c) {
  if (c.earlier == nullptr || c.earlier->fade_out.len <= 0) return;
  const std::int64_t end = sat_add(c.earlier->start, c.earlier->length);
  // The curve runs over the earlier clip's own fade-out but uses this clip's body height. Only the
  // part inside this clip shows, because visible_body clips it.
  paint_fade(c.visible_body, c.g, c.earlier->fade_out, false, c.x(sat_sub(end, c.earlier->fade_out.len)), c.x(end),
             c.ctx.display_scale, c.line_color);
}

// 12. Rating, in the name bar.
void paint_clip_rating(ClipScene& c) {
  if (c.clip.rating <= 0 || !c.g.name_bar || !c.edit.flag("view.clip.rating")) return;
  std::string stars;
  for (int i = 0; i < std::min<int>(c.clip.rating, 5); ++i) stars += "\u2605";
  // The stars end 18 points before the right edge, which leaves room for the lock mark centred 10
  // points from it.
  c.painter.text({c.g.x1 - 18, c.g.top + 7}, Align::Max, Align::Center, stars, FontId::proportional(9), kDarkMark);
}

// 13. Sync point.
void paint_clip_sync_point(ClipScene& c) {
  // The sync point is counted from the clip's start, and a value below 1 means there is none.
  if (c.clip.sync_point < 1 || !c.edit.flag("view.clip.sync_point")) return;
  const ClipGeometry& g = c.g;
  const float sx = c.x(sat_add(c.clip.start, c.clip.sync_point));
  c.painter.polygon({{sx - 4, g.bottom - 1}, {sx + 4, g.bottom - 1}, {sx, g.bottom - 7}}, kWhite, {});
  c.painter.line_segment({sx, g.body_top}, {sx, g.bottom}, {1, c.line_color});
}

// The time stamp's text: the clip's start in the main counter's format, or
// its source's original time as timecode; nothing when no switch asks for
// one (or the source is unknown).
std::optional<std::string> clip_time_stamp(const model::Session& s, const model::Clip& clip) {
  const model::EditState& edit = s.edit;
  // The current time comes first, so with several switches on only this one is shown.
  if (edit.flag("view.clip.time.current")) return s.format_position(clip.start, edit.main_counter);
  if (!edit.flag("view.clip.time.original") && !edit.flag("view.clip.time.user")) return std::nullopt;
  const auto* a = std::get_if<model::content::Audio>(&clip.content);
  if (a == nullptr) return std::nullopt;
  const auto src =
      std::find_if(s.sources.begin(), s.sources.end(), [&](const model::Source& x) { return x.id == a->source; });
  if (src == s.sources.end()) return std::nullopt;
  // The reference is unsigned; it is held to the signed maximum first, or a very large one would
  // turn negative in the cast.
  const std::int64_t reference = std::int64_t(std::min<std::uint64_t>(src->time_reference, kI64Max));
  // The offset moves the time to where the clip begins in its source, and the session's timecode
  // start is taken off. A reference of 480000, an offset of 1000 and a start of 48000 give 433000.
  const std::int64_t at = sat_sub(sat_add(reference, a->offset), s.timecode_start);
  return model::time::format_position(at, model::TimeFormat::Timecode, s.sample_rate, s.tempo, s.frame_rate, 0, 0);
}

// 14. Time stamp, on clips tall enough.
void paint_clip_time_stamp(ClipScene& c) {
  const ClipGeometry& g = c.g;
  if (!(g.bottom - g.top > kStampHeight)) return;
  const std::optional<std::string> stamp = clip_time_stamp(c.s, c.clip);
  if (!stamp) return;
  // The stamp is clipped to the visible part and starts at its left edge, like the name.
  uitk::Painter part = c.painter.with_clip_rect(rect_of(g.vl, g.top, g.vr, g.bottom));
  part.text({g.vl + 4, g.bottom - 7}, Align::Min, Align::Center, *stamp, FontId::proportional(9), kDarkMark);
}

// 15. Clip effects mark, when the clip has clip effects.
void paint_clip_effects_mark(ClipScene& c) {
  if (!c.edit.flag("view.clip.effects_status")) return;
  // The dot at the end matters: without it clip 1 would also match the values of clip 12.
  const std::string prefix = fmt::format("clip_fx.{}.", c.clip.id);
  // The keys are sorted, so if one has this prefix, the first key not below the prefix does too.
  // One look is enough, without going through the values.
  const auto it = c.edit.values.lower_bound(prefix);
  if (it != c.edit.values.end() && it->first.starts_with(prefix))
    c.painter.text({c.g.x1 - 6, c.g.bottom - 7}, Align::Max, Align::Center, "FX", bold_font(9), kFxMark);
}

// 16. Shadows of later clips of the same playlist lying over this one.
void paint_overlap_shadows(ClipScene& c) {
  if (!c.edit.flag("view.clip.overlap_shadows")) return;
  const model::Clip& clip = c.clip;
  const std::vector<model::Clip>& clips = c.playlist.clips;
  // The clips after this one in the playlist's order start at or after it.
  for (std::size_t i = c.index ? *c.index + 1 : 0; i < clips.size(); ++i) {
    const model::Clip& other = clips[i];
    // Once the order is known, the first clip that starts at or after this one's end finishes the
    // search. Without an index the order cannot be relied on, so the whole list is read.
    if (c.index && other.start >= c.clip_end) break;
    // A clip with the same start casts no shadow here, since its start must be strictly later.
    if (other.id == clip.id || !(clip.start < other.start && other.start < c.clip_end)) continue;
    // The shadow stops at this clip's end, even if the other clip goes on.
    const std::int64_t end = std::min(sat_add(other.start, other.length), c.clip_end);
    c.painter.rect_filled(rect_of(c.x(other.start), c.g.top, c.x(end), c.g.bottom), 0, kShadow);
  }
}

// 17. Lock mark.
void paint_clip_lock_mark(ClipScene& c) {
  if (!c.clip.edit_locked && !c.clip.time_locked) return;
  // Placed at the height of the name bar's text, but drawn there even if the clip has no name bar.
  c.painter.text({c.g.x1 - 10, c.g.top + 7}, Align::Center, Align::Center, "\U0001F512", FontId::proportional(9),
                 kWhite);
}

}  // namespace

// A clip counts as selected by its own id, or if its track is selected and a time selection that
// is not empty covers all of it. A selection from 100 to 500 takes in a clip from 200 to 500, but
// not one from 200 to 600.
bool clip_selected(const model::Session& s, const model::Track& track, const model::Clip& clip) {
  const auto& e = s.edit;
  if (std::find(e.selected_clips.begin(), e.selected_clips.end(), clip.id) != e.selected_clips.end()) return true;
  const bool track_selected =
      std::find(e.selected_tracks.begin(), e.selected_tracks.end(), track.id) != e.selected_tracks.end();
  return track_selected && e.selection.start < e.selection.end && e.selection.start <= clip.start &&
         e.selection.end >= sat_add(clip.start, clip.length);
}

void paint_clip(uitk::Painter& painter, const ClipPaintContext& ctx, const model::Session& s, const model::Track& track,
                const model::Playlist& playlist, const model::Clip& clip, const Box& canvas, const Box& lane,
                bool dimmed) {
  const model::EditState& edit = s.edit;
  const ClipGeometry g = clip_geometry_in(edit, clip, canvas, lane);

  // 1-2. Selection and colours.
  const bool selected = clip_selected(s, track, clip);
  const theme::ClipColors colors = theme::clip_colors(ctx.light, clip.color.value_or(track.color), selected);
  Color32 fill = colors.body;
  Color32 wave = colors.waveform;
  if (dimmed || clip.muted) {
    wave = kMutedGrey;
    fill = fill.faded(0.45f);
  }
  // Comes on top of the fading above, so a muted clip with this switch on is faded twice.
  if (edit.flag("view.clip.transparency")) fill = fill.faded(0.55f);

  // 3. Fades, with a dragged fade shown live.
  static const std::optional<Gesture> kNoGesture;
  // kNoGesture is static so that this reference has a lasting empty value to lead to when the
  // context has no gesture.
  const std::optional<Gesture>& gesture = ctx.gesture != nullptr ? *ctx.gesture : kNoGesture;
  // Declared here because shown may refer to it; it has to live until the last step has painted.
  std::optional<model::Clip> previewed;
  const model::Clip& shown = clip_as_shown(clip, gesture, dimmed, previewed);

  const std::optional<std::size_t> index = clip_index(playlist, clip);
  // The initialisers must stay in the order in which ClipScene declares its members, or this does
  // not compile.
  ClipScene c{.painter = painter,
              .visible_body = painter.with_clip_rect(rect_of(g.vl, g.vt, g.vr, g.vb)),
              .ctx = ctx,
              .s = s,
              .edit = edit,
              .track = track,
              .playlist = playlist,
              .clip = clip,
              .shown = shown,
              .gesture = gesture,
              .canvas = canvas,
              .lane = lane,
              .dimmed = dimmed,
              .g = g,
              .clip_end = sat_add(clip.start, clip.length),
              .selected = selected,
              .blocks = track.view == "blocks",
              .colors = colors,
              .fill = fill,
              .wave = wave,
              .line_color = theme::clip_line_color(fill, ctx.light),
              .index = index,
              .earlier = earlier_clip(playlist, clip, index)};
  // The body has to come first, since its fill would cover the rest. The shadows come near the end
  // so that they also darken the content and marks under a later clip, and the lock mark after
  // them stays bright.
  paint_clip_body(c);
  paint_clip_content(c);
  paint_overlapped_waveform(c);
  paint_clip_gain_line(c);
  paint_clip_gain_badge(c);
  paint_clip_fades(c);
  paint_earlier_fade_out(c);
  paint_clip_rating(c);
  paint_clip_sync_point(c);
  paint_clip_time_stamp(c);
  paint_clip_effects_mark(c);
  paint_overlap_shadows(c);
  paint_clip_lock_mark(c);
}

}  // namespace dravelin::ui::edit_window
