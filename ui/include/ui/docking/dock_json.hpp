#pragma once
// The JSON form of a workspace for record descriptions: a `Workspace`
// member of a described record reads and writes through this codec (reading
// fills what the value leaves out from `default_workspace()`). Trees are
// read and written with an explicit stack, whatever their depth.

#include "model/json_codec.hpp"
#include "model/json_stream.hpp"
#include "ui/docking/dock.hpp"

#include <cstddef>

namespace dravelin::model::json {

template <>
struct Codec<docking::Workspace> {
  [[nodiscard]] static Status read(Reader& r, docking::Workspace& out);
  static void write(Sink& s, const docking::Workspace& v);
};

}  // namespace dravelin::model::json

namespace docking {

// The deepest nesting of JSON arrays and objects in a workspace whose tree
// keeps the depth limit (kMaxTreeDepth levels): each tree level is a node
// object and its body object, and the deepest stack entry adds its list, its
// entry object and a panel in single-key object form below that.
inline constexpr std::size_t kWorkspaceJsonDepth = 2 * kMaxTreeDepth + 5;

}  // namespace docking
