// The player: opening the output stream (or falling back to the silent
// clock), the data and error callbacks, and the transport operations and
// status reads of the user-interface thread.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <optional>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/arith.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/log.hpp"
#include "common/realtime.hpp"
#include "mix/insert.hpp"
#include "mix/pan.hpp"
#include "playback/player.hpp"
#include "playback/samples.hpp"

namespace dravelin::playback {

namespace {

constexpr std::string_view kPlayerLogTarget = "dravelin_playback";
// Counted in frames and multiplied by the channel count when the stream opens, whereas
// kClockScratch below counts samples, giving the stereo clock 2048 frames.
constexpr std::size_t kStreamScratchFrames = 8192;
constexpr std::size_t kClockScratch = 4096;

// Renders one chunk inside the guard: a render that fails leaves the stream
// or clock silent for good.
void guarded_render(AudioRender& render, float* out, std::size_t n, std::size_t channels, Heartbeat& heartbeat,
                    PlaybackStatus& status) noexcept {
  // Counted before the crash check, so a crashed renderer still shows that callbacks arrive.
  // is_stalled_at reads this count to tell a dead stream from one that has gone silent.
  heartbeat.count.fetch_add(1, std::memory_order_relaxed);
  if (!heartbeat.crashed.load(std::memory_order_relaxed)) {
    try {
      render.render(out, n, channels);
      return;
    } catch (...) {
      // The flag is not cleared here, so later calls skip the renderer and go straight to the zero
      // fill. The exception must stop here because the function is noexcept and would otherwise
      // end the process.
      heartbeat.crashed.store(true, std::memory_order_relaxed);
    }
  }
  status.playing.store(false, std::memory_order_relaxed);
  std::fill(out, out + n, 0.0f);
}

// Owned by the data callback through a shared pointer, so renderer and scratch live as long as the
// stream keeps that callback. Scratch is sized before the stream is built, which spares the
// callback an allocation.
struct OutputCallbackState {
  std::unique_ptr<AudioRender> render;
  std::vector<float> scratch;
  std::size_t chunk = 0;
  std::size_t channels = 0;
  std::shared_ptr<Heartbeat> heartbeat;
  std::shared_ptr<PlaybackStatus> status;
};

void output_data(OutputCallbackState& state, SampleBuffer buffer) noexcept {
  realtime::set_marked(true);
  for (std::size_t done = 0; done < buffer.samples;) {
    // The chunk is a multiple of the channel count, so a split falls between frames. With 2
    // channels the chunk is 16384 samples, and a buffer of 20000 is rendered as 16384 and then
    // 3616.
    const std::size_t n = std::min(state.chunk, buffer.samples - done);
    guarded_render(*state.render, state.scratch.data(), n, state.channels, *state.heartbeat, *state.status);
    write_samples(buffer, done, state.scratch.data(), n);
    done += n;
  }
}

// A signal can end nanosleep early; the loop then sleeps for the time left instead of starting
// over, so signals do not stretch the tick.
void sleep_10ms() noexcept {
  timespec request{0, 10'000'000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

struct ClockState {
  std::unique_ptr<AudioRender> render;
  std::shared_ptr<Heartbeat> heartbeat;
  std::shared_ptr<PlaybackStatus> status;
  double rate = 48000.0;
};

// Drives the renderer without a device: every 10 ms or so it renders as many stereo frames as the
// elapsed time calls for and discards the samples. The thread is detached, so it has to notice by
// itself that the player is gone.
void run_clock(ClockState state) {
  log::set_thread_name("dravelin-clock");
  std::vector<float> scratch(kClockScratch, 0.0f);
  auto last = std::chrono::steady_clock::now();
  std::weak_ptr<PlaybackStatus> watch = state.status;
  // Giving up this reference leaves the weak pointer as the thread's own link to the status.
  // Holding a strong one here would raise the count checked below, and the loop would not end.
  state.status.reset();
  for (;;) {
    sleep_10ms();
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - last).count());
    last = now;
    const double frames_f = elapsed * state.rate;
    // Converting a double beyond the 64-bit range is undefined, hence the test just under 2 to the
    // power 64.
    const std::uint64_t frames =
        frames_f >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(frames_f);
    // At 48000 Hz a 10 ms tick gives 480 frames, or 960 samples. After a long delay the tick is
    // cut to 2048 frames so that the render stays inside scratch.
    const std::size_t samples = std::size_t(std::min<std::uint64_t>(frames, kClockScratch / 2) * 2);
    std::shared_ptr<PlaybackStatus> status = watch.lock();
    if (!status) break;
    guarded_render(*state.render, scratch.data(), samples, 2, *state.heartbeat, *status);
    // The renderer holds one reference and this tick another: nobody else
    // is left once the player is gone.
    const bool alone = status.use_count() <= 2;
    status.reset();
    if (alone) break;
  }
}

std::string describe(const StreamConfig& config) {
  return fmt::format("{} ch, {} Hz, buffer {}", config.channels, config.rate,
                     config.buffer_frames ? std::to_string(*config.buffer_frames) : std::string("default"));
}

}  // namespace

// Destroys what the renderer has handed back, on the calling thread instead of the audio thread.
// It runs whenever plug-ins are synced or polled or edits are drained, and callers hold the
// registry lock.
void PluginRegistry::release_returned() {
  InstanceList list;
  while (instance_return.try_receive(list)) {
    for (dsp::ProcessorPtr& processor : list) {
      // The name has to be read before the reset, which may destroy the processor.
      if (processor && log::enabled())
        log::log(log::Level::Debug, kPlayerLogTarget, "plugin instance released: {}", processor->info().name);
      processor.reset();
    }
    list.clear();
  }
  Retired retired;
  while (retire_return.try_receive(retired)) retired = Retired{};
}

void PluginRegistry::remove_key(const PluginKey& key) {
  fingerprints.erase(key);
  state_handles.erase(key);
  rejected.erase(key);
  // The editor leaves the map before it is closed, so the map no longer holds an entry for it
  // while the plug-in's closing code runs.
  if (auto it = editors.find(key); it != editors.end()) {
    std::unique_ptr<dsp::EditorHandle> editor = std::move(it->second);
    editors.erase(it);
    if (editor) editor->close_editor();
  }
}

// Keys are copied first because remove_key erases from the maps being walked. A key found in
// several maps is listed more than once, which does no harm, as erasing an absent key does
// nothing.
void PluginRegistry::remove_all_keys() {
  std::vector<PluginKey> keys;
  keys.reserve(fingerprints.size() + editors.size() + state_handles.size());
  for (const auto& entry : fingerprints) keys.push_back(entry.first);
  for (const auto& entry : editors) keys.push_back(entry.first);
  for (const auto& entry : state_handles) keys.push_back(entry.first);
  for (const PluginKey& key : keys) remove_key(key);
  // Catches keys that were present in rejected alone and so were not collected above.
  rejected.clear();
}

// One plug-in start, shared by the loading thread and the player. The player fills the inputs
// before the thread begins and reads made after done is set, so that flag is the handover between
// them. It must stay at one address while the thread runs, which is why it is kept behind a
// unique_ptr.
struct PluginLoad {
  PluginKey key;
  std::string plugin;
  std::string where;  // the slot, as warnings name it
  std::uint64_t channels = 0;
  std::optional<std::vector<std::uint8_t>> state;
  mix::StoredParams params;
  float rate = 48000.0f;
  // Ties the load to the fingerprint that asked for it. If a slot changes while ticket 7 is
  // loading, its fingerprint moves on to ticket 8, and the result of 7 is dropped on arrival.
  std::uint64_t ticket = 0;
  std::chrono::steady_clock::time_point started;
  bool told_starting = false;
  bool told_slow = false;
  // Written by the loading thread before it sets `done`.
  std::optional<mix::Instance> made;
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

void run_load(PluginLoad& load) {
  log::set_thread_name("dravelin-plugin-load");
  std::optional<std::span<const std::uint8_t>> state;
  if (load.state) state = std::span<const std::uint8_t>(*load.state);
  try {
    // A fault while the plug-in starts names it.
    const interrupt_cleanup::PluginCall in_plugin(load.plugin.c_str());
    // The state span points into load.state, so the load has to outlive this call; join_loads and
    // poll_plugins join the thread before destroying it.
    load.made = mix::instantiate(load.plugin, state, load.params, kMaxBlock, load.rate, load.channels, load.where);
  } catch (const std::exception& e) {
    log::log(log::Level::Warn, kPlayerLogTarget, "plugin {} failed while it was created: {}", load.plugin, e.what());
    load.made.reset();
  }
  // Set after success and failure alike, otherwise poll_plugins would wait for this load without
  // end. The release order makes made visible to the thread that sees the flag.
  load.done.store(true, std::memory_order_release);
}

// Joins every loading thread; what they made is destroyed with them.
void join_loads(std::vector<std::unique_ptr<PluginLoad>>& loads) noexcept {
  for (auto& load : loads)
    if (load && load->thread.joinable()) load->thread.join();
  loads.clear();
}

}  // namespace

Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&& other) noexcept {
  if (this != &other) {
    // The old loads must be joined before loads_ is overwritten, since destroying a joinable
    // std::thread terminates the program.
    release();
    commands_ = std::move(other.commands_);
    device_name_ = std::move(other.device_name_);
    buffer_size_ = other.buffer_size_;
    status_ = std::move(other.status_);
    heartbeat_ = std::move(other.heartbeat_);
    stall_lock_ = std::move(other.stall_lock_);
    stall_watch_ = other.stall_watch_;
    registry_lock_ = std::move(other.registry_lock_);
    registry_ = std::move(other.registry_);
    synced_ = std::move(other.synced_);
    loads_ = std::move(other.loads_);
    next_ticket_ = other.next_ticket_;
    stream_ = std::move(other.stream_);
    sample_rate_ = other.sample_rate_;
    channels_ = other.channels_;
    silent_ = other.silent_;
  }
  return *this;
}

