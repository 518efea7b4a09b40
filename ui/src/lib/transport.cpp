// Transport, recording, the audio devices and the plug-in states: the App
// carries out what the engine's transport commands queued, against the audio
// engine or, without one, against its own clock.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "io/names.hpp"
#include "io/take_commit.hpp"
#include "io/takes.hpp"
#include "mix/insert.hpp"
#include "model/state_text.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::ui {

using Loop = std::optional<std::pair<std::int64_t, std::int64_t>>;

// stop_at falls back to 0 when there is no stop, and that 0 is not an end point: advance compares
// stop_at only in the RunningToStop state, so state has to be set together with it.
void UiClock::run(std::int64_t start, std::optional<std::int64_t> stop, Loop range) {
  position = start;
  loop = range;
  state = stop ? State::RunningToStop : State::Running;
  stop_at = stop.value_or(0);
}

// Returns true once a run with a stop has reached it, and leaves the clock running: the caller in
// the frame update sees the true and calls finish_recording, which stops it. A loop wraps to its
// exact first sample, so with a loop of 0 to 48000 a step of 800 from 47900 gives 48700 and then
// 0. The sum saturates instead of overflowing.
bool UiClock::advance(std::int64_t samples) noexcept {
  if (!running()) return false;
  position = sat_add(position, samples);
  if (loop && position >= loop->second) position = loop->first;
  return state == State::RunningToStop && position >= stop_at;
}

// The engine's position is set on each call, but the session's copy only when it differs, so a
// frame in which the playhead stood still takes no mutable view of the session.
void App::set_playhead(std::int64_t position) {
  engine.position = position;
  if (engine.session().edit.playhead != position) engine.view_mut().edit.playhead = position;
}

void App::reset_follow_state() { edit_window::reset_follow(edit_layout, engine.session().edit.zoom.scroll); }

namespace {

// True when the output cannot play (its device was lost or stopped asking
// for audio, or the engine failed): the status line says so again, with the
// advice to reconnect, and the transport stays at rest.
bool output_refuses(App& app) {
  // Without an output there is nothing to refuse: the transport then runs on the clock.
  if (!app.player) return false;
  const std::optional<playback::AudioFault> fault = app.player->output_fault();
  if (!fault) return false;
  const auto [message, advice] = output_fault_text(*fault, app.player->device_name());
  app.set_status(fmt::format("Playback stopped: {}. {}", message, advice));
  return true;
}

// Starts the audio engine (or the clock) at `start`.
void start_transport(App& app, std::int64_t start, std::optional<std::int64_t> stop_at, Loop loop) {
  // The refusal comes before any state changes, so a refused start leaves playing, the playhead
  // and the automation mark as they were.
  if (output_refuses(app)) return;
  if (app.player) {
    // The plug-ins are synced to the current session before play, because edits made since the
    // last frame may not have been handed over yet.
    app.player->sync_plugins(app.engine.session_ptr());
    app.player->set_status_position(start);
    // The status is set here and not left to follow playback: the frame update reads
    // engine.playing with a status that is not playing as an output that stopped by itself, and
    // would finish the run just begun.
    app.player->set_status_playing(true);
    app.player->play(start, stop_at, loop);
  } else {
    app.clock.run(start, stop_at, loop);
  }
  app.engine.playing = true;
  app.set_playhead(start);
  // The lowest value stands for no earlier write. The automation pass then skips its minimum gap
  // and sends no "from", so the first point of this run is not joined to the last point of the run
  // before.
  app.last_automation_write = std::numeric_limits<std::int64_t>::min();
  app.reset_follow_state();
}

bool any_armed(const model::Session& session) {
  return std::ranges::any_of(session.tracks, [](const auto& t) { return t->mixer.record_arm; });
}

}  // namespace

// A hint lapses in two ways: by age, or at once when a track is armed, since its advice is then
// met. Before the first frame the time counts as 0.
bool App::record_hint_showing() const {
  return !record_hint.empty() && frame_time.value_or(0.0) - record_hint_time < kRecordHintSeconds &&
         !any_armed(engine.session());
}

