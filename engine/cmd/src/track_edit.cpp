// Copying, removing and reshaping whole tracks: duplicate, delete with the
// repair of folder members, split into mono and change width.

#include "cmd/track_edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/json_forms.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// Adds, removes and reshapes entries of the session's track list. Each command resolves its
// targets through tracks_or_selection under its own command id, works on the mutable session and
// answers with JSON. Targets are held as ids and looked up again when needed, because inserting
// and erasing shift the list. Deletion runs in two phases: folder_repairs reads the untouched
// session, and only then are links changed and tracks erased. Ids for copied tracks and clips are
// taken from the session, and a command stops with an error when it cannot get one.
constexpr std::string_view kDuplicate = "track.duplicate";
constexpr std::string_view kDelete = "track.delete";
constexpr std::string_view kSplit = "track.split_into_mono";
constexpr std::string_view kChangeWidth = "track.change_width";

constexpr std::string_view kDupName = "{}.dup";
constexpr std::string_view kChannelName = "{}.{}";
constexpr std::string_view kSourceChannel = "source_channel={}";
constexpr std::string_view kFormatRequired = "`format` required";

// Longest walk up a chain of folders.
constexpr int kMaxFolderSteps = 64;

std::unexpected<CommandError> failed(std::string message) {
  return std::unexpected(CommandError::failed(std::move(message)));
}

// Gives the bus id when the route goes to a bus; any other kind of route counts as having none.
std::optional<std::uint64_t> bus_of(const model::Route& route) {
  if (const auto* b = std::get_if<model::route::Bus>(&route)) return b->id;
  return std::nullopt;
}

// How a member of a removed folder is put right.
struct FolderRepair {
  std::uint64_t track = 0;
  std::optional<std::uint64_t> folder;   // the nearest enclosing folder that stays
  std::optional<std::uint64_t> old_bus;  // the removed folder's bus
  std::optional<std::uint64_t> new_bus;  // the staying folder's bus
};

// The first folder above `removed` that is not removed; none when the chain
// ends (or runs longer than a chain may) before one is found.
std::optional<std::uint64_t> surviving_folder(const model::Session& s, const model::Track& removed,
                                              const std::set<std::uint64_t>& gone) {
  // Starts at the parent, since `removed` itself is known to go. With folder 1 holding folder 2
  // holding track 3, deleting 2 gives 1 for track 3. Deleting both walks past 1, finds no parent
  // and gives none, so the track ends at the top level.
  std::optional<std::uint64_t> at = removed.folder;
  // The step limit also ends the walk if removed folders point at each other in a loop.
  for (int step = 0; step < kMaxFolderSteps && at; ++step) {
    const model::Track* t = s.track_by_id(*at);
    if (t == nullptr) return std::nullopt;
    if (!gone.contains(*at)) return at;
    at = t->folder;
  }
  return std::nullopt;
}

// Every repair is worked out on the session as it stands, before any is made.
std::vector<FolderRepair> folder_repairs(const model::Session& s, const std::set<std::uint64_t>& gone) {
  std::vector<FolderRepair> out;
  for (const auto& t : s.tracks) {
    // A repair is needed only for a track that stays while its direct folder goes. Tracks deeper
    // down keep their link, because the folder they sit in stays and is repaired itself.
    if (gone.contains(t->id) || !t->folder || !gone.contains(*t->folder)) continue;
    const model::Track* removed = s.track_by_id(*t->folder);
    if (removed == nullptr) continue;
    FolderRepair r{.track = t->id,
                   .folder = surviving_folder(s, *removed, gone),
                   .old_bus = bus_of(removed->mixer.input),
                   .new_bus = std::nullopt};
    // new_bus stays empty when no enclosing folder is left or when that folder's input is not a
    // bus; delete_tracks then falls back to the main route.
    if (r.folder)
      if (const model::Track* kept = s.track_by_id(*r.folder)) r.new_bus = bus_of(kept->mixer.input);
    out.push_back(r);
  }
  return out;
}

// Channel name suffix of a mono track split off channel `c`.
std::string channel_suffix(const model::ChannelFormat& format, std::uint32_t c) {
  // Stereo gives `L` and `R`; other formats count from one, so four channels give `1` to `4`.
  if (format == model::ChannelFormat::Stereo) return c == 0 ? "L" : "R";
  return std::to_string(c + 1);
}

}  // namespace

CommandResult duplicate(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kDuplicate, params);
  if (!targets) return std::unexpected(targets.error());
  // The four switches default to true, so a call without them copies the whole track.
  const bool playlists = engine::params::bool_or(params, "playlists", true);
  const bool automation = engine::params::bool_or(params, "automation", true);
  const bool inserts = engine::params::bool_or(params, "inserts", true);
  const bool sends = engine::params::bool_or(params, "sends", true);

  model::Session& s = engine.session_mut();
  std::vector<std::uint64_t> copies;
  for (std::uint64_t id : *targets) {
    // The index is looked up afresh for each target, because every copy inserted shifts the tracks
    // behind it. An id without a track is passed over.
    const auto at = detail::track_index(s, id);
    if (!at) continue;
    // A full value, so the changes below do not reach the source. What is not changed here, such
    // as the folder link and the output, carries over.
    model::Track copy = s.tracks[*at].get();
    auto copy_id = s.take_id();
    if (!copy_id) return failed(copy_id.error());
    copy.id = *copy_id;
    // A track `Kick` asks for `Kick.dup`, and the session settles on a name that is free.
    copy.name = s.unique_track_name(fmt::format(fmt::runtime(kDupName), copy.name));
    for (model::Playlist& p : copy.playlists) {
      // Without playlists the copy still has as many of them as the source, each emptied of its
      // clips.
      if (!playlists) {
        p.clips.clear();
        continue;
      }
      for (model::Clip& c : p.clips) {
        // Source and copy would otherwise hold clips with the same ids.
        auto clip_id = s.take_id();
        if (!clip_id) return failed(clip_id.error());
        c.id = *clip_id;
      }
      // New ids are larger than the old ones, so equal starts keep their order.
    }
    if (!automation) copy.automation.clear();
    // Slots are emptied, not removed, so the copy keeps the source's number of insert and send
    // slots.
    if (!inserts) std::ranges::fill(copy.mixer.inserts, std::nullopt);
    if (!sends) std::ranges::fill(copy.mixer.sends, std::nullopt);
    copies.push_back(copy.id);
    // The copy goes directly below its source: with tracks A, B and target A the list becomes A,
    // A.dup, B.
    s.tracks.insert(s.tracks.begin() + std::ptrdiff_t(*at + 1), model::Cow<model::Track>(std::move(copy)));
  }
  // The copies replace the selection, so a following command without explicit targets acts on
  // them.
  s.edit.selected_tracks = copies;
  return json{{"tracks", copies}};
}