Player::~Player() { release(); }

void Player::release() noexcept {
  // A plug-in still starting is waited for: its library stays in use until
  // its thread is done with it.
  join_loads(loads_);
  // Dropping this reference is what ends the silent clock: its thread finds no owner besides the
  // renderer and itself and leaves its loop.
  status_.reset();
  heartbeat_.reset();
  commands_ = CommandSender{};
  registry_ = PluginRegistry{};
  stream_.reset();
}

// Builds a player whose renderer runs on the clock thread. With silent_ set, is_stalled_at does
// not watch it for stalls. If the thread cannot be created the player is still returned, but
// nothing renders or handles its commands.
Player Player::start_silent(CommandReceiver commands, InstanceSender instance_return,
                            std::shared_ptr<PlaybackStatus> status, SharedSession session, PluginRegistry registry,
                            CommandSender sender) {
  Player player;
  player.commands_ = std::move(sender);
  player.device_name_ = std::string(kSilentDeviceName);
  player.status_ = status;
  player.heartbeat_ = std::make_shared<Heartbeat>();
  player.registry_ = std::move(registry);
  player.sample_rate_ = session->sample_rate;
  player.channels_ = 0;
  player.silent_ = true;
  const double rate = double(session->sample_rate);
  // Braced initialisation runs left to right, so the renderer is given status before the last
  // element moves it away. The rate was read earlier because session is moved here too.
  ClockState clock{
      std::make_unique<AudioRender>(std::move(commands), std::move(instance_return), status, std::move(session), rate),
      player.heartbeat_, std::move(status), rate};
  try {
    std::thread(run_clock, std::move(clock)).detach();
  } catch (const std::system_error& e) {
    log::log(log::Level::Warn, kPlayerLogTarget, "clock thread failed: {}", e.what());
  }
  return player;
}

