#pragma once
// The mix renderer without a device, as fast as the caller pulls blocks:
// the main mix or one bus over a range, aligned with the timeline despite
// the latency of its plug-ins; and one track alone through its instrument
// and inserts at unity gain. Every offline render owns a private render
// state with the click and the live instances off.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mix/mix_block.hpp"
#include "mix/render_state.hpp"

namespace dravelin::model {
struct AutomationLane;
struct Session;
}

namespace dravelin::mix {

struct OfflineBlock {
  std::span<const std::vector<float>> channels;
  std::size_t channel_count = 0;
  std::size_t frames = 0;
};

// An insert slot (or the instrument, `kInstrumentSlot`) of a playing track
// that the render left out: its output was not finite, so it was left out
// for the rest of the render; or no processor could be made for it (a
// plug-in nobody provides); or, for the instrument, what it holds is no
// instrument, so the track plays nothing.
struct DisabledSlot {
  enum class Why : std::uint8_t { InvalidOutput, Missing, NotAnInstrument };
  std::uint64_t track = 0;
  std::int64_t slot = 0;
  Why why = Why::InvalidOutput;
  bool operator==(const DisabledSlot&) const = default;
};

class OfflineRender {
 public:
  enum class Kind : std::uint8_t { Main = 0, Bus = 1 };

  OfflineRender(const model::Session& session, Kind kind, std::uint64_t bus, std::int64_t start, std::int64_t end,
                std::size_t block_size);
  // The blocks rendered ahead hold on to the render state: it stays put.
  OfflineRender(OfflineRender&&) = delete;
  OfflineRender& operator=(OfflineRender&&) = delete;

  std::size_t channel_count() const noexcept { return output_.size(); }
  std::uint64_t length() const noexcept { return length_; }
  std::uint64_t rendered() const noexcept { return rendered_; }
  std::size_t latency() const noexcept { return latency_; }

  // The next block, or nothing when the render is complete. The same session
  // on every call.
  std::optional<OfflineBlock> next(const model::Session& session);

  // The slots the render disabled, in the session's track order and slot
  // order; complete once `next` has answered that the render is done.
  std::vector<DisabledSlot> disabled_slots(const model::Session& session) const;

  // The tail (frames the track goes on sounding after its input falls
  // silent) of one track's playing instrument and inserts, the sum of theirs
  // as the render's own instances report them, since each rings on after
  // the one before it; known once the first block is out.
  std::uint64_t track_tail(const model::Session& session, std::uint64_t track) const;

  // Ends the render after `frames` frames of its range when that is sooner
  // (never before what was rendered). Only between the first block and the
  // second: from then on blocks are rendered ahead for the length.
  void shorten(std::uint64_t frames) noexcept;

 private:
  Kind kind_;
  std::uint64_t bus_;
  std::int64_t start_;
  // Renders the next block, of `frames` frames, into `output_`.
  void fill(const model::Session& session, std::size_t frames);

  MixRenderState state_;
  Channels output_;
  // The blocks after the first, rendered ahead (made at the second block,
  // once the length is known).
  std::unique_ptr<SpanRenderer> spans_;
  std::uint64_t rendered_ = 0;
  std::uint64_t length_ = 0;
  std::size_t latency_ = 0;
};

inline std::optional<OfflineBlock> render_offline(OfflineRender& render, const model::Session& session) {
  return render.next(session);
}

// How far a track render runs on past its range while its processors ring
// out: as long as their tails added up, but at least `least` and at most
// `most` frames.
struct RingOut {
  std::uint64_t least = 0;
  std::uint64_t most = 0;
};

// The track through its instrument and inserts at unity gain, unpanned, as
// if no VCA controlled it, one buffer per output channel (one for a mono
// track that renders one channel), over the range and then its ring-out.
// What the strip does after the inserts (fader, trim and pan with their
// lanes, mute, solo, sends, VCA) is left out. The slots disabled on the way
// are added to `disabled` when given.
// Whether a track's automation lane plays into render_track_offline: the
// lanes of its plug-ins, not the trim lane that the fader plays.
bool plays_into_track_render(const model::AutomationLane& lane) noexcept;

Channels render_track_offline(const model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end,
                              std::vector<DisabledSlot>* disabled = nullptr, RingOut ring = {});

}  // namespace dravelin::mix
