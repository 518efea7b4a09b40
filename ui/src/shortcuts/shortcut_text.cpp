/*
 * Reads shortcut texts such as "Cmd+Shift+S" and prepares them for display. Both parse() and
 * display_text() split the text at the "+" signs, so the plus key itself has to be written "Plus".
 * The texts are in Apple terms, and display_text() puts Ctrl for Cmd on other platforms.
 */
#include "ui/shortcuts/shortcut_text.hpp"

#include <array>
#include <vector>

#include "common/text.hpp"

namespace dravelin::ui::shortcuts {

namespace {

using uitk::Key;

// Pieces between the "+" signs, trimmed, empty ones left out.
template <typename F>
void for_each_piece(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = text.find('+', pos);
    const std::string_view piece =
        trim(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (!piece.empty() && !f(piece)) return;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

struct Named {
  std::string_view name;
  Key key;
};

constexpr std::array<Named, 14> kDirect{{
    {"'", Key::Quote},
    {",", Key::Comma},
    {".", Key::Period},
    {"/", Key::Slash},
    {"=", Key::Equals},
    {"[", Key::OpenBracket},
    {"]", Key::CloseBracket},
    {"End", Key::End},
    {"Tab", Key::Tab},
    {"Home", Key::Home},
    {"Space", Key::Space},
    {"Enter", Key::Enter},
    {"Plus", Key::Plus},
    {"Minus", Key::Minus},
}};

// Shown as they stand on other platforms too, because stage_a() in keys.cpp answers Ctrl with
// these arrows there.
constexpr std::array<std::string_view, 4> kArrowShortcuts{"Ctrl+Up", "Ctrl+Down", "Ctrl+Shift+Up", "Ctrl+Shift+Down"};

}  // namespace

std::optional<Key> key_from_name(std::string_view name) noexcept {
  for (const auto& n : kDirect)
    if (n.name == name) return n.key;
  // Accepts a lower-case letter as well as the toolkit's own upper-case name. The sum needs A to Z
  // to follow one another in Key.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return Key(std::size_t(Key::A) + std::size_t(name[0] - 'a'));
  // The toolkit's own key names ("A", "0", "Down", "F12", ":", ...).
  for (auto k = std::size_t(Key::ArrowDown); k <= std::size_t(Key::F20); ++k)
    if (name == uitk::key_name(Key(k))) return Key(k);
  return std::nullopt;
}

// Exactly one key is needed: "Cmd+Shift" has none and "A+B" has two, so both give nullopt, as does
// an unknown name. The order of the pieces and a repeated modifier make no difference.
std::optional<Shortcut> parse(std::string_view text) noexcept {
  Shortcut out;
  bool ok = true;
  for_each_piece(text, [&](std::string_view piece) {
    if (piece == "Cmd") {
      out.cmd = true;
    } else if (piece == "Ctrl") {
      out.ctrl = true;
    } else if (piece == "Alt") {
      out.alt = true;
    } else if (piece == "Shift") {
      out.shift = true;
    } else {
      const auto key = key_from_name(piece);
      if (out.key != Key::None || !key) {
        ok = false;
        return false;
      }
      out.key = *key;
    }
    return true;
  });
  if (!ok || out.key == Key::None) return std::nullopt;
  return out;
}

std::string display_text(std::string_view text, bool apple) {
  if (apple) return std::string(text);
  bool has_cmd = false;
  bool has_ctrl = false;
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::string_view piece) {
    has_cmd = has_cmd || piece == "Cmd";
    has_ctrl = has_ctrl || piece == "Ctrl";
    pieces.push_back(piece);
    return true;
  });
  if (!has_cmd && !has_ctrl) return std::string(text);
  for (auto arrow : kArrowShortcuts)
    if (text == arrow) return std::string(text);
  // With Cmd shown as Ctrl, a separate Ctrl has no key left to stand for, and matches() refuses
  // such shortcuts outside macOS; the empty text shows none.
  if (has_ctrl) return {};
  std::string out;
  for (auto piece : pieces) {
    if (!out.empty()) out += '+';
    out += piece == "Cmd" ? std::string_view("Ctrl") : piece;
  }
  return out;
}

}  // namespace dravelin::ui::shortcuts