// Ends with a usable player whatever the hardware does. It opens the chosen device with each
// buffer attempt in turn, and falls back to the silent clock if there is no device, no
// configuration or no stream that builds. Both routes then share the closing steps: install the
// retire channel, then send the session and begin loading plug-ins.
Player Player::start(DeviceLayer& layer, SharedSession session, const AudioConfig& config) {
  auto status = std::make_shared<PlaybackStatus>();
  const std::uint32_t session_rate = session->sample_rate;
  const auto width = std::uint16_t(mix::output_channels(*session, std::nullopt));
  std::optional<Player> result;

  devices::check_system(config);
  std::shared_ptr<Device> device = devices::find_device(layer, config.output, Direction::Output);
  std::string reason = "no output device";
  std::expected<devices::OutputChoice, std::string> choice = std::unexpected(reason);
  if (device) choice = devices::choose_output_config(*device, config, session_rate, width);

  if (!device || !choice) {
    if (device) reason = choice.error();
    log::log(log::Level::Warn, kPlayerLogTarget, "no audio output: {}; using a silent clock", reason);
    auto [sender, receiver] = make_channel<AudioCommand, false>(64);
    auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
    PluginRegistry registry;
    registry.instance_return = std::move(ireceiver);
    registry.rate = float(session_rate);
    result.emplace(
        start_silent(std::move(receiver), std::move(isender), status, session, std::move(registry), std::move(sender)));
  } else {
    const DeviceConfig& chosen = choice->config;
    for (const std::optional<std::uint32_t>& buffer : choice->attempts) {
      // Channels, renderer and heartbeat are made anew for each attempt, because the receiver
      // moves into a renderer that goes away with a refused stream. The status is shared across
      // attempts.
      auto [sender, receiver] = make_channel<AudioCommand, false>(64);
      auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
      auto state = std::make_shared<OutputCallbackState>();
      // The renderer runs at the device rate while the registry keeps the session rate, so
      // plug-ins are created for the session rate even when the two differ.
      state->render =
          std::make_unique<AudioRender>(std::move(receiver), std::move(isender), status, session, double(chosen.rate));
      state->channels = chosen.channels;
      state->chunk = std::max<std::size_t>(chosen.channels, 1) * kStreamScratchFrames;
      state->scratch.assign(state->chunk, 0.0f);
      auto heartbeat = std::make_shared<Heartbeat>();
      state->heartbeat = heartbeat;
      state->status = status;
      const StreamConfig stream_config{chosen.channels, chosen.rate, buffer};
      auto stream = device->build_stream(
          Direction::Output, stream_config, chosen.format, [state](SampleBuffer out) { output_data(*state, out); },
          [heartbeat](const DeviceError& error) {
            realtime::set_marked(true);
            if (error.kind == DeviceError::Kind::DeviceNotAvailable)
              heartbeat->device_lost.store(true, std::memory_order_relaxed);
            log::log(log::Level::Warn, kPlayerLogTarget, "audio stream error: {}", error.text());
          });
      if (!stream) {
        log::log(log::Level::Warn, kPlayerLogTarget, "cannot open audio stream ({}): {}", describe(stream_config),
                 stream.error().text());
        continue;
      }
      if (auto started = (*stream)->start(); !started)
        log::log(log::Level::Warn, kPlayerLogTarget, "audio stream error: {}", started.error().text());
      log::log(log::Level::Info, kPlayerLogTarget, "audio device: {} @ {} Hz, {} ch, {}, buffer {}", device->name(),
               chosen.rate, chosen.channels, format_name(chosen.format),
               buffer ? std::to_string(*buffer) : std::string("default"));
      Player player;
      player.commands_ = std::move(sender);
      player.device_name_ = device->name();
      player.buffer_size_ = buffer;
      player.status_ = status;
      player.heartbeat_ = heartbeat;
      player.registry_.instance_return = std::move(ireceiver);
      player.registry_.rate = float(session_rate);
      player.stream_ = std::move(*stream);
      player.sample_rate_ = chosen.rate;
      player.channels_ = chosen.channels;
      player.silent_ = false;
      result.emplace(std::move(player));
      break;
    }
    if (!result) {
      log::log(log::Level::Warn, kPlayerLogTarget, "no usable audio stream; using a silent clock");
      auto [sender, receiver] = make_channel<AudioCommand, false>(64);
      auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
      PluginRegistry registry;
      registry.instance_return = std::move(ireceiver);
      registry.rate = float(session_rate);
      // A session rate outside 8000 to 768000 would give the clock an unusable pace, so 48000
      // replaces it: 96000 is kept, 0 becomes 48000. The untitled session is a placeholder until
      // sync_plugins sends the real one.
      const std::uint32_t r0 = session_rate >= 8000 && session_rate <= 768000 ? session_rate : 48000;
      result.emplace(start_silent(std::move(receiver), std::move(isender), status,
                                  std::make_shared<const model::Session>(new_session("Untitled", r0)),
                                  std::move(registry), std::move(sender)));
    }
  }

  Player& player = *result;
  {
    std::lock_guard lock(*player.registry_lock_);
    auto [sender, receiver] = make_channel<Retired, true>(kRetireCapacity);
    player.registry_.retire_return = std::move(receiver);
    // Sent ahead of the session, so the renderer has a way to hand back what it retires before it
    // is told to replace something.
    player.send(command::SetRetireSender{std::move(sender)});
  }
  player.sync_plugins(std::move(session));
  return std::move(player);
}

