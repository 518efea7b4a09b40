// Deferred `ui.screenshot` answers: the capture is asked for a few frames
// after the request and answered with a PNG when the image comes back.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "file_access/file_access.hpp"
#include "model/state_text.hpp"
#include "ui/control/methods.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"
#include "uitk/image.hpp"

namespace dravelin::ui::control {

namespace {}  // namespace

// Without a path the image travels in the reply as base64. With one it is written to disk, and the
// reply repeats the path as the client gave it.
nlohmann::json screenshot_answer(const uitk::ColorImage& image, const std::optional<std::string>& path) {
  std::vector<std::uint8_t> png;
  if (std::optional<std::string> failed = uitk::encode_png(image, png)) return error_reply(std::move(*failed));
  const auto w = std::uint64_t(image.width), h = std::uint64_t(image.height);
  if (!path) {
    return ok_reply(
        {{"height", h}, {"png_base64", model::base64_encode(std::span<const std::uint8_t>(png))}, {"width", w}});
  }
  // The file is replaced in one step: a failed write leaves what was there.
  auto target = file_access::check_write(*path);
  if (!target) return error_reply(fmt::format("{}: {}", *path, target.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (auto written = write_file_atomic(*target, bytes); !written)
    return error_reply(fmt::format("{}: {}", *path, written.error()));
  return ok_reply({{"height", h}, {"path", *path}, {"width", w}});
}

// Each call counts as one frame for every waiting request: it answers those whose image has
// arrived, asks for captures that are due and gives up on those past their limit.
void finish_screenshots(App& app, uitk::Context& ctx) {
  if (app.pending_screenshots.empty()) return;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const uitk::ColorImage>>> captured;
  for (const uitk::Event& e : ctx.events())
    if (e.kind == uitk::Event::Kind::Screenshot && e.image) captured.emplace_back(e.user_id, e.image);

  std::vector<PendingScreenshot> pending = std::exchange(app.pending_screenshots, {});
  std::vector<PendingScreenshot> still;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    PendingScreenshot& shot = pending[i];
    const std::shared_ptr<const uitk::ColorImage>* image = nullptr;
    for (const auto& [id, img] : captured)
      if (id == shot.request_id) image = &img;
    if (image) {
      // A failure with one image is answered and logged here, so the other waiting requests still
      // get their turn.
      try {
        shot.reply.reply(screenshot_answer(**image, shot.path));
      } catch (const std::exception& e) {
        log::log(log::Level::Error, kUiLogTarget, "screenshot answer failed: {}", e.what());
        shot.reply.reply(error_reply(std::string(kInternalError)));
      }
      continue;
    }
    ++shot.frames_waited;
    // Counting from 0, the first two calls only wait and the third asks for the capture. The flag
    // keeps later calls from asking again.
    if (shot.frames_waited >= 3 && !shot.requested) {
      ctx.request_screenshot(shot.request_id);
      shot.requested = true;
    }
    // With a limit of 5, a request survives counts 1 to 5 and fails at 6. A limit below 3 gives up
    // in the same call that asks for the capture, before an image can come back.
    if (shot.frames_waited <= shot.frame_limit) {
      still.push_back(std::move(shot));
    } else {
      shot.reply.reply(error_reply("no frame was presented (is the window visible?)"));
    }
  }
  // Requests a handler queued meanwhile stay behind the older ones.
  for (PendingScreenshot& s : app.pending_screenshots) still.push_back(std::move(s));
  app.pending_screenshots = std::move(still);
  // Keeps frames coming while requests wait, since the counting and the timeout depend on them.
  ctx.request_repaint();
}

}  // namespace dravelin::ui::control
