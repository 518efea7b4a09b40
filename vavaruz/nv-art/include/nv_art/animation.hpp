#pragma once
// The brand mark's animation (outlines draw themselves, then the shapes fill in, element after element)
// and the two painters that use it: the mark with a caption, and the decorated header strip of a panel.
#include "nv_art/marks.hpp"
#include "uitk/ui.hpp"

#include <string>
#include <vector>

namespace nv_art {

struct ArtAnimation {
  std::vector<float> stroke_progress;
  std::vector<float> fill_progress;
  float fade = 0;
  float angle = 0;
  float phase = 0;
};

struct ArtParams {
  std::string caption;
  uitk::Rect target;
  double elapsed = 0;
  double duration = 1.4;
  float opacity = 1;
  bool reduce_motion = false;
};

ArtAnimation art_animation(size_t elements, bool reduce_motion, double t);
uitk::Rect paint_art(const BrandArt& art, uitk::Painter& painter, const ArtParams& params);
uitk::Rect paint_mark(const BrandArt& art, uitk::Ui& ui, bool reduce_motion, double elapsed);
void paint_mark_panel(const BrandArt& art, uitk::Painter& painter, uitk::Rect rect, bool reduce_motion, double elapsed);

}  // namespace nv_art
