#pragma once
// Declarations of the toolkit's main types without their definitions, for headers that only pass them
// by reference or pointer: including this instead of the full headers keeps those headers light.

namespace uitk {

class Context;
class Painter;
class Ui;
struct ColorImage;
struct Response;
struct Visuals;
struct WindowOptions;

}  // namespace uitk
