/*
 * Runs a VST3 component behind the host's processor interface, translating parameter values, MIDI
 * messages and audio blocks between the two. The constructor picks a conversion for each
 * parameter; prepare sets up buses, controller assignments and conversion tables, and process does
 * nothing until a prepare has succeeded. Between blocks, set_param and the note and MIDI calls
 * fill queues that process hands to the component. set_param also leaves each normalised value in
 * a shared atomic cell, from which the state handle passes it to the controller before saving.
 */
#include "plugin/vst3_plugin.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/log.hpp"

namespace dravelin::vst3_host::plugin {

namespace {

constexpr std::string_view kTarget = "dravelin_vst3_host::plugin";
constexpr std::size_t kMaxPluginBlock = 65536;
constexpr std::size_t kMaxPluginChannels = 64;
// Controller numbers 0 to 127 plus the two numbers below, so one table indexed by number covers
// them all.
constexpr std::size_t kCcEntries = 130;
constexpr std::uint32_t kChannelPressure = 128;
constexpr std::uint32_t kPitchBend = 129;

// Saturates instead of wrapping, so an offset beyond 32 bits stays late and process pulls it back
// to the last frame of the block.
std::uint32_t clamp_offset(std::size_t offset) noexcept {
  return offset > 4294967295u ? 4294967295u : std::uint32_t(offset);
}

// Linear value of v in the parameter's range, 0 for an empty range.
double linear(const dsp::ParamInfo& p, double v) noexcept {
  // With min -60 and max 12 the span is 72, so -24 gives 36 / 72 = 0.5. A value outside the range
  // gives a result outside 0 to 1, which the callers clamp.
  const double span = double(p.max) - double(p.min);
  return span > 0.0 ? (v - double(p.min)) / span : 0.0;
}

// With a scale of 4 the plain value 3 becomes 0.75, and plain_of turns that back into round(0.75 *
// 4) = 3.
double stepped_normalized(const ParamMapping& m, double v) noexcept { return m.scale > 0.0 ? v / m.scale : 0.0; }

float finish_value(const dsp::ParamInfo& p, double v) noexcept { return p.clamp(float(v)); }

// A normalised value in the plain value of a parameter when the controller's
// answer (when it is asked) is `via`.
std::optional<float> plain_of(const dsp::ParamInfo& p, const ParamMapping& m, double n,
                              std::optional<double> via) noexcept {
  double v = 0.0;
  switch (m.kind) {
    case ParamMapping::Kind::Stepped: v = std::round(n * m.scale); break;
    case ParamMapping::Kind::ViaController:
      if (!via) return std::nullopt;
      v = *via;
      break;
    case ParamMapping::Kind::Scaled: v = double(p.min) + n * (double(p.max) - double(p.min)); break;
  }
  // A result that is not finite counts as no answer, so callers skip the parameter or keep the
  // value they had.
  if (!std::isfinite(v)) return std::nullopt;
  return finish_value(p, v);
}

// ------------------------------------------------------------ the handles

class Vst3EditorHandle final : public dsp::EditorHandle {
 public:
  // The handle copies the ids and mappings and shares ownership of the rest; it holds no pointer
  // to the Vst3Plugin that made it.
  Vst3EditorHandle(std::vector<std::uint32_t> ids, std::vector<ParamMapping> mappings,
                   std::shared_ptr<ffi::Vst3EditorState> state, ffi::Ref<ffi::HostContext> host,
                   std::shared_ptr<const dsp::PluginInfo> descriptor)
      : ids_(std::move(ids)),
        mappings_(std::move(mappings)),
        state_(std::move(state)),
        host_(std::move(host)),
        descriptor_(std::move(descriptor)) {
    edits_.reserve(ffi::HostContext::kMaxEdits);
  }

  // Opening fails on every call. The edits taken from the host context are thrown away first, so
  // that they do not turn up in a later take_param_changes.
  std::expected<void, std::string> open_editor() override {
    host_->take_edits(edits_);
    edits_.clear();
    return std::unexpected(std::string(kEditorsNotHosted));
  }
  void close_editor() override { state_->close_editor(); }
  bool is_open() const override { return false; }

