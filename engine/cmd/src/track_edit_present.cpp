// How a track is presented: name (a folder's bus following it), comments,
// colour, height, lane view and place in the track list.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/track.hpp"
#include "command_texts.hpp"
#include "cmd/track_edit.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/value_names.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using model::TrackHeight;
using nlohmann::json;

// Changes how tracks are shown and where they stand in the list. Renaming, comments and moving act
// on the one track given as `track`, while colour, height and view act on the listed tracks or the
// selection. For those three, the parameter is parsed into a model value first, so a bad one
// returns before the mutable session is asked for. Stepping the height works out its changes on
// the read-only session and writes them afterwards. Renaming a folder can also rename the bus that
// feeds it.
constexpr std::string_view kRename = "track.rename";
constexpr std::string_view kComments = "track.comments";
constexpr std::string_view kColor = "track.color";
constexpr std::string_view kHeight = "track.height";
constexpr std::string_view kHeightUp = "track.height_up";
constexpr std::string_view kHeightDown = "track.height_down";
constexpr std::string_view kView = "track.view";
constexpr std::string_view kMove = "track.move";

constexpr std::string_view kNameRequired = "`name` required";
constexpr std::string_view kNameTaken = "a track named `{}` already exists";
constexpr std::string_view kBadColor = "`color` must be [r,g,b] or a palette index";
constexpr std::string_view kUnknownHeight = "unknown height";
constexpr std::string_view kViewRequired = "`view` required";
constexpr std::string_view kUnknownView = "unknown view `{}`";

// The lane views a track offers besides its automation parameters.
constexpr std::array<std::string_view, 6> kLaneViews = {"waveform", "blocks",    "regions",
                                                        "notes",    "clip_gain", "playlists"};

// The presets, shortest first.
constexpr std::array<TrackHeight::Kind, 7> kPresets = {
    TrackHeight::Kind::Micro, TrackHeight::Kind::Mini,  TrackHeight::Kind::Small,  TrackHeight::Kind::Medium,
    TrackHeight::Kind::Large, TrackHeight::Kind::Jumbo, TrackHeight::Kind::Extreme};
constexpr float kMinPixels = 16.0f;
constexpr float kMaxPixels = 440.0f;

std::unexpected<CommandError> bad(std::string_view command, std::string_view message) {
  return std::unexpected(CommandError::bad_params_str(command, message));
}

// The one track under `track`, which must be given.
std::expected<std::uint64_t, CommandError> one_track(const Engine& engine, std::string_view command,
                                                     const json& params) {
  // The lookup answers in two layers: an error, or a success that may still hold no id. Both end
  // as an error here, so callers get a plain id.
  auto id = engine::params::track_id(engine, command, params, "track");
  if (!id) return std::unexpected(id.error());
  if (!*id) return bad(command, kTrackRequired);
  return **id;
}

// A non-negative integer written without fraction part or exponent.
std::optional<std::uint64_t> plain_count(const json& v) {
  // The JSON library stores parsed non-negative integers as unsigned, but a value built from a
  // signed C++ integer as signed, so both kinds are tested. 2.0 and 1e2 are floating point to it
  // and give nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  return std::nullopt;
}

// Reads either a palette index or an array of three components; anything else gives nothing, which
// set_color reports as a bad colour.
std::optional<model::Rgb> parse_color(const json* v) {
  if (v == nullptr) return std::nullopt;
  // An index past the end wraps around, so one equal to the palette size picks the first colour.
  if (auto n = plain_count(*v)) return model::TRACK_PALETTE[*n % model::TRACK_PALETTE.size()];
  if (!v->is_array() || v->size() != 3) return std::nullopt;
  std::array<std::uint8_t, 3> rgb{};
  // A component that is no plain count becomes 0 and a large one is capped at 255: [300, -5, 12]
  // gives 255, 0, 12. The cap comes before the narrowing, which would otherwise turn 300 into 44.
  for (std::size_t i = 0; i < 3; ++i)
    rgb[i] = std::uint8_t(std::min<std::uint64_t>(plain_count((*v)[i]).value_or(0), 255));
  return model::Rgb{rgb[0], rgb[1], rgb[2]};
}