void App::play(std::optional<std::int64_t> from) {
  // An explicit start overrides the selection, the loop and the rolls, and plays on without a
  // stop. Negative positions become 0.
  if (from) {
    start_transport(*this, std::max<std::int64_t>(*from, 0), std::nullopt, std::nullopt);
    return;
  }
  const model::EditState& edit = engine.session().edit;
  const std::int64_t s = edit.selection.start, e = edit.selection.end;
  // Looping needs a selection with some length; with start and end equal this falls through to
  // plain playback. The rolls play no part in a loop.
  if (e > s && edit.loop_playback) {
    start_transport(*this, s, std::nullopt, std::pair{s, e});
    return;
  }
  // With a selection of 48000 to 96000, a pre-roll of 24000 and a post-roll of 12000, playback
  // runs from 24000 to 108000. With a selection starting at 10000 the same pre-roll would reach
  // below zero, so the start is held at 0. An empty selection gives no stop at all.
  const std::int64_t pre = edit.pre_post_roll ? edit.pre_roll : 0;
  const std::int64_t post = edit.pre_post_roll ? edit.post_roll : 0;
  const std::int64_t start = std::max<std::int64_t>(sat_sub(s, pre), 0);
  start_transport(*this, start, e > s ? std::optional(sat_add(e, post)) : std::nullopt, std::nullopt);
}

std::optional<std::filesystem::path> App::fallback_take_folder() {
  const std::string name = io::sanitize_file_name(engine.session().name);
  // Only the path is returned here; nothing is created on disk by this function in this case.
  if (autosave_folder) return *autosave_folder / name;
  // The system's temporary folder is shared by every account: a folder of a
  // known name there could be made (or linked elsewhere) by someone else
  // first, so takes go to a folder of our own, readable by us alone.
  if (!private_take_folder) {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string pattern = (tmp / ("dravelin-takes-" + name + "-XXXXXX")).string();
    // mkdtemp creates the folder and writes the chosen letters over the X's in the string itself,
    // so pattern must be writable and holds the real path afterwards. The result is kept in
    // private_take_folder, so later takes share one folder, even if the session's name has changed
    // since.
    if (::mkdtemp(pattern.data()) == nullptr) {
      set_status(fmt::format("Cannot make a folder for the takes in {}: {}", tmp.string(), std::strerror(errno)));
      return std::nullopt;
    }
    private_take_folder = pattern;
  }
  return *private_take_folder;
}

void App::start_take() {
  if (take_running()) return;
  const model::Session& session = engine.session();
  if (!any_armed(session)) {
    record_hint = std::string(session.tracks.empty() ? texts::kNothingToRecordOn : texts::kNoTrackArmed);
    record_hint_time = frame_time.value_or(0);
    set_status(record_hint);
    return;
  }
  // start_transport makes the same check, but by then the recorder would be running and the engine
  // marked as recording, so it is asked here first. A transport already playing is not started
  // again and needs no check.
  if (!engine.playing && output_refuses(*this)) return;
  open_input();
  // take_device_outcomes calls start_take again when the open succeeds, and all the checks above
  // run afresh, since tracks may have been disarmed meanwhile.
  if (!recorder && input_opening) {
    // The take starts once the input is open, or the status line says why
    // it cannot.
    input_opening->then_record = true;
    return;
  }
  // This error stands unless a recorder exists to replace it with its own result.
  std::expected<void, std::string> started = std::unexpected(std::string(texts::kNoInputDevice));
  std::vector<playback::TakeRequest> requests;
  if (recorder) {
    // Beside a saved session the takes go to its own folder; the fallback
    // is made only when it is needed.
    std::optional<std::filesystem::path> fallback = std::filesystem::path{};
    // Two empty values differ here: an empty path means the session is saved and needs no
    // fallback, while nullopt means the folder could not be made and the take must not start.
    if (!engine.path) fallback = fallback_take_folder();
    if (!fallback) return;  // the status line says why
    for (io::TakeTarget& t : io::plan_takes(engine, *fallback, recorder->channels())) {
      requests.push_back({.channels = std::move(t.channels), .track = t.track, .path = t.path.string()});
    }
    if (requests.empty()) {
      started = std::unexpected(std::string(texts::kNoTakeTargets));
    } else {
      started = recorder->start(requests);
    }
  }
  if (!started) {
    set_status(fmt::format("Cannot record: {}", started.error()));
    return;
  }
  // The frame update reports lost input only when the count exceeds the last one told, so a count
  // left over from an earlier take would hide the first losses of this one.
  lost_input_reported = 0;
  if (player) player->set_recording(true);
  engine.recording = true;
  const bool private_used = !engine.path && !autosave_folder;

  // Recording into a running transport starts at the playhead and leaves the transport alone;
  // selection, loop and rolls are not consulted. Any older punch range is cleared so that it
  // cannot end up in this take's description.
  if (engine.playing) {
    record_start = playhead();
    punch.reset();
    note_recording_started(requests, std::nullopt);
  } else {
    const model::EditState& edit = engine.session().edit;
    const std::int64_t s = edit.selection.start, e = edit.selection.end;
    if (edit.loop_record && e > s) {
      record_start = s;
      punch.reset();
      start_transport(*this, s, std::nullopt, std::pair{s, e});
      // The pass length is the loop's length, so a selection of 48000 to 144000 gives passes of
      // 96000 samples. Its presence is also what makes finish_recording count the result as loop
      // takes.
      note_recording_started(requests, sat_sub(e, s));
    } else {
      const std::int64_t pre = edit.pre_post_roll ? edit.pre_roll : 0;
      const std::int64_t post = edit.pre_post_roll ? edit.post_roll : 0;
      const std::int64_t start = std::max<std::int64_t>(sat_sub(s, pre), 0);
      record_start = start;
      std::optional<std::int64_t> stop_at;
      if (e > s) {
        // The take starts at the pre-roll while the punch range stays the bare selection: 48000 to
        // 96000 with rolls of 24000 and 12000 gives record_start 24000, punch 48000 to 96000 and a
        // stop at 108000.
        punch = std::pair{s, e};
        stop_at = sat_add(e, post);
      } else {
        punch.reset();
      }
      start_transport(*this, start, stop_at, std::nullopt);
      note_recording_started(requests, std::nullopt);
    }
  }
  // The folder is set whenever this is reached: with no saved path and no autosave folder,
  // fallback_take_folder either filled it or ended the function above.
  if (private_used)
    set_status(fmt::format("Recording into {} until the session is saved", private_take_folder->string()));
}

