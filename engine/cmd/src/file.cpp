/*
 * Carries out the session and file commands and builds the table that binds each command id to its
 * handler, availability check and undo kind. A handler validates its JSON parameters, calls into
 * `io`, `inspect` or `demo` for the work, and returns either a JSON result or a `CommandError`.
 * The engine's session and `engine.path` are the shared state: create and close clear the path,
 * while save and revert fall back on it. Handlers that write a session file go through
 * `file::replace_guard` before writing.
 */
#include "cmd/file.hpp"
#include "cmd/track_row.hpp"
#include "cmd/file_groups.hpp"
#include "cmd/score.hpp"

#include "demo/demo.hpp"
#include "inspect/text_report.hpp"
#include "inspect/views.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/bounce.hpp"
#include "io/export.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/midi_file.hpp"
#include "io/session_file.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

// Shared by `session_revert` and `check::has_been_saved`, so the refused command and the
// unavailable row give the same reason.
constexpr std::string_view kNotSaved = "the session has not been saved";
constexpr std::string_view kPathRequired = "`path` required";
constexpr std::string_view kNoPathYet = "no path yet: pass `path` (Save As)";
// This text and `kInvalidRate` go through `fmt::runtime`, so the compiler does not match
// placeholders to arguments. Each must keep exactly the one `{}` its caller fills.
constexpr std::string_view kAlreadyExists = "{} already exists: pass `replace: true` to replace it";
constexpr std::string_view kInvalidRate = "invalid sample rate {}";
constexpr std::string_view kDefaultName = "Untitled";
constexpr std::string_view kDemoTemplate = "demo";
constexpr std::uint32_t kDefaultRate = 48000;
// Both bounds are inclusive and apply to the rate after `requested_rate` has rounded and clamped
// it.
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 768000;

// ---- Parameters -------------------------------------------------------------

// `path` when the parameters are an object and it is a string.
std::optional<std::string> path_param(const json& params) {
  // The text is copied into an owned string, so the result does not depend on `params` staying
  // alive.
  if (auto p = engine::params::string(params, "path")) return std::string(*p);
  return std::nullopt;
}

// The rate of `session.new`: integers as they are, floats rounded half away
// from zero, anything else 48000; then held within 0 .. 2^32 - 1.
std::uint64_t requested_rate(const json& params) {
  if (!params.is_object()) return kDefaultRate;
  auto it = params.find("sample_rate");
  if (it == params.end() || !it->is_number()) return kDefaultRate;
  std::int64_t v = kDefaultRate;
  // The unsigned test must come first, because nlohmann's `is_number_integer` is also true for
  // unsigned numbers. A value above the signed maximum is capped here rather than wrapping to a
  // negative one.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    v = u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
  } else if (it->is_number_integer()) {
    v = it->get<std::int64_t>();
  } else {
    const double d = it->get<double>();
    // NaN and infinity have no integer to round to, so they count as no rate given.
    if (!std::isfinite(d)) return kDefaultRate;
    v = round_i64(d);
  }
  // Out-of-range requests are clamped, not replaced by the default, so `session_new` still refuses
  // them: -5 becomes 0, below the minimum, and 5000000000 becomes 4294967295, above the maximum.
  // The clamp also keeps the later cast to 32 bits exact.
  return std::uint64_t(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

model::BitDepthSetting bit_depth_of(const json& value) {
  // Dumping the value lets a number and a string take the same path: 16 dumps as `16` and "16" as
  // the same text in quotes, which the loops strip.
  std::string text = value.dump();
  std::string_view t = text;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t == "16") return model::BitDepthSetting::Int16;
  if (t == "32" || t == "32f") return model::BitDepthSetting::Float32;
  // Anything not recognised, null included, falls back to 24 bit instead of failing. So does 16.0,
  // because it dumps as `16.0` and not `16`.
  return model::BitDepthSetting::Int24;
}

CommandResult unsupported(std::string_view what) {
  return std::unexpected(CommandError::unsupported(std::string(what)));
}

// ---- Session create, open, close, revert -------------------------------------