void Player::send(AudioCommand message) {
  // A renderer that is gone drops the message here.
  commands_.send(message);
}

// Brings the registry in line with the session: drops slots that are gone, starts a load for new
// or changed ones and leaves the rest running. The session is sent without waiting for the loads;
// poll_plugins delivers the finished instances later.
void Player::sync_plugins(SharedSession session) {
  synced_ = session;
  std::vector<mix::LiveInstance> hand_over;
  {
    std::lock_guard lock(*registry_lock_);
    PluginRegistry& reg = registry_;
    reg.release_returned();
    const float r = static_cast<float>(session->sample_rate);
    // Instances are made for one sample rate, so a change drops every key and the loop below loads
    // them all again. The 0.5 margin compares floats without demanding exact equality.
    if (std::fabs(r - reg.rate) > 0.5f) {
      reg.remove_all_keys();
      reg.rate = r;
    }
    const std::vector<mix::HostedInsert> list = mix::hosted_inserts(*session);
    std::unordered_set<PluginKey, PluginKeyHash> wanted;
    for (const mix::HostedInsert& e : list) wanted.insert(PluginKey{e.track, e.slot});
    // Collected first because remove_key erases from fingerprints, which would invalidate the
    // iterator of the loop.
    std::vector<PluginKey> gone;
    for (const auto& [key, print] : reg.fingerprints)
      if (!wanted.contains(key)) gone.push_back(key);
    for (const PluginKey& key : gone) reg.remove_key(key);

    for (const mix::HostedInsert& e : list) {
      const PluginKey key{e.track, e.slot};
      // Plug-in name and channel count decide, so a change in stored state or parameters alone
      // does not reload a slot. state_stored drops the key when such a reload is needed.
      if (auto it = reg.fingerprints.find(key);
          it != reg.fingerprints.end() && it->second.plugin == e.plugin && it->second.channels == e.channels)
        continue;
      reg.remove_key(key);
      // Made on a thread of its own; an earlier start for this key that is
      // still under way no longer counts.
      auto load = std::make_unique<PluginLoad>();
      load->key = key;
      load->plugin = e.plugin;
      load->where = e.where;
      load->channels = e.channels;
      load->state = e.state;
      load->params = e.params;
      load->rate = r;
      load->ticket = ++next_ticket_;
      load->started = std::chrono::steady_clock::now();
      // Stored before the load finishes, so a second sync with the same plug-in finds it and does
      // not start another load.
      reg.fingerprints[key] = PluginRegistry::Fingerprint{e.plugin, e.channels, false, load->ticket};
      // The reference stays valid after the move, since loads_ holds pointers and growing it does
      // not relocate the load itself.
      PluginLoad& running = *load;
      loads_.push_back(std::move(load));
      try {
        running.thread = std::thread([&running] { run_load(running); });
      } catch (const std::system_error& error) {
        log::log(log::Level::Warn, kPlayerLogTarget, "cannot start a thread for plugin {}: {}", e.plugin, error.what());
        // With no thread to set it, done is set here. The next poll then finds no instance and
        // reports the plug-in as failed.
        running.done.store(true, std::memory_order_release);
      }
    }
  }
  // A renderer that is gone leaves the instances to be destroyed here.
  send(command::SetSession{std::move(hand_over), std::move(session)});
}

