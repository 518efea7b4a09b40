#pragma once
// Inserts and instruments of the session made into live processors: one
// place turns a processor identifier into an instance (built-ins first,
// then the plug-in hosts), the hosted inserts of a session are listed for
// the player, and each slot's parameter values (stored or automated) are
// pushed into its processor once per block.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/processor.hpp"
#include "model/audio_buffer.hpp"

namespace dravelin::model {
struct Insert;
struct Session;
struct Track;
}

namespace dravelin::mix {

// The slot index that stands for a track's instrument.
inline constexpr std::int64_t kInstrumentSlot = -1;

struct Instance {
  dsp::ProcessorPtr processor;
  bool state_rejected = false;
};

// Where a slot is, as warnings name it: "insert b of track `Vocals`" (the
// slot's letter), or "instrument of track `Keys`" for kInstrumentSlot.
std::string slot_place(std::string_view track_name, std::int64_t slot);

// A slot's stored parameter values, by parameter identifier.
using StoredParams = std::map<std::string, float>;

// Nothing when no host accepts the identifier. `where` (slot_place) names
// the slot in the warnings of a host that refuses the plug-in. A hosted
// plug-in is handed out holding its stored state and then its stored
// parameter values, so that whatever asks it for them before its first
// block (a save, a bounce) hears the stored ones.
std::optional<Instance> instantiate(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                    const StoredParams& params, std::size_t max_block, float sample_rate,
                                    std::size_t channels, std::string_view where);

// True for identifiers served by a plug-in host ("clap:", "vst3:", "au:").
bool is_hosted(std::string_view id) noexcept;

// The insert slots and instruments of a session whose processor cannot be
// made (no built-in and no host knows the identifier), in track order, each
// track's inserts before its instrument. Asks the hosts' catalogues, which
// may scan and load each hosted plug-in once.
struct MissingPlugin {
  std::string plugin;
  std::string track;      // the track's name
  std::int64_t slot = 0;  // 0..9, or kInstrumentSlot
  bool operator==(const MissingPlugin&) const = default;
};
std::vector<MissingPlugin> missing_plugins(const model::Session& session);

struct HostedInsert {
  std::string plugin;
  std::optional<std::vector<std::uint8_t>> state;
  StoredParams params;
  std::uint64_t track = 0;
  std::int64_t slot = 0;  // 0..9, or kInstrumentSlot
  std::size_t channels = 0;
  std::string where;  // slot_place of the slot
};

std::vector<HostedInsert> hosted_inserts(const model::Session& session);

// The render side of one insert slot or of the instrument.
struct InsertSlotState {
  std::string plugin;
  std::vector<float> cache;  // last value sent per parameter, in key order (NaN: unset)
  dsp::ProcessorPtr processor;
  std::size_t channels = 0;
  bool failed = false;
  bool started = false;  // the first parameter values have been sent
};

// Pushes the insert's changed parameter values into the processor. A slot of
// 256 or more (the instrument) reads no automation. The first call on a slot
// lets a built-in processor start at those values instead of gliding to them
// from its defaults; later changes are smoothed as usual.
void apply_insert_params(InsertSlotState& state, const model::Insert& insert, const model::Track& track,
                         std::uint64_t slot, std::int64_t position) noexcept;

// Decoded audio seen as a sampler's sample data.
class AudioSampleSource final : public dsp::SampleSource {
 public:
  explicit AudioSampleSource(model::SharedAudio audio) : audio_(std::move(audio)) {}
  float sample_rate() const noexcept override;
  std::size_t channel_count() const noexcept override;
  std::optional<std::span<const float>> channel(std::size_t index) const noexcept override;
  std::size_t frames() const noexcept override;

 private:
  model::SharedAudio audio_;
};

}  // namespace dravelin::mix
