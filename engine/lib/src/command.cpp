/*
 * Builds the errors that commands return and turns them into text, describes a command row as JSON
 * for listings, and reads parameter keys out of a row's summary string. An error passes through
 * one of the named makers, which fixes its kind, and `display` later picks the wording by that
 * kind. The summary is documentation that is also parsed: `summary_keys` splits it into entries,
 * the helpers above it pull the names from each entry, and `declares` compares a given key with
 * them.
 */
#include "engine/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/registry.hpp"

namespace dravelin::engine {

namespace {
// The placeholders are filled in order by `display` and `unknown_parameter_warning`. Because the
// texts go through `fmt::runtime`, a placeholder without an argument is found only when the text
// is formatted, as an exception.
constexpr std::string_view kUnknownText = "unknown command `{}`";
constexpr std::string_view kUnavailableText = "`{}` is not available: {}";
constexpr std::string_view kBadParamsText = "bad parameters for `{}`: {}";
constexpr std::string_view kUnsupportedText = "unsupported: {}";
constexpr std::string_view kInternalText = "internal error in `{}`: {}";
constexpr std::string_view kUnknownParameter = "`{}` is not a parameter of `{}`; it was ignored";

CommandError make(CommandError::Kind kind, std::string_view id, std::string message) {
  return CommandError{kind, std::string(id), std::move(message)};
}
}  // namespace

// The message stays empty, since the text needs only the id.
CommandError CommandError::unknown(std::string_view id) { return make(Kind::Unknown, id, {}); }
CommandError CommandError::unavailable(std::string_view id, std::string_view reason) {
  return make(Kind::Unavailable, id, std::string(reason));
}
CommandError CommandError::bad_params(std::string_view id, std::string message) {
  return make(Kind::BadParams, id, std::move(message));
}
CommandError CommandError::bad_params_str(std::string_view id, std::string_view message) {
  return make(Kind::BadParams, id, std::string(message));
}
// This kind, `io` and `unsupported` carry an empty command id, so their texts must not mention
// one.
CommandError CommandError::failed(std::string message) { return make(Kind::Failed, {}, std::move(message)); }
CommandError CommandError::io(std::string message) { return make(Kind::Io, {}, std::move(message)); }
CommandError CommandError::unsupported(std::string message) { return make(Kind::Unsupported, {}, std::move(message)); }
CommandError CommandError::internal(std::string_view id, std::string message) {
  return make(Kind::Internal, id, std::move(message));
}

std::string CommandError::display() const {
  switch (kind) {
    case Kind::Unknown: return fmt::format(fmt::runtime(kUnknownText), command);
    case Kind::Unavailable: return fmt::format(fmt::runtime(kUnavailableText), command, message);
    case Kind::BadParams: return fmt::format(fmt::runtime(kBadParamsText), command, message);
    case Kind::Failed:
    case Kind::Io: return message;
    case Kind::Unsupported: return fmt::format(fmt::runtime(kUnsupportedText), message);
    case Kind::Internal: return fmt::format(fmt::runtime(kInternalText), command, message);
  }
  return message;
}

namespace {
// One body serves both JSON types so that their keys cannot drift apart. The order of the
// assignments shows only in the ordered form, as plain `nlohmann::json` sorts its keys. A missing
// shortcut or reason is written as null, not left out.
template <class Json>
Json info_json(const CommandInfo& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["label"] = i.label;
  j["menu"] = i.menu;
  j["shortcut"] = i.shortcut ? Json(*i.shortcut) : Json(nullptr);
  j["params"] = i.params;
  j["enabled"] = i.enabled;
  j["disabled_reason"] = i.disabled_reason ? Json(*i.disabled_reason) : Json(nullptr);
  return j;
}
}  // namespace

nlohmann::json CommandInfo::to_json() const { return info_json<nlohmann::json>(*this); }
nlohmann::ordered_json CommandInfo::to_ordered_json() const { return info_json<nlohmann::ordered_json>(*this); }

// A reason returned by the check is what disables the row; without a check it is enabled. This
// describes the command without its parameters: `Engine::admit` still lets a disabled command run
// when the parameters name their own targets.
CommandInfo CommandSpec::info(const Engine& engine) const {
  CommandInfo out;
  out.id = std::string(id);
  out.label = std::string(label);
  out.menu.assign(menu.begin(), menu.end());
  if (shortcut) out.shortcut = std::string(*shortcut);
  out.params = std::string(params);
  if (check) out.disabled_reason = check(engine);
  out.enabled = !out.disabled_reason.has_value();
  return out;
}

std::string unknown_parameter_warning(std::string_view key, std::string_view command) {
  return fmt::format(fmt::runtime(kUnknownParameter), key, command);
}

namespace {

bool name_char(char c, bool first) noexcept {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// The names of one alternative of an entry: the text before its first ':',
// split at '|', '/' and the word "or"; each piece that is a name (with an
// optional '?') is a key.
void alternative_keys(std::string_view entry, std::vector<std::string_view>& out) {
  // Without a colon `find` gives npos and the whole entry is kept. From "start/end or at?: n" the
  // keys are start, end and at.
  entry = entry.substr(0, entry.find(':'));
  std::size_t i = 0;
  while (i < entry.size()) {
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '|' || entry[i] == '/')) ++i;
    std::size_t end = i;
    while (end < entry.size() && entry[end] != '|' && entry[end] != '/' && entry[end] != ' ') ++end;
    std::string_view piece = entry.substr(i, end - i);
    i = end;
    if (piece == "or") continue;
    if (piece.ends_with('?')) piece.remove_suffix(1);
    // The empty test must come first: trailing separators or a lone "?" leave nothing for `front`
    // to read.
    if (piece.empty() || !name_char(piece.front(), true)) continue;
    if (std::ranges::all_of(piece, [](char c) { return name_char(c, false); })) out.push_back(piece);
  }
}

// The keys named by one entry of a summary's braces: those of its first
// alternative, and of each later one set off by " | " that has a value of
// its own ("pitch?: 60 | pitches?: [..]"; in "grid?: 1/16 | ticks" the
// second is a value).
void entry_keys(std::string_view entry, std::vector<std::string_view>& out) {
  alternative_keys(entry, out);
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return;
  // The search starts at the colon because bars before it separate names that the first call has
  // already taken.
  for (std::size_t bar = entry.find(" | ", colon); bar != std::string_view::npos; bar = entry.find(" | ", bar + 3)) {
    std::string_view alternative = entry.substr(bar + 3);
    // Cut at the next bar, so that a colon further on does not count for this piece. In "grid?:
    // 1/16 | ticks | size?: 2" the piece "ticks" has no colon and is skipped, while "size" becomes
    // a key.
    alternative = alternative.substr(0, alternative.find(" | "));
    if (alternative.find(':') != std::string_view::npos) alternative_keys(alternative, out);
  }
}

}  // namespace

