/*
 * Handles the plug-in's main-thread side: editor, timers, watched descriptors, state and parameter
 * queries. PluginCell serialises these calls with lock_ and makes none once teardown has cleared
 * alive_, so a handle sharing the cell can outlive the instance. service is the regular tick: it
 * answers requests flagged in the shared host state and returns the parameter changes queued by
 * the audio side. The editor and state handles wrap a cell and match CLAP parameter ids to the
 * descriptor's parameters by position.
 */
#include "plugin/instance.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "ffi/guard.hpp"

namespace dravelin::clap_host {

PluginCell::PluginCell(SharedHostState host_state, const clap_plugin_t* plugin, const clap_plugin_gui_t* gui,
                       const clap_plugin_state_t* state, const clap_plugin_params_t* params,
                       const clap_plugin_timer_support_t* timers, const clap_plugin_posix_fd_support_t* fds)
    : host_state_(std::move(host_state)),
      plugin_(plugin),
      gui_(gui),
      state_(state),
      params_(params),
      timers_(timers),
      fds_(fds) {}

// Each due timer fires once per service at most, however late it is.
void PluginCell::run_timers_locked() {
  if (timers_ == nullptr || timers_->on_timer == nullptr) return;
  std::array<clap_id, HostState::kMaxTimers> due{};
  std::size_t n = 0;
  {
    std::lock_guard hold(host_state_->main_lock);
    const auto now = std::chrono::steady_clock::now();
    for (HostState::Timer& t : host_state_->timers) {
      if (t.due > now || n >= due.size()) continue;
      due[n++] = t.id;
      // Counted from now and not from the old due time, so missed ticks are dropped: a 30 ms timer
      // due at 100 and served at 250 is next due at 280.
      t.due = now + t.period;
    }
  }
  // Unlocked: the plug-in may register or unregister timers from on_timer.
  for (std::size_t i = 0; i < n; ++i) guarded_void([&] { timers_->on_timer(plugin_, due[i]); });
}

// Copies the watch list under main_lock, then polls and calls back without it, so on_fd may change
// the registrations. The zero timeout makes poll return at once.
void PluginCell::watch_fds_locked() {
  if (fds_ == nullptr || fds_->on_fd == nullptr) return;
  std::array<pollfd, HostState::kMaxFds> watched{};
  std::size_t n = 0;
  {
    std::lock_guard hold(host_state_->main_lock);
    for (const HostState::WatchedFd& w : host_state_->fds) {
      if (n >= watched.size()) break;
      short events = 0;
      if ((w.flags & CLAP_POSIX_FD_READ) != 0) events |= POLLIN;
      if ((w.flags & CLAP_POSIX_FD_WRITE) != 0) events |= POLLOUT;
      watched[n++] = pollfd{w.fd, events, 0};
    }
  }
  if (n == 0 || ::poll(watched.data(), nfds_t(n), 0) <= 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    const short r = watched[i].revents;
    clap_posix_fd_flags_t flags = 0;
    if ((r & POLLIN) != 0) flags |= CLAP_POSIX_FD_READ;
    if ((r & POLLOUT) != 0) flags |= CLAP_POSIX_FD_WRITE;
    // poll reports these conditions even when they were not asked for, so they are passed on
    // whatever the plug-in watches.
    if ((r & (POLLERR | POLLHUP | POLLNVAL)) != 0) flags |= CLAP_POSIX_FD_ERROR;
    if (flags != 0) guarded_void([&] { fds_->on_fd(plugin_, watched[i].fd, flags); });
  }
}

bool PluginCell::editor_available() const {
  std::lock_guard hold(lock_);
  return alive_ && gui_ != nullptr;
}

bool PluginCell::is_open() const {
  std::lock_guard hold(lock_);
  return alive_ && editor_created_ && editor_visible_;
}

// Needs lock_ held, and has to run while alive_ is still true, or the plug-in's destroy is
// skipped. editor_created_ is set only after gui_ was checked, which is why it is tested first.
void PluginCell::destroy_editor_locked() {
  if (editor_created_ && alive_ && gui_->destroy != nullptr) guarded_void([&] { gui_->destroy(plugin_); });
  editor_created_ = false;
  editor_visible_ = false;
  host_state_->editor_shown.store(false);
  // A gesture the closed editor never ended is over.
  host_state_->gesture.store(false);
}

// Creates the editor once; a later call just shows the one that exists. An editor that cannot be
// shown is destroyed again, so a failure leaves nothing half open.
std::expected<void, std::string> PluginCell::open_editor(std::string_view title) {
  std::lock_guard hold(lock_);
  auto error = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!alive_ || gui_ == nullptr) return error(kNoEditorText);
  if (editor_created_) {
    if (gui_->show != nullptr) guarded_void([&] { gui_->show(plugin_); });
    editor_visible_ = true;
    host_state_->editor_shown.store(true);
    return {};
  }
  if (gui_->is_api_supported == nullptr || gui_->create == nullptr) return error(kIncompleteGui);
  // The last argument asks for a floating window; a plug-in that can only embed itself in a host
  // window is turned away.
  if (!guarded(false, [&] { return gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, true); })) {
    return error(kEmbeddedOnly);
  }
  // Reset before create, so that service does not take a close reported by an earlier editor for
  // the new one.
  host_state_->gui_closed.store(false);
  host_state_->gui_destroyed.store(false);
  if (!guarded(false, [&] { return gui_->create(plugin_, CLAP_WINDOW_API_X11, true); })) {
    return error(kCannotCreateEditor);
  }
  editor_created_ = true;
  if (gui_->set_scale != nullptr) guarded(false, [&] { return gui_->set_scale(plugin_, 1.0); });
  if (title.find('\0') == std::string_view::npos && gui_->suggest_title != nullptr) {
    const std::string text(title);
    guarded_void([&] { gui_->suggest_title(plugin_, text.c_str()); });
  }
  if (gui_->show != nullptr && guarded(false, [&] { return gui_->show(plugin_); })) {
    editor_visible_ = true;
    host_state_->editor_shown.store(true);
    return {};
  }
  destroy_editor_locked();
  return error(kCannotShowEditor);
}

