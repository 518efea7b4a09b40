// The popup menus of the toolbar's grid and nudge fields and main counter.

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

#include "ui/lib/app.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/containers.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::toolbar {

namespace {

using json = nlohmann::json;

// Shows the popup menus for choosing a grid or nudge value and the main counter's time format.
// Both menus work alike: they draw every choice, remember the first one clicked, and after the
// loop close the popups and run one command. A note value is sent as its text, while a time value
// is sent as an object with its unit as the key.
constexpr std::array<std::string_view, 10> kNoteValues = {"1 bar", "1/2",  "1/4",  "1/8",   "1/16",
                                                          "1/32",  "1/64", "1/8t", "1/16t", "1/4."};

// `whole` marks units counted in integers: "100 samples" is sent as {"samples": 100}, "10 msec" as
// {"seconds": 0.01}.
struct TimeItem {
  std::string_view label, key;
  double amount;
  bool whole;
};

constexpr std::array<TimeItem, 6> kTimeValues = {{
    {"1 msec", "seconds", 0.001, false},
    {"10 msec", "seconds", 0.01, false},
    {"100 msec", "seconds", 0.1, false},
    {"1 second", "seconds", 1.0, false},
    {"1 frame", "frames", 1, true},
    {"100 samples", "samples", 100, true},
}};

}  // namespace

void value_menu(App& app, uitk::Ui& ui, std::string_view command) {
  // Kept until the whole menu is drawn, so that the command runs once and after the last button.
  std::optional<json> chosen;
  for (std::string_view note : kNoteValues) {
    if (uitk::button(ui, note).clicked() && !chosen) chosen = json(note);
  }
  uitk::separator(ui);
  for (const TimeItem& t : kTimeValues) {
    if (uitk::button(ui, t.label).clicked() && !chosen) {
      chosen = t.whole ? json{{t.key, std::int64_t(t.amount)}} : json{{t.key, t.amount}};
    }
  }
  if (chosen) {
    uitk::close_popups(ui.ctx());
    (void)app.run_command(command, json{{"value", std::move(*chosen)}});
  }
}

void counter_format_menu(App& app, uitk::Ui& ui, model::TimeFormat current) {
  std::optional<model::TimeFormat> chosen;
  for (model::TimeFormat f : model::kTimeFormats) {
    if (uitk::selectable_label(ui, f == current, model::label(f)).clicked() && !chosen) chosen = f;
  }
  if (chosen) {
    uitk::close_popups(ui.ctx());
    (void)app.run_command("view.main_counter", json{{"format", model::text_id(*chosen)}});
  }
}

}  // namespace dravelin::ui::toolbar
