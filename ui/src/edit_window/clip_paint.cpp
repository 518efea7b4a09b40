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

constexpr float kNameBarLane = 40;  // least lane height for the name bar
constexpr float kNameBarHeight = 13;
constexpr float kGainLineBody = 12;  // the gain line needs a body taller than this
constexpr float kBadgeLane = 30;
constexpr float kBadgeWidth = 48;
constexpr float kStampHeight = 30;
constexpr float kHandleSpan = 32;

FontId bold_font(float size) { return FontId{size, "bold"}; }

// The gain badge's colour, or, on a body it would not read on (a light body
// in the light theme), the darker of the marks' inks that reads better.
Color32 gain_badge_ink(Color32 body, bool light) {
  const Color32 behind = theme::shown_clip_body(body, light);
  if (uitk::contrast_ratio(uitk::over(kBadge, behind), behind) >= 4.5f) return kBadge;
  return uitk::contrast_ratio(kDarkMark, behind) >= uitk::contrast_ratio(kWhite, behind) ? kDarkMark : kWhite;
}

Rect rect_of(float l, float t, float r, float b) { return Rect::from_min_max({l, t}, {r, b}); }

struct ClipGeometry {
  float x0, x1, top, bottom, body_top;
  float vl, vr, vt, vb;
  bool name_bar;
};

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
  if (at != clips.end() && at->id == clip.id) return std::size_t(at - clips.begin());
  for (std::size_t i = 0; i < clips.size(); ++i)
    if (clips[i].id == clip.id) return i;
  return std::nullopt;
}

// The clip before this one (at `i`) in its own playlist, when it reaches into it.
const model::Clip* earlier_clip(const model::Playlist& playlist, const model::Clip& clip,
                                std::optional<std::size_t> i) {
  if (!i || *i == 0) return nullptr;
  const model::Clip& e = playlist.clips[*i - 1];
  return sat_add(e.start, e.length) > clip.start ? &e : nullptr;
}

void paint_fade(uitk::Painter& p, const ClipGeometry& g, const model::Fade& fade, bool fade_in, float xs, float xe,
                float scale, Color32 color) {
  const std::size_t n = fade_segments(xe - xs, g.bottom - g.body_top, scale);
  p.line(fade_curve_points(n, xs, xe, Box{g.x0, g.body_top, g.x1, g.bottom}, fade, fade_in, 0, n), {1.2f, color});
}

