// The Recover Unsaved Work window.

#include "ui/recovery/recovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::recovery {

namespace {

// None means that no button was pressed in this frame; closing the window is tracked separately by
// open.
enum class Choice { None, Discard, Recover };

// A button on a filled accent face.
uitk::Response accent_button(uitk::Ui& ui, std::string_view text, bool enabled) {
  const uitk::Color32 accent =
      theme::is_light() ? uitk::Color32::from_rgb(62, 116, 180) : uitk::Color32::from_rgb(64, 132, 196);
  const uitk::FontId font = ui.style().font(uitk::TextStyle::Button);
  const uitk::GalleyRef g = ui.painter().layout_no_wrap(std::string(text), font, uitk::Color32::white());
  const uitk::Vec2 pad = ui.style().spacing.button_padding;
  const bool was = ui.is_enabled();
  // The ui is disabled before the space is allocated, because that is where the click response is
  // made, and restored right after so the next widgets are unaffected. A ui that was already
  // disabled is not switched on by enabled being true.
  if (!enabled) ui.set_enabled(false);
  auto [rect, r] = ui.allocate_exact_size(g->size() + pad * 2, uitk::Sense::click_only());
  ui.set_enabled(was);
  // Hovering adds 16 to each channel, capped at 255, and disabling halves them: the light theme's
  // 62, 116, 180 becomes 78, 132, 196 or 31, 58, 90.
  const uitk::Color32 face =
      enabled ? (r.hovered ? uitk::Color32::from_rgb(std::min(255, accent.r + 16), std::min(255, accent.g + 16),
                                                     std::min(255, accent.b + 16))
                           : accent)
              : uitk::Color32::from_rgb(accent.r / 2, accent.g / 2, accent.b / 2);
  ui.painter().rect_filled(rect, 3.0f, face);
  ui.painter().galley(rect.center() - g->size() * 0.5f, g, uitk::Color32::white());
  // The button is painted by hand, so its role, state and text have to be reported to the toolkit
  // explicitly.
  ui.widget_info(r, {uitk::WidgetType::Button, enabled, std::string(text), {}, {}, {}});
  return r;
}

// Whether the autosaved work came from the session the engine holds: the
// same session file, or, for a session without one, no file either.
bool belongs_to(const autosave::AutosaveEntry& entry, const std::optional<std::string>& session_file) {
  // If either side has no file, they match only when both have none.
  if (!session_file || !entry.origin) return !session_file && !entry.origin;
  if (*entry.origin == *session_file) return true;
  std::error_code ec;
  // Different spellings can name one file, for instance through a symbolic link. This asks the
  // file system, and an error, such as a file that no longer exists, counts as no match.
  return std::filesystem::equivalent(*entry.origin, *session_file, ec) && !ec;
}

}  // namespace

std::string age_text(std::int64_t modified_secs, std::int64_t modified_nanos, std::int64_t now_secs,
                     std::int64_t now_nanos) {
  // A stamp later than the current time, as after the clock was set back, has no sensible age.
  if (modified_secs > now_secs || (modified_secs == now_secs && modified_nanos > now_nanos)) return "recently";
  std::int64_t s = 0;
  // A very old negative stamp could overflow the subtraction; the age is then capped at the
  // largest value.
  if (__builtin_sub_overflow(now_secs, modified_secs, &s)) s = std::numeric_limits<std::int64_t>::max();
  // From 10 s and 900 ns to 70 s and 100 ns the seconds differ by 60, but a full minute has not
  // passed, so s becomes 59 and the text stays "less than a minute ago".
  if (now_nanos < modified_nanos && s > 0) --s;  // whole seconds only
  if (s < 60) return "less than a minute ago";
  std::int64_t n = 0;
  std::string_view unit;
  if (s < 3600) {
    n = s / 60;
    unit = "minute";
  } else if (s < 86400) {
    n = s / 3600;
    unit = "hour";
  } else {
    n = s / 86400;
    unit = "day";
  }
  // The divisions round down: 7199 seconds gives "1 hour ago" and 7200 gives "2 hours ago".
  return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s");
}

std::string entry_text(const autosave::AutosaveEntry& entry, std::int64_t now_secs, std::int64_t now_nanos) {
  return fmt::format("\u201c{}\u201d has {} from an earlier run, autosaved {}.", entry.name,
                     entry.has_recording ? "unsaved changes and an unfinished recording" : "unsaved changes",
                     age_text(entry.modified_secs, entry.modified_nanos, now_secs, now_nanos));
}

void show_window(App& app, uitk::Context& ctx) {
  // Only the work of the session now open is offered; the rest waits for
  // its own session.
  const auto own = std::ranges::find_if(
      app.recoverable, [&](const autosave::AutosaveEntry& e) { return belongs_to(e, app.engine.path); });
  if (own == app.recoverable.end()) return;
  // A copy is needed, since the entry is erased from app.recoverable below and is still used
  // afterwards.
  const autosave::AutosaveEntry entry = *own;
  Choice choice = Choice::None;
  bool open = true;

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  const std::int64_t now_secs = secs.count();
  // Only the remainder below one second, matching the split into seconds and nanoseconds that
  // age_text compares.
  const std::int64_t now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();

  uitk::WindowOptions options;
  options.title = "Recover Unsaved Work";
  options.open = &open;
  options.anchor = uitk::Anchor::Center;
  options.anchor_offset = {0, -80};
  options.default_size = {420, 120};
  options.collapsible = false;
  uitk::window(ctx, options, [&](uitk::Ui& ui) {
    uitk::label(ui, entry_text(entry, now_secs, now_nanos));
    uitk::separator(ui);
    ui.horizontal([&](uitk::Ui& row) {
      if (uitk::button(row, "Discard").clicked()) choice = Choice::Discard;
      const bool recording = app.engine.recording;
      const uitk::Response recover = accent_button(row, "Recover", !recording);
      if (recording) uitk::hover_text(row, recover, "Stop recording first");
      if (recover.clicked() && !recording) choice = Choice::Recover;
    });
  });

  // Without an answer the entry stays in the list, so the window is drawn again next frame.
  if (choice == Choice::None && open) return;
  // Each answer takes the entry off the list. Closing the window does only that: the autosave
  // folder is neither discarded nor recovered. If another entry belongs to the same session, it is
  // offered on the next frame.
  std::erase(app.recoverable, entry);
  if (choice == Choice::Discard) {
    autosave::discard_folder(entry.path);
  } else if (choice == Choice::Recover) {
    app.recover_session(entry);
  }
}

}  // namespace dravelin::ui::recovery
