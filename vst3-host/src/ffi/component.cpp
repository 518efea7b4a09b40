/*
 * Runs one plug-in instance from creation to teardown. create_component makes the component, finds
 * its controller and connects the two; setup must then succeed before process will accept blocks,
 * and teardown undoes it all in reverse. Vst3EditorState holds references of its own to the
 * component and controller and takes its lock around each use, while the methods of Vst3Component
 * take no such lock. Calls into the plug-in go through guarded, so an exception shows up as an
 * error code, a zero or a NaN. State travels as one blob that save_state writes and load_state
 * takes apart.
 */
#include "ffi/component.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/log.hpp"
#include "ffi/log_target.hpp"

namespace dravelin::vst3_host::ffi {

namespace {

using abi::guarded;
using abi::tresult;
using abi::vt;

// Starts the blobs written by state_blob. load_state takes bytes without it for a bare component
// state, so changing it would make saved blobs be read the wrong way.
constexpr char kMagic[4] = {'D', 'R', 'V', '3'};
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Only the value 0 passes, so kResultFalse and kNotImplemented count as failures here.
bool ok(tresult r) noexcept { return r == abi::kResultOk; }

// Least significant byte first on any machine: 0x01020304 is stored as 04 03 02 01. get_u32 is the
// inverse.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Reads four bytes without a length check; load_state makes sure they exist before calling.
std::uint32_t get_u32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Leaves the stream positioned after what the plug-in wrote. Whoever passes the same stream on for
// reading has to rewind it first.
tresult get_component_state(abi::IComponent* c, MemoryStream& s) noexcept {
  return guarded<tresult>(abi::kInternalError, [&] { return vt(c).getState(c, s.iface()); });
}

tresult get_controller_state(abi::IEditController* c, MemoryStream& s) noexcept {
  return guarded<tresult>(abi::kInternalError, [&] { return vt(c).getState(c, s.iface()); });
}

}  // namespace

std::vector<std::uint8_t> state_blob(std::span<const std::uint8_t> component,
                                     std::span<const std::uint8_t> controller) {
  // The layout is the magic, the component's size, its bytes, the controller's size and its bytes.
  // Parts of 5 and 3 bytes give 4 + 4 + 5 + 4 + 3 = 20 bytes. Sizes are cut to 32 bits, so the
  // caller must keep both parts below 4 GiB, as save_state does.
  std::vector<std::uint8_t> out;
  out.reserve(12 + component.size() + controller.size());
  for (char c : kMagic) out.push_back(std::uint8_t(c));
  put_u32(out, std::uint32_t(component.size()));
  out.insert(out.end(), component.begin(), component.end());
  put_u32(out, std::uint32_t(controller.size()));
  out.insert(out.end(), controller.begin(), controller.end());
  return out;
}

// ----------------------------------------------------------- editor state

Vst3EditorState::~Vst3EditorState() { clear(); }

// The caller must hold lock_. The view is told it is removed, then loses its frame, and is
// released last, since both calls still need it. Without a view just the flags are reset, so
// repeating this is harmless.
void Vst3EditorState::close_locked() noexcept {
  if (view_) {
    abi::IPlugView* v = view_;
    guarded<tresult>(abi::kInternalError, [&] { return vt(v).removed(v); });
    guarded<tresult>(abi::kInternalError, [&] { return vt(v).setFrame(v, nullptr); });
    abi::release(v);
    view_ = nullptr;
  }
  frame_ = nullptr;
  editor_open_ = false;
}

// Gives back the two references that create_component took for this object. The view goes first
// because it belongs to the controller. Afterwards the other methods find null pointers and report
// failure, so the object may outlive the plug-in instance.
void Vst3EditorState::clear() {
  std::lock_guard lock(lock_);
  close_locked();
  abi::release(component_);
  abi::release(controller_);
  component_ = nullptr;
  controller_ = nullptr;
}

// The answer holds only for the moment it is given, as clear may run right after; the other
// methods therefore test the controller again under the lock.
bool Vst3EditorState::has_controller() {
  std::lock_guard lock(lock_);
  return controller_ != nullptr;
}

// A value that is not finite is dropped, since clamping cannot repair a NaN. Others are brought
// into range, so 1.3 is sent as 1.0.
void Vst3EditorState::set_normalized(abi::ParamID id, double value) {
  if (!std::isfinite(value)) return;
  std::lock_guard lock(lock_);
  abi::IEditController* c = controller_;
  if (!c) return;
  const double v = std::clamp(value, 0.0, 1.0);
  guarded<tresult>(abi::kInternalError, [&] { return vt(c).setParamNormalized(c, id, v); });
}

// The flag tells whether the number is a usable normalized value. On failure the second member is
// the input itself, or whatever non-finite number the plug-in returned.
std::pair<bool, double> Vst3EditorState::to_normalized(abi::ParamID id, double plain) {
  if (!std::isfinite(plain)) return {false, plain};
  // The lock is held through the plug-in call so that clear, on another thread, cannot release the
  // controller in the middle of it.
  std::lock_guard lock(lock_);
  abi::IEditController* c = controller_;
  if (!c) return {false, plain};
  const double v = guarded<double>(std::numeric_limits<double>::quiet_NaN(),
                                   [&] { return vt(c).plainParamToNormalized(c, id, plain); });
  if (!std::isfinite(v)) return {false, v};
  return {true, std::clamp(v, 0.0, 1.0)};
}

std::pair<bool, double> Vst3EditorState::to_plain(abi::ParamID id, double normalized) {
  std::lock_guard lock(lock_);
  abi::IEditController* c = controller_;
  if (!c) return {false, normalized};
  // An infinite input ends at 0 or 1, while a NaN is passed on unchanged and the plug-in's answer
  // decides whether the conversion succeeded.
  const double n = std::isnan(normalized) ? normalized : std::clamp(normalized, 0.0, 1.0);
  const double v =
      guarded<double>(std::numeric_limits<double>::quiet_NaN(), [&] { return vt(c).normalizedParamToPlain(c, id, n); });
  return {std::isfinite(v), v};
}

// Unlike the two conversions above, a failure yields 0.0 and not the odd value, so the number can
// be used even when the flag is ignored.
std::pair<bool, double> Vst3EditorState::normalized(abi::ParamID id) {
  std::lock_guard lock(lock_);
  abi::IEditController* c = controller_;
  if (!c) return {false, 0.0};
  const double v =
      guarded<double>(std::numeric_limits<double>::quiet_NaN(), [&] { return vt(c).getParamNormalized(c, id); });
  return {std::isfinite(v), std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0};
}

void Vst3EditorState::close_editor() {
  std::lock_guard lock(lock_);
  close_locked();
}

// A view that is held while editor_open_ is false stays as it is here, whereas close_editor takes
// it down regardless.
void Vst3EditorState::close_editor_if_open() {
  std::lock_guard lock(lock_);
  if (editor_open_) close_locked();
}

// Yields nothing once clear has run or when the component cannot give its state. A controller that
// fails merely leaves its part empty, as the component's state is the essential one.
std::optional<std::vector<std::uint8_t>> Vst3EditorState::save_state() {
  std::lock_guard lock(lock_);
  if (!component_) return std::nullopt;
  auto stream = MemoryStream::create();
  if (!ok(get_component_state(component_, *stream))) return std::nullopt;
  std::vector<std::uint8_t> comp = stream->take_bytes();
  std::vector<std::uint8_t> ctrl;
  if (controller_) {
    auto second = MemoryStream::create();
    if (ok(get_controller_state(controller_, *second))) ctrl = second->take_bytes();
  }
  // This is 2 to the power of 32, the first size that no longer fits the blob's 32-bit size
  // fields.
  constexpr std::uint64_t kLimit = 4294967296ull;
  if (comp.size() >= kLimit || ctrl.size() >= kLimit) return std::nullopt;
  return state_blob(comp, ctrl);
}

// ------------------------------------------------------------ bus buffers

BusBuffers BusBuffers::make(std::span<const std::uint32_t> counts, std::size_t capacity) {
  // Does the allocation in advance, so that process has just pointers to fill in. Counts of {2, 1}
  // with a capacity of 1024 give two buses and three channels of 1024 zeroed samples. Buses beyond
  // kMaxBuses and channels beyond kMaxBusChannels are left out.
  BusBuffers b;
  b.capacity = capacity;
  const std::size_t n = std::min(counts.size(), kMaxBuses);
  b.channels.resize(n);
  b.pointers.resize(n);
  b.buses.assign(n, abi::AudioBusBuffers{});
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t ch = std::min<std::size_t>(counts[i], kMaxBusChannels);
    b.channels[i].assign(ch, std::vector<float>(capacity, 0.0f));
    // The pointers stay null until process fills them for a block.
    b.pointers[i].assign(ch, nullptr);
  }
  return b;
}