  // Turns the controller's edits into changes in plain values, in the order they were taken; a
  // parameter edited twice yields two changes. Edits with an unknown id or without a usable plain
  // value are skipped.
  std::vector<dsp::ParamChange> take_param_changes() override {
    state_->close_editor_if_open();
    host_->take_edits(edits_);
    std::vector<dsp::ParamChange> out;
    for (const ffi::Edit& e : edits_) {
      const auto it = std::find(ids_.begin(), ids_.end(), e.id);
      if (it == ids_.end()) continue;
      // The position in ids_ is also the position in mappings_ and in the descriptor's parameters,
      // because the plug-in's constructor fills these lists in descriptor order.
      const std::size_t i = std::size_t(it - ids_.begin());
      if (i >= mappings_.size() || i >= descriptor_->params.size()) continue;
      const dsp::ParamInfo& p = descriptor_->params[i];
      const double n = std::clamp(e.value, 0.0, 1.0);
      // Stays empty when the controller gives no answer; plain_of then returns nothing for a
      // controller-converted parameter and the edit is dropped.
      std::optional<double> via;
      if (mappings_[i].kind == ParamMapping::Kind::ViaController) {
        const auto [ok, v] = state_->to_plain(e.id, n);
        if (ok) via = v;
      }
      const auto v = plain_of(p, mappings_[i], n, via);
      if (!v || !std::isfinite(*v)) continue;
      out.push_back({p.id, *v});
    }
    edits_.clear();
    return out;
  }

  // Passes a plain value on to the controller. Unlike Vst3Plugin::to_normalized, this asks the
  // controller itself for the conversion instead of a sampled table, so it does not belong on the
  // audio thread.
  void set_param(std::string_view id, float value) override {
    const auto index = descriptor_->param_index(id);
    if (!index || *index >= ids_.size() || *index >= mappings_.size()) return;
    const std::size_t i = *index;
    const dsp::ParamInfo& p = descriptor_->params[i];
    const double lin = linear(p, value);
    double n = lin;
    switch (mappings_[i].kind) {
      case ParamMapping::Kind::Stepped: n = stepped_normalized(mappings_[i], value); break;
      case ParamMapping::Kind::ViaController: {
        const auto [ok, v] = state_->to_normalized(ids_[i], value);
        // Without an answer from the controller the linear position in the range is used, so the
        // change still goes through.
        n = ok ? v : lin;
        break;
      }
      case ParamMapping::Kind::Scaled: break;
    }
    // This has to come before the clamp, since std::clamp lets a NaN through unchanged.
    if (!std::isfinite(n)) return;
    state_->set_normalized(ids_[i], std::clamp(n, 0.0, 1.0));
  }

 private:
  std::vector<std::uint32_t> ids_;
  std::vector<ParamMapping> mappings_;
  std::shared_ptr<ffi::Vst3EditorState> state_;
  ffi::Ref<ffi::HostContext> host_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
  std::vector<ffi::Edit> edits_;
};

// Saves the state and reads back parameter values for the host. It shares the cells of
// EditorValues with the plug-in, which is how values set through Vst3Plugin::set_param reach the
// controller without that method calling it.
class Vst3StateHandle final : public dsp::StateHandle {
 public:
  Vst3StateHandle(std::vector<std::uint32_t> ids, std::vector<ParamMapping> mappings,
                  std::shared_ptr<EditorValues> values, std::shared_ptr<ffi::Vst3EditorState> state,
                  std::shared_ptr<const dsp::PluginInfo> descriptor)
      : ids_(std::move(ids)),
        mappings_(std::move(mappings)),
        values_(std::move(values)),
        state_(std::move(state)),
        descriptor_(std::move(descriptor)) {}

