/*
 * Builds the session report as one string, appending each section in its fixed order: header,
 * files, tracks with their clips, markers. The header carries totals, so session_text walks the
 * tracks once to count before it walks them again to write. Free text from the session passes
 * through report_field first, and the line templates supply the tabs and line ends.
 */
#include "inspect/text_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/value_names.hpp"
#include "model/session.hpp"

namespace dravelin::inspect {

namespace {

// The templates are filled by position, so a change to the slots needs the same change in the
// matching append call.
constexpr std::string_view kHeader =
    "SESSION NAME:\t{}\nSAMPLE RATE:\t{}\nBIT DEPTH:\t{}\nTIMECODE FORMAT:\t{}\n# OF AUDIO TRACKS:\t{}\n"
    "# OF AUDIO CLIPS:\t{}\n# OF AUDIO FILES:\t{}\n\n";
constexpr std::string_view kFilesHeading = "F I L E S  I N  S E S S I O N\nFilename\tLocation\n";
constexpr std::string_view kFileLine = "{}\t{}\n";
constexpr std::string_view kTracksHeading = "\nT R A C K  L I S T I N G\n";
// The three state slots touch each other, so the words bring their own spaces: all three set give
// "Inactive Muted Solo", and mute alone gives "Muted " with a trailing space.
constexpr std::string_view kTrackBlock = "TRACK NAME:\t{}\nCOMMENTS:\t{}\nSTATE:\t{}{}{}\n";
constexpr std::string_view kClipColumns = "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n";
// The channel column is a constant 1, and the first slot is the event number.
constexpr std::string_view kClipLine = "1\t{}\t{}\t{}\t{}\t{}\t{}\n";
constexpr std::string_view kMarkersHeading = "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n";
constexpr std::string_view kMarkerLine = "{}\t{}\t{}\n";

constexpr std::string_view kInactive = "Inactive ";
constexpr std::string_view kMuted = "Muted ";
constexpr std::string_view kSolo = "Solo";
constexpr std::string_view kClipMuted = "Muted";
constexpr std::string_view kClipUnmuted = "Unmuted";

// The name arrives as a JSON value; one that isn't a string leaves the field empty.
std::string bit_depth_text(model::BitDepthSetting depth) {
  const nlohmann::json name = engine::bit_depth_name(depth);
  return name.is_string() ? name.get<std::string>() : std::string();
}

// The template is parsed at run time, so the compiler doesn't check that its slots match the
// arguments.
template <class... Args>
void append(std::string& out, std::string_view templ, Args&&... args) {
  fmt::format_to(std::back_inserter(out), fmt::runtime(templ), std::forward<Args>(args)...);
}

}  // namespace

std::string report_field(std::string_view text) {
  // Replacement is one for one and keeps the length: a carriage return with a line feed becomes
  // two spaces.
  std::string out(text);
  std::ranges::replace_if(
      out, [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string session_text(const engine::Engine& engine) {
  const model::Session& s = engine.session();
  const std::int64_t ff_origin = s.feet_frames_origin();
  auto min_secs = [&](std::int64_t pos) {
    return model::time::format_position(pos, model::TimeFormat::MinSecs, s.sample_rate, s.tempo, s.frame_rate,
                                        s.timecode_start, ff_origin);
  };

  std::uint64_t audio_tracks = 0;
  std::uint64_t clips = 0;
  // Clips are counted on the active playlist of every track, whatever its kind, whereas only audio
  // tracks add to the track count. The clip total thus equals the number of clip lines written
  // below.
  for (const auto& t : s.tracks) {
    if (t->kind == model::TrackKind::Audio) ++audio_tracks;
    if (const model::Playlist* p = t->active()) clips += p->clips.size();
  }

  std::string out;
  append(out, kHeader, report_field(s.name), s.sample_rate, bit_depth_text(s.bit_depth), model::label(s.frame_rate),
         audio_tracks, clips, s.sources.size());

  out += kFilesHeading;
  for (const model::Source& src : s.sources) append(out, kFileLine, report_field(src.name), report_field(src.path));

  out += kTracksHeading;
  for (const auto& t : s.tracks) {
    append(out, kTrackBlock, report_field(t->name), report_field(t->comments), t->inactive ? kInactive : "",
           t->mixer.mute ? kMuted : "", t->mixer.solo ? kSolo : "");
    out += kClipColumns;
    // A track without an active playlist still gets its block and column headings, with no clip
    // lines.
    if (const model::Playlist* p = t->active()) {
      // Event numbers start again at 1 for each track and follow the playlist's order.
      std::uint64_t event = 0;
      // The end time is start plus length: a clip at 1000 with length 500 ends at 1500, all in
      // positions that min_secs formats.
      for (const model::Clip& c : p->clips)
        append(out, kClipLine, ++event, report_field(c.name), min_secs(c.start), min_secs(sat_add(c.start, c.length)),
               min_secs(c.length), c.muted ? kClipMuted : kClipUnmuted);
    }
    out += '\n';
  }

  out += kMarkersHeading;
  // Markers show their own stored number, not a running count, in the order the session holds
  // them.
  for (const model::MemoryLocation& m : s.markers)
    append(out, kMarkerLine, m.number, s.format_position(m.start, model::TimeFormat::MinSecs), report_field(m.name));
  return out;
}

}  // namespace dravelin::inspect