// -------------------------------------------------------------- creation

std::expected<std::unique_ptr<Vst3Component>, Vst3Error> create_component(SharedModule module,
                                                                          const ClassId& class_id) {
  // The text form of the class id serves as the name in errors and log lines.
  const std::string name = class_id_text(class_id);
  abi::IPluginFactory* f = module ? module->factory() : nullptr;
  if (!f) return std::unexpected(Vst3Error::create(name, "factory cannot create the component"));
  Ref<HostContext> host = HostContext::create();

  void* obj = nullptr;
  // Success is believed only together with a non-null object, as the two come from the plug-in
  // separately.
  const tresult made = guarded<tresult>(
      abi::kInternalError, [&] { return vt(f).createInstance(f, class_id.data(), abi::kIComponentIid.data(), &obj); });
  if (!ok(made) || !obj) return std::unexpected(Vst3Error::create(name, "factory cannot create the component"));
  auto* comp = static_cast<abi::IComponent*>(obj);
  auto* host_unknown = reinterpret_cast<abi::FUnknown*>(host->host_application());
  // Nothing owns the component yet at this point, so a failure has to release it by hand. It must
  // not be terminated, because initialize did not succeed.
  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(comp).base.initialize(comp, host_unknown); }))) {
    abi::release(comp);
    return std::unexpected(Vst3Error::create(name, "component initialize failed"));
  }

  // From here on the new object owns the component: a later error return destroys it, and teardown
  // terminates and releases the component.
  std::unique_ptr<Vst3Component> c(new Vst3Component());
  c->name_ = name;
  c->component_ = comp;
  c->component_initialized_ = true;
  // The pointer host_unknown stays usable after this move, since the reference moves and the host
  // object itself stays where it is.
  c->host_ = std::move(host);
  c->in_changes_ = ParamChangeList::create();
  c->out_changes_ = ParamChangeList::create();
  c->in_events_ = EventBuffer::create();
  c->out_events_ = EventBuffer::create();
  c->spare_events_ = EventBuffer::create();
  c->editor_ = std::make_shared<Vst3EditorState>();
  c->module_ = module;

  // Without an audio processor the instance is useless, so this is an error, while a missing
  // controller further down is not.
  c->processor_ = abi::query<abi::IAudioProcessor>(comp, abi::kIAudioProcessorIid);
  if (!c->processor_) return std::unexpected(Vst3Error::create(name, "no IAudioProcessor"));

  // The component may itself be the controller. It was initialized above, so
  // controller_initialized_ stays false, which keeps teardown from terminating the same object
  // twice.
  if (auto* ctrl = abi::query<abi::IEditController>(comp, abi::kIEditControllerIid)) {
    c->controller_ = ctrl;
    c->single_component_ = true;
  } else {
    // Otherwise the controller is a class of its own, made by the same factory from the id the
    // component names. If any step fails the instance goes on without parameters.
    abi::TUID cid{};
    if (ok(guarded<tresult>(abi::kInternalError, [&] { return vt(comp).getControllerClassId(comp, cid); }))) {
      void* cobj = nullptr;
      const tresult r = guarded<tresult>(
          abi::kInternalError, [&] { return vt(f).createInstance(f, cid, abi::kIEditControllerIid.data(), &cobj); });
      if (ok(r) && cobj) {
        auto* ctl = static_cast<abi::IEditController*>(cobj);
        if (ok(guarded<tresult>(abi::kInternalError, [&] { return vt(ctl).base.initialize(ctl, host_unknown); }))) {
          c->controller_ = ctl;
          c->controller_initialized_ = true;
        } else {
          log::log(log::Level::Warn, kTarget, "vst3 {}: controller initialize failed; parameters unavailable", name);
          abi::release(ctl);
        }
      }
    }
    if (c->controller_) {
      auto* cp = abi::query<abi::IConnectionPoint>(comp, abi::kIConnectionPointIid);
      auto* kp = abi::query<abi::IConnectionPoint>(c->controller_, abi::kIConnectionPointIid);
      // The two halves are connected in both directions or not at all. The stored points are what
      // teardown later uses to disconnect them; a lone point is given back at once.
      if (cp && kp) {
        guarded<tresult>(abi::kInternalError, [&] { return vt(cp).connect(cp, kp); });
        guarded<tresult>(abi::kInternalError, [&] { return vt(kp).connect(kp, cp); });
        c->component_point_ = cp;
        c->controller_point_ = kp;
      } else {
        abi::release(cp);
        abi::release(kp);
      }
    }
  }

  if (abi::IEditController* ctl = c->controller_) {
    // A new controller does not know the component's values, so it is handed the component's
    // state. The rewind is needed because writing left the stream at its end, where the controller
    // would read nothing.
    auto stream = MemoryStream::create();
    if (ok(get_component_state(comp, *stream))) {
      stream->rewind();
      guarded<tresult>(abi::kInternalError, [&] { return vt(ctl).setComponentState(ctl, stream->iface()); });
    }
    stream.reset();
    auto* handler = c->host_->component_handler();
    guarded<tresult>(abi::kInternalError, [&] { return vt(ctl).setComponentHandler(ctl, handler); });
  }

  // Vst3EditorState releases both pointers in clear, so it needs references beyond those the
  // component object holds. A null controller is simply ignored by add_ref.
  abi::add_ref(comp);
  abi::add_ref(c->controller_);
  c->editor_ = std::make_shared<Vst3EditorState>(comp, c->controller_);
  return c;
}

