#pragma once
// The interface language and the built-in English-to-Arabic text catalogue.
// Labels are written in English; `tr` turns one into the text to show: the
// English text itself, or in the Arabic interface its translation (or the
// English text when there is none) put into display order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::i18n {

enum class Language : std::uint8_t { English, Arabic };

// The process-wide interface language; English at every start.
Language language() noexcept;

// Sets the interface language and, in that toolkit context, turns the
// re-wrapping of right-to-left texts on for Arabic and off for English
// (installing it when the context has none yet). Builds the catalogue first
// when it was not built before.
void set_language(uitk::Context& ctx, Language lang);

// "en" or "ar".
std::string_view language_code(Language lang) noexcept;
// "en" or "ar", ASCII letters in any case, nothing else (no trimming).
std::optional<Language> parse_language(std::string_view text) noexcept;

// The rows of a catalogue text: key (the English text, untrimmed) to the
// trimmed translation. Empty lines, comment lines ("#" first), lines with
// fewer than two tabs and rows with an empty key or translation are skipped;
// a later row with the same key replaces the earlier one.
std::unordered_map<std::string, std::string> parse_catalog(std::string_view text);

// The built-in catalogue's text and its map, built once on first use (every
// translation's display form is also registered with the right-to-left
// re-wrapping, so it is left as it is).
std::string_view embedded_catalog() noexcept;
void load_catalog();
const std::unordered_map<std::string, std::string>& catalog();

// The text to show for an English label.
std::string tr(std::string_view english);
// The same lookup without the display ordering, for callers that lay out
// right-to-left text themselves.
std::string tr_logical(std::string_view english);

// Every line of the text (split at line feeds, kept) with its directional
// runs in display order for a right-to-left paragraph.
std::string visual_order(std::string_view text);

}  // namespace dravelin::ui::i18n