// Text goes to the model's own parser. A number is taken as pixels, limited to the allowed range
// and rounded: 10 gives 16, 99.5 gives 100 and 1000 gives 440.
std::optional<TrackHeight> parse_height(const json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return TrackHeight::parse(v->get_ref<const std::string&>());
  if (!v->is_number()) return std::nullopt;
  const float f = v->get<float>();
  // NaN passes through clamp unchanged, and converting it to an integer is undefined. Infinities
  // need no such test, as clamp brings them to the range's ends.
  if (std::isnan(f)) return std::nullopt;  // no pixel count at all
  const auto px = std::uint16_t(std::round(std::clamp(f, kMinPixels, kMaxPixels)));
  // A pixel count equal to a preset's is stored as that preset, so it does not matter whether the
  // height was given by name or by number.
  for (TrackHeight::Kind k : kPresets)
    if (TrackHeight::preset(k).pixels() == float(px)) return TrackHeight::preset(k);
  return TrackHeight::custom(px);
}

// The next preset up or down from the height; none past the end of the scale.
std::optional<TrackHeight> stepped(const TrackHeight& h, bool up) {
  // Works on pixels, so a custom height between two presets steps to the nearest one in the wanted
  // direction. The strict comparisons make a preset step off itself, and the first hit is the
  // nearest only because kPresets is sorted by height.
  const float current = h.pixels();
  if (up) {
    for (TrackHeight::Kind k : kPresets)
      if (TrackHeight::preset(k).pixels() > current) return TrackHeight::preset(k);
  } else {
    for (auto it = kPresets.rbegin(); it != kPresets.rend(); ++it)
      if (TrackHeight::preset(*it).pixels() < current) return TrackHeight::preset(*it);
  }
  return std::nullopt;
}

// `to` as an index: numbers rounded half away from zero, saturating; a
// number that is not finite, or no number, is 0.
std::int64_t move_index(const json* v) {
  // A missing `to` therefore moves the track to the top of the list.
  if (v == nullptr || !v->is_number()) return 0;
  // Unsigned has to be tested first, because is_number_integer is true for unsigned values too.
  // Without the cap a huge value would turn negative and send the track to the top instead of the
  // end.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = v->get<double>();
  return std::isfinite(d) ? round_i64(d) : 0;
}

}  // namespace

CommandResult rename(Engine& engine, const json& params) {
  auto id = one_track(engine, kRename, params);
  if (!id) return std::unexpected(id.error());
  const auto text = engine::params::string(params, "name");
  const std::string_view trimmed = text ? dravelin::trim(*text) : std::string_view{};
  // A missing name and one made only of blanks are refused alike.
  if (trimmed.empty()) return bad(kRename, kNameRequired);

  model::Session& s = engine.session_mut();
  // Cut to length before the duplicate check, so the check sees the name that will be stored. Two
  // long names that differ only after the cut count as the same.
  const std::string name = dravelin::truncate_chars(trimmed, kMaxTrackNameChars);
  // The track itself is left out of the check, so giving it the name it already has is not an
  // error.
  if (std::ranges::any_of(s.tracks, [&](const auto& t) { return t->id != *id && t->name == name; }))
    return std::unexpected(CommandError::bad_params(kRename, fmt::format(fmt::runtime(kNameTaken), name)));
  model::Track& t = *s.track_by_id_mut(*id);
  if (t.kind == model::TrackKind::Folder) {
    // Only a folder fed by a bus has one to rename. If no bus with that id is in the session, the
    // track alone is renamed.
    if (const auto* input = std::get_if<model::route::Bus>(&t.mixer.input)) {
      const auto bus = std::ranges::find(s.busses, input->id, &model::Bus::id);
      if (bus != s.busses.end())
        bus->name = unique_bus_name(s.busses, fmt::format(fmt::runtime(kFolderBusName), name), input->id);
    }
  }
  t.name = name;
  return json{{"name", name}};
}