// ----------------------------------------------------------------- setup

void Vst3Component::stop() noexcept {
  // Undoes the start in reverse: processing ends before the component is made inactive. The flags
  // are cleared whatever the plug-in answers, so calling this again does nothing.
  abi::IAudioProcessor* p = processor_;
  if (processing_ && p) guarded<tresult>(abi::kInternalError, [&] { return vt(p).setProcessing(p, 0); });
  processing_ = false;
  abi::IComponent* c = component_;
  if (active_ && c) guarded<tresult>(abi::kInternalError, [&] { return vt(c).setActive(c, 0); });
  active_ = false;
}

std::expected<BusLayout, Vst3Error> Vst3Component::setup(std::size_t max_block, bool mono, double sample_rate) {
  // Arrangements and processing setup may be changed only while the component is inactive. If a
  // later step fails, active_ stays false and process refuses blocks until a setup succeeds.
  stop();
  abi::IComponent* c = component_;
  const auto bus_count = [&](std::int32_t type, std::int32_t dir) {
    // A negative count becomes 0 and a huge one is cut to kMaxBuses, which keeps the loops and
    // vectors below within bounds.
    return std::clamp(guarded<std::int32_t>(0, [&] { return vt(c).getBusCount(c, type, dir); }), 0,
                      std::int32_t(kMaxBuses));
  };
  const std::int32_t n_in = bus_count(abi::kAudio, abi::kInput);
  const std::int32_t n_out = bus_count(abi::kAudio, abi::kOutput);
  abi::IAudioProcessor* p = processor_;
  if (!p) return std::unexpected(Vst3Error::processing("no audio processor"));
  const abi::SpeakerArrangement wanted = mono ? abi::kSpeakerM : abi::kStereo;

  // Holds the processor for the length of the setup. The small struct gives the reference back on
  // every return path below, the failing ones included.
  abi::add_ref(p);
  struct Release {
    abi::IAudioProcessor* p;
    ~Release() { abi::release(p); }
  } release_processor{p};

  const auto arrangement = [&](std::int32_t dir, std::int32_t i) -> std::optional<abi::SpeakerArrangement> {
    abi::SpeakerArrangement a = 0;
    if (ok(guarded<tresult>(abi::kInternalError, [&] { return vt(p).getBusArrangement(p, dir, i, &a); }))) return a;
    return std::nullopt;
  };
  // Asks for the wanted arrangement on the first bus of each direction and repeats what the
  // plug-in reports for the others. For mono with two inputs, the inputs become {0x80000, current
  // second bus}. A bus that reports nothing is proposed as stereo.
  const auto try_arrangements = [&](abi::SpeakerArrangement first) {
    std::vector<abi::SpeakerArrangement> ins(static_cast<std::size_t>(n_in)), outs(static_cast<std::size_t>(n_out));
    for (std::int32_t i = 0; i < n_in; ++i) ins[std::size_t(i)] = arrangement(abi::kInput, i).value_or(abi::kStereo);
    for (std::int32_t i = 0; i < n_out; ++i) outs[std::size_t(i)] = arrangement(abi::kOutput, i).value_or(abi::kStereo);
    if (!ins.empty()) ins[0] = first;
    if (!outs.empty()) outs[0] = first;
    return ok(guarded<tresult>(abi::kInternalError, [&] {
      return vt(p).setBusArrangements(p, ins.empty() ? nullptr : ins.data(), n_in, outs.empty() ? nullptr : outs.data(),
                                      n_out);
    }));
  };
  bool accepted = try_arrangements(wanted);
  // A plug-in that refuses mono may still take stereo. If that fails too, setup carries on,
  // because the layout is read back from the plug-in below and not assumed from the request.
  if (!accepted && mono) accepted = try_arrangements(abi::kStereo);
  if (!accepted)
    log::log(log::Level::Debug, kTarget, "vst3: plugin refused mono/stereo bus arrangements; using its own");

  BusLayout layout;
  const auto channel_count = [&](std::int32_t dir, std::int32_t i) -> std::uint32_t {
    // The set bits of the arrangement are its channels: 3 gives 2. The bus record is consulted
    // when no arrangement is reported, and a bus that gives neither counts as having 0 channels.
    if (auto a = arrangement(dir, i)) return std::uint32_t(std::popcount(*a));
    abi::BusInfo info;
    std::memset(&info, 0, sizeof(info));
    if (ok(guarded<tresult>(abi::kInternalError, [&] { return vt(c).getBusInfo(c, abi::kAudio, dir, i, &info); })))
      return std::uint32_t(std::clamp(info.channelCount, 0, std::int32_t(kMaxBusChannels)));
    return 0;
  };
  for (std::int32_t i = 0; i < n_in; ++i) layout.inputs.push_back(channel_count(abi::kInput, i));
  for (std::int32_t i = 0; i < n_out; ++i) layout.outputs.push_back(channel_count(abi::kOutput, i));
  layout.has_event_input = guarded<std::int32_t>(0, [&] { return vt(c).getBusCount(c, abi::kEvent, abi::kInput); }) > 0;
  has_event_input_ = layout.has_event_input;

  // Just the first bus of each direction is switched on. The others are switched off explicitly
  // but stay in the layout, so the indices still match those of the plug-in.
  for (std::int32_t i = 0; i < n_in; ++i)
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).activateBus(c, abi::kAudio, abi::kInput, i, i == 0); });
  for (std::int32_t i = 0; i < n_out; ++i)
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).activateBus(c, abi::kAudio, abi::kOutput, i, i == 0); });
  if (layout.has_event_input)
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).activateBus(c, abi::kEvent, abi::kInput, 0, 1); });

  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(p).canProcessSampleSize(p, abi::kSample32); })))
    return std::unexpected(Vst3Error::processing("plugin cannot process 32-bit float"));
  // This has to come before setActive, since the plug-in allocates for the largest block and the
  // sample rate when it is activated.
  abi::ProcessSetup ps{};
  ps.processMode = abi::kRealtime;
  ps.symbolicSampleSize = abi::kSample32;
  // The plug-in's field is a signed 32-bit integer, so a larger block size is capped instead of
  // turning negative.
  ps.maxSamplesPerBlock = std::int32_t(std::min<std::size_t>(max_block, std::size_t(kI32Max)));
  ps.sampleRate = sample_rate;
  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(p).setupProcessing(p, &ps); })))
    return std::unexpected(Vst3Error::processing("setupProcessing failed"));
  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(c).setActive(c, 1); })))
    return std::unexpected(Vst3Error::processing("setActive failed"));

  // Set only now that every required step has succeeded; process relies on this flag and on
  // max_block_.
  active_ = true;
  max_block_ = max_block;
  context_.sampleRate = sample_rate;
  // Until a transport is supplied the plug-in sees 120 beats per minute in 4/4, and just those two
  // facts are marked as valid.
  context_.tempo = 120.0;
  context_.timeSigNumerator = 4;
  context_.timeSigDenominator = 4;
  context_.state = abi::kTempoValid | abi::kTimeSigValid;
  host_->clear_latency_changed();
  return layout;
}

