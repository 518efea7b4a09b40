#pragma once
// The desktop's fonts for the toolkit, found once on the first frame: a
// regular and a bold sans-serif face, faces for Arabic and Hangul and one
// for symbols the text faces lack, asked of the font configuration
// (`fc-match`) with fixed files as fallbacks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uitk/fonts.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::fonts {

// The largest font file taken.
inline constexpr std::uint64_t kMaxFontFile = 64ull * 1024 * 1024;

struct FontFile {
  std::string path;
  std::uint32_t index = 0;  // the face in a collection
};

struct FontData {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::uint32_t index = 0;
};

// One font: asked of `fc-match` for the pattern (and, when given, a language
// the face must support), else the first fallback that can be read whole.
// Nothing when `DRAVELIN_NO_SYSTEM_FONTS` is set, or nothing is found.
std::optional<FontData> query_font(std::span<const FontFile> fallbacks, std::string_view pattern,
                                   std::optional<std::string_view> lang);

// The font set: the toolkit's default families, with the system's regular
// face appended to the proportional family, a "bold" family, and the Arabic,
// Hangul and symbols faces appended to every family. The fonts are named by file.
struct FontSet {
  uitk::FontDefinitions definitions;
  std::vector<std::pair<std::string, FontData>> fonts;  // "system-regular", ...
};
FontSet load_system_fonts();

// Hands the system font set to the toolkit; the toolkit's own fonts stay
// when no back end can be made from it.
void install(uitk::Context& ctx);

}  // namespace dravelin::ui::fonts