// Collects finished loads and reports progress without waiting for the slow ones. It must be
// called repeatedly, as this is where instances reach the renderer and their editors and state
// handles reach the registry.
std::vector<PluginNotice> Player::poll_plugins(std::chrono::steady_clock::time_point now) {
  std::vector<PluginNotice> notices;
  std::vector<mix::LiveInstance> hand_over;
  // Instances made for slots that changed again go after the lock.
  std::vector<std::unique_ptr<PluginLoad>> finished;
  {
    std::lock_guard lock(*registry_lock_);
    PluginRegistry& reg = registry_;
    reg.release_returned();
    for (auto it = loads_.begin(); it != loads_.end();) {
      PluginLoad& load = **it;
      const PluginNotice told{PluginNotice::Kind::Starting, load.key.track, load.key.slot, load.plugin};
      auto print = reg.fingerprints.find(load.key);
      // False once the slot was removed, reloaded or dropped by a rate change. Such a load gives
      // no notices and its instance is not used.
      const bool current = print != reg.fingerprints.end() && print->second.ticket == load.ticket;
      // Pairs with the release store in run_load, so made can be read once this is true.
      if (!load.done.load(std::memory_order_acquire)) {
        const auto waited = now - load.started;
        if (current && !load.told_starting && waited >= kPluginStartNotice) {
          load.told_starting = true;
          notices.push_back(told);
        }
        if (current && !load.told_slow && waited >= kPluginStartPatience) {
          load.told_slow = true;
          log::log(log::Level::Warn, kPlayerLogTarget, "plugin {} for track {} slot {} is still starting after {} s",
                   load.plugin, load.key.track, load.key.slot, kPluginStartPatience.count());
          notices.push_back(PluginNotice{PluginNotice::Kind::Slow, load.key.track, load.key.slot, load.plugin});
        }
        ++it;
        continue;
      }
      if (load.thread.joinable()) load.thread.join();
      // Ownership is taken before the erase so that the load reference stays valid for the rest of
      // this pass.
      std::unique_ptr<PluginLoad> owned = std::move(*it);
      it = loads_.erase(it);
      const bool created = load.made && load.made->processor;
      if (log::enabled())
        log::log(log::Level::Debug, kPlayerLogTarget, "plugin instance for {} slot {}: {} ({} ch, created: {})",
                 load.key.track, load.key.slot, load.plugin, load.channels, created ? "true" : "false");
      if (!current) {
        finished.push_back(std::move(owned));
        continue;
      }
      // The fingerprint stays even when creation failed, so a broken plug-in is not tried again at
      // each sync. Choosing another plug-in, changing the channel count or removing the key allows
      // a new attempt.
      print->second.ticket = 0;
      print->second.created = created;
      if (!created) {
        log::log(log::Level::Warn, kPlayerLogTarget, "plugin {} for track {} slot {} could not be created", load.plugin,
                 load.key.track, load.key.slot);
        notices.push_back(PluginNotice{PluginNotice::Kind::Failed, load.key.track, load.key.slot, load.plugin});
        continue;
      }
      // A start is announced as finished when its slow beginning was announced; quick loads stay
      // quiet.
      if (load.told_starting) {
        const std::chrono::duration<double> took = now - load.started;
        log::log(log::Level::Info, kPlayerLogTarget, "plugin {} for track {} slot {} started after {:.1f} s",
                 load.plugin, load.key.track, load.key.slot, took.count());
        notices.push_back(PluginNotice{PluginNotice::Kind::Started, load.key.track, load.key.slot, load.plugin});
      }
      dsp::ProcessorPtr& processor = load.made->processor;
      // Both handles have to be fetched before the processor moves into hand_over, after which it
      // belongs to the renderer.
      if (auto editor = processor->editor_handle()) reg.editors[load.key] = std::move(editor);
      if (auto handle = processor->state_handle()) reg.state_handles[load.key] = std::move(handle);
      if (load.made->state_rejected) reg.rejected.insert(load.key);
      hand_over.push_back(
          mix::LiveInstance{load.plugin, std::move(processor), load.key.track, load.key.slot, load.channels});
    }
  }
  // A renderer that is gone leaves the instances to be destroyed here.
  if (!hand_over.empty() && synced_) send(command::SetSession{std::move(hand_over), synced_});
  return notices;
}

