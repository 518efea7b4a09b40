/*
 * Turns plug-in identifiers from a session into running processors and keeps their parameter
 * values current while audio is rendered. A processor comes from the built-in factory or from one
 * of the plug-in hosts, gets its stored state and then its stored values, and is wrapped in one
 * instance per channel when it can only handle mono. The session walks list which plug-ins cannot
 * be had and which hosted ones are needed, with the width each slot needs. During rendering,
 * stored or automated values are sent ahead of the audio, with a cache in the slot state so that
 * only changed values go out.
 */
#include "mix/insert.hpp"
#include "mix/render_state.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "au_host/audio_unit.hpp"
#include "clap_host/clap_host.hpp"
#include "common/log.hpp"
#include "dsp/factory.hpp"
#include "model/session.hpp"
#include "model/state_text.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::mix {
namespace {

constexpr std::string_view kLogTarget = "dravelin_mix";

// Each host answers only its own identifier form, so the order matters
// only for well-formed identifiers.
dsp::ProcessorPtr create_hosted(std::string_view id, std::string_view where) {
  if (dsp::ProcessorPtr p = clap_host::create(id)) return p;
  if (dsp::ProcessorPtr p = vst3_host::create(id)) return p;
  return au_host::create(id, where);
}

// Formats wider than 16 channels are cut to 16, so a 24-channel format gives 16; narrower ones
// keep their own count.
std::size_t capped_channels(model::ChannelFormat format) noexcept {
  return std::min<std::size_t>(format.channels(), 16);
}

// The channel count of the main mix: the first output path's format when
// it has 2 to 16 channels, else 2.
std::size_t main_width(const model::Session& session) noexcept {
  if (session.outputs.empty()) return 2;
  const std::size_t n = session.outputs.front().format.channels();
  return n >= 2 && n <= 16 ? n : 2;
}

// An insert without stored state gives nullopt rather than an empty byte vector, because
// `instantiate` calls `load_state` whenever a state is present, even an empty one.
std::optional<std::vector<std::uint8_t>> decode_state(const model::Insert& insert) {
  if (!insert.state) return std::nullopt;
  return model::base64_decode(insert.state->view());
}

// The value of a plug-in parameter lane at a position (never stepped).
float plugin_lane_value(const model::AutomationLane& lane, std::int64_t position, float stored) noexcept {
  // The binary search needs the points sorted by position. Before the first point its value holds,
  // after the last point the last value holds. With points 100 (0.2) and 300 (0.6), position 150
  // gives t = 50 / 200 = 0.25 and so 0.3.
  const auto& pts = lane.points;
  if (pts.empty()) return stored;
  if (pts.size() == 1 || pts.front().at >= position) return pts.front().value;
  auto it = std::upper_bound(pts.begin(), pts.end(), position,
                             [](std::int64_t p, const model::AutomationPoint& pt) { return p < pt.at; });
  // The first point lies before `position` here, so `it` is past the beginning and `it - 1`
  // exists. Of several points at one position, the last one is taken as `a`.
  const auto& a = *(it - 1);
  // Also keeps the division below from meeting a distance of zero.
  if (it == pts.end() || it->at <= a.at) return a.value;
  const float t = float(double(position) - double(a.at)) / float(double(it->at) - double(a.at));
  return a.value + t * (it->value - a.value);
}

// One instance per channel of a plug-in made for one channel: the same
// parameter values go to every instance, each channel is processed by its
// own, and the first stands for all of them towards editors and states.
class PerChannel final : public dsp::Processor {
 public:
  // `lanes` must not be empty: the methods that answer from the first instance call `front()`
  // without a check. `instantiate` builds this class only with two or more instances.
  explicit PerChannel(std::vector<dsp::ProcessorPtr> lanes) : lanes_(std::move(lanes)) {}

