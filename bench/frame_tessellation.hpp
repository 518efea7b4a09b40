#pragma once
// The last step of a drawn frame before the GPU: its shapes tessellated with
// the context's font atlas, as the platform does (meshes moved, not copied,
// which spends the output's shapes). Gives the triangle count.

#include <cstddef>
#include <vector>

#include "uitk/context.hpp"
#include "uitk/tessellate.hpp"

namespace bench_support {

inline std::size_t tessellate_frame(uitk::Context& ctx, uitk::FullOutput& out,
                                    std::vector<uitk::ClippedPrimitive>& prims) {
  uitk::TessellationOptions opt;
  opt.pixels_per_point = out.pixels_per_point;
  opt.atlas_size = ctx.fonts().atlas_size();
  opt.white_uv = ctx.fonts().white_uv();
  uitk::tessellate_shapes_taking_meshes(out.shapes, opt, prims);
  std::size_t triangles = 0;
  for (const auto& p : prims) triangles += p.mesh.indices.size() / 3;
  return triangles;
}

}  // namespace bench_support