CommandResult session_new(Engine& engine, const json& params) {
  std::string name(kDefaultName);
  if (auto n = engine::params::string(params, "name")) name = std::string(*n);
  const std::uint64_t rate = requested_rate(params);
  // The rate is checked before either kind of session is built, so a bad one is refused for the
  // demo template too.
  if (rate < kMinRate || rate > kMaxRate)
    return std::unexpected(CommandError::bad_params("session.new", fmt::format(fmt::runtime(kInvalidRate), rate)));
  model::Session session;
  // `contains` must come before the lookup: `operator[]` on a const nlohmann object requires the
  // key to exist.
  if (params.is_object() && params.contains("template") && params["template"] == kDemoTemplate) {
    // The demo is built at its own rate; another asked rate is refused, never
    // silently replaced.
    const bool rate_given = params.contains("sample_rate");
    // The optional separates an explicit 48000 from the default 48000; only a rate the caller
    // actually sent is passed on to be compared with the demo's own.
    auto demo =
        demo::template_session(name, rate_given ? std::optional<std::uint32_t>(std::uint32_t(rate)) : std::nullopt);
    if (!demo) return std::unexpected(CommandError::bad_params_str("session.new", demo.error()));
    session = std::move(*demo);
  } else {
    session = io::new_blank_session(name, std::uint32_t(rate));
  }
  // Name and bit depth are set after the branch, so the parameters win over whatever the demo or
  // blank session came with. Without a `bit_depth` parameter the session keeps its own.
  session.name = name;
  if (params.is_object())
    if (auto it = params.find("bit_depth"); it != params.end()) session.bit_depth = bit_depth_of(*it);
  // The new session is built apart and handed over only once every check has passed, so a refused
  // request leaves the current session in place. Clearing the path makes a plain `session.save`
  // ask for one instead of writing over the previous session's file.
  engine.set_session(std::move(session));
  engine.path.reset();
  return json{{"name", engine.session().name}, {"sample_rate", engine.session().sample_rate}};
}

CommandResult session_open(Engine& engine, const json& params) {
  auto path = path_param(params);
  if (!path) return std::unexpected(CommandError::bad_params_str("session.open", kPathRequired));
  auto missing = io::open_session(engine, *path);
  if (!missing) return std::unexpected(std::move(missing.error()));
  // Name and track count are read from the engine after the open, so they describe the session
  // just loaded. `missing` is passed through as the open reported it.
  return json{{"missing", *missing}, {"name", engine.session().name}, {"tracks", engine.session().tracks.size()}};
}

CommandResult session_close(Engine& engine, const json&) {
  // Closing installs an empty session rather than leaving none, so code that calls
  // `engine.session()` keeps working.
  engine.set_session(model::Session{});
  engine.path.reset();
  return json::object();
}

CommandResult session_revert(Engine& engine, const json&) {
  if (!engine.path) return std::unexpected(CommandError::bad_params_str("session.revert", kNotSaved));
  // The path is copied because `open_session` receives the whole engine; a reference into
  // `engine.path` could change while the file is being opened.
  const std::string path = *engine.path;
  auto missing = io::open_session(engine, path);
  if (!missing) return std::unexpected(std::move(missing.error()));
  return json::object();
}

// ---- Saves --------------------------------------------------------------------

CommandResult save_into_engine(Engine& engine, const json& params, std::string_view command, bool path_required) {
  // Serves both `session.save` and `session.save_as`. The path parameter wins, then the engine's
  // own path, and the fallback is reached only when `path_required` is false. A save of a new
  // session without `path` therefore ends at `kNoPathYet`, while a save-as without it is refused
  // one step earlier.
  std::optional<std::string> path = path_param(params);
  if (!path && path_required) return std::unexpected(CommandError::bad_params_str(command, kPathRequired));
  if (!path) path = engine.path;
  if (!path) return std::unexpected(CommandError::bad_params_str(command, kNoPathYet));
  // The guard needs the file that will really be written, so the path is resolved first. The save
  // itself and the reply use the path as it was given.
  const std::filesystem::path target = io::session_file_path(*path);
  if (auto ok = file::replace_guard(engine, command, target, params); !ok)
    return std::unexpected(std::move(ok.error()));
  auto written = io::save_session(engine, *path);
  if (!written) return std::unexpected(std::move(written.error()));
  return json{{"audio_files_written", *written}, {"path", *path}};
}