  const dsp::PluginInfo& info() const noexcept override { return lanes_.front()->info(); }
  // The channel count asked for is ignored: whatever the width of the slot, each instance is
  // prepared for exactly one channel.
  void prepare(std::size_t max_block, std::size_t /*channels*/, float sample_rate) override {
    for (auto& p : lanes_) p->prepare(max_block, 1, sample_rate);
  }
  void reset() noexcept override {
    for (auto& p : lanes_) p->reset();
  }
  bool set_param(std::string_view id, float value) noexcept override {
    bool known = false;
    // The call stands on the left of `||` so that it runs for every instance; the other way round,
    // the first success would short-circuit and leave later channels on the old value.
    for (auto& p : lanes_) known = p->set_param(id, value) || known;
    return known;
  }
  std::optional<float> param(std::string_view id) const noexcept override { return lanes_.front()->param(id); }
  void process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept override {
    // Channel c goes to instance c as a span of one buffer. Buffers beyond the number of instances
    // are left as they are, and surplus instances are not run.
    const std::size_t n = std::min(buffers.size(), lanes_.size());
    for (std::size_t c = 0; c < n; ++c) lanes_[c]->process(buffers.subspan(c, 1), frames);
  }
  std::size_t latency() const noexcept override { return lanes_.front()->latency(); }
  std::size_t tail() const noexcept override {
    std::size_t t = 0;
    // The longest tail counts, since one channel may still ring after the others have fallen
    // silent.
    for (const auto& p : lanes_) t = std::max(t, p->tail());
    return t;
  }
  float gain_reduction() const noexcept override {
    // Starting from 0 means a negative reading never shows; otherwise the channel with the largest
    // reduction is reported.
    float g = 0.0f;
    for (const auto& p : lanes_) g = std::max(g, p->gain_reduction());
    return g;
  }
  void set_transport(const dsp::Transport& t) noexcept override {
    for (auto& p : lanes_) p->set_transport(t);
  }
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override {
    for (auto& p : lanes_) p->note_on(offset, key, velocity);
  }
  void note_off(std::size_t offset, std::uint8_t key) noexcept override {
    for (auto& p : lanes_) p->note_off(offset, key);
  }
  void midi_event(std::size_t offset, std::uint32_t message) noexcept override {
    for (auto& p : lanes_) p->midi_event(offset, message);
  }
  void all_notes_off() noexcept override {
    for (auto& p : lanes_) p->all_notes_off();
  }
  void idle(std::size_t frames) noexcept override {
    for (auto& p : lanes_) p->idle(frames);
  }
  // Only the first instance's state is saved. `load_state` hands the same bytes to every instance,
  // so one saved state restores all channels alike.
  std::optional<std::vector<std::uint8_t>> save_state() override { return lanes_.front()->save_state(); }
  bool load_state(std::span<const std::uint8_t> bytes) override {
    bool all = true;
    // As in `set_param`, the call comes first so that a refusal by one instance does not keep the
    // state from the rest.
    for (auto& p : lanes_) all = p->load_state(bytes) && all;
    return all;
  }
  std::expected<void, std::string> open_editor() override { return lanes_.front()->open_editor(); }
  void close_editor() override { lanes_.front()->close_editor(); }
  std::unique_ptr<dsp::EditorHandle> editor_handle() override { return lanes_.front()->editor_handle(); }
  std::unique_ptr<dsp::StateHandle> state_handle() override { return lanes_.front()->state_handle(); }

 private:
  std::vector<dsp::ProcessorPtr> lanes_;
};

}  // namespace

std::string slot_place(std::string_view track_name, std::int64_t slot) {
  // Tested first, so that the instrument's reserved slot number is never printed as an insert.
  // Insert slots 0 to 25 become letters `a` to `z`; from 26 on the number itself is shown.
  if (slot == kInstrumentSlot) return fmt::format("instrument of track `{}`", track_name);
  if (slot >= 0 && slot < 26) return fmt::format("insert {} of track `{}`", char('a' + slot), track_name);
  return fmt::format("insert {} of track `{}`", slot, track_name);
}

