/*
 * Gathers the engine's and the interface's commands into one flat list and ranks it against a
 * typed query. entries() builds the list; results() trims the query, scores each entry through
 * score() and keeps at most kMaxResults. The rows it returns point into the vector passed in, so
 * that vector must outlive them. Menu paths use kPathSeparator inside the list, and menu_path()
 * turns one back into the " > " form of the interface's catalogue.
 */
#include "ui/search/search.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "common/text.hpp"
#include "engine/registry.hpp"
#include "ui/menus/tables.hpp"

namespace dravelin::ui::search {

namespace {

// `from` must not be empty: it would be found at `pos` again and again without moving it, and the
// loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The next code point of well-formed UTF-8 at `i` (a stray byte counts as
// itself), moving `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text falls back to one byte, so the loop below does not
  // read past the end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

std::vector<Entry> entries() {
  std::vector<Entry> out;
  const auto& specs = engine::command_specs();
  const auto catalogue = ui_command_catalogue();
  out.reserve(specs.size() + catalogue.size());
  for (const auto& spec : specs) {
    Entry e{std::string(spec.id), std::string(spec.label), {}, std::string(spec.shortcut.value_or(""))};
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
      if (i > 0) e.menu += kPathSeparator;
      e.menu += spec.menu[i];
    }
    out.push_back(std::move(e));
  }
  for (const auto& row : catalogue)
    out.push_back({std::string(row.id), std::string(row.label), replace_all(row.menu, " > ", kPathSeparator),
                   std::string(row.shortcut)});
  return out;
}

std::string lowercase(std::string_view text) {
  // Most texts hold no letter outside ASCII that has a lower-case form
  // (punctuation such as "›" or "…" has none): ASCII folding gives the same.
  bool simple = true;
  for (std::size_t i = 0; i < text.size() && simple;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    simple = !u_hasBinaryProperty(UChar32(next_char(text, i)), UCHAR_CHANGES_WHEN_LOWERCASED);
  }
  if (simple) return ascii_lowercase(text);
  std::string out;
  // The root locale keeps the result the same whatever language the user's system is set to.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<std::int32_t> score(std::string_view query, const Entry& entry) {
  if (query.empty()) return 0;
  const std::string text = lowercase(entry.label + " " + entry.menu + " " + entry.id);
  const std::string q = lowercase(query);
  // A whole match ranks by its position: at 0 it scores 1000, at 12 it scores 988. The label leads
  // the text, so a hit early in the label does best.
  if (const std::size_t at = text.find(q); at != std::string::npos) {
    if (at >= (std::size_t(1) << 31)) return 1;
    return std::int32_t(1000 - std::int64_t(at));
  }
  // Otherwise the query's characters must appear in order, gaps allowed: "sv" in "save as" skips
  // one character and scores 499. What follows the last match costs nothing.
  std::size_t ti = 0;
  std::int64_t skipped = 0;
  for (std::size_t qi = 0; qi < q.size();) {
    const char32_t want = next_char(q, qi);
    while (true) {
      if (ti >= text.size()) return std::nullopt;
      if (next_char(text, ti) == want) break;
      ++skipped;
    }
  }
  return std::int32_t(std::max<std::int64_t>(500 - skipped, INT32_MIN));
}

std::vector<Scored> results(std::string_view query, const std::vector<Entry>& all) {
  const std::string_view q = trim(query);
  std::vector<Scored> out;
  for (const auto& e : all)
    if (const auto s = score(q, e)) out.push_back({&e, *s});
  // Equal scores go by label, and equal labels keep their order in `all`.
  std::ranges::stable_sort(out, [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.entry->label < b.entry->label;
  });
  if (out.size() > kMaxResults) out.resize(kMaxResults);
  return out;
}

std::string menu_path(std::string_view shown) { return replace_all(shown, kPathSeparator, " > "); }

std::size_t move_selection(std::size_t selected, int downs, int ups, std::size_t rows) {
  const std::size_t last = rows == 0 ? 0 : rows - 1;
  // Downs are applied before ups: from row 0 of 3, five downs stop at 2 and one up then gives 1.
  for (int i = 0; i < downs; ++i) selected = std::min(selected + 1, last);
  for (int i = 0; i < ups; ++i) selected = selected == 0 ? 0 : selected - 1;
  return std::min(selected, last);
}

}  // namespace dravelin::ui::search