// --------------------------------------------------------------- process

std::expected<void, Vst3Error> Vst3Component::process(std::size_t n, BusBuffers& inputs, BusBuffers& outputs,
                                                      std::span<const PendingParamChange> pending,
                                                      std::span<const MappedParamChange> mapped,
                                                      std::span<const Vst3Event> events, std::uint32_t block_start,
                                                      std::int64_t continuous_time, const dsp::Transport* transport,
                                                      bool* events_delivered) noexcept {
  // Cleared first, so an early error return tells the caller that its events were not taken.
  if (events_delivered) *events_delivered = false;
  if (!active_) return std::unexpected(Vst3Error::processing("not active"));
  // The block must fit the size promised in setup and both sets of buffers. An empty block is
  // refused as well.
  if (n == 0 || n > max_block_ || n > inputs.capacity || n > outputs.capacity)
    return std::unexpected(Vst3Error::processing("block larger than the configured size"));
  abi::IAudioProcessor* p = processor_;
  if (!p) return std::unexpected(Vst3Error::processing("no audio processor"));
  abi::add_ref(p);
  // Processing is switched on with the first block after setup. The flag is set whatever the
  // plug-in answers, so the call is not repeated per block; stop clears it again.
  if (!processing_) {
    guarded<tresult>(abi::kInternalError, [&] { return vt(p).setProcessing(p, 1); });
    processing_ = true;
  }

  in_changes_->clear();
  // Pending changes apply from the first sample of the block. No more are taken than the list has
  // queues, and a change that gets no queue is skipped.
  const std::size_t n_pending = std::min<std::size_t>(pending.size(), ParamChangeList::kPoolSize);
  for (std::size_t i = 0; i < n_pending; ++i) {
    ParamQueue* q = in_changes_->queue_for(pending[i].id, nullptr);
    if (!q) continue;
    q->offset = 0;
    q->value = std::clamp(pending[i].value, 0.0, 1.0);
    q->points = 1;
  }
  // Mapped changes carry offsets on the same scale as block_start, and those outside this block
  // are skipped. With block_start 256 and n 128, offset 300 becomes 44 and offset 384 is left out.
  // The sum is made in 64 bits so that it cannot wrap.
  const std::uint64_t end = std::uint64_t(block_start) + n;
  for (const MappedParamChange& m : mapped) {
    if (m.offset < block_start || m.offset >= end) continue;
    ParamQueue* q = in_changes_->queue_for(m.id, nullptr);
    if (!q) continue;
    q->offset = std::int32_t(m.offset - block_start);
    q->value = std::clamp(m.value, 0.0, 1.0);
    q->points = 1;
  }
  out_changes_->clear();

  // The input events. A list that is busy (the plug-in's own thread is
  // reading it) is not handed over: the plug-in gets an empty list for this
  // block and the caller keeps the events for the next one.
  EventBuffer* event_list = in_events_.get();
  {
    // Tries the lock without waiting, as a wait here would hold up the audio. The inner scope
    // drops it before process is called, when the plug-in reads the list.
    auto lock = in_events_->try_lock();
    if (lock.owns_lock()) {
      auto& list = in_events_->events_locked();
      list.clear();
      // Without an event input the list stays empty yet still counts as delivered, so the caller
      // does not keep events that this plug-in will never take.
      if (has_event_input_) {
        const std::size_t count = std::min(events.size(), kMaxEvents);
        for (std::size_t i = 0; i < count; ++i) {
          const Vst3Event& ev = events[i];
          abi::Event e;
          // Clears the whole record, union and padding included, since the members set below cover
          // just part of it.
          std::memset(&e, 0, sizeof(e));
          e.busIndex = 0;
          // An event from before the block is placed on its first sample: with block_start 256,
          // offset 250 becomes 0 and offset 260 becomes 4.
          e.sampleOffset = ev.offset >= block_start ? std::int32_t(ev.offset - block_start) : 0;
          e.ppqPosition = 0.0;
          e.flags = abi::kIsLive;
          if (ev.kind == Vst3Event::kNoteOn) {
            e.type = abi::kNoteOnEvent;
            // The note id of -1 says the host assigns none, so the plug-in matches a later
            // note-off by channel and pitch.
            e.noteOn = {0, std::int16_t(ev.key), 0.0f, ev.value, 0, -1};
          } else if (ev.kind == Vst3Event::kNoteOff) {
            e.type = abi::kNoteOffEvent;
            // The order of members differs from a note-on: velocity, note id, then tuning.
            e.noteOff = {0, std::int16_t(ev.key), 0.0f, -1, 0.0f};
          } else {
            e.type = abi::kPolyPressureEvent;
            e.polyPressure = {0, std::int16_t(ev.key), ev.value, -1};
          }
          list.push_back(e);
        }
      }
      if (events_delivered) *events_delivered = true;
    } else {
      event_list = spare_events_.get();
      auto spare = spare_events_->try_lock();
      if (spare.owns_lock()) spare_events_->events_locked().clear();
    }
  }
  {
    auto lock = out_events_->try_lock();
    if (lock.owns_lock()) out_events_->events_locked().clear();
  }

  // Connects the records the plug-in sees to the sample vectors. It runs anew for each block,
  // which also resets whatever the plug-in wrote into the pointers or silence flags last time.
  // Zero flags declare no channel silent.
  const auto fill = [](BusBuffers& b) {
    for (std::size_t i = 0; i < b.bus_count(); ++i) {
      auto& ptrs = b.pointers[i];
      for (std::size_t ch = 0; ch < b.channels[i].size(); ++ch) ptrs[ch] = b.channels[i][ch].data();
      b.buses[i].numChannels = ptrs.size() > std::size_t(kI32Max) ? 0 : std::int32_t(ptrs.size());
      b.buses[i].silenceFlags = 0;
      b.buses[i].channelBuffers32 = ptrs.data();
    }
  };
  fill(inputs);
  fill(outputs);

  context_.continousTimeSamples = continuous_time;
  if (transport) {
    // The state is rebuilt from nothing, so a playing or recording bit from the previous block
    // does not survive a stop.
    context_.state = abi::kProjectTimeMusicValid | abi::kTempoValid | abi::kBarPositionValid | abi::kTimeSigValid |
                     abi::kContTimeValid;
    if (transport->playing) context_.state |= abi::kPlaying;
    if (transport->recording) context_.state |= abi::kRecording;
    context_.tempo = transport->tempo;
    // A meter number too large for the signed field is replaced by 4 instead of turning negative.
    context_.timeSigNumerator =
        transport->meter_numerator > std::uint32_t(kI32Max) ? 4 : std::int32_t(transport->meter_numerator);
    context_.timeSigDenominator =
        transport->meter_denominator > std::uint32_t(kI32Max) ? 4 : std::int32_t(transport->meter_denominator);
    context_.projectTimeSamples = transport->position;
    context_.projectTimeMusic = transport->beats;
    context_.barPositionMusic = transport->bar_start;
  } else {
    context_.projectTimeSamples = continuous_time;
  }

  abi::ProcessData data{};
  data.processMode = abi::kRealtime;
  data.symbolicSampleSize = abi::kSample32;
  data.numSamples = n > std::size_t(kI32Max) ? 0 : std::int32_t(n);
  data.numInputs = std::int32_t(inputs.bus_count());
  data.numOutputs = std::int32_t(outputs.bus_count());
  // An empty vector may return any pointer from data, so null is passed explicitly when there are
  // no buses.
  data.inputs = inputs.buses.empty() ? nullptr : inputs.buses.data();
  data.outputs = outputs.buses.empty() ? nullptr : outputs.buses.data();
  data.inputParameterChanges = in_changes_->iface();
  data.outputParameterChanges = out_changes_->iface();
  data.inputEvents = event_list->iface();
  data.outputEvents = out_events_->iface();
  data.processContext = &context_;

  // The lists, buffers and context are lent to the plug-in for this call. An exception is reported
  // like the plug-in's own error, as "process returned 4".
  const tresult r = guarded<tresult>(abi::kInternalError, [&] { return vt(p).process(p, &data); });
  abi::release(p);
  if (r != abi::kResultOk) {
    if (events_delivered) *events_delivered = event_list == in_events_.get();
    return std::unexpected(Vst3Error::processing(fmt::format("process returned {}", r)));
  }
  return {};
}