std::optional<Instance> instantiate(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                    const StoredParams& params, std::size_t max_block, float sample_rate,
                                    std::size_t channels, std::string_view where) {
  // The built-in factory is asked first, so an identifier it knows never reaches the plug-in
  // hosts.
  dsp::ProcessorPtr processor = dsp::create(id);
  if (processor) {
    // Every built-in meets its stored state at the same neutral configuration.
    processor->prepare(1024, 2, 48000.0f);
  } else {
    processor = create_hosted(id, where);
  }
  if (!processor) return std::nullopt;
  Instance instance;
  // A refused state does not stop the slot: the processor is kept and used, and `state_rejected`
  // lets the caller know.
  if (state && !processor->load_state(*state)) {
    log::log(log::Level::Warn, kLogTarget, "{}: the plugin did not accept its stored state", id);
    instance.state_rejected = true;
  }
  // The values stored beside the state win over it, as they do at every
  // block; a built-in meets them at its first block instead, where it also
  // settles on them.
  if (is_hosted(id))
    for (const auto& [param, value] : params) processor->set_param(param, value);
  // The real block size, width and rate are applied only after state and values are in.
  processor->prepare(max_block, channels, sample_rate);
  if (channels > 1 && processor->mono_only()) {
    // A plug-in made for one channel processes each channel of the slot
    // with an instance of its own, all with the same state and values.
    std::vector<dsp::ProcessorPtr> lanes;
    // The instance already made becomes channel 0; for a slot of 2 channels, one more is created
    // below.
    lanes.push_back(std::move(processor));
    while (lanes.size() < channels) {
      dsp::ProcessorPtr more = create_hosted(id, where);
      // Running out of instances ends the loop early; the size check after it then tells a full
      // set from a partial one.
      if (!more) break;
      // The result is dropped because a refusal was already logged and recorded for the first
      // instance.
      if (state) (void)more->load_state(*state);
      for (const auto& [param, value] : params) more->set_param(param, value);
      lanes.push_back(std::move(more));
    }
    if (lanes.size() == channels) {
      processor = std::make_unique<PerChannel>(std::move(lanes));
      // The first instance was prepared above for all `channels`; preparing through the wrapper
      // sets it up again for a single channel, together with the added ones.
      processor->prepare(max_block, channels, sample_rate);
    } else {
      log::log(log::Level::Warn, kLogTarget, "{}: only one instance for the {} channels of {}", id, channels, where);
      // With a partial set, the first instance alone serves the slot and the others are destroyed
      // with `lanes`.
      processor = std::move(lanes.front());
    }
  }
  instance.processor = std::move(processor);
  return instance;
}