  // Hands the waiting values to the controller before saving, and each value is handed over once.
  std::optional<std::vector<std::uint8_t>> save_state() override {
    const std::size_t n = std::min(ids_.size(), values_->cells.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Takes the value and marks the cell empty in one atomic step. With a separate load and
      // store, a value written in between by set_param would be lost; this way it is either taken
      // now or left for the next save.
      const std::uint64_t old = values_->cells[i].exchange(kNoEditorValue);
      if (old == kNoEditorValue) continue;
      // The empty marker, all bits set, is a NaN when read as a double, so no finite value can be
      // mistaken for it.
      const double v = std::bit_cast<double>(old);
      if (!std::isfinite(v)) continue;
      state_->set_normalized(ids_[i], std::clamp(v, 0.0, 1.0));
    }
    return state_->save_state();
  }

  // The controller's values, which `save_state` has brought up to date with
  // the host's; nothing without a controller.
  std::optional<std::vector<dsp::ParamChange>> param_values() override {
    if (!state_->has_controller()) return std::nullopt;
    std::vector<dsp::ParamChange> out;
    const std::size_t n = std::min({ids_.size(), mappings_.size(), descriptor_->params.size()});
    for (std::size_t i = 0; i < n; ++i) {
      const auto [known, normal] = state_->normalized(ids_[i]);
      // A parameter the controller does not know is left out of the list instead of being reported
      // with a made-up value.
      if (!known) continue;
      std::optional<double> via;
      if (mappings_[i].kind == ParamMapping::Kind::ViaController) {
        const auto [ok, v] = state_->to_plain(ids_[i], normal);
        if (ok) via = v;
      }
      if (const auto v = plain_of(descriptor_->params[i], mappings_[i], normal, via); v && std::isfinite(*v))
        out.push_back({descriptor_->params[i].id, *v});
    }
    return out;
  }