void paint_notes(uitk::Painter& p, const ClipPaintContext& ctx, const model::Session& s, const model::Clip& clip,
                 const model::Sequence& seq, const ClipGeometry& g, float origin, bool selected, Color32 wave) {
  const NoteSpan range = note_span(seq);
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  const std::int64_t clip_end = sat_add(clip.start, clip.length);
  const std::int64_t t0 = s.tempo.sample_to_tick(clip.start, s.sample_rate);
  const float usable = g.bottom - g.body_top - 6;
  const float half = std::clamp(usable / float(range.span), 1.5f, 6.0f) / 2;
  for (const model::Note& n : seq.notes) {
    const std::int64_t on = s.tempo.tick_to_sample(sat_add(t0, n.start), s.sample_rate);
    const std::int64_t off = s.tempo.tick_to_sample(sat_add(sat_add(t0, n.start), n.length), s.sample_rate);
    const float xs = x_of(on, origin, scroll, spp);
    const float xe = std::max(xs + 2, x_of(std::min(off, clip_end), origin, scroll, spp));
    if (xe < g.vl || xs > g.vr) continue;
    const float y = (g.bottom - 3) - (float(std::max(int(n.pitch) - range.lo, 0)) / float(range.span)) * usable;
    Color32 c = kDarkMark;
    if (!selected) {
      c = ctx.light ? Color32{20, std::uint8_t((n.velocity + 20) % 256), 40, 255}
                    : wave.faded(float(n.velocity) / 254.0f + 0.5f);
    }
    p.rect_filled(rect_of(xs, y - half, xe, y + half), 1, c);
  }
}

}  // namespace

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
  const double spp = edit.zoom.samples_per_px;
  const std::int64_t scroll = edit.zoom.scroll;
  const auto x = [&](std::int64_t p) { return x_of(p, canvas.left, scroll, spp); };
  const std::int64_t clip_end = sat_add(clip.start, clip.length);
  const float lane_h = lane.bottom - lane.top;

  ClipGeometry g{};
  g.x0 = x(clip.start);
  g.x1 = std::max(x(clip_end), g.x0 + 1);
  g.top = lane.top + 1;
  g.bottom = lane.bottom - 1;
  g.name_bar = lane_h >= kNameBarLane && edit.flag("view.clip.name");
  g.body_top = g.name_bar ? g.top + kNameBarHeight : g.top;
  g.vl = std::max(g.x0, lane.left);
  g.vr = std::min(g.x1, lane.right);
  g.vt = std::max(g.body_top, lane.top);
  g.vb = std::min(g.bottom, lane.bottom);
  uitk::Painter visible_body = painter.with_clip_rect(rect_of(g.vl, g.vt, g.vr, g.vb));

  // 1-2. Selection and colours.
  const bool selected = clip_selected(s, track, clip);
  const model::Rgb base = clip.color.value_or(track.color);
  const theme::ClipColors colors = theme::clip_colors(ctx.light, base, selected);
  Color32 fill = colors.body;
  Color32 wave = colors.waveform;
  if (dimmed || clip.muted) {
    wave = kMutedGrey;
    fill = fill.faded(0.45f);
  }
  if (edit.flag("view.clip.transparency")) fill = fill.faded(0.55f);
  const Color32 line_color = theme::clip_line_color(fill, ctx.light);

  // 3. Fades, with a dragged fade shown live.
  static const std::optional<Gesture> kNoGesture;
  const std::optional<Gesture>& gesture = ctx.gesture != nullptr ? *ctx.gesture : kNoGesture;
  // The clip as shown: a copy only while a fade of it is being dragged.
  std::optional<model::Clip> previewed;
  if (auto [fade_in, fade_out] = preview_fades(clip, gesture, dimmed);
      !(fade_in == clip.fade_in && fade_out == clip.fade_out)) {
    previewed = clip;
    previewed->fade_in = fade_in;
    previewed->fade_out = fade_out;
  }
  const model::Clip& shown = previewed ? *previewed : clip;

  // 4. Body and name bar.
  painter.rect(rect_of(g.x0, g.top, g.x1, g.bottom), 2, fill, {1, kOutline});
  if (g.name_bar) {
    painter.rect_filled(rect_of(g.x0, g.top, g.x1, g.top + kNameBarHeight), uitk::CornerRadius(2, 2, 0, 0),
                        clip.muted ? kMutedGrey : colors.name_bar);
    uitk::Painter name = painter.with_clip_rect(rect_of(g.vl, g.top, g.vr, g.top + kNameBarHeight));
    name.text({g.vl + 4, g.top + 6.5f}, Align::Min, Align::Center, clip.name, bold_font(10.5f), kNameText);
  }

  // 5. Content.
  const bool blocks = track.view == "blocks";
  const std::size_t format_channels = track.format.channels();
  if (!blocks) {
    if (std::holds_alternative<model::content::Audio>(clip.content)) {
      if (const model::SharedAudio* audio = loaded_audio(s, clip)) {
        if (g.vb - g.vt > 2 && g.vl < g.vr) {
          paint_waveform(visible_body, {&edit, canvas.left, &shown, audio->get(), format_channels,
                                        rect_of(g.x0, g.body_top, g.x1, g.bottom), wave});
          const std::size_t n = std::min((*audio)->num_channels(), format_channels);
          for (std::size_t k = 1; k < n; ++k) {
            const float y = g.body_top + float(k) * (g.bottom - g.body_top) / float(n);
            painter.line_segment({g.vl, y}, {g.vr, y}, {1, fill.faded(0.7f)});
          }
        }
      } else {
        painter.text({(g.x0 + g.x1) / 2, (g.body_top + g.bottom) / 2}, Align::Center, Align::Center, "media offline",
                     FontId::proportional(10), kOffline);
      }
    } else if (const auto* midi = std::get_if<model::content::Midi>(&clip.content)) {
      paint_notes(visible_body, ctx, s, clip, midi->sequence, g, canvas.left, selected, wave);
    }
  }

  // 6. The earlier clip's waveform inside an overlap.
  const std::optional<std::size_t> index = clip_index(playlist, clip);
  const model::Clip* earlier = earlier_clip(playlist, clip, index);
  if (earlier != nullptr && edit.flag("waveform.overlapped_crossfades") && !blocks) {
    if (const model::SharedAudio* audio = loaded_audio(s, *earlier)) {
      const float right = std::min({x(sat_add(earlier->start, earlier->length)), g.x1, g.vr});
      uitk::Painter overlap = painter.with_clip_rect(rect_of(g.vl, g.vt, right, g.vb));
      const Color32 earlier_wave =
          dimmed || earlier->muted
              ? kMutedGrey
              : theme::clip_colors(ctx.light, earlier->color.value_or(track.color), false).waveform.faded(0.6f);
      paint_waveform(overlap, {&edit, canvas.left, earlier, audio->get(), format_channels,
                               rect_of(g.x0, g.body_top, g.x1, g.bottom), earlier_wave});
    }
  }

  // 7. Clip gain line or envelope.
  if (edit.flag("view.clip.gain_line") && g.bottom - g.body_top > kGainLineBody) {
    const auto gy = [&](float db) {
      const float c = std::isfinite(db) ? std::clamp(db, -36.0f, 36.0f) : -36.0f;
      return (g.bottom - 3) - ((c + 36) / 72) * (g.bottom - g.body_top - 6);
    };
    if (!clip.gain_env.empty()) {
      std::vector<Vec2> line{{g.x0, gy(clip.gain_env.front().db + clip.gain_db)}};
      for (const model::GainPoint& pt : clip.gain_env) {
        const Vec2 at{x(sat_add(clip.start, pt.offset)), gy(pt.db + clip.gain_db)};
        line.push_back(at);
        painter.circle_filled(at, 2.5f, kGainLine);
      }
      line.emplace_back(g.x1, gy(clip.gain_env.back().db + clip.gain_db));
      painter.line(std::move(line), {1, kGainLine});
    } else if (std::fabs(clip.gain_db) > 0.01f || track.view == "clip_gain") {
      painter.line_segment({g.x0, gy(clip.gain_db)}, {g.x1, gy(clip.gain_db)}, {1, kGainLine});
    }
  }

  // 8. Clip gain badge.
  if (std::holds_alternative<model::content::Audio>(clip.content) && !dimmed && lane_h >= kBadgeLane &&
      (edit.flag("view.clip.gain_info") || std::fabs(clip.gain_db) > 0.01f) &&
      std::min(x(clip_end), lane.right) - g.vl >= kBadgeWidth) {
    const Color32 ink = gain_badge_ink(fill, ctx.light);
    painter.line_segment({g.vl + 8.5f, lane.bottom - 16}, {g.vl + 8.5f, lane.bottom - 3}, {1, ink});
    painter.rect_filled(rect_of(g.vl + 4, lane.bottom - 9, g.vl + 13, lane.bottom - 6), 1, ink);
    painter.text({g.vl + 16, lane.bottom - 9.5f}, Align::Min, Align::Center, fmt::format("{:+.1f} dB", clip.gain_db),
                 FontId::proportional(9.5f), ink);
  }

  // 9-10. Fade curves and their handles.
  const bool handles = edit.tool == model::Tool::Smart && !dimmed &&
                       (shown.fade_in.len > 0 || shown.fade_out.len > 0) && !model::AutoParam::parse(track.view);
  const auto* dragged_curve = gesture ? std::get_if<gesture::FadeCurve>(&*gesture) : nullptr;
  for (const bool fade_in : {true, false}) {
    const model::Fade& fade = fade_in ? shown.fade_in : shown.fade_out;
    if (fade.len <= 0) continue;
    const float xs = fade_in ? g.x0 : x(sat_sub(clip_end, fade.len));
    const float xe = fade_in ? x(sat_add(clip.start, fade.len)) : g.x1;
    paint_fade(visible_body, g, fade, fade_in, xs, xe, ctx.display_scale, line_color);
    if (!handles || xe - xs < kHandleSpan) continue;
    const float m = fade_handle_gain(fade);
    const float hx = (xs + xe) / 2;
    const float q = std::clamp(g.bottom - g.body_top, 0.0f, 8.0f) / 2;
    const float hy = std::min(std::max(g.bottom - m * (g.bottom - g.body_top), g.body_top + q), g.bottom - q);
    if (!(g.vl <= hx && hx <= g.vr && g.vt <= hy && hy <= g.vb)) continue;
    const bool hovered = ctx.pointer && std::fabs(ctx.pointer->x - hx) <= 8 && std::fabs(ctx.pointer->y - hy) <= 8;
    const bool dragging =
        dragged_curve != nullptr && dragged_curve->clip == clip.id && (dragged_curve->side == kFadeInSide) == fade_in;
    painter.circle({hx, hy}, 3.5f, fill, {1, hovered || dragging ? kHandleHot : kHandle});
  }

  // 11. The earlier clip's fade-out, crossing this clip's fade-in.
  if (earlier != nullptr && earlier->fade_out.len > 0) {
    const std::int64_t end = sat_add(earlier->start, earlier->length);
    paint_fade(visible_body, g, earlier->fade_out, false, x(sat_sub(end, earlier->fade_out.len)), x(end),
               ctx.display_scale, line_color);
  }

  // 12. Rating.
  if (clip.rating > 0 && g.name_bar && edit.flag("view.clip.rating")) {
    std::string stars;
    for (int i = 0; i < std::min<int>(clip.rating, 5); ++i) stars += "\u2605";
    painter.text({g.x1 - 18, g.top + 7}, Align::Max, Align::Center, stars, FontId::proportional(9), kDarkMark);
  }

  // 13. Sync point.
  if (clip.sync_point >= 1 && edit.flag("view.clip.sync_point")) {
    const float sx = x(sat_add(clip.start, clip.sync_point));
    painter.polygon({{sx - 4, g.bottom - 1}, {sx + 4, g.bottom - 1}, {sx, g.bottom - 7}}, kWhite, {});
    painter.line_segment({sx, g.body_top}, {sx, g.bottom}, {1, line_color});
  }

  // 14. Time stamp.
  if (g.bottom - g.top > kStampHeight) {
    std::optional<std::string> stamp;
    if (edit.flag("view.clip.time.current")) {
      stamp = s.format_position(clip.start, edit.main_counter);
    } else if (edit.flag("view.clip.time.original") || edit.flag("view.clip.time.user")) {
      if (const auto* a = std::get_if<model::content::Audio>(&clip.content)) {
        const auto src =
            std::find_if(s.sources.begin(), s.sources.end(), [&](const model::Source& x) { return x.id == a->source; });
        if (src != s.sources.end()) {
          const std::int64_t reference = std::int64_t(std::min<std::uint64_t>(src->time_reference, kI64Max));
          const std::int64_t at = sat_sub(sat_add(reference, a->offset), s.timecode_start);
          stamp =
              model::time::format_position(at, model::TimeFormat::Timecode, s.sample_rate, s.tempo, s.frame_rate, 0, 0);
        }
      }
    }
    if (stamp) {
      uitk::Painter part = painter.with_clip_rect(rect_of(g.vl, g.top, g.vr, g.bottom));
      part.text({g.vl + 4, g.bottom - 7}, Align::Min, Align::Center, *stamp, FontId::proportional(9), kDarkMark);
    }
  }

  // 15. Clip effects mark.
  if (edit.flag("view.clip.effects_status")) {
    const std::string prefix = fmt::format("clip_fx.{}.", clip.id);
    const auto it = edit.values.lower_bound(prefix);
    if (it != edit.values.end() && it->first.starts_with(prefix))
      painter.text({g.x1 - 6, g.bottom - 7}, Align::Max, Align::Center, "FX", bold_font(9), kFxMark);
  }

  // 16. Shadows of later clips of the same playlist lying over this one.
  if (edit.flag("view.clip.overlap_shadows")) {
    // The clips after this one in the playlist's order start at or after it.
    for (std::size_t i = index ? *index + 1 : 0; i < playlist.clips.size(); ++i) {
      const model::Clip& other = playlist.clips[i];
      if (index && other.start >= clip_end) break;
      if (other.id == clip.id || !(clip.start < other.start && other.start < clip_end)) continue;
      const std::int64_t end = std::min(sat_add(other.start, other.length), clip_end);
      painter.rect_filled(rect_of(x(other.start), g.top, x(end), g.bottom), 0, kShadow);
    }
  }

  // 17. Lock mark.
  if (clip.edit_locked || clip.time_locked)
    painter.text({g.x1 - 10, g.top + 7}, Align::Center, Align::Center, "\U0001F512", FontId::proportional(9), kWhite);
}

}  // namespace dravelin::ui::edit_window