CommandResult delete_tracks(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kDelete, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  const std::set<std::uint64_t> gone(targets->begin(), targets->end());

  for (const FolderRepair& r : folder_repairs(s, gone)) {
    model::Track* t = s.track_by_id_mut(r.track);
    if (t == nullptr) continue;
    // May be empty, which puts the member at the top level.
    t->folder = r.folder;
    // Only an output that fed the removed folder's bus is redirected, to the bus of the folder
    // that stays or else to main. A member routed elsewhere keeps its route.
    if (r.old_bus && t->mixer.output == model::Route(model::route::Bus{*r.old_bus})) {
      t->mixer.output = r.new_bus ? model::Route(model::route::Bus{*r.new_bus}) : model::Route(model::route::Main{});
    }
  }
  // The tracks may go only now: the repairs had to look up the removed folders to learn their
  // parents and busses.
  std::erase_if(s.tracks, [&](const model::Cow<model::Track>& t) { return gone.contains(t->id); });
  // The members of a deleted VCA master are left without one.
  for (auto& t : s.tracks)
    if (t->mixer.vca && gone.contains(*t->mixer.vca)) t.mut().mixer.vca.reset();
  // The selection and the groups refer to tracks by plain id, so the erased ids have to be taken
  // out of both.
  std::erase_if(s.edit.selected_tracks, [&](std::uint64_t id) { return gone.contains(id); });
  for (model::Group& g : s.groups) std::erase_if(g.members, [&](std::uint64_t id) { return gone.contains(id); });
  return json{{"deleted", targets->size()}};
}

CommandResult split_into_mono(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kSplit, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::vector<std::uint64_t> made;
  for (std::uint64_t id : *targets) {
    const model::Track* found = s.track_by_id(id);
    // Tracks that are not audio, or are mono already, are skipped without an error and do not
    // appear in the answer.
    if (found == nullptr || found->kind != model::TrackKind::Audio || found->format == model::ChannelFormat::Mono)
      continue;
    // A copy: adding tracks moves the track list.
    const std::string name = found->name;
    const model::ChannelFormat format = found->format;
    // Only the active playlist is split; without one the mono tracks are still made, but empty.
    // The source track itself stays as it is.
    const std::vector<model::Clip> clips = found->active() ? found->active()->clips : std::vector<model::Clip>{};
    const std::uint32_t channels = format.channels();
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::string suffix = channel_suffix(format, c);
      auto mono = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono,
                              fmt::format(fmt::runtime(kChannelName), name, suffix));
      if (!mono) return failed(mono.error());
      // Each channel starts from a fresh copy of the source clips, so the ids and name suffixes of
      // one channel do not carry into the next. A clip `Take` becomes `Take.L` on the left track
      // and `Take.R` on the right.
      std::vector<model::Clip> copies = clips;
      for (model::Clip& clip : copies) {
        auto clip_id = s.take_id();
        if (!clip_id) return failed(clip_id.error());
        clip.id = *clip_id;
        clip.name = fmt::format(fmt::runtime(kChannelName), clip.name, suffix);
      }
      model::Track& t = *s.track_by_id_mut(*mono);
      // A mono track has a single pan value. For a stereo source this sets L hard left and R hard
      // right.
      t.mixer.pan = {c == 0 ? -1.0f : 1.0f};
      // Counted from zero, unlike the number in the name: the first channel of a four-channel
      // track is named `.1` but noted as source_channel=0.
      t.comments = fmt::format(fmt::runtime(kSourceChannel), c);
      if (model::Playlist* p = t.active()) p->clips = std::move(copies);
      made.push_back(*mono);
    }
  }
  return json{{"tracks", made}};
}

CommandResult change_width(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kChangeWidth, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<model::ChannelFormat> format;
  if (auto text = engine::params::string(params, "format")) format = model::ChannelFormat::parse(*text);
  // A missing `format` and a text that does not parse end in the same error, before the session is
  // touched.
  if (!format) return std::unexpected(CommandError::bad_params_str(kChangeWidth, kFormatRequired));
  model::Session& s = engine.session_mut();
  // The pan list belongs to the format, so the default list of the new width replaces the old one
  // and earlier pan positions are lost.
  const std::vector<float> pan = model::Mixer::create(*format).pan;
  for (std::uint64_t id : *targets) {
    if (model::Track* t = s.track_by_id_mut(id)) {
      t->format = *format;
      t->mixer.pan = pan;
    }
  }
  return json{{"format", model::json::to_value(*format)}};
}

}  // namespace dravelin::cmd::track
