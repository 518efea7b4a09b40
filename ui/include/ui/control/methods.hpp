#pragma once
// The user-interface side of the control channel: the method table that
// answers the queued requests once per frame, the synthetic input the
// `ui.*` input methods queue, and the deferred screenshots.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/control/request.hpp"
#include "uitk/image.hpp"
#include "uitk/input.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::control {

inline constexpr std::size_t kRequestsPerFrame = 65;
inline constexpr std::uint32_t kScreenshotFrameLimit = 600;
inline constexpr std::string_view kInternalError = "internal error (see the log)";

nlohmann::json ok_reply(nlohmann::json result);
nlohmann::json error_reply(std::string message);

// Takes up to `limit` queued requests and answers each (a screenshot later).
// The receiver and the pending screenshots are back in the App on every way
// out, also when a handler throws; that request is answered with
// `kInternalError` and the loop goes on.
void drain_requests(App& app, uitk::Context& ctx, std::size_t limit = kRequestsPerFrame);

// The reply to send now, or none for a deferred one (`ui.screenshot`).
std::optional<nlohmann::json> handle_request(App& app, uitk::Context& ctx, ControlRequest& request,
                                             std::uint32_t screenshot_frame_limit = kScreenshotFrameLimit);

// ---- synthetic input

uitk::Modifiers parse_modifiers(const nlohmann::json& params);
// The toolkit's key for a name ("Escape", "KeyA", "a", "esc", ...).
std::optional<uitk::Key> key_from_name(std::string_view name);
// Queues the events of an input method (`ui.move` ... `ui.text`); an error
// text when the request is refused (nothing queued then).
std::optional<std::string> queue_input(App& app, std::string_view method, const nlohmann::json& params);

// ---- screenshots

// Ends every frame: answers the pending screenshots whose image came in this
// frame, asks for captures, gives up after each one's frame limit.
void finish_screenshots(App& app, uitk::Context& ctx);
// The PNG (8-bit RGBA) of a captured image, or the error text.
using uitk::encode_png;
// The answer to a screenshot: inline Base64, or the file at `path` (written
// to a temporary file beside it, then renamed over it).
nlohmann::json screenshot_answer(const uitk::ColorImage& image, const std::optional<std::string>& path);

}  // namespace dravelin::ui::control