void PluginCell::close_editor() {
  std::lock_guard hold(lock_);
  if (gui_ != nullptr) {
    destroy_editor_locked();
  } else {
    editor_created_ = false;
    editor_visible_ = false;
  }
}

// Plug-in calls are made under lock_, which is released before change_lock is taken, so the audio
// side is not kept off the queue while a callback runs.
ParamValueList PluginCell::service() {
  {
    std::lock_guard hold(lock_);
    if (!alive_) return {};
    HostState& hs = *host_state_;
    if (HostState::take(hs.callback_requested) && plugin_->on_main_thread != nullptr) {
      guarded_void([&] { plugin_->on_main_thread(plugin_); });
    }
    run_timers_locked();
    watch_fds_locked();
    if (editor_created_) {
      hs.requested_size.exchange(0);  // floating editors size their own windows
      if (HostState::take(hs.gui_closed)) {
        hs.gui_destroyed.store(false);
        destroy_editor_locked();
      } else {
        // Show is handled before hide, so when both are pending the editor ends up hidden.
        if (HostState::take(hs.show_requested)) {
          editor_visible_ = gui_->show != nullptr && guarded(false, [&] { return gui_->show(plugin_); });
        }
        if (HostState::take(hs.hide_requested)) {
          if (gui_->hide != nullptr) guarded(false, [&] { return gui_->hide(plugin_); });
          editor_visible_ = false;
        }
        hs.editor_shown.store(editor_visible_);
      }
    }
  }
  ParamValueList result;
  std::lock_guard hold(host_state_->change_lock);
  // The swap hands out the queued changes and leaves the queue with the spare buffer. Reserving
  // the full room again lets the audio thread append up to kChangeQueueRoom entries without
  // allocating.
  result.reserve(host_state_->change_queue.size());
  result.swap(host_state_->change_queue);
  host_state_->change_queue.reserve(HostState::kChangeQueueRoom);
  return result;
}

