#pragma once
// The fonts a benchmark frame is laid out with: the system's, as the desktop
// program uses them, or the harness's fixed-advance font where none is found.

#include <memory>

#include "uitk/fonts.hpp"
#include "uitk/testing.hpp"

namespace bench_support {

inline std::unique_ptr<uitk::FontBackend> bench_fonts() {
  auto sys = uitk::make_system_font_backend(uitk::FontDefinitions::defaults());
  if (sys) return std::move(*sys);
  return uitk::testing::fixed_advance_font();
}

}  // namespace bench_support