CommandResult session_save(Engine& engine, const json& params) {
  return save_into_engine(engine, params, "session.save", false);
}

CommandResult session_save_as(Engine& engine, const json& params) {
  return save_into_engine(engine, params, "session.save_as", true);
}

CommandResult session_save_copy(Engine& engine, const json& params) {
  constexpr std::string_view command = "session.save_copy";
  auto path = path_param(params);
  if (!path) return std::unexpected(CommandError::bad_params_str(command, kPathRequired));
  const std::filesystem::path target = io::session_file_path(*path);
  if (auto ok = file::replace_guard(engine, command, target, params); !ok)
    return std::unexpected(std::move(ok.error()));
  // Only the session is handed over, not the engine, so `engine.path` stays as it was and a later
  // `session.save` still goes to the original place.
  auto written = io::write_session(engine.session(), *path);
  if (!written) return std::unexpected(std::move(written.error()));
  return json{{"audio_files_written", written->audio_files_written}, {"path", *path}};
}

CommandResult session_save_template(Engine& engine, const json& params) {
  constexpr std::string_view command = "session.save_template";
  auto path = path_param(params);
  if (!path) return std::unexpected(CommandError::bad_params_str(command, kPathRequired));
  const std::filesystem::path target = io::session_file_path(*path);
  if (auto ok = file::replace_guard(engine, command, target, params); !ok)
    return std::unexpected(std::move(ok.error()));
  // The stripping below works on a copy. `mut()` gives a writable track of that copy, so the open
  // session keeps its clips.
  model::Session copy = engine.session();
  // Clips go from every playlist, not just the active one, while the tracks and the playlists
  // themselves remain. The source, video and audio lists are emptied too, so the template carries
  // no media.
  for (auto& track : copy.tracks)
    for (model::Playlist& list : track.mut().playlists) list.clips.clear();
  copy.sources.clear();
  copy.videos.clear();
  copy.source_audio.clear();
  // The whole text is made before the file is touched, so a failed conversion leaves an existing
  // target unchanged.
  auto text = copy.to_json();
  if (!text) return std::unexpected(CommandError::io(std::move(text.error())));
  if (auto w = io::write_file_atomic(io::temporary_path(target), target, *text); !w)
    return std::unexpected(std::move(w.error()));
  // The reply names the resolved target, where the other saves echo the path parameter.
  return json{{"path", io::path_text(target)}};
}

// ---- Exports --------------------------------------------------------------------