 private:
  std::vector<std::uint32_t> ids_;
  std::vector<ParamMapping> mappings_;
  std::shared_ptr<EditorValues> values_;
  std::shared_ptr<ffi::Vst3EditorState> state_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
};

}  // namespace

// The whole text must be a decimal number that fits in 32 bits. "+12" gives 12, while "", "+",
// "12a", "-1" and "4294967296" give kNoParamId. The text "4294967295" parses to that same value
// and so also counts as no id.
std::uint32_t parse_param_id(std::string_view text) noexcept {
  // std::from_chars accepts no leading plus sign, so it is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kNoParamId;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not a digit without reporting an error;
  // comparing the end catches such trailing text.
  if (ec != std::errc() || end != text.data() + text.size()) return kNoParamId;
  return v;
}

// Inverts the table by binary search and linear interpolation between two neighbouring points.
// With plain values 0, 10, 40 and v = 25, the search ends at a = 1, b = 2, f is 15 / 30 = 0.5, and
// the result is (1 + 0.5) / 2 = 0.75.
std::optional<double> ConversionTable::to_normalized(double v) const noexcept {
  if (plain.size() < 2 || !std::isfinite(v)) return std::nullopt;
  const std::size_t last = plain.size() - 1;
  // In a falling table the smallest plain value sits at the end, so the two limits swap, and a
  // value at or below the smallest maps to 1 instead of 0.
  const double lo = increasing ? plain.front() : plain.back();
  const double hi = increasing ? plain.back() : plain.front();
  if (v <= lo) return increasing ? 0.0 : 1.0;
  if (v >= hi) return increasing ? 1.0 : 0.0;
  // The segment [k, k + 1] holding v.
  std::size_t a = 0, b = last;
  // The loop keeps v between plain[a] and plain[b] and halves the distance until the two are
  // neighbours.
  while (b - a > 1) {
    const std::size_t mid = (a + b) / 2;
    const bool below = increasing ? plain[mid] <= v : plain[mid] >= v;
    (below ? a : b) = mid;
  }
  // The divisor is not zero, because sample_tables keeps only tables whose values strictly rise or
  // strictly fall.
  const double f = (v - plain[a]) / (plain[b] - plain[a]);
  const double n = (double(a) + f) / double(last);
  if (!std::isfinite(n)) return std::nullopt;
  return std::clamp(n, 0.0, 1.0);
}

// --------------------------------------------------------------- creation

Vst3Plugin::Vst3Plugin(std::unique_ptr<ffi::Vst3Component> instance, std::shared_ptr<const dsp::PluginInfo> descriptor)
    : instance_(std::move(instance)), descriptor_(std::move(descriptor)) {
  const auto& params = descriptor_->params;
  const bool has_controller = instance_->controller() != nullptr;
  param_ids_.reserve(params.size());
  mappings_.reserve(params.size());
  values_.reserve(params.size());
  for (const dsp::ParamInfo& p : params) {
    const std::uint32_t id = parse_param_id(p.id);
    param_ids_.push_back(id);
    ParamMapping m;
    // Stepped parameters are recognised first, so they are not converted by the controller even
    // when there is one.
    if (p.stepped()) {
      m.kind = ParamMapping::Kind::Stepped;
      // The lower limit of 1 keeps the scale positive, as the division in stepped_normalized
      // needs.
      m.scale = std::max(double(p.max), 1.0);
    } else if (has_controller) {
      // The controller's conversion is used only if its values at 0 and 1 agree with the
      // descriptor's min and max; otherwise the mapping stays Scaled. The tolerance is a millionth
      // of the limit, but at least 0.000001: for a max of 20000 it is 0.02.
      const auto p0 = instance_->normalized_to_plain(id, 0.0);
      const auto p1 = instance_->normalized_to_plain(id, 1.0);
      const auto near = [](float a, float b) { return std::fabs(a - b) <= std::max(std::fabs(b), 1.0f) * 0.000001f; };
      if (p0 && p1 && near(float(*p0), p.min) && near(float(*p1), p.max)) m.kind = ParamMapping::Kind::ViaController;
    }
    mappings_.push_back(m);
  }
  // The tables stay empty until prepare samples them; up to then to_normalized falls back to the
  // linear position.
  tables_.resize(params.size());
  // This needs a second loop, because to_plain reads the ids and mappings the first one fills. The
  // descriptor's default stands unless the controller reports a value that can be converted.
  for (std::size_t i = 0; i < params.size(); ++i) {
    float v = params[i].default_value;
    if (has_controller) {
      if (const auto n = instance_->param_normalized(param_ids_[i])) {
        if (const auto plain = to_plain(i, std::clamp(*n, 0.0, 1.0))) v = *plain;
      }
    }
    values_.push_back(v);
  }
  // set_param overwrites a waiting change with the same id, so one slot per parameter is enough.
  // Reserving here and in the next lines means the queues need not allocate while audio runs.
  pending_capacity_ = std::min(params.size(), kMaxQueued);
  pending_.reserve(pending_capacity_);
  events_.reserve(kMaxQueued);
  mapped_.reserve(kMaxQueued);
  editor_values_ = std::make_shared<EditorValues>(params.size());
}

Vst3Plugin::~Vst3Plugin() = default;

// ------------------------------------------------------------ conversions

float Vst3Plugin::finish(std::size_t index, double value) const noexcept {
  return finish_value(descriptor_->params[index], value);
}

// Asks the controller for controller-converted parameters, so it is used on construction and after
// loading a state, not in process.
std::optional<float> Vst3Plugin::to_plain(std::size_t index, double n) noexcept {
  const ParamMapping& m = mappings_[index];
  std::optional<double> via;
  if (m.kind == ParamMapping::Kind::ViaController) via = instance_->normalized_to_plain(param_ids_[index], n);
  return plain_of(descriptor_->params[index], m, n, via);
}

// Never calls the controller: parameters it converts go through the table
// sampled in `prepare`, so this is safe on the audio thread while the
// user-interface thread talks to the controller.
std::optional<double> Vst3Plugin::to_normalized(std::size_t index, float value) const noexcept {
  const dsp::ParamInfo& p = descriptor_->params[index];
  const ParamMapping& m = mappings_[index];
  const double lin = linear(p, value);
  double n = lin;
  switch (m.kind) {
    case ParamMapping::Kind::Stepped: n = stepped_normalized(m, value); break;
    case ParamMapping::Kind::ViaController:
      // An empty or missing table, or a value that is not finite, yields nothing here, and the
      // linear position takes its place.
      n = index < tables_.size() ? tables_[index].to_normalized(value).value_or(lin) : lin;
      break;
    case ParamMapping::Kind::Scaled: break;
  }
  if (!std::isfinite(n)) return std::nullopt;
  return std::clamp(n, 0.0, 1.0);
}

// Reads each controller-converted parameter at k / 256 for k from 0 to 256. The table is kept only
// if every point is answered and the values strictly rise or fall; otherwise it stays empty and
// to_normalized works linearly.
void Vst3Plugin::sample_tables() {
  for (std::size_t i = 0; i < mappings_.size(); ++i) {
    ConversionTable& t = tables_[i];
    // Cleared before the checks, so a table from an earlier prepare does not outlive a failed
    // sampling.
    t.plain.clear();
    if (mappings_[i].kind != ParamMapping::Kind::ViaController) continue;
    std::vector<double> plain;
    plain.reserve(kTablePoints);
    bool usable = true;
    for (std::size_t k = 0; k < kTablePoints && usable; ++k) {
      const auto v = instance_->normalized_to_plain(param_ids_[i], double(k) / double(kTablePoints - 1));
      if (!v)
        usable = false;
      else
        plain.push_back(*v);
    }
    if (!usable) continue;
    // The two ends give the direction, and each step must then follow it. Values 0, 5, 5, 9 are
    // rejected: 5 would have no single normalised value, and interpolating inside the flat step
    // would divide by zero. A NaN fails the comparison too.
    const bool inc = plain.back() > plain.front();
    for (std::size_t k = 1; k < plain.size() && usable; ++k)
      usable = inc ? plain[k] > plain[k - 1] : plain[k] < plain[k - 1];
    if (!usable) continue;
    t.plain = std::move(plain);
    t.increasing = inc;
  }
}

// ---------------------------------------------------------------- prepare

void Vst3Plugin::prepare(std::size_t max_block, std::size_t channels, float sample_rate) {
  // Unusable arguments are replaced, not refused: a rate that is not finite and positive becomes
  // 48000, and a block size or channel count of zero becomes 1. The upper limits are 65536 frames
  // and 64 channels.
  const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? double(sample_rate) : 48000.0;
  const std::size_t block = std::min<std::size_t>(max_block == 0 ? 1 : max_block, kMaxPluginBlock);
  channels_ = std::min<std::size_t>(channels == 0 ? 1 : channels, kMaxPluginChannels);
  // Zero marks the plug-in as not prepared. It is set to the real size only after setup succeeds,
  // so after a failure process returns at once and leaves the host's buffers alone.
  max_block_ = 0;
  auto layout = instance_->setup(block, channels_ == 1, rate);
  if (!layout) {
    log::log(log::Level::Warn, kTarget, "{}: {}", descriptor_->id, layout.error().display());
    latency_ = 0;
  } else {
    input_buffers_ = ffi::BusBuffers::make(layout->inputs, block);
    output_buffers_ = ffi::BusBuffers::make(layout->outputs, block);
    // Only the first bus in each direction exchanges audio with the host, so only its channel
    // count matters here.
    has_input_ = !layout->inputs.empty() && layout->inputs[0] > 0;
    has_output_ = !layout->outputs.empty() && layout->outputs[0] > 0;
    has_event_input_ = layout->has_event_input;
    max_block_ = block;
    latency_ = instance_->latency_samples();
    tail_ = instance_->tail_samples();
    // Stays empty when there is no controller or it has no MIDI mapping; queue_controller then
    // drops every number.
    cc_map_.clear();
    if (abi::IEditController* c = instance_->controller()) {
      if (auto* mm = abi::query<abi::IMidiMapping>(c, abi::kIMidiMappingIid)) {
        cc_map_.reserve(kCcEntries);
        for (std::uint32_t n = 0; n < kCcEntries; ++n) {
          abi::ParamID id = 0;
          const abi::tresult r = abi::guarded<abi::tresult>(abi::kInternalError, [&] {
            // Asks for bus 0 and channel 0 only, which fits midi_event, where the channel of a
            // message is masked off.
            return abi::vt(mm).getMidiControllerAssignment(mm, 0, 0, std::int16_t(n), &id);
          });
          // An entry is added even when nothing is assigned, so that the index stays equal to the
          // controller number.
          cc_map_.emplace_back(r == abi::kResultOk, id);
        }
        abi::release(mm);
      }
    }
  }
  // Must run before the queue is refilled below, since to_normalized reads these tables.
  sample_tables();
  pending_.clear();
  const std::size_t n = std::min(values_.size(), kMaxQueued);
  // Queues the current values, so that the first block after prepare brings the component in line
  // with what the host believes is set.
  for (std::size_t i = 0; i < n; ++i) {
    if (param_ids_[i] == kNoParamId) continue;
    if (const auto v = to_normalized(i, values_[i])) pending_.push_back({param_ids_[i], *v});
  }
}

// Empties the note events and controller changes of the next block, except
// the note-offs: a render state calls all_notes_off and then reset at every
// play, stop and locate, and the note-offs just queued must still reach the
// plug-in, or its notes would hang.
void Vst3Plugin::reset() noexcept {
  std::erase_if(events_, [](const Vst3Event& e) { return e.kind != Vst3Event::kNoteOff; });
  mapped_.clear();
  // Only the marks are cleared and no note-offs are queued, which is why all_notes_off has to be
  // called before this.
  held_.fill(0);
}

// -------------------------------------------------------------- parameters

bool Vst3Plugin::set_param(std::string_view id, float value) noexcept {
  // False means the identifier is unknown or has no VST3 id. A value that cannot be normalised
  // still returns true: it is stored and reported by param, but not sent.
  const auto index = descriptor_->param_index(id);
  if (!index || *index >= param_ids_.size() || param_ids_[*index] == kNoParamId) return false;
  const std::size_t i = *index;
  values_[i] = descriptor_->params[i].clamp(value);
  const auto n = to_normalized(i, values_[i]);
  if (!n) return true;
  // Relaxed order is enough, because each cell stands alone and no other data is published through
  // it.
  editor_values_->cells[i].store(std::bit_cast<std::uint64_t>(*n), std::memory_order_relaxed);
  // A newer value replaces the waiting one, so the next block receives only the last value set for
  // each id.
  for (PendingParamChange& p : pending_) {
    if (p.id == param_ids_[i]) {
      p.value = *n;
      return true;
    }
  }
  if (pending_.size() < pending_capacity_) pending_.push_back({param_ids_[i], *n});
  return true;
}

std::optional<float> Vst3Plugin::param(std::string_view id) const noexcept {
  const auto index = descriptor_->param_index(id);
  if (!index || *index >= values_.size()) return std::nullopt;
  return values_[*index];
}

// ------------------------------------------------------------------ events

void Vst3Plugin::queue_event(Vst3Event e) noexcept {
  // Dropping events at the limit keeps the vector within its reserved capacity, so the insertion
  // does not allocate.
  if (events_.size() >= kMaxQueued) return;
  // Keeps the queue sorted by offset, which process relies on to cut it into slices. A new event
  // goes behind those with the same offset: adding one at 10 to 0, 10, 20 places it just before
  // 20, so call order is preserved.
  auto pos = events_.end();
  while (pos != events_.begin() && (pos - 1)->offset > e.offset) --pos;
  events_.insert(pos, e);
}

void Vst3Plugin::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  if (key >= 128 || !has_event_input_) return;
  // Velocities above 127 count as 127; 64 becomes 64 / 127, about 0.504.
  queue_event({Vst3Event::kNoteOn, key, clamp_offset(offset), float(std::min<int>(velocity, 127)) / 127.0f});
  held_[key] = 1;
}

