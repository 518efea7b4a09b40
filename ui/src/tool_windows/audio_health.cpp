// The Session Audio Health window.

#include "ui/tool_windows/audio_health.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>

#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

using json = nlohmann::json;

constexpr float kIssuesHeight = 260;

std::string health_member_json(const json& object, std::string_view key) {
  if (!object.is_object()) return "null";
  auto it = object.find(key);
  return it == object.end() ? std::string("null") : it->dump();
}

std::string health_text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool issue_has_path(const json& issue) {
  return issue.is_object() && issue.contains("path") && issue["path"].is_string();
}

}  // namespace

std::string health_counts_text(const json& report) {
  return fmt::format(fmt::runtime(health_texts::kCounts), health_member_json(report, "audio_clips"),
                     health_member_json(report, "issue_count"));
}

std::string health_end_text(const json& report) {
  if (report.is_object()) {
    auto it = report.find("active_audio_end_seconds");
    if (it != report.end() && it->is_number())
      return fmt::format(fmt::runtime(health_texts::kEndsAt), it->get<double>());
  }
  return std::string(health_texts::kEndUnknown);
}

std::string issue_title(const json& issue) {
  const bool active =
      issue.is_object() && issue.contains("active") && issue["active"].is_boolean() && issue["active"].get<bool>();
  return fmt::format("{} / {} / {}{}", health_text_member(issue, "track"), health_text_member(issue, "playlist"),
                     health_text_member(issue, "clip"), active ? std::string_view{} : health_texts::kAlternate);
}

void issue_card(uitk::Ui& ui, const json& issue) {
  const uitk::Response r = ui.vertical([&](uitk::Ui& card) {
    card.add_space(2);
    uitk::label(card, issue_title(issue));
    uitk::label(card, health_text_member(issue, "message"));
    if (issue_has_path(issue)) uitk::label(card, issue["path"].get<std::string>());
    card.add_space(2);
  });
  ui.painter().rect_stroke(r.rect.expand(2), 3, ui.style().visuals.widgets.noninteractive.bg_stroke);
}

void audio_health(App& app, std::optional<AudioHealthReport>& slot, uitk::Ui& ui) {
  const bool refresh = uitk::button(ui, health_texts::kRefresh).clicked();
  if (refresh || !slot) {
    auto result = app.engine.execute("session.audio_health", json::object());
    AudioHealthReport report;
    if (result) {
      report.paths_before.push_back(0);
      if (result->is_object() && result->contains("issues") && (*result)["issues"].is_array())
        for (const json& issue : (*result)["issues"])
          report.paths_before.push_back(report.paths_before.back() + std::uint32_t(issue_has_path(issue)));
      report.value = std::make_shared<const json>(std::move(*result));
    } else {
      report.failure = result.error().display();
    }
    slot = std::move(report);
  }
  if (slot->failure || !slot->value) {
    uitk::label(ui, slot->failure.value_or(std::string()));
    return;
  }
  const json& report = *slot->value;
  uitk::label(ui, health_counts_text(report));
  uitk::label(ui, health_end_text(report));
  uitk::label(ui, health_texts::kStale);
  uitk::separator(ui);
  if (report.is_object() && report.contains("healthy") && report["healthy"] == true)
    uitk::label(ui, health_texts::kHealthy);
  uitk::scroll_area_vertical(ui, "audio_health_issues", kIssuesHeight, [&](uitk::Ui& area) {
    if (!report.is_object() || !report.contains("issues") || !report["issues"].is_array()) return;
    // A card is two lines high, three with a path. Only the cards in view
    // are laid out: once the first card of each kind has been drawn and
    // measured, the cards before the view are passed over in one step
    // and the ones after it are counted in at the end, so a long report
    // costs no more than a short one.
    const uitk::Rect view = area.clip_rect();
    const json& issues = report["issues"];
    const std::vector<std::uint32_t>& paths_before = slot->paths_before;
    if (paths_before.empty()) return;
    const std::size_t count = std::min(issues.size(), paths_before.size() - 1);
    const std::size_t paths_total = paths_before[count];
    std::array<std::optional<float>, 2> taken;
    // Both heights are known, or the kind still unmeasured occurs no more
    // from card `from` on.
    const auto heights_known = [&](std::size_t from) {
      const std::size_t paths_left = paths_total - paths_before[from];
      return (taken[0] || count - from == paths_left) && (taken[1] || paths_left == 0);
    };
    // How far below the top of card `from` card `to` starts.
    const auto span = [&](std::size_t from, std::size_t to) {
      const std::size_t paths = paths_before[to] - paths_before[from];
      return float(to - from - paths) * taken[0].value_or(0) + float(paths) * taken[1].value_or(0);
    };
    std::size_t i = 0;
    while (i < count) {
      if (heights_known(i)) {
        const float top = area.cursor().y;
        if (top > view.max.y) {
          area.add_space(span(i, count));
          break;
        }
        // The first card whose bottom reaches into the view.
        std::size_t lo = i, hi = count;
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (top + span(i, mid + 1) < view.min.y)
            lo = mid + 1;
          else
            hi = mid;
        }
        if (lo > i) {
          area.add_space(span(i, lo));
          i = lo;
          continue;
        }
      }
      const std::size_t kind = paths_before[i + 1] - paths_before[i];
      const float top = area.cursor().y;
      // Until both kinds are measured, a card of the measured kind out of
      // view takes its height without being laid out.
      if (taken[kind] && (top + *taken[kind] < view.min.y || top > view.max.y)) {
        area.add_space(*taken[kind]);
        ++i;
        continue;
      }
      issue_card(area, issues[i]);
      if (!taken[kind]) taken[kind] = area.cursor().y - top;
      ++i;
    }
    // The skipped cards at the end still count towards the scrolled height.
    const float bottom = area.cursor().y - area.style().spacing.item_spacing.y;
    if (bottom > area.min_rect().max.y) {
      const uitk::Vec2 end{area.min_rect().min.x, bottom};
      area.advance_cursor_after_rect({end, end});
    }
  });
  uitk::separator(ui);
  uitk::label(ui, health_texts::kScope);
}

}  // namespace dravelin::ui::windows
