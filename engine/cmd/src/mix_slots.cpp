#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

std::expected<TrackSlot, engine::CommandError> track_and_slot(const engine::Engine& engine,
                                                             std::string_view command,
                                                             const nlohmann::json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, command, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto slot = slot_param(params, "slot");
  if (!slot)
    return std::unexpected(engine::CommandError::bad_params(
        command, fmt::format(fmt::runtime(kSlotRange), model::Mixer::kSlotCount - 1,
                             char('a' + model::Mixer::kSlotCount - 1))));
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

// The plug-ins being described on threads of their own (under the listing
// lookup), each with its thread. The hosts keep each descriptor learnt.
struct Describer {
  std::string id;
  bool done = false;  // under the lock, by its own thread at its end
  std::thread thread;
};

struct Descriptions {
  std::mutex lock;
  std::condition_variable ended;
  std::list<Describer> describers;

  // True while a thread describes `id`; the lock is held.
  bool under_way(std::string_view id) const {
    return std::ranges::any_of(describers, [&](const Describer& w) { return !w.done && w.id == id; });
  }
  // Joins the threads that are done; the lock is held (they take it no more).
  void reap() {
    for (auto it = describers.begin(); it != describers.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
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
  {
    // A fault while the plug-in starts names it.
    const interrupt_cleanup::PluginCall in_plugin(w.id.c_str());
    try {
      (void)hosted_descriptor(w.id);
    } catch (const std::exception& e) {
      log::log(log::Level::Warn, kDescribeLog, "plugin {} failed while it was described: {}", w.id, e.what());
    }
  }
  Descriptions& d = descriptions();
  {
    std::lock_guard hold(d.lock);
    w.done = true;
  }
  d.ended.notify_all();
}

// Starts describing `id` on a thread of its own unless that is under way,
// and then waits a moment for it. False when no thread could be started.
bool start_describing(std::string_view id) {
  Descriptions& d = descriptions();
  std::unique_lock hold(d.lock);
  d.reap();
  if (d.under_way(id)) return true;
  Describer& w = d.describers.emplace_back();
  w.id = std::string(id);
  try {
    w.thread = std::thread([&w] { describe_on_own_thread(w); });
  } catch (const std::system_error& e) {
    d.describers.pop_back();
    log::log(log::Level::Warn, kDescribeLog, "cannot start a thread to describe plugin {}: {}", id, e.what());
    return false;
  }
  d.ended.wait_for(hold, kDescribeWait, [&] { return !d.under_way(id); });
  return true;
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

void finish_descriptions() noexcept {
  Descriptions& d = descriptions();
  std::list<Describer> all;
  {
    std::lock_guard hold(d.lock);
    all.swap(d.describers);
  }
  for (Describer& w : all)
    if (w.thread.joinable()) w.thread.join();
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