void App::note_recording_started(const std::vector<playback::TakeRequest>& takes,
                                 std::optional<std::int64_t> loop_pass) {
  // Reads record_start and punch from the App, so start_take must have set both before the call.
  // The description is stored before the autosave is requested.
  model::Recording r;
  r.start = record_start;
  r.pass = loop_pass;
  if (punch) r.punch = model::Range{punch->first, punch->second};
  r.rate = recorder ? recorder->sample_rate() : 0;
  for (const playback::TakeRequest& t : takes) {
    r.takes.push_back({.track = t.track, .path = t.path, .channels = t.channels.size()});
  }
  recording = std::move(r);
  if (autosave_folder) request_autosave(*autosave_folder);
}

void App::finish_recording() {
  // Also the ordinary stop for playback without a take. The output halts first, then the recorder,
  // and only then are the takes committed to the session.
  if (player) {
    // Undoes half speed, which sets 500 on the same scale.
    player->set_status_speed(1000);
    player->set_status_playing(false);
    player->stop();
  }
  if (engine.recording) {
    engine.recording = false;
    if (player) player->set_recording(false);
    std::optional<model::Recording> kept = std::exchange(recording, std::nullopt);
    if (recorder) {
      StoppedTakes stopped = recorder->stop();
      model::Recording desc = kept.value_or(model::Recording{});
      // Without a stored description one is rebuilt from record_start and punch, which is why
      // punch is cleared only after this block.
      if (!kept) {
        desc.start = record_start;
        if (punch) desc.punch = model::Range{punch->first, punch->second};
      }
      punch.reset();
      autosave_generation = 0;
      std::vector<io::RecordedTake> takes;
      for (auto& [track, path] : stopped.takes) takes.push_back({.track = track, .path = path});
      const std::size_t clips = io::commit_recording(engine, desc, takes).size();
      std::string text;
      if (desc.pass) {
        // Each loop pass adds clips for the same tracks, so 6 clips over 3 passes are told as 2
        // takes. The minimum of 1 keeps the division valid when no pass was counted.
        std::uint64_t passes = std::max<std::uint64_t>(stopped.passes, 1);
        text = fmt::format("Loop-recorded {} take(s)", clips / passes);
      } else {
        text = fmt::format("Recorded {} clip(s)", clips);
      }
      if (stopped.warning) {
        log::log(log::Level::Warn, kUiLogTarget, "recording: {}", *stopped.warning);
        text = fmt::format("{} ({})", text, *stopped.warning);
      }
      set_status(std::move(text));
    } else {
      punch.reset();
      autosave_generation = 0;
    }
  }
  clock.stop();
  engine.playing = false;
  engine.recording = false;

  const model::EditState& edit = engine.session().edit;
  if (edit.insertion_follows_playback) {
    const std::int64_t at = playhead();
    engine.session_mut().edit.selection = model::Range{at, at};
  }
  if (engine.session().edit.scrolling == "after_playback") {
    const model::EditState& e = engine.session().edit;
    // The visible width in samples: 100 samples per pixel over 800 pixels is 80000, so from a
    // scroll of 40000 the view ends before 120000. A playhead at 130000 scrolls the view; one at
    // 100000 leaves it alone.
    const double span_d = std::max(e.zoom.samples_per_px, 0.01) *
                          std::max(double(edit_layout.timeline.right) - edit_layout.timeline.left, 0.0);
    // Converting a double beyond the int64 range is undefined, so anything from 9.2e18, just under
    // the limit, becomes the largest value.
    const std::int64_t span = span_d >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : std::int64_t(span_d);
    const std::int64_t target = std::max<std::int64_t>(playhead(), 0);
    if (target < e.zoom.scroll || target >= sat_add(e.zoom.scroll, span)) {
      (void)engine.execute("view.scroll", nlohmann::json{{"to", target}});
    }
  }
  edit_layout.follow_hold = false;
}

