#pragma once
// File choosers asked off the interface thread. The choosers (the desktop
// portal, zenity) wait for the user, so they run on a thread of their own:
// the frames, the control channel and the autosave go on meanwhile, and the
// dialog or panel that asked takes the answer in the frame after it came.
// One chooser is open at a time; each is asked under a key naming who asked.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {

struct App;

// Starts `ask` on a thread of its own for `key`, waking the window once it
// answers; false (nothing started) while another chooser is open. An answer
// nobody took is dropped.
bool start_chooser(App& app, uitk::Context& ctx, std::string key, std::function<std::optional<std::string>()> ask);
// Whether a chooser is open (asked, not answered yet).
bool chooser_open(const App& app);
// The path chosen for `key`, once in the frame after the answer came. A
// cancelled or failed chooser gives none; one that could not be shown puts
// the notice to type the path on the status line.
std::optional<std::string> take_chosen(App& app, std::string_view key);
// Forgets the chooser asked under a key that starts with `prefix` (the one
// who asked has gone): its answer, when it comes, is dropped.
void forget_chooser(App& app, std::string_view prefix);
// Waits at most `limit` for the open chooser to answer; true when it has.
bool wait_for_chooser(const App& app, std::chrono::milliseconds limit);

}  // namespace dravelin::ui