bool Player::plugins_starting() const noexcept { return !loads_.empty(); }

// The joins run without the registry lock. Each load is then marked done, so the single poll
// afterwards settles them all and leaves none pending.
std::vector<PluginNotice> Player::wait_for_plugins() {
  for (auto& load : loads_)
    if (load->thread.joinable()) load->thread.join();
  return poll_plugins();
}

// Forgets all instances and closes their editors, so the next sync_plugins loads every slot
// afresh. Loads still running lose their fingerprint and are dropped when they finish.
void Player::session_replaced() {
  std::lock_guard lock(*registry_lock_);
  registry_.release_returned();
  registry_.remove_all_keys();
}

// Removing the key makes the next sync_plugins load this slot again, now with the state stored in
// the session.
void Player::state_stored(TrackId track, std::int64_t slot) {
  std::lock_guard lock(*registry_lock_);
  registry_.remove_key(PluginKey{track, slot});
}

bool Player::has_editor(TrackId track, std::int64_t slot) const {
  std::lock_guard lock(*registry_lock_);
  return registry_.editors.contains(PluginKey{track, slot});
}

bool Player::is_editor_open(TrackId track, std::int64_t slot) const {
  std::lock_guard lock(*registry_lock_);
  auto it = registry_.editors.find(PluginKey{track, slot});
  return it != registry_.editors.end() && it->second && it->second->is_open();
}

std::expected<void, std::string> Player::open_editor(TrackId track, std::int64_t slot) {
  std::lock_guard lock(*registry_lock_);
  const PluginKey key{track, slot};
  auto it = registry_.editors.find(key);
  if (it == registry_.editors.end() || !it->second)
    return std::unexpected(std::string("this plugin has no editor (or it is not loaded)"));
  auto opened = it->second->open_editor();
  if (!opened) return std::unexpected(opened.error());
  // From here on the user can change the plug-in, so plugin_states may report its state again even
  // though the stored one was rejected.
  registry_.rejected.erase(key);
  return {};
}

void Player::close_editor(TrackId track, std::int64_t slot) {
  std::lock_guard lock(*registry_lock_);
  if (auto it = registry_.editors.find(PluginKey{track, slot}); it != registry_.editors.end() && it->second)
    it->second->close_editor();
}

