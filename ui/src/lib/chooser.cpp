/*
 * Runs a blocking question on its own thread so that the interface can go on drawing, and hands
 * over the answer later to whoever asks with the same key. The App holds the run, while the thread
 * holds only the shared part, so either may finish first. A new run is refused while one is
 * unanswered, but replaces an answered one nobody took.
 */
#include "ui/lib/chooser.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui {

// What the chooser's thread and the interface share: the answer once it
// came, and the window to wake (cleared when the App lets the run go).
struct ChooserRun {
  struct Shared {
    std::mutex m;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> answer;
    std::function<void()> wake;
  };
  std::string key;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  // Taking the lock waits out a wake in progress; after that the thread finds no wake and can't
  // touch the window's context.
  ~ChooserRun() {
    std::lock_guard lock(shared->m);
    shared->wake = nullptr;
  }
};

namespace {

bool answered(const ChooserRun& run) {
  std::lock_guard lock(run.shared->m);
  return run.shared->done;
}

}  // namespace

bool start_chooser(App& app, uitk::Context& ctx, std::string key, std::function<std::optional<std::string>()> ask) {
  if (chooser_open(app)) return false;
  auto run = std::make_shared<ChooserRun>();
  run->key = std::move(key);
  run->shared->wake = [&ctx] { ctx.request_repaint_from_other_thread(); };
  try {
    std::thread([shared = run->shared, ask = std::move(ask)] {
      std::optional<std::string> answer;
      try {
        answer = ask();
      } catch (const std::exception& e) {
        log::log(log::Level::Warn, "VavaruzAudio::file_dialogs", "the file chooser failed: {}", e.what());
      }
      // Woken under the lock: the App cannot let the run go (and the window
      // close) in between.
      std::lock_guard lock(shared->m);
      shared->answer = std::move(answer);
      // Set even when ask threw; the answer is then empty, just as when ask returns none.
      shared->done = true;
      shared->answered.notify_all();
      if (shared->wake) shared->wake();
    }).detach();
  } catch (const std::system_error& e) {
    log::log(log::Level::Warn, "VavaruzAudio::file_dialogs", "no thread for the file chooser: {}", e.what());
    return false;
  }
  app.chooser = std::move(run);
  return true;
}

bool chooser_open(const App& app) { return app.chooser && !answered(*app.chooser); }

std::optional<std::string> take_chosen(App& app, std::string_view key) {
  if (!app.chooser || app.chooser->key != key) return std::nullopt;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(app.chooser->shared->m);
    if (!app.chooser->shared->done) return std::nullopt;
    answer = std::move(app.chooser->shared->answer);
  }
  // Must come after the lock's scope: the destructor locks the same mutex and would otherwise
  // deadlock.
  app.chooser.reset();
  return app.chosen_path(std::move(answer));
}

void forget_chooser(App& app, std::string_view prefix) {
  if (app.chooser && app.chooser->key.starts_with(prefix)) app.chooser.reset();
}

bool wait_for_chooser(const App& app, std::chrono::milliseconds limit) {
  if (!app.chooser) return false;
  ChooserRun::Shared& s = *app.chooser->shared;
  std::unique_lock lock(s.m);
  // The condition is checked before waiting, so an answer that came earlier isn't missed.
  return s.answered.wait_for(lock, limit, [&] { return s.done; });
}

}  // namespace dravelin::ui