// Looks at the prefix alone; a true result does not mean that the plug-in is installed.
bool is_hosted(std::string_view id) noexcept {
  return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

namespace {

bool available(std::string_view id) {
  // For a built-in, the test is to create one and throw it away at once.
  if (!is_hosted(id)) return dsp::create(id) != nullptr;
  // Installed is enough: no instance is made to find out (a start that
  // fails is told where the instance is made).
  if (clap_host::is_clap_id(id)) {
    const auto listed = clap_host::listed_plugin(id);
    return listed && !listed->failed;
  }
  if (id.starts_with("vst3:")) {
    const auto listed = vst3_host::listed_plugin(id);
    return listed && !listed->failed;
  }
  return false;  // `au:` identifiers are never served on this system
}

}  // namespace

std::vector<MissingPlugin> missing_plugins(const model::Session& session) {
  std::vector<MissingPlugin> list;
  for (const auto& cow : session.tracks) {
    const model::Track& track = cow.get();
    const auto& inserts = track.mixer.inserts;
    // Empty slots are skipped but still counted, so the reported number is the insert's real
    // position. A plug-in missing in two places is listed twice.
    for (std::size_t i = 0; i < inserts.size(); ++i)
      if (inserts[i] && !available(inserts[i]->plugin))
        list.push_back({inserts[i]->plugin, track.name, std::int64_t(i)});
    if (track.instrument && !available(track.instrument->plugin))
      list.push_back({track.instrument->plugin, track.name, kInstrumentSlot});
  }
  return list;
}

std::vector<HostedInsert> hosted_inserts(const model::Session& session) {
  std::vector<HostedInsert> list;
  const std::size_t main = main_width(session);
  for (const auto& cow : session.tracks) {
    const model::Track& track = cow.get();
    std::size_t width = 0;
    if (track.kind == model::TrackKind::Master) {
      width = main;
    } else if (track.kind == model::TrackKind::Instrument && track.format == model::ChannelFormat::Mono) {
      // A mono instrument track gets two channels for its inserts.
      width = 2;
    } else {
      width = capped_channels(track.format);
    }
    width = std::min<std::size_t>(width, 16);
    const auto& inserts = track.mixer.inserts;
    for (std::size_t i = 0; i < inserts.size(); ++i) {
      if (!inserts[i] || !is_hosted(inserts[i]->plugin)) continue;
      list.push_back({inserts[i]->plugin, decode_state(*inserts[i]), inserts[i]->params, track.id, std::int64_t(i),
                      width, slot_place(track.name, std::int64_t(i))});
    }
    if (track.instrument && is_hosted(track.instrument->plugin))
      list.push_back({track.instrument->plugin, decode_state(*track.instrument), track.instrument->params, track.id,
                      kInstrumentSlot, std::max<std::size_t>(width, 2), slot_place(track.name, kInstrumentSlot)});
  }
  return list;
}

void apply_insert_params(InsertSlotState& state, const model::Insert& insert, const model::Track& track,
                         std::uint64_t slot, std::int64_t position) noexcept {
  if (!state.processor) return;
  // Settled once per call, so that a slot without any lane of its own skips the search through the
  // lanes for every parameter. Slots numbered 256 or more take no automation.
  bool automated = false;
  if (slot < 256 && track.mixer.automation_mode != model::AutomationMode::Off) {
    for (const auto& lane : track.automation) {
      const auto* p = lane.param.get_if<model::auto_param::Plugin>();
      if (p && p->slot == slot && !lane.points.empty()) {
        automated = true;
        break;
      }
    }
  }
  if (state.cache.size() != insert.params.size()) {
    // Resized only when the parameter count changes; every value is sent again.
    state.cache.assign(insert.params.size(), std::numeric_limits<float>::quiet_NaN());
  }
  std::size_t index = 0;
  for (const auto& [name, stored] : insert.params) {
    float value = stored;
    if (automated) {
      for (const auto& lane : track.automation) {
        const auto* p = lane.param.get_if<model::auto_param::Plugin>();
        // The first lane for this slot and name wins. If that lane has no points,
        // `plugin_lane_value` returns the stored value.
        if (p && p->slot == slot && p->param == name) {
          value = plugin_lane_value(lane, position, stored);
          break;
        }
      }
    }
    // Bits are compared instead of numbers because NaN is unequal to itself and would be sent
    // again at every block; in turn, 0.0 and -0.0 count as a change.
    if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(state.cache[index])) {
      state.processor->set_param(name, value);
      state.cache[index] = value;
    }
    // Cache entries belong to parameters by their place in `insert.params`, so the index moves on
    // whether or not a value was sent.
    ++index;
  }
  // Must follow the loop above, since the reset settles smoothers on whatever targets are set by
  // then.
  if (!state.started) {
    state.started = true;
    // Nothing has been processed yet, so clearing loses nothing; it settles
    // every smoother on its target.
    if (!is_hosted(state.plugin)) state.processor->reset();
  }
}

void idle_hosted(MixRenderState& state, std::size_t frames) noexcept {
  const auto idle = [&](std::optional<InsertSlotState>& slot) {
    // Empty slots, slots without a processor and built-ins are passed over; only hosted plug-ins
    // are told of the idle time.
    if (slot && slot->processor && is_hosted(slot->plugin)) slot->processor->idle(frames);
  };
  for (auto& [id, track] : state.tracks) {
    for (auto& slot : track.slots) idle(slot);
    idle(track.instrument);
  }
}

// Without audio this source reports a rate of 0, no channels and no frames instead of failing.
float AudioSampleSource::sample_rate() const noexcept { return audio_ ? float(audio_->sample_rate) : 0.0f; }
std::size_t AudioSampleSource::channel_count() const noexcept { return audio_ ? audio_->channels.size() : 0; }
std::optional<std::span<const float>> AudioSampleSource::channel(std::size_t index) const noexcept {
  if (!audio_ || index >= audio_->channels.size()) return std::nullopt;
  // The span views the samples held by `audio_` without copying them, so it must not outlive that
  // audio.
  return std::span<const float>(audio_->channels[index]);
}
std::size_t AudioSampleSource::frames() const noexcept { return audio_ ? audio_->frames() : 0; }

}  // namespace dravelin::mix
