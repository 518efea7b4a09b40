#pragma once
// The built-in sampler's editor inside its plug-in window: loading and
// clearing the sample, a line that describes it, and a view of its waveform
// with the sample start and the loop, whose three markers the pointer drags.
// Every change is an engine command; the editor keeps nothing but the
// marker being dragged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct DecodedAudio;
struct Insert;
struct Source;
}  // namespace dravelin::model

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::sampler {

namespace editor_texts {
inline constexpr std::string_view kLoadSample = "Load Sample\u2026";
inline constexpr std::string_view kLoadSampleTitle = "Load Sample";
inline constexpr std::string_view kLoadHint = "Drop an audio file on this window";
inline constexpr std::string_view kClear = "Clear";
inline constexpr std::string_view kNoSample = "No sample";
inline constexpr std::string_view kMissing = "{}: missing";
inline constexpr std::string_view kDropHere = "Drop an audio file here";
}  // namespace editor_texts

// Markers are grabbed within this many points of the pointer.
inline constexpr float kMarkerReach = 10.0f;

// "No sample" without a source; "{name}: missing" without its audio;
// otherwise "{name} · {seconds} s · {channels} · {kHz} kHz".
std::string describe_sample(const model::Source* source, const model::DecodedAudio* audio);

// The marker a drag starting at `pointer_x` takes: the index of the nearest
// of `marker_x` within kMarkerReach, the earlier one on equal distance;
// nothing when none is that near.
std::optional<std::size_t> grab_marker(std::span<const float> marker_x, float pointer_x) noexcept;

// Draws the editor of the track's sampler `insert` (this frame's copy) and
// runs what the user asks for.
void show_editor(App& app, uitk::Ui& ui, std::uint64_t track, const model::Insert& insert);

}  // namespace dravelin::ui::sampler