namespace {

template <class Future>
bool finished(const Future& f) {
  // A wait of zero only polls, so the frame never blocks here. The future must be valid.
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Runs a device call on a thread of its own; on this thread when no thread
// can be started.
template <class Work>
auto off_thread(Work work) -> std::future<decltype(work())> {
  try {
    // The future from std::async waits for its work when destroyed, so callers keep it in a member
    // until finished says it is ready; dropping it early would stall the calling thread.
    return std::async(std::launch::async, [work = std::move(work)]() mutable {
      log::set_thread_name("audio-open");
      return work();
    });
  } catch (const std::system_error&) {
    std::promise<decltype(work())> done;
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      done.set_value();
    } else {
      done.set_value(work());
    }
    return done.get_future();
  }
}

void place_output(AudioOutput& output, std::optional<std::int64_t> at) {
  if (!at) return;
  output.set_status_position(*at);
  output.locate(*at);
}

void take_input(App& app, std::expected<std::unique_ptr<AudioInput>, std::string> opened) {
  if (!opened) {
    // This flag stops the frame update from trying to open the input again on each frame while a
    // track is armed or monitored. Reopening, reconnecting or a session reset clears it.
    app.input_lost = true;
    app.set_status(fmt::format("No audio input: {}", opened.error()));
    return;
  }
  // Needs a live player, which both callers check for. The tap is taken before the input is moved
  // into recorder, as opened holds nothing usable afterwards.
  app.player->set_input_tap((*opened)->input_tap());
  app.recorder = std::move(*opened);
}

}  // namespace

void App::open_input() {
  if (recorder || input_lost || !player || !devices.open_input || input_opening) return;
  if (!devices.opens_wait) {
    take_input(*this, devices.open_input(ui.audio));
    return;
  }
  // The open function and the settings are copied into the task, so later changes to the App do
  // not touch a running open. A device listing under way is waited for first, to keep the two off
  // the device at the same time.
  input_opening =
      InputOpening{.done = off_thread([open = devices.open_input, config = ui.audio, listing = listing_to_wait_for()] {
                     if (listing.valid()) listing.wait();
                     return open(config);
                   })};
}

void App::close_input() {
  if (input_opening) {
    // An open still running is waited for, and what it opened closed, there.
    closing_devices.push_back(off_thread([done = std::move(input_opening->done)]() mutable { (void)done.get(); }));
    // This also drops then_record, so a take that was waiting for this input does not start later.
    input_opening.reset();
  }
  if (!recorder) return;
  if (!devices.opens_wait) {
    recorder.reset();
    return;
  }
  closing_devices.push_back(off_thread([input = std::move(recorder)]() mutable { input.reset(); }));
}

