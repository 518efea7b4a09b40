#pragma once
// Everything the mix renderer keeps from one block to the next: main and
// bus buffers, one track state per track with its processor instances, the
// compensation delays, the meters, the render order of the tracks and the
// live plug-in instances handed over by the player. A change of the mix
// structure (a fingerprint of it) rebuilds what changed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dsp/processor.hpp"
#include "mix/clip_render.hpp"
#include "mix/insert.hpp"
#include "mix/pan.hpp"
#include "model/audio_buffer.hpp"
#include "model/channel_format.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::mix {

inline constexpr std::size_t kMaxDelay = 1048576;

struct CompensationDelay {
  Channels rings;
  std::size_t position = 0;
  std::size_t length = 0;

  void set_delay(std::size_t delay, std::size_t channels);
  void process(std::span<std::vector<float>> buffers, std::size_t frames) noexcept;
};

struct TrackMeter {
  std::vector<float> peaks;
  float left = 0.0f;
  float right = 0.0f;
  std::int64_t failed_slot = 0;
  std::uint32_t failures = 0;
  float gain_reduction = 0.0f;

  void update(std::span<const std::vector<float>> buffers, std::size_t frames, float gain_reduction) noexcept;
};

struct LiveInstance {
  std::string plugin;
  dsp::ProcessorPtr processor;
  std::uint64_t track = 0;
  std::int64_t slot = 0;  // kInstrumentSlot for the instrument
  std::size_t channels = 0;
};

// The edit-state keys of a track's MIDI offset and real-time properties,
// made with its render state so that a block only looks them up.
struct TrackKeys {
  std::uint64_t track = 0;
  // "midi.offset.{id}", then "rtp.{id}.velocity", "transpose", "duration"
  // and "delay"; all empty when not made.
  std::array<std::string, 5> keys;

  bool made_for(std::uint64_t id) const noexcept { return track == id && !keys[0].empty(); }
};
TrackKeys track_keys(std::uint64_t track);

// One block of a track rendered ahead of its routing (offline renders
// render a track for several blocks in one job): what the routing of that
// block reads from the track's state.
struct RenderedBlock {
  Channels post;
  Channels pre;
  std::size_t latency = 0;
  std::int64_t failed_slot = 0;
  std::uint32_t failures = 0;
  float gain_reduction = 0.0f;
  bool silenced = false;
  TrackMeter measured;  // the levels of `post` before any compensation delay
};

struct TrackRenderState {
  Channels post;             // post-fader buffers, channels x max_block
  Channels pre;              // pre-fader copies for pre-fader sends
  std::vector<float> spare;  // second channel of a mono instrument
  std::vector<std::optional<InsertSlotState>> slots;
  std::vector<std::uint8_t> held_notes;
  Channels clip_scratch;
  CompensationDelay track_delay;
  CompensationDelay pre_delay;
  CompensationDelay aux_delay;
  Channels aux_scratch;
  std::optional<InsertSlotState> instrument;
  std::unordered_map<std::uint64_t, ClipFxState> clip_fx;
  TrackKeys keys;
  std::unordered_map<std::uint64_t, ClipFxKeys> clip_keys;
  model::SharedAudio instrument_sample;
  std::size_t latency = 0;
  std::int64_t failed_slot = 0;
  std::uint32_t failures = 0;
  float gain_reduction = 0.0f;
  bool discontinuity = true;
  bool silenced = false;
  // The levels of `post` for the block, measured by the worker that
  // rendered it, for the routing to take over.
  TrackMeter measured;
  bool measured_ready = false;
  // The blocks of a span rendered ahead, in block order.
  std::vector<RenderedBlock> ahead;
};

struct BusBuffers {
  Channels channels;
  model::ChannelFormat format;
};
using BusTable = std::unordered_map<std::uint64_t, BusBuffers>;

// The live device input of a block and the transport flags, handed to
// every per-track render.
struct BlockContext {
  std::span<const std::vector<float>> input;
  bool stopped = false;
  bool recording = false;
};

struct RenderJob {
  std::size_t index = 0;  // into the session's tracks
  std::uint64_t track = 0;
  TrackRenderState state;
  // While a span renderer renders ahead: the block being routed, with the
  // compensation delays and levels of the track (`state` keeps the rest).
  TrackRenderState route;
};

struct LiveKey {
  std::uint64_t track = 0;
  std::int64_t slot = 0;
  bool operator==(const LiveKey&) const = default;
};
struct LiveKeyHash {
  std::size_t operator()(const LiveKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.track * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k.slot));
  }
};

class MixRenderState {
 public:
  MixRenderState(std::size_t max_block, float sample_rate);

  // Rebuilds instances, buffers and the track order when the mix
  // structure of the session changed.
  void sync(const model::Session& session);
  void install_live_instances(std::vector<LiveInstance> instances);
  std::vector<dsp::ProcessorPtr> take_instances();
  // After play, stop and locate.
  void reset() noexcept;

  Channels main;
  TrackMeter main_meter;
  std::vector<std::size_t> track_order;
  std::vector<std::uint64_t> aux_fed_busses;
  Channels live_input;
  std::vector<dsp::ProcessorPtr> retired;
  std::vector<RenderJob> jobs;
  std::unordered_map<std::uint64_t, TrackRenderState> tracks;
  BusTable busses;
  std::unordered_map<std::uint64_t, TrackMeter> meters;
  std::unordered_map<LiveKey, LiveInstance, LiveKeyHash> live;
  std::size_t max_block = 512;
  std::int64_t next_position = 0;
  std::uint64_t fingerprint = 0;
  std::uint64_t track_count = 0;
  std::uint64_t bus_count = 0;
  std::size_t total_latency = 0;
  std::size_t max_source_latency = 0;
  std::size_t aux_latency = 0;
  float sample_rate = 48000.0f;
  model::ChannelFormat main_format = model::ChannelFormat::Stereo;
  bool stopped = false;
  bool recording = false;
  bool click_allowed = false;
  bool use_live_instances = false;
  std::uint8_t pan_law = 0;
  // The session the clip keys were last made for (compared, never read),
  // and the count of those passes.
  const model::Session* keyed_session = nullptr;
  std::uint64_t key_pass = 0;

 private:
  void rebuild(const model::Session& session);
  // A slot's new state: the live instance handed over for it, or a new
  // instance; nothing when neither can be had.
  std::optional<InsertSlotState> create_slot_state(const model::Track& track, std::int64_t slot,
                                                   const model::Insert& insert, std::size_t channels);
  void retire_slot_instance(std::optional<InsertSlotState>& slot);
  void force_rebuild() noexcept;
  // The clip-effect keys of the clips the session's audio tracks play; keys
  // of clips gone are dropped.
  void prepare_keys(const model::Session& session);
};

// The main mix format of a session: the first output path's, with Mono and
// ambisonics of more than 16 channels taken as Stereo, Stereo without paths.
model::ChannelFormat main_format_of(const model::Session& session) noexcept;
// The number of buffers the renderer gives a track (a Master the main
// count, a mono Instrument two, every other its format's, at most 16).
std::size_t render_channels(const model::Session& session, const model::Track& track) noexcept;

// The mix fingerprint of a session (only equality matters).
std::uint64_t mix_fingerprint(const model::Session& session) noexcept;
// The render order: non-aux tracks in session order, then aux and folder
// tracks by upstream depth.
std::vector<std::size_t> track_order(const model::Session& session);

// While the transport stands: every hosted processor of the render state
// gets `frames` of idle time (its editor's work comes out of its process
// calls). Audio thread.
void idle_hosted(MixRenderState& state, std::size_t frames) noexcept;

}  // namespace dravelin::mix