CommandResult export_selected_tracks(Engine& engine, const json& params) {
  constexpr std::string_view command = "file.export_selected_tracks_as_session";
  auto path = path_param(params);
  if (!path) return std::unexpected(CommandError::bad_params_str(command, kPathRequired));
  const std::filesystem::path target = io::session_file_path(*path);
  if (auto ok = file::replace_guard(engine, command, target, params); !ok)
    return std::unexpected(std::move(ok.error()));
  // An explicit track list or the current selection decides what is exported. A bad list is
  // refused before the session is copied.
  auto ids = engine::params::tracks_or_selection(engine, command, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  model::Session copy = engine.session();
  io::keep_selected_tracks(copy.tracks, *ids);
  // `save_session` takes an engine, so the reduced copy gets a temporary one. Saving through the
  // real engine would write all its tracks, and whatever the save records would land on the open
  // session.
  Engine temporary(std::move(copy));
  auto written = io::save_session(temporary, *path);
  if (!written) return std::unexpected(std::move(written.error()));
  return json{{"path", *path}};
}

CommandResult export_session_text(Engine& engine, const json& params) {
  std::optional<std::string> text = inspect::session_text(engine);
  if (!text) return unsupported("the session text report is not part of this build");
  // The path is optional: the text is in the reply either way, and a file is written only when a
  // path is given. A failed write fails the command.
  if (auto path = path_param(params)) {
    if (auto w = io::write_output_file(*path, *text); !w) return std::unexpected(std::move(w.error()));
  }
  return json{{"text", *text}};
}

// ---- Bounces and clip export ------------------------------------------------------

// Measurements as JSON numbers, null when not finite.
json level(float v) { return std::isfinite(v) ? json(double(v)) : json(nullptr); }

CommandResult bounce_mix(Engine& engine, const json& params) {
  auto job = io::bounce::prepare(engine, params);
  if (!job) return std::unexpected(std::move(job.error()));
  // The length must be read now, because the job is moved into `run` below.
  const std::uint64_t length = job->length();
  const std::string path = io::path_text(std::filesystem::path(std::string(*engine::params::string(params, "path"))));
  auto stats = io::bounce::run(std::move(*job));
  if (!stats) return std::unexpected(std::move(stats.error()));
  // The length in samples divided by the rate gives seconds: 96000 at 48000 is 2.0. The floor of 1
  // prevents division by zero in a session without a rate.
  const double seconds = double(length) / double(std::max<std::uint32_t>(engine.session().sample_rate, 1));
  json result = {{"bytes", stats->bytes},
                 {"lufs", level(stats->lufs)},
                 {"path", path},
                 {"peak_db", level(stats->peak_db)},
                 {"seconds", std::isfinite(seconds) ? json(seconds) : json(nullptr)},
                 {"true_peak_db", level(stats->true_peak_db)}};
  // The `warnings` key is present only when there is something to report, so callers must test for
  // it.
  if (auto warnings = io::disabled_slot_warnings(engine.session(), stats->disabled); !warnings.empty())
    result["warnings"] = std::move(warnings);
  return result;
}

CommandResult bounce_stems(Engine& engine, const json& params) {
  constexpr std::string_view id = "file.bounce_stems";
  const auto dir = engine::params::string(params, "dir");
  if (!dir) return std::unexpected(CommandError::bad_params_str(id, "`dir` required"));
  auto range = io::bounce::range_param(engine, id, params);
  if (!range) return std::unexpected(std::move(range.error()));
  const model::Range r = *range;
  // WAV is the default and dither is switched on for stems regardless of the parameters. All
  // options are checked before `stems` is called, so a bad format or fold-down is refused before
  // that call.
  audio_io::EncodeOptions options;
  options.format = audio_io::FileFormat::Wav;
  if (auto f = engine::params::string(params, "format")) {
    // What cannot be written is refused as the mix bounce refuses it.
    auto format = io::bounce::format_param(id, *f);
    if (!format) return std::unexpected(std::move(format.error()));
    options.format = *format;
  }
  options.bit_depth = io::bounce::bit_depth_param(params);
  options.dither = true;
  auto fold = io::bounce::fold_down_param(id, params);
  if (!fold) return std::unexpected(std::move(fold.error()));
  // `stems` receives a pointer to this list alongside the options, and the list feeds the warnings
  // after the run.
  std::vector<mix::DisabledSlot> disabled;
  auto files =
      io::bounce::stems(engine, std::filesystem::path(std::string(*dir)), r.start, r.end, options, *fold, &disabled);
  if (!files) return std::unexpected(std::move(files.error()));
  json result = {{"files", *files}};
  if (auto warnings = io::disabled_slot_warnings(engine.session(), disabled); !warnings.empty())
    result["warnings"] = std::move(warnings);
  return result;
}

CommandResult export_clips(Engine& engine, const json& params) {
  constexpr std::string_view id = "file.export_clips";
  const auto dir = engine::params::string(params, "dir");
  if (!dir) return std::unexpected(CommandError::bad_params_str(id, "`dir` required"));
  auto clips = engine::params::clip_ids(engine, id, params);
  if (!clips) return std::unexpected(std::move(clips.error()));
  if (clips->empty()) return std::unexpected(CommandError::bad_params_str(id, "no clips selected"));
  // A muted clip would only give a silent file: it is passed over and named.
  std::vector<std::uint64_t> skipped;
  std::vector<std::uint64_t> kept;
  // Counts the ids that match a clip, so that unknown ids do not enter the comparison with the
  // muted ones.
  std::size_t found = 0;
  for (const std::uint64_t clip : *clips) {
    // An id without a clip goes into `kept`, not `skipped`, so it is left for the length check and
    // the export to deal with.
    const auto hit = engine.session().find_clip_and_track(clip);
    if (hit) ++found;
    (hit && hit->second->muted ? skipped : kept).push_back(clip);
  }
  // Two muted clips give found 2 and skipped 2 and are refused; one muted and one audible give 2
  // and 1 and go ahead. `found > 0` stops a list of only unknown ids, where both counts are 0,
  // from being reported as muted.
  if (found > 0 && skipped.size() == found)
    return std::unexpected(CommandError::bad_params_str(id, "every chosen clip is muted: nothing to export"));
  // Lengths are checked for the whole list before the first file is exported, and only for the
  // clips that will be exported.
  if (auto ok = io::check_clip_lengths(engine, id, "export", kept); !ok) return std::unexpected(std::move(ok.error()));
  auto written = io::export_clip_files(engine, kept, std::filesystem::path(std::string(*dir)));
  if (!written) return std::unexpected(std::move(written.error()));
  return json{{"dir", std::string(*dir)}, {"skipped", skipped}, {"written", *written}};
}

// ---- The two commands of this table's own -----------------------------------------

CommandResult get_info(Engine& engine, const json&) {
  std::optional<nlohmann::json> view = inspect::session(engine, false);
  if (!view) return unsupported("the session view is not part of this build");
  return std::move(*view);
}

// Does not end the program itself; it only answers `quit: true` for the caller to act on.
CommandResult quit(Engine&, const json&) { return json{{"quit", true}}; }

}  // namespace