// Splits at commas and semicolons directly inside the outer braces only: "{clips: [1, 2], at?: n}"
// gives clips and at. The views point into `summary`, which must outlive them, and a key named in
// two forms is listed twice.
std::vector<std::string_view> summary_keys(std::string_view summary) {
  std::vector<std::string_view> keys;
  if (!summary.starts_with('{')) return keys;
  int depth = 0;
  std::size_t entry = 1;
  for (std::size_t i = 0; i < summary.size(); ++i) {
    const char c = summary[i];
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth != 0) continue;
      // The last entry has no separator after it, so the closing brace ends it.
      entry_keys(summary.substr(entry, i - entry), keys);
      // "{...} or {...}": a second form of the parameters.
      const std::size_t next = summary.find_first_not_of(' ', i + 1);
      if (next == std::string_view::npos || summary.substr(next, 2) != "or") break;
      const std::size_t open = summary.find_first_not_of(' ', next + 2);
      if (open == std::string_view::npos || summary[open] != '{') break;
      // The loop's increment steps past this brace without counting it, so the depth is set by
      // hand.
      i = open;
      depth = 1;
      entry = open + 1;
    } else if (depth == 1 && (c == ',' || c == ';')) {
      entry_keys(summary.substr(entry, i - entry), keys);
      entry = i + 1;
    }
  }
  return keys;
}

// A false result only adds a warning in `Engine::Listening`; the command still runs with the key
// in its parameters.
bool CommandSpec::declares(std::string_view key) const {
  // A row without a summary in braces declares nothing that can be checked.
  if (!params.starts_with('{')) return true;
  const std::vector<std::string_view> listed = summary_keys(params);
  const auto lists = [&](std::string_view k) { return std::ranges::find(listed, k) != listed.end(); };
  if (lists(key)) return true;
  // The shared readers of the parameter vocabulary take one key for another:
  // `tracks` else `track` (and the reverse), `clips` else `clip`, and a range
  // as `start` with `end` or `length`.
  if ((key == "track" && lists("tracks")) || (key == "tracks" && lists("track"))) return true;
  if ((key == "clip" && lists("clips")) || (key == "clips" && lists("clip"))) return true;
  // This goes one way: a summary listing only `start` and `length` does not thereby declare `end`.
  if (key == "length" && (lists("start") || lists("end"))) return true;
  const std::span<const std::string_view> more = keys_beyond_summary(id);
  return std::ranges::find(more, key) != more.end();
}

// `Engine::run` reads the two trailing switches: `journaled` records each successful run,
// `undoable` adds an undo step only if the session changed. They are neighbours of one type, so
// swapped arguments compile. The `view` switch is not set here and keeps its default.
CommandSpec make_spec(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                      std::vector<std::string_view> menu, std::string_view params, CommandSpec::Check check,
                      CommandSpec::Run run, bool journaled, bool undoable) {
  CommandSpec s;
  s.shortcut = shortcut;
  s.id = id;
  s.label = label;
  s.menu = std::move(menu);
  s.params = params;
  s.check = std::move(check);
  s.run = std::move(run);
  s.journaled = journaled;
  s.undoable = undoable;
  return s;
}

}  // namespace dravelin::engine