void Player::close_all_editors() {
  std::lock_guard lock(*registry_lock_);
  for (auto& [key, editor] : registry_.editors)
    if (editor) editor->close_editor();
}

bool Player::any_editor_open() const {
  std::lock_guard lock(*registry_lock_);
  for (const auto& [key, editor] : registry_.editors)
    if (editor && editor->is_open()) return true;
  return false;
}

void Player::set_param(TrackId track, std::int64_t slot, std::string_view param, float value) {
  std::lock_guard lock(*registry_lock_);
  if (auto it = registry_.editors.find(PluginKey{track, slot}); it != registry_.editors.end() && it->second)
    it->second->set_param(param, value);
}

std::vector<EditorParamEdit> Player::drain_param_edits() {
  std::lock_guard lock(*registry_lock_);
  registry_.release_returned();
  std::vector<EditorParamEdit> edits;
  for (auto& [key, editor] : registry_.editors) {
    if (!editor) continue;
    for (dsp::ParamChange& change : editor->take_param_changes())
      edits.push_back(EditorParamEdit{std::move(change.id), key.track, key.slot, change.value});
  }
  return edits;
}

bool Player::editor_gesture() const {
  std::lock_guard lock(*registry_lock_);
  for (const auto& [key, editor] : registry_.editors)
    if (editor && editor->in_gesture()) return true;
  return false;
}

std::vector<PluginState> Player::plugin_states() {
  std::lock_guard lock(*registry_lock_);
  std::vector<PluginState> states;
  for (auto& [key, handle] : registry_.state_handles) {
    // A plug-in that rejected its stored state is left out, so its present state is not offered in
    // place of the stored one until its editor has been opened.
    if (!handle || registry_.rejected.contains(key)) continue;
    if (auto bytes = handle->save_state())
      states.push_back(PluginState{key.track, key.slot, std::move(*bytes), handle->param_values()});
  }
  return states;
}

// Asks the system to load the source audio that the active playlists need for a stretch of the
// timeline, so the first reads do not wait for the disk. It is a hint: nothing is copied, and a
// negative frame count asks for nothing.
void prefetch_audio(const model::Session& session, std::int64_t position, std::int64_t frames) {
  const long page_value = ::sysconf(_SC_PAGESIZE);
  const auto page = std::uintptr_t(page_value > 0 ? page_value : 4096);
  const std::int64_t until = sat_add(position, std::max<std::int64_t>(frames, 0));
  for (const auto& track : session.tracks) {
    if (track->active_playlist >= track->playlists.size()) continue;
    for (const model::Clip& clip : track->playlists[track->active_playlist].clips) {
      const auto* audio = std::get_if<model::content::Audio>(&clip.content);
      if (audio == nullptr) continue;
      const std::int64_t end = sat_add(clip.start, clip.length);
      const std::int64_t from = std::max(clip.start, position), to = std::min(end, until);
      if (from >= to) continue;
      const auto it = session.source_audio.find(audio->source);
      if (it == session.source_audio.end() || !it->second) continue;
      // Source samples per timeline frame: a stretch of 2 gives 0.5. An infinite, NaN or
      // non-positive stretch counts as 1, which keeps the division valid.
      const double ratio = std::isfinite(clip.stretch) && clip.stretch > 0 ? 1.0 / clip.stretch : 1.0;
      const double first = double(audio->offset) + double(from - clip.start) * ratio;
      // The extra sample covers the fraction lost when b is cut to an index. With offset 500,
      // stretch 2, clip start 1000 and a window from 2000 to 3000, first is 1000 and last is 1501.
      const double last = double(audio->offset) + double(to - clip.start) * ratio + 1.0;
      for (const model::SharedArray<float>& channel : it->second->channels) {
        const double size = double(channel.size());
        // Limits the range to the samples that exist, so an offset beyond the source leaves an
        // empty range and is skipped.
        const double a = std::clamp(first, 0.0, size), b = std::clamp(last, 0.0, size);
        if (a >= b) continue;
        // madvise needs a page-aligned start, so the address is rounded down: with 4096-byte
        // pages, 10000 becomes 8192. The end may lie anywhere.
        const auto lo = reinterpret_cast<std::uintptr_t>(channel.data() + std::size_t(a)) / page * page;
        const auto hi = reinterpret_cast<std::uintptr_t>(channel.data() + std::size_t(b));
        (void)::madvise(reinterpret_cast<void*>(lo), std::size_t(hi - lo), MADV_WILLNEED);
      }
    }
  }
}

