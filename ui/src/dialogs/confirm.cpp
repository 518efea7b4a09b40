// The command each confirmed dialog hands back, built from its fields alone,
// and the typed positions of the Spot dialog.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "io/session_file.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/dialogs/spot_fields.hpp"

namespace dravelin::ui::dialogs {

namespace {

using json = nlohmann::json;

// JSON has no NaN or infinity, so a value that is not finite is handed over as an explicit null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Visitor with one overload for each kind of dialog, used by confirm(). A result of nullopt means
// that confirming yields no command here, as for Bounce and SaveChanges. It holds the engine by
// reference, so it must not outlive the call it is built for.
struct Confirmer {
  const engine::Engine& engine;

  std::optional<Pending> operator()(const NewTracks& d) const {
    return Pending{
        "track.new",
        json{{"count", d.count}, {"format", d.format}, {"kind", d.kind}, {"timebase", d.timebase}, {"name", d.name}}};
  }
  std::optional<Pending> operator()(const NewSession& d) const {
    return Pending{"session.new",
                   json{{"name", d.name}, {"sample_rate", d.sample_rate}, {"template", d.demo ? "demo" : "blank"}}};
  }
  std::optional<Pending> operator()(const Bounce&) const { return std::nullopt; }
  std::optional<Pending> operator()(const RenameTrack& d) const {
    return Pending{"track.rename", json{{"track", d.track}, {"name", d.name}}};
  }
  std::optional<Pending> operator()(const RenameClip& d) const {
    return Pending{"clip.rename", json{{"clip", d.clip}, {"name", d.name}}};
  }
  std::optional<Pending> operator()(const RenameMarker& d) const {
    return Pending{"markers.edit", json{{"id", d.marker}, {"rename", d.name}}};
  }
  std::optional<Pending> operator()(const ClearClips& d) const {
    return Pending{"clip.clear", json{{"clips", d.clips}, {"sources", d.sources}, {"with_clips", true}}};
  }
  std::optional<Pending> operator()(const Path& d) const {
    // A list holding one pair whose first item is a string becomes an object, so key "path" with
    // "a/b" gives {"path": "a/b"}.
    json params{{d.key, d.path}};
    // Decided at the moment of confirming, from the engine and path as they are then. When nothing
    // would be replaced the key is left out, not set to false.
    if (replace_check(d, engine)) params["replace"] = true;
    return Pending{d.command, std::move(params)};
  }
  std::optional<Pending> operator()(const Number& d) const {
    // This key is nested where the others are flat: 1.5 gives {"by": {"seconds": 1.5}}, while a
    // key "x" gives {"x": 1.5}.
    if (d.key == "by_seconds") return Pending{d.command, json{{"by", json{{"seconds", number_or_null(d.value)}}}}};
    return Pending{d.command, json{{d.key, number_or_null(d.value)}}};
  }
  std::optional<Pending> operator()(const TempoChange& d) const {
    return Pending{"event.tempo", json{{"bpm", number_or_null(d.bpm)}, {"at", d.position}}};
  }
  std::optional<Pending> operator()(const Spot& d) const { return d.value.command(engine.session()); }
  std::optional<Pending> operator()(const Fades& d) const {
    return Pending{"edit.fades_create", json{{"shape", d.shape}}};
  }
  std::optional<Pending> operator()(const StripSilence& d) const {
    return Pending{"edit.strip_silence", json{{"threshold_db", number_or_null(d.threshold_db)},
                                              {"min_length_ms", number_or_null(d.min_length_ms)},
                                              {"pad_before_ms", number_or_null(d.pad_before_ms)},
                                              {"pad_after_ms", number_or_null(d.pad_after_ms)}}};
  }
  std::optional<Pending> operator()(const Group& d) const {
    // Starts as an explicit array so that a group with no ticked row sends [] and not null.
    json tracks = json::array();
    for (const GroupRow& row : d.tracks)
      if (row.ticked) tracks.push_back(row.track);
    return Pending{"track.group",
                   json{{"name", d.name}, {"edit", d.edit}, {"mix", d.mix}, {"tracks", std::move(tracks)}}};
  }
  std::optional<Pending> operator()(const SessionSetup& d) const {
    return Pending{"setup.session", json{{"frame_rate", d.frame_rate}, {"bit_depth", d.bit_depth}}};
  }
  std::optional<Pending> operator()(const ScoreSetup& d) const {
    return Pending{"file.score_setup", json{{"title", d.title},
                                            {"composer", d.composer},
                                            {"bars_per_system", d.bars_per_system},
                                            {"show_track_names", d.show_track_names}}};
  }
  std::optional<Pending> operator()(const SaveChanges&) const { return std::nullopt; }
};

// The built-in processors and offline processes the processing window offers.
struct OfflineSlider {
  std::string_view id, label, key;
  double min, max, default_value;
};
// Each entry gives its process a single slider. darodeduzi_params() takes the first entry whose id
// matches, so ids must stay unique, and the default must lie between min and max.
constexpr std::array<OfflineSlider, 4> kOfflineSliders = {{
    {"time_stretch", "Length ratio", "ratio", 0.25, 4, 1},
    {"pitch_shift", "Semitones", "semitones", -24, 24, 0},
    {"normalize", "Peak dB", "target_db", -24, 0, -0.1},
    {"varispeed", "Speed", "speed", 0.25, 4, 1},
}};

}  // namespace

std::optional<Pending> confirm(const Dialog& dialog, const engine::Engine& engine) {
  return std::visit(Confirmer{engine}, dialog);
}

// The typed path goes through session_file_path() first, so the question is asked about the
// resulting file and not about the raw text.
bool replace_check(const Path& dialog, const engine::Engine& engine) {
  const std::filesystem::path target = io::session_file_path(std::filesystem::path(dialog.path));
  return io::save_would_replace(engine, dialog.command, target);
}

Pending held_command(const HeldCommand& held) {
  // Parsing runs with exceptions turned off. Text that is not JSON comes back as a discarded
  // value, which is swapped for an empty object, so the held command still gets a usable params
  // value.
  json params = json::parse(held.params, nullptr, false);
  if (params.is_discarded()) params = json::object();
  return Pending{held.command, std::move(params)};
}

std::optional<std::string> format_of_extension(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string ext = p.extension().string();
  // extension() keeps the dot, so a size below 2 means no extension or a bare dot. For "take.WAV"
  // it is ".WAV", which becomes "wav" once the dot is cut and the case lowered.
  if (ext.size() < 2) return std::nullopt;
  const std::string lower = ascii_lowercase(to_valid_utf8(ext.substr(1)));
  if (lower == "wav") return "wav";
  if (lower == "aif" || lower == "aiff") return "aiff";
  if (lower == "flac") return "flac";
  return std::nullopt;
}

nlohmann::json bounce_params(const Bounce& dialog) {
  // The format name and the file extension differ for one format: "mix.wav" with format "aiff" is
  // written to "mix.aif", while the command still receives "aiff" as its format.
  const std::string ext = dialog.format == "aiff" ? "aif" : dialog.format;
  std::filesystem::path out{dialog.path};
  out.replace_extension(ext);
  return json{{"path", to_valid_utf8(out.string())},
              {"format", dialog.format},
              {"bit_depth", dialog.bit_depth},
              {"normalize", dialog.normalize}};
}

std::string darodeduzi_title(std::string_view processor) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(processor)) return fmt::format("DarodEduzi \u00b7 {}", info->name);
  // A processor that is not in the plugin catalog is titled by its id with spaces for underscores:
  // "pitch_shift" shows as "pitch shift".
  std::string name(processor);
  std::ranges::replace(name, '_', ' ');
  return fmt::format("DarodEduzi \u00b7 {}", name);
}