CommandResult set_comments(Engine& engine, const json& params) {
  auto id = one_track(engine, kComments, params);
  if (!id) return std::unexpected(id.error());
  // Leaving out `comments` clears the text.
  const std::string text(engine::params::string(params, "comments").value_or(""));
  engine.session_mut().track_by_id_mut(*id)->comments = text;
  return json::object();
}

CommandResult set_color(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kColor, params);
  if (!targets) return std::unexpected(targets.error());
  // Parsed once, so all targets get the same colour, and ids without a track are skipped in the
  // loop.
  const auto rgb = parse_color(detail::member(params, "color"));
  if (!rgb) return bad(kColor, kBadColor);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->color = *rgb;
  return json{{"color", {rgb->r, rgb->g, rgb->b}}};
}

CommandResult set_height(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kHeight, params);
  if (!targets) return std::unexpected(targets.error());
  const auto h = parse_height(detail::member(params, "height"));
  if (!h) return bad(kHeight, kUnknownHeight);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->height = *h;
  return json{{"height", engine::track_height_json(*h)}};
}

// Shared by the up and down commands, which pass their own command id and direction. A track
// already at the end of the scale has no next preset and is neither changed nor counted.
CommandResult step_height(Engine& engine, const json& params, std::string_view command, bool up) {
  auto targets = engine::params::tracks_or_selection(engine, command, params);
  if (!targets) return std::unexpected(targets.error());
  std::vector<std::pair<std::uint64_t, TrackHeight>> changes;
  for (std::uint64_t id : *targets) {
    const model::Track* t = engine.session().track_by_id(id);
    if (t == nullptr) continue;
    if (auto next = stepped(t->height, up)) changes.emplace_back(id, *next);
  }
  // The mutable session is asked for only when there is something to write.
  if (!changes.empty()) {
    model::Session& s = engine.session_mut();
    for (const auto& [id, h] : changes) s.track_by_id_mut(id)->height = h;
  }
  return json{{"changed", changes.size()}};
}

CommandResult height_up(Engine& engine, const json& params) { return step_height(engine, params, kHeightUp, true); }
CommandResult height_down(Engine& engine, const json& params) {
  return step_height(engine, params, kHeightDown, false);
}

CommandResult set_view(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kView, params);
  if (!targets) return std::unexpected(targets.error());
  const auto text = engine::params::string(params, "view");
  if (!text) return bad(kView, kViewRequired);
  // Besides the fixed lane views, a name is accepted if it parses as an automation parameter. The
  // text is stored as given, not the parsed value.
  if (std::ranges::find(kLaneViews, *text) == kLaneViews.end() && !model::AutoParam::parse(*text))
    return std::unexpected(CommandError::bad_params(kView, fmt::format(fmt::runtime(kUnknownView), *text)));
  const std::string stored(*text);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->view = stored;
  return json{{"view", stored}};
}

CommandResult move_track(Engine& engine, const json& params) {
  auto id = one_track(engine, kMove, params);
  if (!id) return std::unexpected(id.error());
  const std::int64_t to = move_index(detail::member(params, "to"));
  model::Session& s = engine.session_mut();
  const auto from = std::ranges::find_if(s.tracks, [&](const auto& t) { return t->id == *id; });
  // Copied out first, because the erase ends the life of the element that `from` points to. The
  // folder link is not changed, so only the place in the list differs.
  model::Cow<model::Track> moved = *from;
  s.tracks.erase(from);
  const auto last = std::int64_t(s.tracks.size());  // the moved track's largest index
  // `to` counts in the list without the moved track, which makes it the track's final index. With
  // A, B, C, D, moving A to 2 leaves B, C, D and gives B, C, A, D; 99 is limited to 3 and -1 to 0.
  s.tracks.insert(s.tracks.begin() + std::clamp<std::int64_t>(to, 0, last), std::move(moved));
  return json::object();
}

}  // namespace dravelin::cmd::track