void Player::play(std::int64_t start, std::optional<std::int64_t> stop_at, bool loop_on, std::int64_t loop_start,
                  std::int64_t loop_end) {
  // The first seconds are read ahead; the system's read-ahead follows the
  // audio thread from there.
  constexpr std::int64_t kPrefetchSeconds = 10;
  if (synced_) prefetch_audio(*synced_, start, std::int64_t(synced_->sample_rate) * kPrefetchSeconds);
  // Written here as well as sent, so the interface sees the new position and state at once, before
  // the renderer takes the command.
  status_->position.store(start, std::memory_order_relaxed);
  status_->playing.store(true, std::memory_order_relaxed);
  send(command::Play{stop_at, loop_on, loop_start, loop_end, start});
}

void Player::stop() {
  status_->playing.store(false, std::memory_order_relaxed);
  send(command::Stop{});
}

void Player::locate(std::int64_t position) {
  status_->position.store(position, std::memory_order_relaxed);
  send(command::Locate{position});
}

void Player::set_recording(bool recording) { send(command::SetRecording{recording}); }

void Player::set_input_tap(std::shared_ptr<InputTap> tap) { send(command::SetInputTap{std::move(tap)}); }

MeterSnapshot Player::status() const {
  MeterSnapshot snapshot;
  status_into(snapshot);
  return snapshot;
}

// Fills a snapshot that can be reused from call to call. Tracks the renderer no longer has are
// erased first, or their old levels would stay on show. The lock is held throughout so that the
// map does not change during the copy.
void Player::status_into(MeterSnapshot& s) const {
  std::lock_guard lock(status_->meter_lock);
  const auto& from = status_->track_meters;
  std::erase_if(s.track_meters, [&](const auto& entry) { return !from.contains(entry.first); });
  for (const auto& [id, meter] : from) copy_meter(s.track_meters[id], meter);
  copy_meter(s.main_meter, status_->main_meter);
}

std::optional<AudioFault> Player::is_stalled() { return is_stalled_at(std::chrono::steady_clock::now()); }

// Reports a fault once and keeps the stall record that output_fault reads, so it must be called
// regularly. The time is a parameter, which lets a caller test the two-second limit without
// waiting.
std::optional<AudioFault> Player::is_stalled_at(std::chrono::steady_clock::time_point now) {
  const bool watching = status_->playing.load(std::memory_order_relaxed) && !silent_;
  bool stalled = false;
  {
    std::lock_guard lock(*stall_lock_);
    const std::uint64_t c = heartbeat_->count.load(std::memory_order_relaxed);
    // The timer restarts whenever callbacks arrive or playback is not being watched. If the count
    // is 500 at 10 s and still 500 at 12 s while playing, the stream is stalled; had it reached
    // 501, the two seconds would begin again.
    if (!stall_watch_.seen || !watching || c != stall_watch_.count) {
      stall_watch_.count = c;
      stall_watch_.seen = now;
    } else {
      stalled = now >= *stall_watch_.seen && now - *stall_watch_.seen >= std::chrono::seconds(2);
      if (stalled) stall_watch_.stalled_at = c;
    }
  }
  std::optional<AudioFault> fault;
  // The most specific cause wins: a lost device also stops callbacks and would otherwise be
  // reported as a stall.
  if (heartbeat_->crashed.load(std::memory_order_relaxed))
    fault = AudioFault::RenderFailed;
  else if (heartbeat_->device_lost.load(std::memory_order_relaxed))
    fault = AudioFault::DeviceLost;
  else if (stalled)
    fault = AudioFault::Stalled;
  if (!fault) return std::nullopt;
  // The exchange returns the earlier value, so one caller gets the fault and later calls get
  // nothing, even for a different fault on the same heartbeat.
  if (heartbeat_->reported.exchange(true)) return std::nullopt;
  return fault;
}

// Gives the present fault without using up the single report, so it can be asked repeatedly.
std::optional<AudioFault> Player::output_fault() const {
  if (heartbeat_->crashed.load(std::memory_order_relaxed)) return AudioFault::RenderFailed;
  if (heartbeat_->device_lost.load(std::memory_order_relaxed)) return AudioFault::DeviceLost;
  std::lock_guard lock(*stall_lock_);
  // The stall holds while the count equals the one recorded at detection; a single further
  // callback clears it. Detection itself happens in is_stalled_at.
  if (stall_watch_.stalled_at && *stall_watch_.stalled_at == heartbeat_->count.load(std::memory_order_relaxed))
    return AudioFault::Stalled;
  return std::nullopt;
}

}  // namespace dravelin::playback
