#pragma once
// Small routines shared by the command modules, the inspection views and the
// user interface: the transport status object, the two orders of ruler
// names, clip-list operations by identifier, the earliest movable clip, the
// nearest snap candidate, a fade count over tracks, plain clip and insert construction, the sources of
// a clip-group import, and an in-memory byte source.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "video/movie.hpp"

namespace dravelin::engine {

class Engine;

// {"playing", "position", "recording"} from the transport mirror.
nlohmann::json transport_json(std::int64_t position, bool playing, bool recording);
nlohmann::json transport_json(const Engine& engine);

// The two fixed orders of ruler names; an unknown name has neither.
std::optional<std::uint32_t> ruler_rank(std::string_view name) noexcept;
std::optional<std::uint32_t> ruler_sort_key(std::string_view name) noexcept;

// Shows a ruler: every occurrence removed, the name appended, then a stable
// sort by sort key (names without a key first).
void show_ruler_by_sort_key(std::vector<std::string>& rulers, std::string_view name);
// The same by rank (names without a rank last), then each run of equal
// adjacent names reduced to its first.
void show_ruler_by_rank(std::vector<std::string>& rulers, std::string_view name);
// Removes every occurrence; the others keep their order.
void hide_ruler(std::vector<std::string>& rulers, std::string_view name);

namespace clip {
// Removes every clip with the identifier, keeping the order of the others.
void remove_clip(std::vector<model::Clip>& clips, std::uint64_t id);
// The listed clips and the others, both in input order.
std::pair<std::vector<model::Clip>, std::vector<model::Clip>> partition_by_ids(std::vector<model::Clip> clips,
                                                                               std::span<const std::uint64_t> ids);
// A plain clip: length at least 1, no fades (equal-power shape), 0 dB,
// unstretched, unlocked, no group or loop.
model::Clip new_clip(std::uint64_t id, std::string name, std::int64_t start, std::int64_t length,
                     model::ClipContent content);
}  // namespace clip

// The earliest start among the clips (looked up in the active playlists,
// first track that holds the id) that are neither edit- nor time-locked;
// `initial` when none is earlier. On equal starts the clip found first stays.
std::pair<std::int64_t, const model::Clip*> earliest_clip_start(std::span<const std::uint64_t> ids,
                                                                const model::Session& session,
                                                                std::pair<std::int64_t, const model::Clip*> initial);

// The candidate position nearest the target: (distance, position). A
// candidate replaces the best only when strictly nearer; indices outside the
// list are skipped.
std::pair<std::uint64_t, std::int64_t> nearest_snap_point(std::span<const std::optional<std::size_t>> candidates,
                                                          std::span<const std::int64_t> positions, std::int64_t target,
                                                          std::pair<std::uint64_t, std::int64_t> initial);

// The fades and crossfades that `edit::fade_range` makes over [start, end)
// with the shape, summed over the tracks in order (an unknown track adds 0).
// The session is changed as those calls change it.
std::uint64_t count_fades_created(std::span<const std::uint64_t> tracks, model::Session& session, std::int64_t start,
                                  std::int64_t end, model::FadeShape shape);

// A new insert of the processor: no parameters, active, not bypassed, the
// preset "<factory default>", no state, no sample.
model::Insert new_insert(std::string plugin);
inline constexpr std::string_view kFactoryPreset = "<factory default>";

// The name of a source added from a clip-group file: the file's last path
// part when it is a plain name readable as text, else "clip group".
std::string clip_group_source_name(const std::filesystem::path& file);

// Stored source identifier -> new identifier: each stored identifier takes
// the new identifier at its file's position; positions past the list get none.
std::map<std::uint64_t, std::uint64_t> clip_group_source_map(const std::map<std::uint64_t, std::size_t>& positions,
                                                             std::span<const std::uint64_t> new_ids);

// "`{name}` is too long to {verb} (at most {s} s)": the refusal of a render
// longer than `frames` at the rate, in whole seconds.
std::string too_long_text(std::string_view name, std::string_view verb, std::uint64_t frames, std::uint32_t rate);

// Read-only bytes shared by reference count, read at random offsets: the
// byte source through which the movie import reads a movie held in memory
// or mapped from its file.
class MemoryByteSource final : public video::ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes) {
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    bytes_ = *held;
    owner_ = std::move(held);
  }
  // Bytes that `owner` keeps alive (none: the caller does, for as long as
  // the source is used).
  MemoryByteSource(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  [[nodiscard]] std::expected<std::uint64_t, video::IoError> len() const override { return bytes_.size(); }
  // Fills the whole buffer from the offset, or fails without copying
  // anything: an unexpected end, "read past end of byte source".
  [[nodiscard]] std::expected<void, video::IoError> read_exact_at(std::span<std::uint8_t> buffer,
                                                                  std::uint64_t offset) const override;
  bool is_empty() const override { return bytes_.empty(); }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace dravelin::engine
