#pragma once
// The five operation windows over the edit selection: Beat Detective, Tempo
// Operations, Time Operations, MIDI Operations and MIDI Real-Time
// Properties. Their settings are the App's `ops` for the run.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
struct OpsResult;
}

namespace dravelin::ui::ops_windows {

// The text up to the last character boundary at or before byte `max_bytes`
// followed by "…" when it is longer than that, else the text.
std::string cut_text(std::string_view text, std::size_t max_bytes);

// A window's last result: compact JSON (cut at 160 bytes) in green, an
// error in red, nothing without one.
void show_result(uitk::Ui& ui, const std::optional<OpsResult>& result);

// The bodies.
void beat_detective(App& app, uitk::Ui& ui);
void tempo_operations(App& app, uitk::Ui& ui);
void time_operations(App& app, uitk::Ui& ui);
void midi_operations(App& app, uitk::Ui& ui);
void midi_real_time(App& app, uitk::Ui& ui);

// Draws the open ones, in that order, each as a floating window whose close
// button clears its flag. Called every frame.
void show(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::ops_windows
