#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "clap_host/clap_host.hpp"
#include "cmd/mix.hpp"
#include "command_texts.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "dsp/catalog.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::cmd {

namespace {
constexpr std::string_view kSlotRange = "`slot` must be 0..{} or a..{}";
}  // namespace

namespace mixer {

std::optional<std::size_t> slot_param(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = detail::member(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) {
    const auto n = engine::params::as_id(*v);
    if (n && *n < model::Mixer::kSlotCount) return std::size_t(*n);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string text = ascii_lowercase(dravelin::trim(v->get_ref<const std::string&>()));
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'j') return std::size_t(text[0] - 'a');
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::size_t(c - '0');
    if (n >= model::Mixer::kSlotCount) return std::nullopt;
  }
  return n;
}

std::expected<TrackSlot, engine::CommandError> track_and_slot(const engine::Engine& engine, std::string_view command,
                                                              const nlohmann::json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, command, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto slot = slot_param(params, "slot");
  if (!slot)
    return std::unexpected(engine::CommandError::bad_params(
        command,
        fmt::format(fmt::runtime(kSlotRange), model::Mixer::kSlotCount - 1, char('a' + model::Mixer::kSlotCount - 1))));
  return TrackSlot{tracks->front(), *slot};
}

}  // namespace mixer

namespace {

std::atomic<HostedLookup> g_hosted_lookup{HostedLookup::Instance};

// How long a request that starts describing a plug-in waits for it: one
// that starts within it is answered at once.
constexpr std::chrono::milliseconds kDescribeWait{250};
constexpr std::string_view kDescribeLog = "dravelin_engine::cmd";

// A hosted plug-in's descriptor in full, from an instance made for it when
// none has given it yet.
std::shared_ptr<const dsp::PluginInfo> hosted_descriptor(std::string_view id) {
  if (auto info = clap_host::find_plugin(id); info && *info) return *info;
  return vst3_host::find_plugin(id);
}

std::optional<dsp::PluginListing> hosted_listing(std::string_view id) {
  if (auto listed = clap_host::listed_plugin(id)) return listed;
  return vst3_host::listed_plugin(id);
}

// A hosted plug-in made to load `state`, asked for its parameters: the
// values it reports. None when it cannot be made or refuses the state.
std::optional<std::map<std::string, float>> loaded_values(std::string_view id, std::span<const std::uint8_t> state) {
  dsp::ProcessorPtr plugin;
  if (id.starts_with("clap:"))
    plugin = clap_host::create(id);
  else if (id.starts_with("vst3:"))
    plugin = vst3_host::create(id);
  if (!plugin || !plugin->load_state(state)) return std::nullopt;
  std::map<std::string, float> values;
  for (const dsp::ParamInfo& p : plugin->info().params)
    if (const std::optional<float> value = plugin->param(p.id); value && std::isfinite(*value)) values[p.id] = *value;
  return values;
}

// The plug-ins being described on threads of their own (under the listing
// lookup), each with its thread: to learn their parameters (the hosts keep
// each descriptor learnt), or to read the values a stored state holds.
struct Describer {
  std::string id;
  // The state an instance loads to report its values; none when only the
  // parameters are to be learnt.
  std::optional<std::vector<std::uint8_t>> state;
  bool done = false;  // under the lock, by its own thread at its end
  // What the instance reported once it had loaded `state`, set with `done`;
  // none when it could not be made or refused the state.
  std::optional<std::map<std::string, float>> values;
  std::thread thread;

  bool is(std::string_view plugin, std::optional<std::span<const std::uint8_t>> bytes) const {
    if (id != plugin || state.has_value() != bytes.has_value()) return false;
    return !bytes || std::ranges::equal(*state, *bytes);
  }
};

// The readings of states kept for the requests that asked for them.
constexpr std::size_t kKeptReadings = 4;

struct Descriptions {
  std::mutex lock;
  std::condition_variable ended;
  std::list<Describer> describers;

  // The thread for `id` (and a state to read), under way or with its
  // reading kept; the lock is held.
  std::list<Describer>::iterator find(std::string_view id, std::optional<std::span<const std::uint8_t>> state) {
    return std::ranges::find_if(describers, [&](const Describer& w) { return w.is(id, state); });
  }
  // True while a thread describes `id` (or reads `state`); the lock is held.
  bool under_way(std::string_view id, std::optional<std::span<const std::uint8_t>> state = std::nullopt) {
    const auto it = find(id, state);
    return it != describers.end() && !it->done;
  }
  // Joins the threads that are done (they take the lock no more) and lets
  // them go, but for the latest readings, which wait for their requests to
  // come again; the lock is held.
  void reap() {
    std::size_t kept = 0;
    for (auto it = describers.end(); it != describers.begin();) {
      --it;
      if (!it->done) continue;
      if (it->thread.joinable()) it->thread.join();
      if (it->state && kept < kKeptReadings) {
        ++kept;
        continue;
      }
      it = describers.erase(it);
    }
  }
};

Descriptions& descriptions() {
  static auto* d = new Descriptions();  // never destroyed: its threads may outlive main
  return *d;
}

void describe_on_own_thread(Describer& w) {
  log::set_thread_name("dravelin-plugin-describe");
  std::optional<std::map<std::string, float>> values;
  {
    // A fault while the plug-in starts names it.
    const interrupt_cleanup::PluginCall in_plugin(w.id.c_str());
    try {
      if (w.state)
        values = loaded_values(w.id, *w.state);
      else
        (void)hosted_descriptor(w.id);
    } catch (const std::exception& e) {
      log::log(log::Level::Warn, kDescribeLog, "plugin {} failed while it was described: {}", w.id, e.what());
    }
  }
  Descriptions& d = descriptions();
  {
    std::lock_guard hold(d.lock);
    w.values = std::move(values);
    w.done = true;
  }
  d.ended.notify_all();
}

// Starts a thread of its own for `id` (and a state to read), then waits a
// moment for it; the lock is held. False when no thread could be started.
bool start_thread(Descriptions& d, std::unique_lock<std::mutex>& hold, std::string_view id,
                  std::optional<std::span<const std::uint8_t>> state) {
  Describer& w = d.describers.emplace_back();
  w.id = std::string(id);
  if (state) w.state.emplace(state->begin(), state->end());
  try {
    w.thread = std::thread([&w] { describe_on_own_thread(w); });
  } catch (const std::system_error& e) {
    d.describers.pop_back();
    log::log(log::Level::Warn, kDescribeLog, "cannot start a thread to describe plugin {}: {}", id, e.what());
    return false;
  }
  d.ended.wait_for(hold, kDescribeWait, [&] { return !d.under_way(id, state); });
  return true;
}

// Starts describing `id` on a thread of its own unless that is under way,
// and then waits a moment for it. False when no thread could be started.
bool start_describing(std::string_view id) {
  Descriptions& d = descriptions();
  std::unique_lock hold(d.lock);
  d.reap();
  if (d.under_way(id)) return true;
  return start_thread(d, hold, id, std::nullopt);
}

}  // namespace

