#pragma once
// The Recover Unsaved Work window: the work an earlier run left unsaved,
// one entry at a time, to recover into the engine, discard for good, or
// leave on disk for the next start.

#include <cstdint>
#include <string>

#include "autosave/recovery.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::recovery {

// How long ago `modified` (seconds and nanoseconds of wall-clock time) was,
// seen at `now`: "recently" for a time in the future, "less than a minute
// ago", else whole minutes, hours or days.
std::string age_text(std::int64_t modified_secs, std::int64_t modified_nanos, std::int64_t now_secs,
                     std::int64_t now_nanos);

// The sentence the window shows for an entry.
std::string entry_text(const autosave::AutosaveEntry& entry, std::int64_t now_secs, std::int64_t now_nanos);

// Shows the window for the first recoverable entry of the open session (one
// from the same session file; for a session without a file, one without an
// origin) and carries out the user's choice. Called every frame.
void show_window(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::recovery