void App::start_output(std::optional<std::int64_t> locate_at) {
  if (!devices.start_output) return;
  if (!devices.opens_wait) {
    std::unique_ptr<AudioOutput> fresh = devices.start_output(engine.session_ptr(), ui.audio);
    if (fresh) place_output(*fresh, locate_at);
    player = std::move(fresh);
    return;
  }
  // The output it replaces (and one still opening) closes first, on the
  // same thread: both may wait on the device.
  std::future<std::unique_ptr<AudioOutput>> previous;
  if (output_opening) previous = std::move(output_opening->done);
  output_opening.reset();
  // Moving player in leaves it null until the open ends, and a transport started meanwhile runs on
  // the clock. The task closes an output still opening, waits for a listing, closes the old output
  // and only then starts the new one.
  auto open = [start = devices.start_output, session = engine.session_ptr(), config = ui.audio, old = std::move(player),
               previous = std::move(previous), listing = listing_to_wait_for()]() mutable {
    if (previous.valid()) previous.get().reset();
    if (listing.valid()) listing.wait();
    old.reset();
    return start(session, config);
  };
  output_opening = OutputOpening{.done = off_thread(std::move(open)), .locate_at = locate_at};
}

void App::list_devices_soon() {
  if (!devices.list_devices) {
    // An empty list, not null, records that the devices have been asked for and there are none to
    // show.
    if (!known_devices) known_devices = std::make_shared<const std::vector<playback::DeviceList>>();
    return;
  }
  if (!devices.opens_wait) {
    known_devices = std::make_shared<const std::vector<playback::DeviceList>>(devices.list_devices());
    return;
  }
  if (device_listing) return;
  device_listing_wanted = true;
  start_wanted_listing();
}

// A request that meets a running device call stays wanted, and take_device_outcomes tries it again
// each frame.
void App::start_wanted_listing() {
  // Probing waits for the opens, so it never races them for a device.
  if (!device_listing_wanted || device_listing || device_call_running()) return;
  device_listing_wanted = false;
  // The future is shared because opens begun during the listing wait on it too, while the App
  // collects the same result.
  device_listing = off_thread([list = devices.list_devices] { return list(); }).share();
}

std::shared_future<std::vector<playback::DeviceList>> App::listing_to_wait_for() const {
  return device_listing ? *device_listing : std::shared_future<std::vector<playback::DeviceList>>{};
}

void App::take_device_outcomes() {
  // Runs once per frame. The output is handled before the input, so when both finish together the
  // input finds its player.
  std::erase_if(closing_devices, [](const std::future<void>& f) { return finished(f); });
  if (device_listing && finished(*device_listing)) {
    known_devices = std::make_shared<const std::vector<playback::DeviceList>>(device_listing->get());
    device_listing.reset();
  }
  start_wanted_listing();
  if (output_opening && finished(output_opening->done)) {
    const std::optional<std::int64_t> at = output_opening->locate_at;
    std::unique_ptr<AudioOutput> fresh = output_opening->done.get();
    output_opening.reset();
    if (fresh) {
      // The open worked from the session as it was when it began; this brings in the edits made
      // since.
      fresh->sync_plugins(engine.session_ptr());
      if (clock.running()) {
        // The clock stood in while the output opened: the output goes on
        // from where it is.
        const std::optional<std::int64_t> stop_at =
            clock.state == UiClock::State::RunningToStop ? std::optional(clock.stop_at) : std::nullopt;
        // The clock's position is used here instead of locate_at, which dates from when the open
        // was requested.
        fresh->set_status_position(clock.position);
        fresh->set_status_playing(true);
        fresh->play(clock.position, stop_at, clock.loop);
        clock.stop();
      } else {
        place_output(*fresh, at);
      }
    }
    // A failed open assigns null, and the transport goes on with the clock.
    player = std::move(fresh);
  }
  if (input_opening && finished(input_opening->done)) {
    const bool then_record = input_opening->then_record;
    auto opened = input_opening->done.get();
    input_opening.reset();
    if (!player) {
      // The output went while the input opened: it is opened again with
      // the next one.
      if (opened) closing_devices.push_back(off_thread([input = std::move(*opened)]() mutable { input.reset(); }));
      return;
    }
    take_input(*this, std::move(opened));
    if (then_record && !take_running()) start_take();
  }
}

std::expected<void, std::string> App::reopen_audio(playback::AudioConfig config) {
  if (take_running()) return std::unexpected(std::string(texts::kStopBeforeDeviceChange));
  ui.audio = std::move(config);
  // Read before the output is stopped and given up, so the replacement is placed where playback
  // was.
  const std::int64_t at = engine.playing ? playhead() : engine.session().edit.selection.start;
  if (player) {
    player->set_status_playing(false);
    player->stop();
    player->close_all_editors();
  }
  close_input();
  input_lost = false;
  start_output(at);
  return {};
}

