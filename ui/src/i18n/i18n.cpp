/*
 * Holds one process-wide language and a table of translations keyed by their English text. The
 * table is built from the embedded catalog text once, on first need, and stays in memory, while
 * the language can change at any time. Lookups go through tr, which returns the translation
 * already put in display order, or tr_logical, which returns it as stored; both give back the
 * English text when no row matches. Loading also registers the display form of each translation
 * with nv_dialogs, so tr and the registration must keep using the same visual_order.
 */
#include "ui/i18n/i18n.hpp"

#include <atomic>
#include <mutex>

#include "nv_dialogs/bidi.hpp"
#include "common/text.hpp"
#include "nv_dialogs/rtl_wrap.hpp"

namespace dravelin::ui::i18n {

namespace detail {
extern const std::string_view kCatalogText;
}

namespace {

std::atomic<Language> g_language{Language::English};
std::once_flag g_catalog_once;
std::unordered_map<std::string, std::string>* g_catalog = nullptr;

// One line of `text` starting at `pos` (without its line feed and a carriage
// return before it); `pos` moves past the line feed.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Only whole runs change place: each run's text is appended as resolve_directions returned it, in
// the order reorder_runs gives.
std::string ordered_line(std::string_view line) {
  const auto runs = bidi::resolve_directions(line, true);
  std::string out;
  out.reserve(line.size());
  for (std::size_t i : bidi::reorder_runs(runs, true)) out += runs[i].text;
  return out;
}

}  // namespace

Language language() noexcept { return g_language.load(std::memory_order_relaxed); }

void set_language(uitk::Context& ctx, Language lang) {
  // The catalog comes first, so its display texts are registered before the wrap is switched on
  // for Arabic.
  load_catalog();
  g_language.store(lang, std::memory_order_relaxed);
  nv_dialogs::set_or_install_rtl_wrap(ctx, lang == Language::Arabic);
}

std::string_view language_code(Language lang) noexcept { return lang == Language::Arabic ? "ar" : "en"; }

std::optional<Language> parse_language(std::string_view text) noexcept {
  if (iequals_ascii(text, "en")) return Language::English;
  if (iequals_ascii(text, "ar")) return Language::Arabic;
  return std::nullopt;
}

// The first column is skipped, and the last of two rows with the same key wins. The translation is
// trimmed but the key is not, so a stray space in the key column makes lookups miss.
std::unordered_map<std::string, std::string> parse_catalog(std::string_view text) {
  std::unordered_map<std::string, std::string> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    // For "a<tab>Save<tab>X" the tabs are at 1 and 6, so this takes 6 - 1 - 1 = 4 characters from
    // 2: "Save".
    const std::string_view key = line.substr(first + 1, second - first - 1);
    const std::string_view translation = trim(line.substr(second + 1));
    if (key.empty() || translation.empty()) continue;
    rows.insert_or_assign(std::string(key), std::string(translation));
  }
  return rows;
}

std::string_view embedded_catalog() noexcept { return detail::kCatalogText; }

void load_catalog() {
  std::call_once(g_catalog_once, [] {
    auto* rows = new std::unordered_map<std::string, std::string>(parse_catalog(detail::kCatalogText));
    for (const auto& [key, translation] : *rows) nv_dialogs::register_rtl_text(visual_order(translation));
    // Set last: if parsing or registering throws, the pointer stays null and call_once lets a
    // later call try again.
    g_catalog = rows;  // kept for the whole run
  });
}

const std::unordered_map<std::string, std::string>& catalog() {
  load_catalog();
  return *g_catalog;
}

std::string tr(std::string_view english) {
  if (language() == Language::English) return std::string(english);
  const auto& rows = catalog();
  const auto it = rows.find(std::string(english));
  // An untranslated text is shown as the English it is: ordered as a
  // right-to-left line, its trailing dots would move to its front.
  return it != rows.end() ? visual_order(it->second) : std::string(english);
}

std::string tr_logical(std::string_view english) {
  if (language() == Language::English) return std::string(english);
  const auto& rows = catalog();
  const auto it = rows.find(std::string(english));
  return it != rows.end() ? it->second : std::string(english);
}

// Lines are ordered one by one so that no run crosses a line feed. A text ending in a line feed
// gets a last, empty pass and keeps that feed.
std::string visual_order(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find('\n', pos);
    out += ordered_line(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace dravelin::ui::i18n
