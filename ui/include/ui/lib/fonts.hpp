#pragma once
// The desktop's own fonts for the toolkit: found through the font
// configuration (`fc-match`), else at fixed paths, on the first frame.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uitk/fonts.hpp"

namespace dravelin::ui::fonts {

inline constexpr std::uint64_t kMaxFontFile = 67108864;  // 64 MiB

struct Fallback {
  std::string_view path;
  std::uint32_t index = 0;
};

// A font file found: its path, bytes and face index.
struct FontData {
  std::filesystem::path path;
  std::string bytes;
  std::uint32_t index = 0;
};

// The font configuration's answer for `pattern` (and `language`, two
// letters), checked; else the first fallback that can be read whole. None
// when DRAVELIN_NO_SYSTEM_FONTS is set (to anything, also empty).
std::optional<FontData> query_font(std::span<const Fallback> fallbacks, std::string_view pattern,
                                   std::optional<std::string_view> language);

// The toolkit's default font set with the system's regular, bold, Arabic and
// Hangul fonts added ("system-regular", "system-bold", "system-arabic",
// "system-hangul") and the "bold" family.
uitk::FontDefinitions load_system_fonts();

// One `fc-match` answer ("file\nindex\nlangs\n") read: the file and face
// index, or none when it does not qualify (see `query_font`).
struct Match {
  std::string file;
  std::uint32_t index = 0;
};
std::optional<Match> parse_match(std::string_view output, std::optional<std::string_view> language);

}  // namespace dravelin::ui::fonts
