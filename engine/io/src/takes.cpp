#include "io/takes.hpp"

#include <sys/stat.h>

#include <charconv>
#include <set>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "io/names.hpp"

namespace dravelin::io {

namespace {

// A take file counts as taken when its information can be read; any
// failure to read it counts as free.
bool take_file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder the session file lies in, when it has one: a plain name lies in
// the working folder (the empty path), a root has no parent.
std::optional<std::filesystem::path> session_file_folder(const std::optional<std::string>& session_path) {
  if (!session_path) return std::nullopt;
  std::string_view p = *session_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p == "/") return std::nullopt;
  return std::filesystem::path(std::string(p)).parent_path();
}

}  // namespace

std::uint64_t first_input_channel(std::optional<std::string_view> input) noexcept {
  if (!input) return 0;
  std::string_view name = *input;
  while (name.starts_with("In ")) name.remove_prefix(3);
  name = name.substr(0, std::min(name.find_first_of("- "), name.size()));
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return 0;
  for (char c : name)
    if (c < '0' || c > '9') return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n == 0) return 0;
  return n - 1;
}

std::vector<TakeTarget> plan_takes(const engine::Engine& engine, const std::filesystem::path& fallback,
                                   std::uint64_t input_channels) {
  const model::Session& session = engine.session();
  const std::filesystem::path base = session_file_folder(engine.path).value_or(fallback);
  const std::uint64_t first_number = sat_add_u64(session.sources.size(), 1);
  const std::uint64_t device = std::max<std::uint64_t>(input_channels, 1);
  std::vector<TakeTarget> plan;
  // Paths handed to earlier tracks of this plan: two tracks whose names
  // clean up alike must not share one file.
  std::set<std::filesystem::path> planned;
  for (const auto& cow : session.tracks) {
    const model::Track& track = *cow;
    if (!track.mixer.record_arm || track.kind != model::TrackKind::Audio || track.inactive) continue;
    std::optional<std::string_view> input;
    if (const auto* hw = std::get_if<model::route::Hardware>(&track.mixer.input)) input = hw->name;
    const std::uint64_t first = first_input_channel(input) % device;
    TakeTarget target;
    target.track = track.id;
    const std::uint32_t count = track.format.channels();
    for (std::uint32_t i = 0; i < count; ++i) target.channels.push_back((first + i) % device);
    // Counting on past any number of taken names: never hand out a file that
    // exists. The counter stops at its largest value.
    for (std::uint64_t n = first_number;; ++n) {
      std::filesystem::path candidate = numbered_audio_path(base, track, n);
      if ((!planned.contains(candidate) && !take_file_exists(candidate)) || n == kU64Max) {
        target.path = std::move(candidate);
        break;
      }
    }
    planned.insert(target.path);
    plan.push_back(std::move(target));
  }
  return plan;
}

}  // namespace dravelin::io