void Vst3Plugin::note_off(std::size_t offset, std::uint8_t key) noexcept {
  if (key >= 128 || !has_event_input_) return;
  queue_event({Vst3Event::kNoteOff, key, clamp_offset(offset), 0.0f});
  held_[key] = 0;
}

// Queues a note-off at offset 0 for each key marked as held and clears the mark, so a second call
// adds nothing.
void Vst3Plugin::all_notes_off() noexcept {
  if (!has_event_input_) return;
  for (std::uint8_t k = 0; k < 128; ++k) {
    if (!held_[k]) continue;
    queue_event({Vst3Event::kNoteOff, k, 0, 0.0f});
    held_[k] = 0;
  }
}

void Vst3Plugin::queue_controller(std::size_t offset, std::uint32_t number, double value) noexcept {
  if (number >= cc_map_.size() || !cc_map_[number].first) return;
  if (mapped_.size() >= kMaxQueued) return;
  mapped_.push_back({clamp_offset(offset), cc_map_[number].second, value});
}

// The status is in the lowest byte, followed by the two data bytes. Note-on and note-off messages
// fall to the default case and do nothing here; notes come in through note_on and note_off.
void Vst3Plugin::midi_event(std::size_t offset, std::uint32_t message) noexcept {
  const std::uint32_t status = message & 0xFF;
  const std::uint32_t d1 = (message >> 8) & 0x7F;
  const std::uint32_t d2 = (message >> 16) & 0x7F;
  switch (status & 0xF0) {
    case 0xA0:
      if (has_event_input_)
        queue_event({Vst3Event::kKeyPressure, std::uint8_t(d1), clamp_offset(offset), float(d2) / 127.0f});
      break;
    case 0xB0: queue_controller(offset, d1, double(d2) / 127.0); break;
    case 0xD0: queue_controller(offset, kChannelPressure, double(d1) / 127.0); break;
    // The two 7-bit halves form a value from 0 to 16383, low half first. The centre, d1 = 0 and d2
    // = 64, is 8192 and becomes about 0.50003.
    case 0xE0: queue_controller(offset, kPitchBend, double(d1 + 128 * d2) / 16383.0); break;
    default: break;
  }
}

