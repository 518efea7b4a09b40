#include "io/session_file.hpp"
#include "path_error.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "audio_io/audio_io.hpp"
#include "backup_bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/names.hpp"
#include "io/wav_file.hpp"
#include "mix/insert.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMissingMedia = "missing media: {}";
constexpr std::string_view kMissingFormatVersion = "missing format_version";
constexpr std::string_view kMissingVideo = "{} (video)";
constexpr std::string_view kMissingPlugin = "{}: `{}` is not installed and is left out of playback and bounces";
constexpr std::string_view kOpenLogTarget = "dravelin_engine::io";
constexpr std::string_view kVideoFolder = "Video Files";
constexpr std::string_view kTooLargeToLoad = "too large to load";
constexpr std::string_view kNoFreeName = "{}: no free file name for {}";
constexpr std::string_view kSavedAudioPath = "Audio Files/{}";
constexpr std::uint64_t kMaxNumberedName = 9999;
constexpr std::string_view kNamesFolder = "{}: the path names a folder, not a session file";

// A path's text with the trailing separators dropped (the root stays).
std::string_view without_trailing_separators(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The folder of a given file path: its parent, or an empty path for a bare
// file name or the root.
fs::path parent_folder(std::string_view path) {
  const std::string_view p = without_trailing_separators(path);
  if (p.empty() || p == "/") return {};
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return fs::path("/");
  return fs::path(std::string(p.substr(0, slash)));
}

// The last component of a path's text.
std::string_view last_name(std::string_view path) {
  const std::string_view p = without_trailing_separators(path);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The path with the extension of its file name replaced (or added when it
// has none).
fs::path with_extension(const fs::path& path, std::string_view ext) {
  std::string text = std::string(without_trailing_separators(path.native()));
  const std::string_view name = last_name(text);
  const auto dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0) {
    text += '.';
  } else {
    text.resize(text.size() - (name.size() - dot - 1));
  }
  text += ext;
  return fs::path(std::move(text));
}

// A path without a file name: empty, ending in "/", or ending in "." or "..".
bool names_no_file(std::string_view path) {
  if (path.empty() || path.back() == '/') return true;
  const std::string_view name = last_name(path);
  return name == "." || name == "..";
}

// Where a source of a session saved into another folder keeps pointing at
// its old file: below an absolute old folder, that folder and the path;
// below a relative one (a session opened by a relative path, whose folder is
// relative to the working folder), the way from the new folder to the file.
std::string path_from(const fs::path& new_folder, const fs::path& old_folder, const std::string& stored) {
  if (old_folder.is_absolute()) return path_text(old_folder / stored);
  std::error_code ec;
  const fs::path from = fs::weakly_canonical(new_folder.empty() ? fs::path(".") : new_folder, ec);
  if (ec) return path_text(old_folder / stored);
  const fs::path old_base = fs::weakly_canonical(old_folder.empty() ? fs::path(".") : old_folder, ec);
  if (ec) return path_text(old_folder / stored);
  const fs::path way = (old_base / stored).lexically_normal().lexically_relative(from);
  return path_text(way.empty() ? old_base / stored : way);
}

bool has_extension(std::string_view path) {
  const std::string_view name = last_name(path);
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0;
}

// The canonical absolute form of an existing path.
std::optional<fs::path> canonical_of(const fs::path& p) {
  const fs::path q = p.empty() ? fs::path(".") : p;
  if (q.native().find('\0') != std::string::npos) return std::nullopt;
  char* r = ::realpath(q.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  fs::path out(r);
  ::free(r);
  return out;
}

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path join(const fs::path& folder, std::string_view stored) {
  if (stored.starts_with('/')) return fs::path(std::string(stored));
  return folder / std::string(stored);
}

std::string path_error(const fs::path& p, std::string_view reason) {
  return fmt::format(fmt::runtime(kPathError), path_text(p), reason);
}

// ---- Writing one audio file of a save --------------------------------------

// The outcome of trying one name in the audio folder.
enum class Try { Written, Reused, Taken };

// Whether the file at a gated path holds exactly the file the audio makes.
bool holds_audio(const fs::path& gated, const model::DecodedAudio& audio) {
  struct stat st {};
  if (::stat(gated.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto readable = file_access::check_read(gated);
  if (!readable) return false;
  auto in = posix::open_gated(*readable, O_RDONLY | O_NONBLOCK);
  return in && holds_float_wav(in->get(), audio);
}

// The audio of a save is written completely under a temporary name in the
// audio folder first (once, whatever name it ends up with), then moved to a
// free name without ever replacing a file: an interrupted save leaves no
// half-written file under a name the session would use.
std::expected<Try, std::string> try_audio_name(const fs::path& file, const model::DecodedAudio& audio,
                                               std::optional<TemporaryFile>& written) {
  auto gated = file_access::check_write(file);
  if (!gated) return std::unexpected(std::move(gated.error()));
  auto taken = [&]() -> Try { return holds_audio(*gated, audio) ? Try::Reused : Try::Taken; };
  struct stat st {};
  if (::lstat(gated->c_str(), &st) == 0) return taken();

  if (!written) {
    auto made = new_temporary_file(gated->parent_path() / ("." + gated->filename().native() + ".tmp"));
    if (!made) return std::unexpected(path_error(file, system_error_text(made.error())));
    int err = fault::injected(fault::Step::AudioWrite, *gated);
    if (err == 0) {
      if (auto w = write_float_wav(made->fd(), audio); !w) {
        if (!w.error().text.empty()) return std::unexpected(std::move(w.error().text));
        err = w.error().error;
      }
    }
    if (err == 0) err = fault::injected(fault::Step::AudioSync, *gated);
    if (err == 0) err = made->sync();
    if (const int closed = made->close(); err == 0) err = closed;
    if (err != 0) return std::unexpected(path_error(file, system_error_text(err)));  // removed with `made`
    written = std::move(*made);
  }
  const int err = written->install_new(*gated);
  if (err == EEXIST) return taken();
  if (err != 0) return std::unexpected(path_error(file, system_error_text(err)));
  return Try::Written;
}

// Writes the audio under the first free (or identical) name made from the
// base; the chosen file name and whether a file was written.
std::expected<std::pair<std::string, bool>, std::string> write_audio(const fs::path& audio_folder,
                                                                     const std::string& base,
                                                                     const model::DecodedAudio& audio) {
  std::optional<TemporaryFile> written;  // removed again unless it was moved into place
  for (std::uint64_t n = 0; n <= kMaxNumberedName; ++n) {
    std::string name = n == 0 ? audio_file_name(base) : numbered_audio_file_name(base, n);
    auto tried = try_audio_name(audio_folder / name, audio, written);
    if (!tried) return std::unexpected(std::move(tried.error()));
    if (*tried != Try::Taken) return std::pair{std::move(name), *tried == Try::Written};
  }
  return std::unexpected(fmt::format(fmt::runtime(kNoFreeName), path_text(audio_folder), base));
}

// The buffer of a source in the source-audio map, or null.
const model::DecodedAudio* audio_of(const model::Session& s, std::uint64_t id) {
  auto it = s.source_audio.find(id);
  return it == s.source_audio.end() ? nullptr : it->second.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

namespace {

using LoadOutcome = std::variant<model::SharedAudio, std::string>;

// The extension the decoder is given: the text after the last "." of the
// file name; none for a name without one, beginning with its only dot, "..",
// or not UTF-8.
std::string decoder_extension(const fs::path& path) {
  const std::string name = std::string(last_name(path.native()));
  if (name == ".." || !is_valid_utf8(name)) return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// One file read, decoded, converted and shared with its peak pyramids, or
// the failure text. With the process's decoded-audio cache, an entry that
// still fits the file replaces all of that, and audio decoded here becomes
// one (and is then read from it); `stored` tells that an entry was written.
LoadOutcome load_audio_file(const fs::path& path, const fs::path& gated, const std::optional<fs::path>& canon,
                            std::uint32_t target_rate, bool& stored) {
  const std::shared_ptr<const AudioCache> disk = audio_cache();
  std::optional<AudioCacheKey> key;
  std::optional<AudioCache::EntryLock> making;
  if (disk && canon) {
    key = audio_cache_key(gated, canon->native(), target_rate);
    if (key) {
      if (model::SharedAudio hit = disk->find(*key)) return hit;
      // One process makes the entry; another that wants it meanwhile waits
      // and then finds it made, or, when the maker takes too long (stopped,
      // or slow), decodes without the cache this time.
      auto held = disk->lock(*key);
      if (held) {
        making.emplace(std::move(*held));
        if (model::SharedAudio hit = disk->find(*key)) return hit;
      } else if (held.error() == AudioCache::LockRefusal::Busy) {
        key.reset();
      }
    }
  }
  // Kept only when the file did not change while it was read.
  auto unchanged = [&] { return audio_cache_key(gated, key->path, target_rate) == key; };
  if (key) {
    // Samples the file holds as they are wanted go straight from the file
    // into the entry, read a block at a time, never whole in memory.
    if (auto fd = posix::open_gated(gated, O_RDONLY | O_NONBLOCK)) {
      if (model::SharedAudio audio = disk->store_pcm(*key, fd->get(), decoder_extension(path), unchanged)) {
        stored = true;
        return audio;
      }
    }
  }
  auto bytes = read_input_file(path);
  if (!bytes) return path_text(path);
  auto decoded = audio_io::decode(*bytes, decoder_extension(path));
  if (!decoded) return path_error(path, decoded.error().to_string());
  bytes->clear();
  bytes->shrink_to_fit();
  auto converted = resample_buffer(std::move(decoded->buffer), target_rate, kImportSampleLimit);
  if (!converted) return path_error(path, kTooLargeToLoad);
  if (key && unchanged()) {
    // The pyramids are built as the entry is written, not in memory.
    if (model::SharedAudio mapped = disk->store(*key, *converted)) {
      stored = true;
      return mapped;
    }
  }
  return model::share_audio(std::move(*converted));
}

std::expected<model::SharedAudio, std::string> outcome_of(const LoadOutcome& outcome) {
  if (const auto* audio = std::get_if<model::SharedAudio>(&outcome)) return *audio;
  return std::unexpected(std::get<std::string>(outcome));
}

void trim_audio_cache() {
  if (const auto disk = audio_cache()) disk->trim();
}

}  // namespace

std::expected<model::SharedAudio, std::string> load_source_audio(LoadCache& cache, const fs::path& path,
                                                                 std::uint32_t target_rate) {
  auto gated = file_access::check_read(path);
  if (!gated) return std::unexpected(std::move(gated.error()));
  const auto canon = canonical_of(path);
  const std::string key = canon ? canon->native() : path.native();
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return outcome_of(it->second);
  bool stored = false;
  LoadOutcome outcome = load_audio_file(path, *gated, canon, target_rate, stored);
  if (stored) trim_audio_cache();
  return outcome_of(cache.entries[key] = std::move(outcome));
}

void preload_source_audio(LoadCache& cache, std::span<const fs::path> paths, std::uint32_t target_rate) {
  struct Job {
    std::string key;
    fs::path path;
    fs::path gated;
    std::optional<fs::path> canon;
    LoadOutcome outcome;
    bool stored = false;
  };
  std::vector<Job> jobs;
  std::set<std::string> queued;
  for (const fs::path& path : paths) {
    auto gated = file_access::check_read(path);
    if (!gated) continue;
    auto canon = canonical_of(path);
    std::string key = canon ? canon->native() : path.native();
    if (cache.entries.contains(key) || !queued.insert(key).second) continue;
    jobs.push_back(Job{std::move(key), path, std::move(*gated), std::move(canon), std::string(), false});
  }
  // The workers check files against the roots in force here.
  const file_access::SharedRoots roots = file_access::roots_in_force();
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          Job& job = jobs[i];
          // While a load waits for the threads converting its samples, its
          // thread takes on no other load: it may hold the lock of its cache
          // entry, and waiting there for the lock of another entry could
          // close a circle with another process that opens the same files.
          tbb::this_task_arena::isolate([&] {
            file_access::with_roots(
                roots, [&] { job.outcome = load_audio_file(job.path, job.gated, job.canon, target_rate, job.stored); });
          });
        }
      },
      tbb::simple_partitioner());
  bool stored = false;
  for (Job& job : jobs) {
    stored = stored || job.stored;
    cache.entries.emplace(std::move(job.key), std::move(job.outcome));
  }
  if (stored) {
    trim_audio_cache();
    // The files' bytes and decoded samples, now in the cache's files, were
    // freed by the workers; hand their pages back instead of keeping them
    // in the allocator's arenas for the life of the program.
    ::malloc_trim(0);
  }
}

std::vector<std::string> locate_media(model::Session& session, const fs::path& folder) {
  std::vector<std::string> missing;
  auto found_at = [](const fs::path& p) {
    auto gated = file_access::check_read(p);
    return gated && names_regular_file(*gated);
  };
  for (model::VideoSource& video : session.videos) {
    const fs::path resolved = join(folder, video.path);
    if (found_at(resolved)) continue;
    bool found = false;
    const std::string_view name = last_name(video.path);
    if (!name.empty() && name != "." && name != ".." && name != "/") {
      for (const fs::path& candidate : {folder / std::string(name), folder / kVideoFolder / std::string(name)}) {
        if (found_at(candidate)) {
          video.path = path_text(candidate);
          found = true;
          break;
        }
      }
    }
    if (!found) missing.push_back(fmt::format(fmt::runtime(kMissingVideo), path_text(resolved)));
  }
  return missing;
}

std::expected<std::vector<std::string>, CommandError> open_session(engine::Engine& engine, std::string_view path) {
  auto bytes = read_input_file(fs::path(std::string(path)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::optional<std::string> text(std::in_place, bytes->begin(), bytes->end());
  bytes->clear();
  bytes->shrink_to_fit();
  // Bytes that are not text (audio under a session's name) are no session
  // either, and are reported as one.
  if (auto bad = utf8_error(*text))
    return std::unexpected(
        CommandError::io(model::SessionLoadError{model::SessionLoadError::NotASession{*bad}}.message()));
  auto loaded = model::Session::from_json(*text);
  if (!loaded) {
    // A document without a usable version is reported by that reason alone.
    const auto* not_session = std::get_if<model::SessionLoadError::NotASession>(&loaded.error().kind);
    if (not_session != nullptr && not_session->reason == kMissingFormatVersion)
      return std::unexpected(CommandError::io(not_session->reason));
    return std::unexpected(CommandError::io(loaded.error().message()));
  }
  text->clear();
  model::Session session = std::move(*loaded);
  const fs::path folder = parent_folder(path);

  std::vector<std::string> missing;
  LoadCache cache;
  std::vector<fs::path> files;
  files.reserve(session.sources.size());
  for (const model::Source& source : session.sources) files.push_back(join(folder, source.path));
  preload_source_audio(cache, files, session.sample_rate);
  for (const model::Source& source : session.sources) {
    auto audio = load_source_audio(cache, join(folder, source.path), session.sample_rate);
    if (audio) {
      session.source_audio[source.id] = std::move(*audio);
    } else {
      missing.push_back(std::move(audio.error()));
    }
  }
  for (std::string& m : locate_media(session, folder)) missing.push_back(std::move(m));
  session.session_folder = model::FolderPath{folder};

  engine.set_session(std::move(session));
  engine.path = std::string(path);
  for (const std::string& m : missing) engine.notify(fmt::format(fmt::runtime(kMissingMedia), m));
  for (const mix::MissingPlugin& p : mix::missing_plugins(engine.session()))
    log::log(log::Level::Warn, kOpenLogTarget, fmt::runtime(kMissingPlugin), mix::slot_place(p.track, p.slot),
             p.plugin);
  return missing;
}

model::Session new_blank_session(std::string name, std::uint32_t sample_rate) {
  model::Session s;
  s.name = std::move(name);
  s.sample_rate = sample_rate;
  const auto roll = std::int64_t(std::round(double(sample_rate) * 2.0));
  s.edit.pre_roll = roll;
  s.edit.post_roll = roll;
  return s;
}

// ---------------------------------------------------------------------------
// Saving

fs::path session_file_path(const fs::path& path) {
  if (names_no_file(path.native())) return path;
  if (auto gated = file_access::check_write(path); gated && names_regular_file(*gated)) return path;
  if (has_extension(path.native())) return path;
  const std::string_view name = last_name(path.native());
  if (name.empty() || name == "/" || name == "." || name == "..") return path;
  return fs::path(path.native() + "." + std::string(kSessionExtension));
}

fs::path temporary_path(const fs::path& target) { return with_extension(target, kTemporaryExtension); }

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native() || a == b) return true;
  const auto ca = canonical_of(a);
  const auto cb = canonical_of(b);
  return ca && cb && *ca == *cb;
}

bool save_would_replace(const engine::Engine& engine, std::string_view command, const fs::path& target) {
  if (command == "session.save" || command == "session.save_as" || command == "session.save_copy") {
    if (!something_at(target)) return false;
    if (!engine.path) return true;
    return !same_path(fs::path(*engine.path), target);
  }
  if (command == "session.save_template" || command == "file.export_selected_tracks_as_session")
    return something_at(target);
  return false;
}

std::expected<WrittenSession, CommandError> write_session(const model::Session& session, std::string_view path) {
  if (names_no_file(path))
    return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kNamesFolder), path_text(std::string(path)))));
  const fs::path target = session_file_path(fs::path(std::string(path)));
  if (auto gated = file_access::check_write(target); !gated)
    return std::unexpected(CommandError::io(std::move(gated.error())));
  const fs::path target_folder = parent_folder(target.native());
  const fs::path audio_folder = target_folder / kAudioFolder;
  // What saves that were killed left in these folders goes first.
  for (const fs::path& folder : {target_folder, audio_folder})
    if (auto gated = file_access::check_write(folder)) remove_leftover_temporaries(*gated);

  model::Session copy = session;
  const bool same_folder = copy.session_folder && same_path(copy.session_folder->path, target_folder);

  // Paths that several sources name while holding different audio.
  std::map<std::string_view, std::set<const model::DecodedAudio*>> by_path;
  for (const model::Source& s : copy.sources) by_path[s.path].insert(audio_of(copy, s.id));
  std::set<std::string> shared;
  for (const auto& [p, audios] : by_path)
    if (audios.size() > 1) shared.emplace(p);

  std::map<const model::DecodedAudio*, std::string> written;  // buffer -> relative path
  std::uint64_t files_written = 0;
  // The audio the user saves goes to the disk ahead of the decoded-audio
  // cache's entries.
  const AudioCache::FlushPause cache_waits;
  bool audio_folder_made = false;
  for (model::Source& source : copy.sources) {
    const model::DecodedAudio* audio = audio_of(copy, source.id);
    const bool is_shared = shared.contains(source.path);
    const bool relative = !source.path.starts_with('/');
    bool in_target = false;
    if (same_folder) {
      in_target = relative && something_at(target_folder / source.path);
    } else if (audio == nullptr && relative && copy.session_folder) {
      // Keep pointing at the file the source came from.
      source.path = path_from(target_folder, copy.session_folder->path, source.path);
    }
    if (in_target && !source.unsaved && !is_shared) continue;

    const fs::path stored(source.path);
    if (auto rest = path_below(stored, audio_folder); rest && is_valid_utf8(rest->native())) {
      if (!source.unsaved && names_regular_file(stored)) {
        source.path = fmt::format(fmt::runtime(kSavedAudioPath), rest->native());
        continue;
      }
    }
    if (audio == nullptr) continue;
    if (auto it = written.find(audio); it != written.end()) {
      source.path = it->second;
      source.unsaved = false;
      source.format = model::FileFormat::Wav;
      continue;
    }

    // Written from the shared channels a block at a time (a mapped cache
    // entry stays the only copy of hours of audio).
    if (auto refused = float_wav_refusal(*audio)) return std::unexpected(CommandError::io(std::move(*refused)));
    if (!audio_folder_made) {
      if (auto made = create_output_dir(audio_folder); !made) return std::unexpected(std::move(made.error()));
      audio_folder_made = true;
    }
    auto chosen = write_audio(audio_folder, sanitize_file_name(source.name), *audio);
    if (!chosen) return std::unexpected(CommandError::io(std::move(chosen.error())));
    // Zeros read where a cache entry failed are not the audio: the file
    // just written goes, and the save fails.
    if (audio_read_failed(*audio)) {
      if (chosen->second) (void)::unlink((audio_folder / chosen->first).c_str());
      return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kAudioReadFailed), source.name)));
    }
    if (chosen->second) ++files_written;
    source.path = fmt::format(fmt::runtime(kSavedAudioPath), chosen->first);
    source.unsaved = false;
    source.format = model::FileFormat::Wav;
    written.emplace(audio, source.path);
  }
  if (files_written > 0) (void)sync_dir(audio_folder);

  copy.session_folder = model::FolderPath{target_folder};
  if (auto stem = file_stem(last_name(target.native())); stem && is_valid_utf8(*stem)) copy.name = *stem;

  auto json = copy.to_json();
  if (!json) return std::unexpected(CommandError::io(std::move(json.error())));
  if (!target_folder.empty()) {
    if (auto made = create_output_dir(target_folder); !made) return std::unexpected(std::move(made.error()));
  }
  const fs::path temporary = with_extension(target, kTemporaryExtension);

  if (auto old = read_input_file(target); old) {
    const bool same =
        old->size() == json->size() && std::equal(old->begin(), old->end(), json->begin(),
                                                  [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    if (!same) detail::write_backup_of(target, *old);
  }
  if (auto w = write_file_atomic(temporary, target, *json); !w) return std::unexpected(std::move(w.error()));
  return WrittenSession{std::move(copy), target, files_written};
}

std::expected<std::uint64_t, CommandError> save_session(engine::Engine& engine, std::string_view path) {
  auto written = write_session(engine.session(), path);
  if (!written) return std::unexpected(std::move(written.error()));
  engine.session_mut() = std::move(written->session);
  engine.path = path_text(written->target);
  engine.mark_saved();
  return written->audio_files_written;
}

void keep_selected_tracks(std::vector<model::Cow<model::Track>>& tracks, std::span<const std::uint64_t> ids) {
  std::erase_if(tracks, [&](const model::Cow<model::Track>& t) {
    return t->kind != model::TrackKind::Master && std::find(ids.begin(), ids.end(), t->id) == ids.end();
  });
}

}  // namespace dravelin::io
