#include "dravelin_desktop/startup.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::desktop::startup {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

bool display_available(std::optional<std::string_view> display, std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> video_driver) {
  auto set = [](std::optional<std::string_view> v) { return v && !v->empty(); };
  return set(display) || set(wayland_display) || set(video_driver);
}

CommandLine parse_command_line(std::span<const std::string> args, std::optional<std::string_view> env_port) {
  CommandLine out;
  bool control_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "-V") out.version = true;
    if (a == "--sample" || a == "--demo") out.demo = true;
    if (a == "--no-audio") out.no_audio = true;
    if (a == "--control" && !control_seen) {
      control_seen = true;
      if (i + 1 < args.size()) out.control_port = parse_port(args[i + 1]);
    }
  }
  if (!out.control_port && env_port) out.control_port = parse_port(*env_port);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) continue;
    if (i > 0 && args[i - 1] == "--control") continue;
    if (args[i] == "-V") continue;
    out.files.push_back(args[i]);
  }
  return out;
}

OpenCommand open_command_for(std::string_view path, std::int64_t selection_start) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower.ends_with(".dravel")) return {"session.open", nlohmann::json{{"path", path}}.dump()};
  if (lower.ends_with(".mid") || lower.ends_with(".midi") || lower.ends_with(".smf"))
    return {"file.import_midi", nlohmann::json{{"path", path}}.dump()};
  return {"file.import_audio", nlohmann::json{{"at", selection_start}, {"path", path}}.dump()};
}

void open_by_extension(ui::App& app, std::string_view path) {
  const OpenCommand open = open_command_for(path, app.engine.session().edit.selection.start);
  const nlohmann::json params = nlohmann::json::parse(open.params);
  // Opening a session asks first about the unsaved changes of this one.
  if (open.id == "session.open" && app.confirm_unsaved(open.id, params)) return;
  if (auto ran = app.run_command(open.id, params); !ran)
    log::log(log::Level::Warn, kLogTarget, "{}: {}", path, ran.error());
}

void guarded_call(ui::App& app, std::string_view what, const std::function<void()>& call) {
  try {
    call();
    return;
  } catch (const std::exception& e) {
    log::log(log::Level::Error, kLogTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    log::log(log::Level::Error, kLogTarget, "{} failed", what);
  }
  if (app.engine.generation() == app.failure_generation) return;
  app.failure_generation = app.engine.generation();
  if (app.engine.is_dirty() && app.emergency_autosave()) {
    app.set_status(std::string(kSavedNotice));
  } else {
    app.set_status(std::string(kRestartNotice));
  }
}

}  // namespace dravelin::desktop::startup