// ----------------------------------------------------------------- process

void Vst3Plugin::process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept {
  if (!instance_->active() || max_block_ == 0) return;
  const std::size_t used = std::min(buffers.size(), channels_);
  if (used == 0) return;
  std::size_t n = frames;
  // The shortest buffer limits the block, so no channel is read or written past its end.
  for (std::size_t c = 0; c < used; ++c) n = std::min(n, buffers[c].size());
  if (n == 0) return;

  if (instance_->host_context()->take_latency_changed()) latency_ = instance_->latency_samples();
  const std::uint32_t last = clamp_offset(n - 1);
  // Events beyond the block move to its last frame, so they fall into this block's slices. Taking
  // the minimum keeps the queue sorted.
  for (Vst3Event& e : events_) e.offset = std::min(e.offset, last);
  for (MappedParamChange& m : mapped_) m.offset = std::min(m.offset, last);

  // Splits a block longer than the prepared size: 1000 frames with a limit of 512 run as 0 to 512
  // and 512 to 1000.
  for (std::size_t start = 0; start < n; start += max_block_) {
    const std::size_t end = std::min(n, start + max_block_);
    const std::size_t len = end - start;
    if (has_input_ && !input_buffers_.channels.empty()) {
      auto& bus = input_buffers_.channels[0];
      for (std::size_t c = 0; c < bus.size(); ++c) {
        // When the plug-in has more input channels than the host supplies, the last host channel
        // is repeated, so a mono track feeds both sides of a stereo input.
        const auto& host = buffers[std::min(c, used - 1)];
        if (bus[c].size() >= len && host.size() >= end)
          std::copy(host.begin() + std::ptrdiff_t(start), host.begin() + std::ptrdiff_t(end), bus[c].begin());
      }
    }
    // Since the queue is sorted, the events of this slice are those at its front.
    std::size_t count = 0;
    while (count < events_.size() && events_[count].offset < end) ++count;

    bool delivered = false;
    const auto result = instance_->process(len, input_buffers_, output_buffers_, pending_, mapped_,
                                           std::span<const Vst3Event>(events_.data(), count), std::uint32_t(start),
                                           sample_position_, transport_ ? &*transport_ : nullptr, &delivered);
    pending_.clear();
    // Events leave the queue only if the component reports them delivered; otherwise they are
    // offered again with the next slice or block.
    if (delivered) events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(count));
    // On overflow the position stays at the largest value instead of wrapping to a negative one.
    if (__builtin_add_overflow(sample_position_, std::int64_t(len), &sample_position_))
      sample_position_ = std::numeric_limits<std::int64_t>::max();
    if (!result) {
      log::log(log::Level::Debug, kTarget, "{}: {}", descriptor_->id, result.error().display());
      // After a failed slice the host's buffers keep what they held there, and the next slice is
      // still tried.
      continue;
    }
    if (!has_output_ || output_buffers_.channels.empty()) continue;
    const auto& out = output_buffers_.channels[0];
    // A stereo output is averaged into a single host channel: 0.8 and 0.4 give 0.6.
    if (used == 1 && out.size() >= 2) {
      auto& host = buffers[0];
      if (host.size() >= end) {
        const std::size_t m = std::min({len, out[0].size(), out[1].size()});
        for (std::size_t i = 0; i < m; ++i) host[start + i] = (out[0][i] + out[1][i]) * 0.5f;
      }
    } else if (!out.empty()) {
      for (std::size_t c = 0; c < used; ++c) {
        auto& host = buffers[c];
        // If the plug-in has fewer output channels than the host, its last one is repeated;
        // surplus output channels are ignored.
        const auto& src = out[std::min(c, out.size() - 1)];
        if (host.size() >= end && src.size() >= len)
          std::copy(src.begin(), src.begin() + std::ptrdiff_t(len), host.begin() + std::ptrdiff_t(start));
      }
    }
  }
  // Every slice gets the whole list together with its start offset, so the list can be emptied
  // only after the last one.
  mapped_.clear();
}