void App::reconnect_audio() {
  // Unlike reopen_audio, which refuses during a take, this ends and commits it first. close_input
  // must come later, as finishing needs the recorder.
  if (engine.playing || take_running()) finish_recording();
  if (player) player->close_all_editors();
  close_input();
  input_lost = false;
  start_output(std::nullopt);
}

void App::store_plugin_states() {
  if (!player) return;
  for (const playback::PluginState& s : player->plugin_states()) {
    // The instrument is addressed by name, the inserts by their number.
    nlohmann::json slot = s.slot == mix::kInstrumentSlot ? nlohmann::json("instrument") : nlohmann::json(s.slot);
    nlohmann::json params{{"track", s.track}, {"slot", std::move(slot)}, {"state", model::base64_encode(s.state)}};
    // The live instance's values go with its state, so storing it needs no
    // instance of its own to read them back.
    if (s.params) {
      nlohmann::json& values = params["params"] = nlohmann::json::object();
      for (const dsp::ParamChange& p : *s.params) values[p.id] = p.value;
    }
    if (auto r = engine.execute("mix.insert_state", params); !r) {
      log::log(log::Level::Warn, kUiLogTarget, "storing plugin state: {}", r.error().display());
    }
  }
}

void App::load_stored_states(const model::Session& before) {
  if (!player) return;
  const std::vector<mix::HostedInsert> old = mix::hosted_inserts(before);
  for (const mix::HostedInsert& now : mix::hosted_inserts(engine.session())) {
    // Plug-in and state both count, not just the place: an undo that changes only the state in one
    // slot notifies the player of that slot alone, and so does a different plug-in put in the same
    // slot.
    const auto same = [&](const mix::HostedInsert& e) {
      return e.track == now.track && e.slot == now.slot && e.plugin == now.plugin && e.state == now.state;
    };
    if (std::none_of(old.begin(), old.end(), same)) player->state_stored(now.track, now.slot);
  }
}

void App::run_transport_requests() {
  using K = engine::TransportKind;
  const auto requests = engine.take_transport_requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const engine::TransportRequest& request = requests[i];
    switch (request.kind) {
      case K::Reset:
        if (player) {
          player->session_replaced();
          player->set_status_playing(false);
          player->stop();
          player->set_recording(false);
          player->set_status_speed(1000);
          player->set_status_position(playhead());
          player->locate(playhead());
        }
        clock.stop();
        close_input();
        input_lost = false;
        punch.reset();
        if (gesture && std::holds_alternative<edit_window::gesture::MixFader>(*gesture)) gesture.reset();
        // The touched tracks and the meters are keyed by track id and belong to the session that
        // was replaced.
        touched_tracks.clear();
        last_automation_write = std::numeric_limits<std::int64_t>::min();
        edit_layout.follow_hold = false;
        track_meters.clear();
        output_meter = {};
        break;
      case K::Play:
        // A play that follows a locate (`transport.play` with `from`) starts there.
        if (!engine.playing)
          play(i > 0 && requests[i - 1].kind == K::Locate ? std::optional(requests[i - 1].position) : std::nullopt);
        break;
      case K::Stop:
      case K::Pause: finish_recording(); break;
      case K::Toggle:
        if (engine.playing) {
          finish_recording();
        } else {
          play();
        }
        break;
      case K::Record:
        if (!take_running()) start_take();
        break;
      case K::Locate:
        if (engine.playing) {
          if (player) {
            player->set_status_position(request.position);
            player->locate(request.position);
          }
          if (clock.running()) clock.position = request.position;
          // Forgets the last write, so the next automation point is not drawn from the old
          // position across the jump.
          last_automation_write = std::numeric_limits<std::int64_t>::min();
        }
        set_playhead(request.position);
        break;
      case K::PlaySelection: {
        const model::Range sel = engine.session().edit.selection;
        const std::int64_t start = sel.start;
        // Keeps the stop after the start: an empty selection at 48000 plays to 48001 and ends.
        // Loop and rolls do not apply here.
        const std::int64_t end = std::max(sel.end, sat_add(start, 1));
        start_transport(*this, start, end, std::nullopt);
        break;
      }
      case K::HalfSpeed:
        if (player) player->set_status_speed(500);
        play();
        break;
      case K::AllNotesOff: break;
    }
  }
}

}  // namespace dravelin::ui