// An empty result means the command is available; a string is the reason it is not. The revert row
// uses it, and `session_revert` tests the path again for itself.
std::optional<std::string> check::has_been_saved(const Engine& engine) {
  if (engine.path) return std::nullopt;
  return std::string(kNotSaved);
}

std::expected<void, CommandError> file::replace_guard(const Engine& engine, std::string_view command,
                                                      const std::filesystem::path& target, const json& params) {
  // Write access is checked before anything else, so `replace: true` cannot get past a refusal
  // here.
  if (auto gated = file_access::check_write(target); !gated)
    return std::unexpected(CommandError::io(std::move(gated.error())));
  // Only the JSON boolean true counts. The string "true" or the number 1 compares unequal and
  // leaves an existing file protected.
  const bool replace = params.is_object() && params.contains("replace") && params["replace"] == true;
  if (io::save_would_replace(engine, command, target) && !replace)
    return std::unexpected(
        CommandError::bad_params(command, fmt::format(fmt::runtime(kAlreadyExists), io::path_text(target))));
  return {};
}

std::vector<CommandSpec> file_specs() {
  using engine::check::always;
  using engine::check::has_selection;
  using engine::check::has_tracks;
  // Heading paths for the rows. `none` is the empty path, used by rows such as `app.quit` and
  // `file.bounce_stems` that sit under no heading.
  const std::vector<std::string_view> file = {"File"};
  const std::vector<std::string_view> import = {"File", "Import"};
  const std::vector<std::string_view> exports = {"File", "Export"};
  const std::vector<std::string_view> send_to = {"File", "Send To..."};
  const std::vector<std::string_view> none = {};
  std::vector<CommandSpec> rows;
  // Matches the 25 rows pushed below. It only saves regrowing the vector, so a stale number would
  // still give a correct table.
  rows.reserve(25);
  // Each row gives shortcut, id, label, heading path, parameter text, availability check, handler
  // and undo kind. The parameter text is plain description: its defaults repeat `kDefaultName` and
  // `kDefaultRate` by hand and must change along with them.
  rows.push_back(make_row("Cmd+N", "session.new", "New...", file,
                          "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}", &always,
                          session_new, kNotUndoable));
  rows.push_back(
      make_row("Cmd+O", "session.open", "Open Session...", file, "{path}", &always, session_open, kNotUndoable));
  rows.push_back(
      make_row("Cmd+Shift+W", "session.close", "Close Session", file, "{}", &always, session_close, kNotUndoable));
  rows.push_back(make_row("Cmd+S", "session.save", "Save Session", file, "{path?, replace?: false}", &always,
                          session_save, kNotUndoable));
  rows.push_back(make_row("Cmd+Shift+S", "session.save_as", "Save Session As...", file, "{path, replace?: false}",
                          &always, session_save_as, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "session.save_copy", "Save Session Copy In...", file, "{path, replace?: false}",
                          &always, session_save_copy, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "session.save_template", "Save As Template...", file, "{path, replace?: false}",
                          &always, session_save_template, kNotUndoable));
  // The only row guarded by `check::has_been_saved`, since a session without a path has no file to
  // go back to.
  rows.push_back(make_row(std::nullopt, "session.revert", "Revert Session to Saved...", file, "{}",
                          &check::has_been_saved, session_revert, kNotUndoable));
  // The imports add to the session and are marked `kUndoable`, unlike the saves above and the
  // exports below, which write files.
  rows.push_back(make_row("Cmd+Shift+I", "file.import_audio", "Audio...", import,
                          "{path | paths: [..], track?: target track, at?: position, new_tracks?: true (default; false "
                          "uses `track` or the selected audio track)}",
                          &always, io::import_audio, kUndoable));
  rows.push_back(make_row("Cmd+Alt+I", "file.import_midi", "MIDI...", import, "{path, at?, tempo_map?: true}", &always,
                          io::midi_import_command, kUndoable));
  rows.push_back(
      make_row("Cmd+Ctrl+I", "file.import_video", "Video...", import,
               "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, Motion JPEG) and "
               "imports its audio onto a new track",
               &always, io::import_video, kUndoable));
  rows.push_back(make_row("Cmd+Alt+B", "file.bounce_mix", "Bounce Mix...", file,
                          "{path, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, source?: main|bus name, "
                          "normalize?: false, dither?: true, fold_down?: stereo}",
                          &always, bounce_mix, kNotUndoable));
  // Stems are rendered from tracks, so this row asks for `has_tracks`, while the mix bounce above
  // is open to any session.
  rows.push_back(make_row(std::nullopt, "file.bounce_stems", "Bounce Stems...", none,
                          "{dir, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, fold_down?: stereo}",
                          &has_tracks, bounce_stems, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "file.export_midi", "MIDI...", exports, "{path, tracks?}", &always,
                          io::midi_export_command, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "file.export_session_text", "Session Info as Text...", exports, "{path?}",
                          &always, export_session_text, kNotUndoable));
  rows.push_back(make_row("Cmd+Shift+K", "file.export_clips", "Export Clips as Files...", none,
                          "{dir, clips?, format?: wav}", &always, export_clips, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "file.export_selected_tracks_as_session", "Selected Tracks as New Session...",
                          exports, "{path, tracks?, replace?: false}", &has_selection, export_selected_tracks,
                          kNotUndoable));
  rows.push_back(make_row(std::nullopt, "file.export_sibelius", "Sibelius...", exports,
                          "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)", &always, score::export_sibelius,
                          kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "file.send_to_sibelius", "Sibelius", send_to,
               "{path?, tracks?} — writes MusicXML for a notation program (beside the saved session when no `path`)",
               &always, score::send_to_sibelius, kNotUndoable));
  rows.push_back(make_row("Cmd+P", "file.print_score", "Print Score...", file,
                          "{path?, tracks?} — engraves the MIDI tracks as a printable SVG page", &always,
                          score::print_score, kNotUndoable));
  // Marked `kUndoable`, unlike the score rows above it, which produce output files.
  rows.push_back(make_row(std::nullopt, "file.score_setup", "Score Setup...", file,
                          "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the current "
                          "setup",
                          &always, score::score_setup, kUndoable));
  rows.push_back(make_row(std::nullopt, "file.export_clip_groups", "Export Clip Groups...", none,
                          "{path, clips?} — writes a .dvgrp clip group file with its audio", &always,
                          file::export_clip_groups, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "file.import_clip_groups", "Clip Groups...", import,
                          "{path, track?: first target track, at?}", &always, file::import_clip_groups, kUndoable));
  // The one row with `kNotJournaled`; its handler only returns a view of the session.
  rows.push_back(make_row(std::nullopt, "file.get_info", "Get Info...", file, "{}", &always, get_info, kNotJournaled));
  rows.push_back(make_row("Cmd+Q", "app.quit", "Quit", none, "{}", &always, quit, kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