std::expected<std::shared_ptr<const dsp::PluginInfo>, DescriptorGap> described_plugin(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(id))
    return std::shared_ptr<const dsp::PluginInfo>(info, [](const dsp::PluginInfo*) {});
  if (hosted_lookup() == HostedLookup::Instance) {
    if (auto info = hosted_descriptor(id)) return info;
    return std::unexpected(hosted_listing(id) ? DescriptorGap::Failed : DescriptorGap::Unknown);
  }
  for (bool started = false;; started = true) {
    std::optional<dsp::PluginListing> listed = hosted_listing(id);
    if (!listed) return std::unexpected(DescriptorGap::Unknown);
    if (listed->described) return std::move(listed->info);
    if (listed->failed) return std::unexpected(DescriptorGap::Failed);
    if (started || !start_describing(id)) return std::unexpected(DescriptorGap::Starting);
  }
}

std::optional<dsp::PluginInfo> plugin_descriptor(std::string_view id) {
  if (auto info = described_plugin(id)) return **info;
  return std::nullopt;
}

std::expected<std::map<std::string, float>, DescriptorGap> loaded_state_values(std::string_view id,
                                                                               std::span<const std::uint8_t> state) {
  if (!id.starts_with("clap:") && !id.starts_with("vst3:")) return std::unexpected(DescriptorGap::Unknown);
  if (hosted_lookup() == HostedLookup::Instance) {
    if (auto values = loaded_values(id, state)) return std::move(*values);
    return std::unexpected(DescriptorGap::Failed);
  }
  Descriptions& d = descriptions();
  std::unique_lock hold(d.lock);
  d.reap();
  if (d.find(id, state) == d.describers.end() && !start_thread(d, hold, id, state))
    return std::unexpected(DescriptorGap::Starting);
  const auto read = d.find(id, state);
  if (read == d.describers.end() || !read->done) return std::unexpected(DescriptorGap::Starting);
  std::optional<std::map<std::string, float>> values = std::move(read->values);
  if (read->thread.joinable()) read->thread.join();
  d.describers.erase(read);
  if (!values) return std::unexpected(DescriptorGap::Failed);
  return std::move(*values);
}

void finish_descriptions() noexcept {
  Descriptions& d = descriptions();
  std::list<Describer> all;
  {
    std::lock_guard hold(d.lock);
    all.swap(d.describers);
  }
  for (Describer& w : all)
    if (w.thread.joinable()) w.thread.join();
  // The states read wait for their requests as before.
  std::lock_guard hold(d.lock);
  d.describers.splice(d.describers.begin(), all);
  d.reap();
}

void set_hosted_lookup(HostedLookup lookup) noexcept { g_hosted_lookup.store(lookup, std::memory_order_relaxed); }
HostedLookup hosted_lookup() noexcept { return g_hosted_lookup.load(std::memory_order_relaxed); }

std::optional<dsp::PluginListing> plugin_listing(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(id))
    return dsp::PluginListing{std::shared_ptr<const dsp::PluginInfo>(info, [](const dsp::PluginInfo*) {}), true, false};
  if (hosted_lookup() == HostedLookup::Instance)
    if (auto info = hosted_descriptor(id)) return dsp::PluginListing{std::move(info), true, false};
  return hosted_listing(id);
}

std::expected<dsp::PluginListing, std::string> placed_plugin(std::string_view id, bool values_given) {
  std::optional<dsp::PluginListing> found = plugin_listing(id);
  if (!found) return std::unexpected(fmt::format("unknown plugin `{}`", id));
  if (found->described || (!values_given && hosted_lookup() == HostedLookup::Listing)) return std::move(*found);
  auto info = described_plugin(id);
  if (info) return dsp::PluginListing{std::move(*info), true, false};
  if (info.error() == DescriptorGap::Starting) return std::unexpected(fmt::format(fmt::runtime(kPluginStarting), id));
  return std::unexpected(fmt::format("plugin `{}` could not be started", id));
}

}  // namespace dravelin::cmd
