// The per-frame logic: everything that happened since the last frame is
// brought into the App and the engine, and the session reaches the audio
// engine and the autosave.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cmd/mix.hpp"
#include "common/arith.hpp"
#include "dsp/catalog.hpp"
#include "ui/dialogs/bounce.hpp"
#include "ui/lib/app.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui {

namespace {

constexpr float kFloor = 0.00001f;

float fall(float shown, float level, float decay) {
  float s = shown > level ? std::max(shown * decay, level) : level;
  return s < kFloor ? 0.0f : s;
}

// The status line's word on a plug-in start: a slow one while it comes, a
// failed one; the word on a slow start goes once it has come, and so does a
// command's refusal that it was still starting.
// The display name of a processor: the built-in table, then the CLAP and
// VST3 catalogues, else its identifier.
std::string processor_name(std::string_view id) {
  if (const std::optional<dsp::PluginListing> found = cmd::plugin_listing(id)) return found->info->name;
  return std::string(id);
}

void tell_plugin_start(App& app, const playback::PluginNotice& notice) {
  const model::Track* track = app.engine.session().track_by_id(notice.track);
  const std::string where = track ? fmt::format("\u201c{}\u201d", track->name) : std::string("a removed track");
  const std::optional<dsp::PluginListing> listed = cmd::plugin_listing(notice.plugin);
  const std::string name = listed ? listed->info->name : notice.plugin;
  const std::string starting = fmt::format(fmt::runtime(texts::kPluginStarting), name, where);
  const std::string slow =
      fmt::format(fmt::runtime(texts::kPluginSlow), name, where, playback::kPluginStartPatience.count());
  switch (notice.kind) {
    case playback::PluginNotice::Kind::Starting: app.set_status(starting); break;
    case playback::PluginNotice::Kind::Slow: app.set_status(slow); break;
    case playback::PluginNotice::Kind::Failed:
      // Not in any catalogue: nothing on this machine could have started it.
      app.set_status(fmt::format(fmt::runtime(listed ? texts::kPluginFailed : texts::kPluginMissing), name, where));
      break;
    case playback::PluginNotice::Kind::Started: {
      const std::string refused = fmt::format(fmt::runtime(cmd::kPluginStarting), notice.plugin);
      if (app.ui.status == starting || app.ui.status == slow || app.ui.status.ends_with(refused)) app.ui.status.clear();
      break;
    }
  }
}

void audio_output_problems(App& app) {
  const std::optional<playback::AudioFault> fault = app.player->is_stalled();
  if (!fault) return;
  const auto [message, advice] = output_fault_text(*fault, app.player->device_name());
  if (app.take_running()) {
    app.finish_recording();
    app.set_status(fmt::format("Recording stopped: {}. The take is kept up to there. {}", message, advice));
  } else if (app.engine.playing) {
    app.finish_recording();
    app.set_status(fmt::format("Playback stopped: {}. {}", message, advice));
  } else {
    app.set_status(fmt::format("Audio output: {}. {}", message, advice));
  }
}

void audio_input_problems(App& app) {
  std::optional<playback::RecorderEvent> event = app.recorder->status();
  if (!event) {
    if (app.take_running()) {
      const std::uint64_t lost = app.recorder->lost_ms();
      if (lost > app.lost_input_reported) {
        app.lost_input_reported = lost;
        app.set_status(fmt::format("The disk is too slow: this take has lost {} ms of input so far.", lost));
      }
    }
    return;
  }
  const bool was_recording = app.take_running();
  if (was_recording) app.finish_recording();
  std::string advice;
  if (event->kind == playback::RecorderEvent::Kind::Input) {
    app.close_input();
    app.input_lost = true;
    advice = "Reconnect it, then use Reconnect audio device in Setup \u25b8 Playback Engine.";
  } else {
    advice = "Check the disk, then record again.";
  }
  app.set_status(was_recording
                     ? fmt::format("Recording stopped: {}. The take is kept up to there. {}", event->text, advice)
                     : fmt::format("Audio input: {}. {}", event->text, advice));
}

bool needs_input(const model::Session& session) {
  return std::ranges::any_of(session.tracks,
                             [](const auto& t) { return t->mixer.record_arm || t->mixer.input_monitor; });
}

// A processor that put out invalid audio is bypassed by the audio engine;
// the user learns which one, once per new count.
void report_invalid_audio(App& app, std::uint64_t track_id, MeterState& m, const mix::TrackMeter& reading) {
  if (reading.failures == m.invalid_seen) return;
  m.invalid_seen = reading.failures;
  const model::Track* track = app.engine.session().track_by_id(track_id);
  if (!track) return;
  const model::Insert* insert = nullptr;
  if (reading.failed_slot == mix::kInstrumentSlot) {
    if (track->instrument) insert = &*track->instrument;
  } else if (reading.failed_slot >= 0 && std::size_t(reading.failed_slot) < track->mixer.inserts.size() &&
             track->mixer.inserts[std::size_t(reading.failed_slot)]) {
    insert = &*track->mixer.inserts[std::size_t(reading.failed_slot)];
  }
  if (!insert) return;
  app.set_status(fmt::format("{} on {} put out invalid audio, so it is bypassed until playback stops or starts again.",
                             processor_name(insert->plugin), track->name));
}

void refresh_meters(App& app, float dt) {
  for (const auto& [track, reading] : app.levels.track_meters) {
    MeterState& m = app.track_meters[track];
    update_meter(m, dt, std::pair{reading.left, reading.right}, reading.gain_reduction, false);
    report_invalid_audio(app, track, m, reading);
  }
  update_meter(app.output_meter, dt, std::pair{app.levels.main_meter.left, app.levels.main_meter.right}, std::nullopt,
               true);
}

void idle_decay(App& app, float dt) {
  for (auto& [track, m] : app.track_meters) update_meter(m, dt, std::nullopt, std::nullopt, false);
  update_meter(app.output_meter, dt, std::nullopt, std::nullopt, true);
}

void position_and_meters(App& app, float dt, double time) {
  if (app.player) {
    bool stopped_by_itself = false;
    if (!app.player->status_playing() && app.engine.playing) {
      app.player->set_status_speed(1000);
      stopped_by_itself = true;
    }
    if (app.engine.playing) app.set_playhead(app.player->status_position());
    const double every = app.ui.window == MainWindow::Mix ? 1.0 / 60.0 : 0.05;
    if (time - app.last_level_poll >= every) {
      app.player->track_states(app.levels);
      app.last_level_poll = time;
    }
    refresh_meters(app, dt);
    if (stopped_by_itself) app.finish_recording();
  } else if (app.clock.running()) {
    const double step = double(dt) * app.engine.session().sample_rate;
    const bool at_stop = app.clock.advance(std::int64_t(std::llround(step)));
    app.set_playhead(app.clock.position);
    if (at_stop) app.finish_recording();
  }
  if (!app.engine.playing && !(app.recorder && needs_input(app.engine.session()))) idle_decay(app, dt);
}

bool writes_automation(model::AutomationMode mode) {
  using M = model::AutomationMode;
  return mode == M::Touch || mode == M::Latch || mode == M::TouchLatch || mode == M::Write;
}

void automation_pass(App& app, bool button_down) {
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  const model::Session& session = app.engine.session();
  const bool playing = app.engine.playing;
  if (playing &&
      std::ranges::any_of(session.tracks, [](const auto& t) { return writes_automation(t->mixer.automation_mode); })) {
    if (app.engine.merge_key_override != "automation_pass") app.engine.merge_key_override = "automation_pass";
  } else {
    app.engine.merge_key_override.reset();
  }
  if (!playing && app.touched_tracks.empty()) {
    app.last_automation_write = kNone;
    return;
  }
  const std::int64_t gap = std::llround(double(session.sample_rate) * 0.02);
  const std::int64_t position = app.playhead();
  const std::int64_t previous = app.last_automation_write;
  if (playing && previous != kNone && sat_abs(sat_sub(position, previous)) < gap) return;
  app.last_automation_write = playing ? position : kNone;

  // The track whose Mix fader is being dragged.
  std::optional<std::uint64_t> fader_track;
  if (const auto* f = app.gesture ? std::get_if<edit_window::gesture::MixFader>(&*app.gesture) : nullptr)
    fader_track = f->track;
  std::vector<std::pair<std::uint64_t, float>> chosen;
  for (const auto& t : session.tracks) {
    using M = model::AutomationMode;
    const bool held = button_down && fader_track && *fader_track == t->id;
    bool takes_part = false;
    switch (t->mixer.automation_mode) {
      case M::Touch: takes_part = held; break;
      case M::Latch:
      case M::TouchLatch: takes_part = held || app.touched_tracks.contains(t->id); break;
      case M::Write: takes_part = true; break;
      default: break;
    }
    if (takes_part) chosen.emplace_back(t->id, t->mixer.volume_db);
  }
  for (const auto& [id, volume] : chosen) {
    app.touched_tracks.insert(id);
    nlohmann::json params{{"track", id},
                          {"param", "volume"},
                          {"at", position},
                          {"value", std::isfinite(volume) ? nlohmann::json(volume) : nlohmann::json(nullptr)}};
    if (previous != kNone) params["from"] = previous;
    (void)app.engine.execute_coalesced("automation.set_point", params, "automation_pass");
  }
  if (!playing) {
    app.touched_tracks.clear();
    app.engine.merge_key.reset();
  }
}

}  // namespace

