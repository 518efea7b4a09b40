#pragma once
// The Session Audio Health window: the report of `session.audio_health`,
// computed when the window opens and again only on "Refresh Report".

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ui/lib/app.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::windows {

namespace health_texts {
inline constexpr std::string_view kRefresh = "Refresh Report";
inline constexpr std::string_view kCounts = "{} audio clips checked \u00b7 {} issues";
inline constexpr std::string_view kEndsAt = "Active audio ends at {:.2f} seconds";
inline constexpr std::string_view kEndUnknown = "Active audio end time is unknown (invalid session sample rate)";
inline constexpr std::string_view kStale = "Includes alternate takes and muted clips. Refresh after editing.";
inline constexpr std::string_view kHealthy = "All audio clips have loaded media within source bounds.";
inline constexpr std::string_view kScope =
    "Checks loaded media only, not files on disk, signal levels, plugins or routing.";
inline constexpr std::string_view kAlternate = " (alternate playlist)";
}  // namespace health_texts

// The report's summary lines: the counts (members in JSON notation, null
// when missing) and the end time.
std::string health_counts_text(const nlohmann::json& report);
std::string health_end_text(const nlohmann::json& report);
// An issue card's first line: "track / playlist / clip", then
// " (alternate playlist)" unless the issue's playlist is the active one.
std::string issue_title(const nlohmann::json& issue);

// One issue of the report inside a frame.
void issue_card(uitk::Ui& ui, const nlohmann::json& issue);

// The window's body: runs the query when the slot is empty or on "Refresh
// Report", then shows what the slot holds.
void audio_health(App& app, std::optional<AudioHealthReport>& slot, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
