#pragma once
// A wrapping label and a one-line button for right-to-left, Latin or mixed text, laid out by the
// bidirectional layout.
#include "nv_dialogs/bidi.hpp"
#include "uitk/ui.hpp"

#include <cstdint>
#include <string_view>

namespace nv_dialogs {

enum class TextTone : uint8_t { Normal = 0, Strong = 1, Weak = 2 };

// The look of an rtl_button, as one byte: 0 and 1 a selectable button (not selected, selected), 2 the
// ordinary button, 3 a filled blue call to action; other bytes look like 2.
enum class ButtonKind : uint8_t { Selectable = 0, SelectableSelected = 1, Standard = 2, Accent = 3 };

inline constexpr uitk::Color32 kAccentFill{2, 132, 199, 255};
inline constexpr uitk::Color32 kAccentHoverFill{14, 154, 223, 255};
inline constexpr uitk::Color32 kAccentPressedFill{2, 112, 169, 217};
inline constexpr uitk::Color32 kAccentCaption{255, 255, 255, 255};

uitk::Color32 tone_color(const uitk::Style& style, TextTone tone);

uitk::Response rtl_label(uitk::Ui& ui, std::string_view text, bool rtl, uitk::FontId font, TextTone tone,
                         LineAlign align);
uitk::Response rtl_button(uitk::Ui& ui, std::string_view text, bool rtl, ButtonKind kind, float min_width,
                          float min_height);

}  // namespace nv_dialogs