// Looks in the plugin catalog first and then in kOfflineSliders. The flag behind none_label, which
// may be null, ends up true only when neither knows the processor; a catalog plugin with an empty
// parameter list returns no rows but leaves it false.
std::vector<DarodeduziParam> darodeduzi_params(std::string_view processor, bool* none_label) {
  if (none_label) *none_label = false;
  std::vector<DarodeduziParam> out;
  if (const dsp::PluginInfo* info = dsp::find_plugin(processor)) {
    for (const dsp::ParamInfo& p : info->params) out.push_back({p.id, p.name, p.min, p.max, p.default_value});
    return out;
  }
  for (const OfflineSlider& s : kOfflineSliders)
    if (s.id == processor) {
      out.push_back({std::string(s.key), std::string(s.label), s.min, s.max, s.default_value});
      return out;
    }
  if (none_label) *none_label = true;
  return out;
}

Pending darodeduzi_command(std::string_view processor, const DarodeduziValues& values) {
  const auto kept = std::ranges::find_if(values, [&](const auto& e) { return e.first == processor; });
  json params = json::object();
  // Walks the declared parameters and not the kept ones, so each is sent even if its slider was
  // never shown, and kept keys that are not declared are dropped. For "pitch_shift", nothing kept
  // sends semitones 0 and a kept 7 sends 7.
  for (const DarodeduziParam& p : darodeduzi_params(processor)) {
    double v = p.default_value;
    if (kept != values.end())
      if (auto it = std::ranges::find_if(kept->second, [&](const auto& kv) { return kv.first == p.key; });
          it != kept->second.end())
        v = it->second;
    params[p.key] = number_or_null(v);
  }
  return Pending{"darodeduzi.process", json{{"process", processor}, {"params", std::move(params)}}};
}