// ------------------------------------------------------------------- state

std::optional<std::vector<std::uint8_t>> Vst3Plugin::save_state() { return state_handle()->save_state(); }

bool Vst3Plugin::load_state(std::span<const std::uint8_t> bytes) {
  // On failure nothing on this side has changed: values, queue and cells stay as they were.
  if (!instance_->load_state(bytes)) return false;
  if (instance_->controller()) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // The loaded state may have moved parameters, so the plain values are read back from the
      // controller; one it does not answer for keeps its old value.
      const auto n = instance_->param_normalized(param_ids_[i]);
      if (!n) continue;
      if (const auto v = to_plain(i, std::clamp(*n, 0.0, 1.0))) values_[i] = *v;
    }
  }
  // Waiting changes and cells hold values from before the load; sent later, they would overwrite
  // the state just loaded.
  pending_.clear();
  for (auto& c : editor_values_->cells) c.store(kNoEditorValue);
  return true;
}

// ------------------------------------------------------------------ editor

std::expected<void, std::string> Vst3Plugin::open_editor() {
  if (instance_->controller()) return std::unexpected(std::string(kEditorsNotHosted));
  return std::unexpected(std::string(kNoPluginEditor));
}

void Vst3Plugin::close_editor() {
  if (instance_->controller()) instance_->editor_state()->close_editor();
}

std::unique_ptr<dsp::EditorHandle> Vst3Plugin::editor_handle() {
  if (!instance_->controller()) return nullptr;
  return std::make_unique<Vst3EditorHandle>(param_ids_, mappings_, instance_->editor_state(), instance_->host_context(),
                                            descriptor_);
}

// Made even without a controller, since save_state also goes through this handle.
std::unique_ptr<dsp::StateHandle> Vst3Plugin::state_handle() {
  return std::make_unique<Vst3StateHandle>(param_ids_, mappings_, editor_values_, instance_->editor_state(),
                                           descriptor_);
}

bool Vst3Plugin::mono_only() const noexcept {
  // The size check comes first, because the buses are known only after a successful prepare; the
  // two flags then ensure that a first bus exists before it is indexed.
  return max_block_ > 0 && has_input_ && has_output_ && input_buffers_.channels[0].size() == 1 &&
         output_buffers_.channels[0].size() == 1;
}

}  // namespace dravelin::vst3_host::plugin
