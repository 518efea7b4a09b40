#pragma once
// Value widgets: sliders (linear, logarithmic, integer, with prefix and suffix) and drag values that take a
// typed entry after a double click.
#include "uitk/ui.hpp"

#include <string>

namespace uitk {

struct SliderOptions {
  bool logarithmic = false;
  bool integer = false;
  std::string prefix, suffix;
  int decimals = 2;
  std::string text;  // label right of the slider
  float width = 0;   // 0: the style's slider width
};

Response slider(Ui& ui, double& value, double min, double max, const SliderOptions& options = {});
Response slider(Ui& ui, float& value, float min, float max, const SliderOptions& options = {});

struct DragValueOptions {
  double speed = 1;  // value per point of pointer movement
  double min = -1e300, max = 1e300;
  bool integer = false;
  std::string prefix, suffix;
  int decimals = 2;
};

Response drag_value(Ui& ui, double& value, const DragValueOptions& options = {});
Response drag_value(Ui& ui, int& value, const DragValueOptions& options = {});

// The value's text as the widgets show it.
std::string format_value(double v, bool integer, int decimals, const std::string& prefix, const std::string& suffix);
// Fraction 0..1 of a value on a slider's range, and back.
double slider_fraction(double value, double min, double max, bool logarithmic);
double slider_value(double fraction, double min, double max, bool logarithmic);

}  // namespace uitk