std::optional<std::vector<std::uint8_t>> PluginCell::save_state() {
  std::lock_guard hold(lock_);
  if (!alive_ || state_ == nullptr || state_->save == nullptr) return std::nullopt;
  OStream out;
  if (!guarded(false, [&] { return state_->save(plugin_, &out.stream); })) return std::nullopt;
  return std::move(out.bytes);
}

// The outer nullopt means that the plug-in cannot be asked at all; an inner one marks a single id
// it refused or answered with a non-finite number. Results keep the order of ids.
std::optional<std::vector<std::optional<double>>> PluginCell::param_values(std::span<const std::uint32_t> ids) {
  std::lock_guard hold(lock_);
  if (!alive_ || params_ == nullptr || params_->get_value == nullptr) return std::nullopt;
  std::vector<std::optional<double>> values;
  values.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    double v = 0.0;
    const bool got = guarded(false, [&] { return params_->get_value(plugin_, id, &v); }) && std::isfinite(v);
    values.push_back(got ? std::optional<double>(v) : std::nullopt);
  }
  return values;
}

// The editor goes first because destroy_editor_locked calls the plug-in only while alive_ is true.
// Taking lock_ also lets a call in progress finish before the cell is marked dead.
void PluginCell::teardown() {
  std::lock_guard hold(lock_);
  if (gui_ != nullptr) destroy_editor_locked();
  alive_ = false;
}

ClapEditorHandle::ClapEditorHandle(std::vector<std::uint32_t> param_ids, SharedCell cell,
                                   std::shared_ptr<const dsp::PluginInfo> descriptor)
    : param_ids_(std::move(param_ids)), cell_(std::move(cell)), descriptor_(std::move(descriptor)) {}

// Servicing first handles a pending close, so open_editor builds a new editor instead of showing
// one that was already closed.
std::expected<void, std::string> ClapEditorHandle::open_editor() {
  (void)cell_->service();
  return cell_->open_editor(descriptor_->name);
}

void ClapEditorHandle::close_editor() { cell_->close_editor(); }

bool ClapEditorHandle::is_open() const { return cell_->is_open(); }

std::optional<std::vector<dsp::ParamChange>> ClapStateHandle::param_values() {
  const auto reported = cell_->param_values(param_ids_);
  if (!reported) return std::nullopt;
  const auto& params = descriptor_->params;
  std::vector<dsp::ParamChange> result;
  for (std::size_t i = 0; i < reported->size() && i < params.size(); ++i)
    if (const std::optional<double> v = (*reported)[i]) result.push_back({params[i].id, params[i].clamp(float(*v))});
  return result;
}

// Changes without a matching parameter are skipped, and repeats collapse to the last value: (5,
// 0.2), (7, 0.5), (5, 0.9) gives 0.9 for 5, then 0.5 for 7, where the ranges allow these values.
std::vector<dsp::ParamChange> ClapEditorHandle::take_param_changes() {
  // Read before the changes: the audio thread tells a gesture's end after
  // the values that came with it.
  gesture_ = cell_->host_state()->gesture.load(std::memory_order_acquire);
  const ParamValueList reported = cell_->service();
  cell_->host_state()->state_dirty.store(false);
  std::vector<dsp::ParamChange> result;
  const auto& params = descriptor_->params;
  for (const auto& [clap_id, value] : reported) {
    std::size_t index = 0;
    while (index < param_ids_.size() && param_ids_[index] != clap_id) ++index;
    if (index >= param_ids_.size() || index >= params.size()) continue;
    const dsp::ParamInfo& p = params[index];
    const float v = p.clamp(static_cast<float>(value));
    auto same = std::find_if(result.begin(), result.end(), [&](const dsp::ParamChange& c) { return c.id == p.id; });
    if (same != result.end()) {
      same->value = v;
    } else {
      result.push_back({p.id, v});
    }
  }
  return result;
}

}  // namespace dravelin::clap_host
