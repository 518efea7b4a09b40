// Elastic properties and remove warp: a clip on an Elastic Audio track is
// re-rendered, pitch kept, from the audio it played before its first
// elastic render; elsewhere the ratio becomes its vari-speed factor.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <variant>

#include "cmd/clip_stretch.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::clip {

namespace {

using nlohmann::json;

constexpr std::string_view kElastic = "clip.elastic_properties";
constexpr std::string_view kRemoveWarp = "clip.remove_warp";
// Clip 7 gets the keys `elastic.7.src`, `elastic.7.off` and so on.
constexpr std::string_view kKey = "elastic.{}.{}";
// `remove_warp` clears a clip's record by walking this list, so each word that
// `elastic_properties` writes has to be in it.
constexpr std::array<std::string_view, 4> kWords = {"src", "off", "len", "ratio"};

constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 20.0;

std::string key(std::uint64_t clip, std::string_view word) { return fmt::format(fmt::runtime(kKey), clip, word); }

// Where the clip's audio lay before its first elastic render.
struct PreStretch {
  std::uint64_t source = 0;
  std::int64_t offset = 0;
  std::int64_t length = 1;
};

// Known when the source is stored and still exists and both the offset and
// the length are stored too.
std::optional<PreStretch> pre_stretch(const model::Session& s, std::uint64_t clip) {
  const auto& values = s.edit.values;
  const auto src = values.find(key(clip, "src"));
  const auto off = values.find(key(clip, "off"));
  const auto len = values.find(key(clip, "len"));
  if (src == values.end() || off == values.end() || len == values.end()) return std::nullopt;
  const std::uint64_t source = f64_to_u64(src->second);
  // A record whose source is gone counts as missing, so the next elastic render starts from the
  // clip's present audio and records that instead.
  if (std::ranges::find(s.sources, source, &model::Source::id) == s.sources.end()) return std::nullopt;
  return PreStretch{source, f64_to_i64(off->second), std::max<std::int64_t>(f64_to_i64(len->second), 1)};
}

// A track with no elastic setting is treated like `varispeed`.
bool is_elastic_track(const model::Track& track) { return track.elastic && *track.elastic != "varispeed"; }

void limit_fades(model::Clip& clip) {
  clip.fade_in.len = std::min(clip.fade_in.len, clip.length);
  clip.fade_out.len = std::min(clip.fade_out.len, clip.length);
}

}  // namespace

// For each id, rebuilds the clip as it was before its first render in a working copy, renders that
// to the new length and swaps it into the playlist. Ids that are not found are skipped; the first
// render error ends the command before the remaining ids. A missing or unusable `ratio` means 1.
engine::CommandResult elastic_properties(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kElastic, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  double ratio = 1.0;
  if (params.is_object())
    if (auto it = params.find("ratio"); it != params.end() && it->is_number())
      if (const double v = it->get<double>(); std::isfinite(v)) ratio = v;

  model::Session& s = engine.session_mut();
  ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
  std::uint64_t rendered = 0;
  for (std::uint64_t id : *ids) {
    const auto found = s.find_clip_and_track(id);
    if (!found) continue;
    const std::uint64_t track = found->first;
    const bool elastic = is_elastic_track(*s.track_by_id(track));
    const std::optional<PreStretch> before = pre_stretch(s, id);

    model::Clip work = *found->second;
    // Rendering starts from the recorded audio so that ratios do not pile up: 48000 samples at
    // ratio 2 become 96000, and a later 1.5 gives 72000, not 144000.
    if (before) {
      work.content = model::content::Audio{before->source, before->offset};
      work.length = before->length;
      work.stretch = 1.0;
    }
    const auto* audio = std::get_if<model::content::Audio>(&work.content);
    // Here only the session clip's factor changes. The working copy is dropped, and content and
    // length stay as they are.
    if (!elastic || audio == nullptr) {
      edit::active_clip_mut(s, track, id)->stretch = ratio;
      continue;
    }

    const std::int64_t target = std::max<std::int64_t>(round_i64(double(work.length) * ratio), 1);
    auto source = stretch_to_length(s, kElastic, work, target);
    if (!source) return std::unexpected(std::move(source.error()));
    // No error but no source either: the audio is not loaded, so the clip is left as it was.
    if (!*source) continue;

    // Written only when there is no usable record, since later renders must keep the original.
    // `audio` points into `work.content`, so this has to come before the content is replaced
    // below.
    if (!before) {
      s.edit.values[key(id, "src")] = double(audio->source);
      s.edit.values[key(id, "off")] = double(audio->offset);
      s.edit.values[key(id, "len")] = double(work.length);
    }
    s.edit.values[key(id, "ratio")] = ratio;
    // The rendered source begins at the clip's first sample, hence offset 0.
    work.content = model::content::Audio{**source, 0};
    work.length = target;
    work.stretch = 1.0;
    // A shortened clip keeps no fade longer than itself.
    limit_fades(work);
    if (auto replaced = edit::replace_clip(s, track, std::move(work)); !replaced)
      return std::unexpected(std::move(replaced.error()));
    ++rendered;
  }
  return json{{"ratio", ratio}, {"rendered", rendered}};
}

engine::CommandResult remove_warp(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kRemoveWarp, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  model::Session& s = engine.session_mut();
  std::uint64_t restored = 0;
  for (std::uint64_t id : *ids) {
    const std::optional<PreStretch> before = pre_stretch(s, id);
    if (const auto found = s.find_clip_and_track(id)) {
      model::Clip& clip = *edit::active_clip_mut(s, found->first, id);
      clip.stretch = 1.0;
      // Without a record only the factor is reset, and the clip is not counted in `restored`.
      if (before) {
        clip.content = model::content::Audio{before->source, before->offset};
        clip.length = before->length;
        limit_fades(clip);
        ++restored;
      }
    }
    // Erased whether or not the clip was found, and only after `before` was read from the same
    // keys.
    for (std::string_view word : kWords) s.edit.values.erase(key(id, word));
  }
  return json{{"restored", restored}};
}

}  // namespace dravelin::clip
