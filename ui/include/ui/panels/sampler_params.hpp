#pragma once
// The built-in sampler's presentation outside its editor: how the generic
// parameter list of a plug-in window shows and steps its note and velocity
// parameters, which dropped files count as samples, and the drop targets
// that take them with their highlight.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dsp/descriptor.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::sampler {

// The extensions of sample files, compared without regard to ASCII case;
// also the list handed to the open-file hook by "Load Sample…".
inline constexpr std::array<std::string_view, 14> kSampleExtensions{"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac",
                                                                    "mp3", "ogg",  "oga", "m4a", "aac",  "mp4",  "caf"};

// True for the sampler's `root_note`, `key_low`, `key_high`, `vel_low` and
// `vel_high`: stepped by 1, shown without decimals.
bool is_whole_number_param(std::string_view plugin, std::string_view param) noexcept;
// The value text: the note name and number for the sampler's note
// parameters ("C3 (60)"), the whole number for its velocities, else the
// parameter's own text.
std::string param_text(std::string_view plugin, const dsp::ParamInfo& param, float value);
// Whether a dropped file may be loaded into a sampler: the last component
// of the path is an ordinary name whose extension (after its last dot, a
// leading dot not counting) is one of the sample extensions.
bool is_sample_file(std::string_view path);
// Registers `rect` (screen coordinates) as a drop target for the track's
// sampler in the App's drop zones, and outlines it while files are dragged
// over it.
void paint_drop_highlight(App& app, uitk::Ui& ui, uitk::Rect rect, std::uint64_t track);

}  // namespace dravelin::ui::sampler