std::uint32_t Vst3Component::latency_samples() noexcept {
  abi::IAudioProcessor* p = processor_;
  // Zero stands for a missing processor and a failed call as well as for a true latency of zero.
  if (!p) return 0;
  return guarded<std::uint32_t>(0, [&] { return vt(p).getLatencySamples(p); });
}

std::uint32_t Vst3Component::tail_samples() noexcept {
  abi::IAudioProcessor* p = processor_;
  if (!p) return 0;
  return guarded<std::uint32_t>(0, [&] { return vt(p).getTailSamples(p); });
}

// ------------------------------------------------------------- parameters

std::vector<ParamRecord> Vst3Component::parameters() {
  // A parameter the plug-in fails to describe is skipped, so a position in the result can differ
  // from the plug-in's index. Later calls must therefore use the id. Without a controller the list
  // is empty.
  std::vector<ParamRecord> out;
  abi::IEditController* c = controller_;
  if (!c) return out;
  const std::int32_t n =
      std::clamp(guarded<std::int32_t>(0, [&] { return vt(c).getParameterCount(c); }), 0, kMaxParameters);
  for (std::int32_t i = 0; i < n; ++i) {
    abi::ParameterInfo info;
    // Zeroed beforehand, so members that the plug-in leaves unset read as empty texts and zeros.
    std::memset(&info, 0, sizeof(info));
    if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(c).getParameterInfo(c, i, &info); }))) continue;
    ParamRecord r;
    r.title = utf16_text(info.title);
    r.units = utf16_text(info.units);
    r.id = info.id;
    // A negative step count is treated as 0, a continuous parameter, since the cast alone would
    // turn it into a huge number.
    r.step_count = info.stepCount < 0 ? 0u : std::uint32_t(info.stepCount);
    r.default_normalized = std::isfinite(info.defaultNormalizedValue) ? info.defaultNormalizedValue : 0.0;
    r.flags = info.flags;
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<double> Vst3Component::to_normalized(abi::ParamID id, double plain) noexcept {
  // Does the same conversion as the editor state's method but without a lock, using the reference
  // held by this object. A non-finite input or answer yields nothing.
  abi::IEditController* c = controller_;
  if (!std::isfinite(plain) || !c) return std::nullopt;
  const double v = guarded<double>(std::numeric_limits<double>::quiet_NaN(),
                                   [&] { return vt(c).plainParamToNormalized(c, id, plain); });
  if (!std::isfinite(v)) return std::nullopt;
  return std::clamp(v, 0.0, 1.0);
}