// ---- Spot fields

namespace {
model::TimeFormat scale_format(std::size_t scale) {
  // A scale past the end falls back to the last format. This relies on kTimeFormats not being
  // empty, since size() - 1 would wrap around otherwise.
  return model::kTimeFormats[std::min(scale, model::kTimeFormats.size() - 1)];
}
}  // namespace

// Sync and End are not stored but worked out from the start: start 1000, sync offset 100 and
// length 400 give 1100 and 1400. End leaves the switch for the final return.
std::int64_t spot_row_value(const SpotDialog& v, SpotRow row) {
  switch (row) {
    case SpotRow::Start: return v.start;
    case SpotRow::Sync: return sat_add(v.start, v.sync_offset);
    case SpotRow::End: break;
  }
  return sat_add(v.start, v.length);
}

// A trim moves one edge, so only that edge's row accepts text, and Sync never does. With any other
// action all rows can be edited.
bool spot_row_editable(const SpotDialog& v, SpotRow row) {
  if (const auto* trim = std::get_if<spot_action::Trim>(&v.action)) {
    if (row == SpotRow::Sync) return false;
    return trim->start_edge ? row == SpotRow::Start : row == SpotRow::End;
  }
  return true;
}

std::string spot_row_text(const SpotDialog& v, const model::Session& session, SpotRow row) {
  return session.format_position(spot_row_value(v, row), scale_format(v.time_scale));
}

// Takes typed text for one row and changes the fields behind it. Each rejection, whether for a
// locked row, text that does not parse or a position out of range, returns false before v is
// touched.
bool apply_spot_text(SpotDialog& v, const model::Session& session, SpotRow row, std::string_view text) {
  if (!spot_row_editable(v, row)) return false;
  const auto parsed = session.parse_position(text, scale_format(v.time_scale));
  // Both limits are themselves allowed.
  if (!parsed || *parsed < -kPosLimit || *parsed > kPosLimit) return false;
  const std::int64_t value = *parsed;
  if (const auto* trim = std::get_if<spot_action::Trim>(&v.action)) {
    if (trim->start_edge) {
      // The end must be read before the start changes, since it has to stay fixed. With start 1000
      // and length 400, typing 1100 keeps the end at 1400 and leaves length 300.
      const std::int64_t end = sat_add(v.start, v.length);
      v.length = sat_sub(end, value);
      v.start = value;
    } else {
      // Trimming the end keeps the start: with start 1000, typing 1200 gives length 200.
      v.length = sat_sub(value, v.start);
    }
    return true;
  }
  // Outside a trim, each row moves the whole item by setting only its start; length and sync
  // offset stay. Typing End 2000 with length 400 gives start 1600, which spot_row_value() turns
  // back into 2000.
  switch (row) {
    case SpotRow::Start: v.start = value; break;
    case SpotRow::Sync: v.start = sat_sub(value, v.sync_offset); break;
    case SpotRow::End: v.start = sat_sub(value, v.length); break;
  }
  return true;
}

}  // namespace dravelin::ui::dialogs
