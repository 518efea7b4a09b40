#pragma once
// The Renderer window: the main output's speaker layout seen from above with
// a live level on each speaker, and the tracks routed as objects. It only
// reads the session.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/channel_format.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
struct Track;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

struct RendererObject {
  std::string name;
  float x = 0, y = 1, z = 0;
  bool operator==(const RendererObject&) const = default;
};

// Not the Master track, and its "object.{id}" flag is set in the edit state.
bool is_object_track(const model::Session& session, const model::Track& track);
// The object tracks in session order, placed by their surround pan (front
// centre without one).
std::vector<RendererObject> object_tracks(const model::Session& session);

// The format the renderer shows: the first output path's, with Mono, no
// path and Ambisonics above third order shown as Stereo.
model::ChannelFormat renderer_format(const model::Session& session);

// One speaker or object dot as drawn in the square `area`.
struct RendererDot {
  std::string label;  // a speaker's label ("Lfe" for the LFE channel), an object's name
  uitk::Vec2 center;
  float radius = 0;
  uitk::Color32 fill;
  bool operator==(const RendererDot&) const = default;
};
// The speakers of the format in channel order, each sized and coloured by
// its level (clamped to 0..1, idle past the end of `levels`); none for
// Ambisonics.
std::vector<RendererDot> renderer_speakers(model::ChannelFormat format, std::span<const float> levels, uitk::Rect area);
// The objects, x and y clamped to −1..1, z to 0..1.
std::vector<RendererDot> renderer_objects(std::span<const RendererObject> objects, uitk::Rect area);

// The body over what was gathered, and over the App's session and meters.
void renderer(uitk::Ui& ui, model::ChannelFormat format, std::span<const float> levels,
              std::span<const RendererObject> objects);
void renderer(App& app, uitk::Ui& ui);

// The "Renderer" window, while `App::show_renderer` is set; its close button
// clears the flag.
void renderer_window(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::windows
