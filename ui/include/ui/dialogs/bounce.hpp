#pragma once
// A mix bounce run on the user-interface thread, one slice of about 30 ms
// per frame, behind a progress window with a Cancel button.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <variant>

#include "engine/command.hpp"
#include "io/bounce.hpp"
#include "ui/dialogs/bounce_progress.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::bounce {

inline constexpr std::chrono::milliseconds kSlice{30};
inline constexpr std::string_view kAlreadyRunning = "A bounce is already running";
inline constexpr std::string_view kCancelled = "Bounce cancelled";

struct StillRunning {};
using StepResult = std::variant<StillRunning, io::BounceStats, engine::CommandError>;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Blocks until `now()` reaches the deadline, at least one.
StepResult step(io::BounceJob& job, std::chrono::steady_clock::time_point deadline, const Clock& now);

// Prepares the bounce from `file.bounce_mix` parameters and makes it the
// App's running one; refusals and errors go to the status line.
void start(App& app, const nlohmann::json& params);
// One slice of the running bounce; at its end the outcome in the status line.
void poll(App& app, uitk::Context& ctx);
// The bar's fraction 0..1: a normalising job fills half per pass.
float progress(const io::BounceJob& job);
// The running job as the progress rows read it: its output path, its range
// from 0 to its length, the frames of the current pass and its passes.
dialogs::BounceProgress progress_of(const io::BounceJob& job);
// The file-name component of the output path ("" when it has none).
std::string file_name(const io::BounceJob& job);
// "Bounced {} (peak {:.1} dBFS, {:.1} LUFS)".
std::string finished_text(const io::BounceJob& job, const io::BounceStats& stats);
// Ends the running bounce, leaving no partial file.
void cancel(App& app);
void progress_window(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::bounce