std::optional<double> Vst3Component::normalized_to_plain(abi::ParamID id, double normalized) noexcept {
  abi::IEditController* c = controller_;
  if (!c) return std::nullopt;
  // The value goes to the plug-in as given, without the clamping that Vst3EditorState::to_plain
  // does.
  const double v = guarded<double>(std::numeric_limits<double>::quiet_NaN(),
                                   [&] { return vt(c).normalizedParamToPlain(c, id, normalized); });
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> Vst3Component::param_normalized(abi::ParamID id) noexcept {
  abi::IEditController* c = controller_;
  if (!c) return std::nullopt;
  const double v =
      guarded<double>(std::numeric_limits<double>::quiet_NaN(), [&] { return vt(c).getParamNormalized(c, id); });
  if (!std::isfinite(v)) return std::nullopt;
  // Returned as the plug-in reports it, so it may lie outside 0 to 1; the editor state's version
  // clamps it.
  return v;
}

std::optional<std::string> Vst3Component::param_string(abi::ParamID id, double normalized) {
  abi::IEditController* c = controller_;
  if (!c) return std::nullopt;
  abi::String128 text{};
  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(c).getParamStringByValue(c, id, normalized, text); })))
    return std::nullopt;
  // Ends the text even if the plug-in filled all 128 units.
  text[127] = 0;
  return utf16_text(text);
}

