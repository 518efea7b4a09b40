/*
 * Makes file names out of free text such as track names, and takes stems, extensions and display
 * names out of existing ones. Sanitizing works character by character on repaired UTF-8, and the
 * audio name builders add a number and the `.wav` ending to the base they are given. The functions
 * that read names do no file access; they judge the text alone.
 */
#include "io/names.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "name_chars.hpp"

namespace dravelin::io {

namespace {

// Numbers are padded to two digits but not cut: 7 gives "_07" and 123 gives "_123".
constexpr std::string_view kNumberedAudioName = "{}_{:02}.wav";
constexpr std::string_view kAudioName = "{}.wav";

bool keeps_ascii(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

// Decodes one character of valid UTF-8 at `i` and advances past it.
char32_t next_char(std::string_view s, std::size_t& i) noexcept {
  // The first byte tells the width. For E2 82 AC it is 3: the first byte leaves 2, and six bits
  // from each following byte make 0x20AC.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = width == 1 ? c : width == 2 ? (c & 0x1F) : width == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < width && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += width;
  return cp;
}

// The last component of a name written as a path: trailing separators are
// not part of it.
std::string_view last_component(std::string_view name) noexcept {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // A bare "/" is handed back whole so that callers can refuse it; "a/b//" gives "b".
  if (name == "/") return name;
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// " ..my/take? " becomes "my_take_": the slash and question mark turn into underscores, then outer
// spaces go, then leading dots. With no slash left, the result is a single path component.
std::string sanitize_file_name(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string mapped;
  mapped.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t from = i;
    const char32_t cp = next_char(valid, i);
    if (cp < 0x80) {
      mapped.push_back(keeps_ascii(char(cp)) ? char(cp) : '_');
    } else if (detail::is_name_char(cp)) {
      mapped.append(valid, from, i - from);
    } else {
      mapped.push_back('_');
    }
  }
  // Only plain spaces can still stand for white space.
  std::string_view s = mapped;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  // Reached by text such as "..." or only spaces.
  if (s.empty()) return std::string(kUntitledFileName);
  return truncate_chars(s, kMaxFileNameChars);
}

std::string audio_file_name(std::string_view base) { return fmt::format(fmt::runtime(kAudioName), base); }

std::string numbered_audio_file_name(std::string_view base, std::uint64_t number) {
  return fmt::format(fmt::runtime(kNumberedAudioName), base, number);
}

std::filesystem::path numbered_audio_path(const std::filesystem::path& folder, const model::Track& track,
                                          std::uint64_t number) {
  return folder / kAudioFolder / numbered_audio_file_name(sanitize_file_name(track.name), number);
}

// "a/take.1.wav" gives "take.1". A name whose only dot comes first, like ".wav", has no extension
// and is returned whole.
std::optional<std::string> file_stem(std::string_view name) {
  const std::string_view last = last_component(name);
  if (last.empty() || last == "/" || last == ".") return std::nullopt;
  if (last == "..") return std::string(last);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

// Expects a single component, as folders are not stripped here. "Take.WAV" gives "wav"; "take."
// and ".wav" give nothing.
std::string extension_hint(std::string_view name) {
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lowercase(name.substr(dot + 1));
}

std::optional<std::string> display_file_name(const std::filesystem::path& path) {
  const std::string_view last = last_component(path.native());
  if (last.empty() || last == "/" || last == "." || last == "..") return std::nullopt;
  if (!is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

}  // namespace dravelin::io