void update_meter(MeterState& m, float dt, std::optional<std::pair<float, float>> level, std::optional<float> reduction,
                  bool is_output) {
  const float decay = std::pow(10.0f, -26.0f * dt / 20.0f);
  if (level) {
    auto channel = [&](float& shown, float& peak, float l) {
      shown = fall(shown, l, decay);
      if (l >= peak) {
        peak = l;
        m.hold = 0;
      }
      if (l >= 1.0f) m.clip = true;
    };
    channel(m.left, m.peak_left, level->first);
    channel(m.right, m.peak_right, level->second);
  } else {
    auto channel = [&](float& shown, float& peak) {
      shown = shown > 0 ? shown * decay : 0.0f;
      if (shown < kFloor) shown = 0;
      if (!(peak > 0)) {
        peak = 0;
        m.hold = 0;
      }
    };
    channel(m.left, m.peak_left);
    channel(m.right, m.peak_right);
  }
  m.hold += dt;
  if (m.hold > 2.0f) {
    m.peak_left = m.left;
    m.peak_right = m.right;
  }
  if (!is_output && reduction && m.reduction < *reduction) {
    m.reduction = *reduction;
  } else {
    m.reduction = std::max(m.reduction * decay, 0.0f);
  }
}

void App::update(uitk::Context& ctx) {
  if (ctx.pass_index() != 0) return;
  context = &ctx;
  // Fonts on the first frame (in effect one frame later), and the
  // right-to-left re-wrap told the language.
  if (!fonts_installed) {
    if (install_fonts) install_fonts(ctx);
    i18n::set_language(ctx, pending_language.value_or(i18n::language()));
    pending_language.reset();
    fonts_installed = true;
    ctx.request_repaint();
  } else if (!fonts_ready) {
    fonts_ready = true;
  }
  if (pending_language) i18n::set_language(ctx, *std::exchange(pending_language, std::nullopt));

  // Theme: the setting, or what the desktop reports (dark when it says
  // nothing).
  const bool want_light =
      ui.theme == ThemeMode::Light || (ui.theme == ThemeMode::System && system_light.value_or(false));
  const AppliedTheme wanted = want_light ? AppliedTheme::Light : AppliedTheme::Dark;
  if (applied_theme == AppliedTheme::None || applied_theme != wanted || theme::is_light() != want_light) {
    theme::apply(ctx, want_light);
    applied_theme = wanted;
  }

  // Frame timing.
  const double time = ctx.time();
  float interval = frame_time ? float(time - *frame_time) : 1.0f / 60.0f;
  interval = std::clamp(interval, 0.0f, 0.25f);
  frame_time = time;
  frame_ms = 0.9f * frame_ms + 0.1f * (1000.0f * interval);
  frame_dt = interval;

  // Recent sessions follow the engine's session path.
  if (!engine.path) {
    last_session_path.reset();
  } else if (engine.path != last_session_path) {
    last_session_path = engine.path;
    if (put_recent_session(ui, *engine.path)) ui_state_dirty = true;
  }

  if (player) {
    for (const playback::EditorParamEdit& edit : player->drain_param_edits()) {
      if (edit.slot == mix::kInstrumentSlot) continue;
      nlohmann::json value = std::isfinite(edit.value) ? nlohmann::json(edit.value) : nlohmann::json(nullptr);
      (void)engine.execute_coalesced(
          "mix.insert_param",
          nlohmann::json{
              {"track", edit.track}, {"slot", edit.slot}, {"param", edit.param}, {"value", std::move(value)}},
          fmt::format("param:{}:{}:{}", edit.track, edit.slot, edit.param));
    }
  }

  // The end of a gesture.
  const auto& pointer = ctx.pointer();
  const bool button_down = std::ranges::any_of(pointer.down, [](bool d) { return d; });
  if (!button_down) {
    if (gesture && std::holds_alternative<edit_window::gesture::MixFader>(*gesture)) gesture.reset();
    const bool dragging = ctx.dragging_something_else(uitk::Id{});
    // A knob held in a plug-in's own editor window is a gesture too.
    const bool editor_gesture = player && player->editor_gesture();
    if (!dragging && touched_tracks.empty() && !editor_gesture) engine.merge_key.reset();
  }

  take_device_outcomes();
  if (player) audio_output_problems(*this);
  if (recorder) audio_input_problems(*this);
  run_transport_requests();
  position_and_meters(*this, interval, time);

  // The session reaches the audio engine; the plug-ins it makes on threads
  // of their own are taken in as they come, and the frames go on meanwhile.
  if (engine.generation() != handed_generation) {
    handed_generation = engine.generation();
    if (player) player->sync_plugins(engine.session_ptr());
  }
  if (player) {
    for (const playback::PluginNotice& notice : player->poll_plugins()) tell_plugin_start(*this, notice);
    if (player->plugins_starting()) ctx.request_repaint_after(0.05);
  }

  if (autosave) {
    const autosave::ErrorSlot& slot = autosave->error_slot();
    std::optional<std::string> error;
    {
      std::lock_guard lock(slot->first);
      error = std::exchange(slot->second, std::nullopt);
    }
    if (error) set_status(fmt::format("Autosave failed: {}", *error));
  }
  change_driven_autosave();
  automation_pass(*this, button_down);
  forced_autosave();

  if (!recorder && !input_lost && needs_input(engine.session())) open_input();

  // One slice of a running bounce.
  bounce::poll(*this, ctx);

  // The next frame: soon while a plug-in editor is open (its edits come in
  // by polling), at the forced autosave's time while there are unsaved
  // changes; otherwise only input or a change asks for one.
  const bool editor_open = player && player->poll_editors();
  if (editor_open) ctx.request_repaint_after(0.03);
  // A device call running elsewhere: its outcome is looked for every few
  // frames, and the replies that waited for it go out in the next one.
  if (device_call_running() || device_listing_pending() || !pending_device_replies.empty())
    ctx.request_repaint_after(0.05);
  if (autosave_folder && last_forced_autosave && engine.is_dirty()) {
    const std::chrono::duration<double> since = now() - *last_forced_autosave;
    ctx.request_repaint_after(std::max(120.0 - since.count(), 0.0) + 0.01);
  }
}

}  // namespace dravelin::ui