// ------------------------------------------------------------------ state

bool Vst3Component::load_state(std::span<const std::uint8_t> bytes) {
  // Accepts a blob from state_blob or, when the magic is absent, takes all the bytes as the
  // component's state. False means the bytes were refused or the component rejected them.
  if (bytes.empty() || bytes.size() > kMaxStateBytes) return false;
  std::span<const std::uint8_t> comp = bytes;
  std::span<const std::uint8_t> ctrl;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0) {
    // Each size is read only after a check that its four bytes exist: 8 bytes for the first, c +
    // 12 for the second. For parts of 5 and 3 bytes, the component's bytes start at 8, the second
    // size at 13 and the controller's bytes at 17, and the total must be exactly 20.
    if (bytes.size() < 8) return false;
    const std::size_t c = get_u32(bytes.data() + 4);
    if (c > kMaxStatePart || bytes.size() < c + 12) return false;
    const std::size_t k = get_u32(bytes.data() + 8 + c);
    if (k > kMaxStatePart || bytes.size() != 12 + c + k) return false;
    comp = bytes.subspan(8, c);
    ctrl = bytes.subspan(12 + c, k);
  }
  auto stream = MemoryStream::create(std::vector<std::uint8_t>(comp.begin(), comp.end()));
  abi::IComponent* cp = component_;
  if (!ok(guarded<tresult>(abi::kInternalError, [&] { return vt(cp).setState(cp, stream->iface()); }))) return false;
  // The controller first learns the component's new values, from the same stream moved back to its
  // start, and then gets its own state, which may build on them. Its answers do not change the
  // result, as the component has already accepted the state.
  if (abi::IEditController* c = controller_) {
    stream->rewind();
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).setComponentState(c, stream->iface()); });
    if (!ctrl.empty()) {
      auto second = MemoryStream::create(std::vector<std::uint8_t>(ctrl.begin(), ctrl.end()));
      guarded<tresult>(abi::kInternalError, [&] { return vt(c).setState(c, second->iface()); });
    }
  }
  return true;
}

