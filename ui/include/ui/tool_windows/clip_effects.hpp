#pragma once
// The Clip Effects window: one audio clip's equaliser, compressor and gain
// settings as sliders, and its Bypass, Render and Clear buttons. Every change
// is an engine command; a slider drag is one undo step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace clip_fx_texts {
inline constexpr std::string_view kNoClip = "Select an audio clip.";
inline constexpr std::string_view kBypass = "Bypass";
inline constexpr std::string_view kRender = "Render";
inline constexpr std::string_view kClear = "Clear";
inline constexpr std::string_view kGain = "Clip effects gain (dB)";
}  // namespace clip_fx_texts

// The clip the window edits: the first selected clip, whatever it holds;
// else, on the selected tracks in session order, the first audio clip of the
// active playlist under the insertion point.
std::optional<std::uint64_t> clip_effects_target(const model::Session& session);

// The value key of one setting of a clip: "clip_fx.{clip}.{key}".
std::string clip_fx_value_key(std::uint64_t clip, std::string_view key);

// The window's body.
void clip_effects(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
