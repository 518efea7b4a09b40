#pragma once
// The Metadata Inspector: the session's format and contents in a small
// table, and its comments, written in place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uitk/ui_fwd.hpp"

namespace dravelin::engine {
class Engine;
}
namespace dravelin::ui::windows {

namespace metadata_texts {
inline constexpr std::string_view kComments = "Session comments";
}  // namespace metadata_texts

// The table's rows (label, value), in order, for the engine's session.
std::vector<std::pair<std::string_view, std::string>> metadata_rows(const engine::Engine& engine);

// The window's body. The comments field takes at most kCommentChars
// characters, as many as a session keeps.
void metadata(engine::Engine& engine, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