// --------------------------------------------------------------- teardown

Vst3Component::~Vst3Component() { teardown(); }

void Vst3Component::teardown() noexcept {
  // The editor state lets go first, because others may still hold a pointer to it and its view
  // depends on the controller. After this it no longer reaches the plug-in.
  if (editor_) editor_->clear();
  stop();
  // The halves are disconnected while both are still alive and initialized, as each call passes
  // one of them to the other.
  if (component_point_ && controller_point_) {
    abi::IConnectionPoint* cp = component_point_;
    abi::IConnectionPoint* kp = controller_point_;
    guarded<tresult>(abi::kInternalError, [&] { return vt(cp).disconnect(cp, kp); });
    guarded<tresult>(abi::kInternalError, [&] { return vt(kp).disconnect(kp, cp); });
  }
  abi::release(component_point_);
  abi::release(controller_point_);
  component_point_ = controller_point_ = nullptr;
  if (abi::IEditController* c = controller_) {
    // The handler belongs to host_, which is dropped further down, so the controller has to forget
    // it first.
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).setComponentHandler(c, nullptr); });
    // Skipped when the component is its own controller: its single terminate comes below.
    if (controller_initialized_) guarded<tresult>(abi::kInternalError, [&] { return vt(c).base.terminate(c); });
    abi::release(c);
    controller_ = nullptr;
  }
  abi::release(processor_);
  processor_ = nullptr;
  if (component_initialized_ && component_) {
    abi::IComponent* c = component_;
    guarded<tresult>(abi::kInternalError, [&] { return vt(c).base.terminate(c); });
  }
  in_changes_.reset();
  out_changes_.reset();
  in_events_.reset();
  out_events_.reset();
  spare_events_.reset();
  editor_.reset();
  // The last reference to the component goes only after terminate. The host object follows, since
  // the plug-in may use it up to that point.
  abi::release(component_);
  component_ = nullptr;
  host_.reset();
  // The module comes last, because the releases above run code that lives inside it.
  module_.reset();
}

}  // namespace dravelin::vst3_host::ffi
