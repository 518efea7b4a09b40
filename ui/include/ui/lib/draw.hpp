#pragma once
// The drawing pass of one frame of the main window, after the frame update.

namespace uitk {
class Context;
}

namespace dravelin::ui {

struct App;

// Lays the frame out over the whole window through `App::draw`.
void draw(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui
