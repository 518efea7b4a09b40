// The About panel's Contributors tab.

#include "ui/tool_windows/contributors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <functional>
#include <limits>

#include "ui/edit_window/list_orders.hpp"
#include "ui/lib/theme.hpp"
#include "ui/state/workspace_listing.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/memory.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::about {

namespace {

// Draws a list of contributors either as wrapped lines of names or as a ten-column table, both
// sortable by the same ten keys. Each pass through `contributors` loads the kept view settings,
// lets the controls change them, fetches the sorted order, draws one of the two views in a scroll
// area and stores the settings again. The sorted order is kept under a digest of the rows, and the
// line breaks of the name view are kept under that order's serial, so an unchanged list is neither
// sorted nor measured again. The order holds pointers into the caller's rows, which must stay in
// place while they are drawn.
struct SortKeyText {
  std::string_view label, header;
  bool ascending;
};
// The position in this table is the sort key's number. It must agree with the cases in
// `credits_order_key` and `compare_contributor_rows` and with the order of the cells in
// `credits_table`. The flag is the direction a newly chosen key starts with: names and dates
// ascend, counts descend.
constexpr std::array<SortKeyText, kSortKeys> kSortKeyTexts{{
    {"Name (A\u2013Z)", "Name", true},
    {"Merged PRs", "PRs", false},
    {"Commits", "Commits", false},
    {"Lines added", "+LOC", false},
    {"Lines deleted", "\u2212LOC", false},
    {"Line delta", "\u0394LOC", false},
    {"Binary assets added", "+Bin", false},
    {"Binary assets removed", "\u2212Bin", false},
    {"First commit", "First", true},
    {"Last commit", "Last", true},
}};

constexpr std::string_view kUp = "\u23F6", kDown = "\u23F7";

// Compares byte by byte as unsigned values, which puts UTF-8 text in code point order whatever the
// locale is.
std::weak_ordering credits_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// An empty timestamp compares greater than a filled one, and two empty ones are equivalent. Filled
// ones are compared as text, which gives time order only while they share one format with the
// largest unit first.
std::weak_ordering credits_timestamps(std::string_view a, std::string_view b) {
  if (a.empty() != b.empty()) return a.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  return credits_bytes(a, b);
}

// Leading @ signs are dropped so that a row falling back to its username sorts among the real
// names: "@Ann" gives "ann". A name made of nothing but @ signs gives an empty key, since `substr`
// would throw on `npos`.
std::string credits_name_key(const ContributorRow& row, NameMode mode) {
  std::string name = shown_name(row, mode);
  const std::size_t at = name.find_first_not_of('@');
  return unicode_lowercase(at == std::string::npos ? std::string_view{} : std::string_view(name).substr(at));
}

// Widening before the subtraction keeps the sign: 3 added and 5 deleted give -2, where an unsigned
// difference would wrap to a huge number.
i128 credits_delta(const ContributorRow& r) { return i128(r.lines_added) - i128(r.lines_deleted); }

uitk::Color32 credits_weak_color() {
  return theme::is_light() ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
}

// Keys at or above `kSortKeys` fall back to the first-commit key, so the result can index
// `kSortKeyTexts` without a further check.
std::uint8_t credits_key(std::uint8_t key) { return key < kSortKeys ? key : kSortByFirstCommit; }

// Grid cells lay out top-down: a left-to-right cell would centre its widget
// on the cell's unbounded height.
void credits_cell(uitk::Grid& grid, const std::function<void(uitk::Ui&)>& add) {
  grid.cell([&](uitk::Ui& cell) { cell.vertical(add); });
}

// Writes clicks straight into `st`. The caller sorts and draws after this call, so a new choice
// already applies to the rows of the same pass. The position in `kNames` is stored as the name
// mode and later cast to `NameMode`, so the two must keep the same order.
void credits_controls(uitk::Ui& ui, CreditsViewState& st) {
  ui.horizontal([&](uitk::Ui& row) {
    uitk::label(row, "Show");
    constexpr std::array<std::string_view, 3> kNames{"Username", "Display name", "Real name"};
    for (std::uint8_t m = 0; m < kNames.size(); ++m)
      if (uitk::selectable_label(row, st.name_mode == m, kNames[m]).clicked()) st.name_mode = m;
    windows::row_separator(row);
    uitk::label(row, "Sort");
    uitk::combo_box(row, "credits_sort", sort_key_label(st.sort_key), [&](uitk::Ui& list) {
      for (std::uint8_t k = 0; k < kSortKeys; ++k)
        if (uitk::selectable_label(list, st.sort_key == k, sort_key_label(k)).clicked()) {
          st.sort_key = k;
          // Picking a key resets the direction to that key's own, even when the key was already
          // selected.
          st.ascending = sort_key_ascending(k) ? 1 : 0;
          uitk::close_popups(list.ctx());
        }
    });
    // The arrow is chosen before the click is handled, so it still shows the old direction in the
    // pass that flips it.
    const uitk::Response flip = uitk::button(row, st.ascending ? kUp : kDown);
    uitk::hover_text(row, flip, "Reverse the order");
    if (flip.clicked()) st.ascending = st.ascending ? 0 : 1;
    windows::row_separator(row);
    if (uitk::selectable_label(row, st.view_mode == 0, "Grab bag").clicked()) st.view_mode = 0;
    if (uitk::selectable_label(row, st.view_mode == 1, "Table").clicked()) st.view_mode = 1;
  });
}

// The sorted order depends on the rows' usernames, the names of the name
// mode and the field of the sort key only: a digest of exactly those, with
// the rows' place, mode, key and direction, says whether the last order
// still holds.
struct CreditsOrderKey {
  // Compared as an address only. The address and size alone would miss rows edited in place, which
  // is what the digest is for.
  const ContributorRow* data = nullptr;
  std::size_t size = 0;
  std::uint64_t digest = 0;
  std::uint8_t mode = 0, key = 0;
  bool ascending = true;
  bool operator==(const CreditsOrderKey&) const = default;
};

// The running hash is shifted into each step, so the result depends on the order of the values as
// well as on the values. Unsigned overflow wraps by definition and is part of the mixing.
std::uint64_t credits_mix(std::uint64_t h, std::uint64_t v) {
  return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0x100000001B3ull;
}
// Eight bytes at a time: the digest runs over every row on every frame.
std::uint64_t credits_mix_text(std::uint64_t h, std::string_view text) {
  // Mixing the length first marks where one text ends: "ab" then "c" feeds in different values
  // from "a" then "bc".
  h = credits_mix(h, text.size());
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, because the text need not be aligned to
    // eight bytes. The word follows the machine's byte order, which is fine for a digest compared
    // only within the running program.
    std::memcpy(&word, p, 8);
    h = credits_mix(h, word);
  }
  if (left > 0) {
    // The last eight bytes (overlapping the words before: the length is
    // mixed in), or the few bytes of a short text.
    std::uint64_t word = 0;
    // With 11 bytes the loop has mixed bytes 0 to 7 and 3 are left, so this word covers bytes 3 to
    // 10. A text of 3 bytes has no eight to read and is packed byte by byte instead, leaving the
    // upper bytes zero.
    if (text.size() >= 8)
      std::memcpy(&word, text.data() + text.size() - 8, 8);
    else
      for (std::size_t i = 0; i < left; ++i) word |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    h = credits_mix(h, word);
  }
  return h;
}
// The leading 1 or 0 tells an empty name from a missing one. They must differ because `shown_name`
// falls back to the username only for a missing name.
std::uint64_t credits_mix_name(std::uint64_t h, const std::optional<std::string>& text) {
  return text ? credits_mix_text(credits_mix(h, 1), *text) : credits_mix(h, 0);
}

CreditsOrderKey credits_order_key(std::span<const ContributorRow> rows, NameMode mode, std::uint8_t key,
                                  bool ascending) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const ContributorRow& r : rows) {
    // The username counts in every mode: it is the fallback for a missing name and also the id
    // handed to the row ordering.
    h = credits_mix_text(h, r.username);
    if (mode == NameMode::DisplayName) h = credits_mix_name(h, r.display_name);
    if (mode == NameMode::RealName) h = credits_mix_name(h, r.real_name);
    // Each case must cover the fields that `compare_contributor_rows` reads for the same key. A
    // field left out here would let an old order stay in use after that field changed. Key 0 needs
    // no case, as the names are already mixed in above.
    switch (key) {
      case 1: h = credits_mix(h, r.merged_prs); break;
      case 2: h = credits_mix(h, r.commits); break;
      case 3: h = credits_mix(h, r.lines_added); break;
      case 4: h = credits_mix(h, r.lines_deleted); break;
      // Both counts go in rather than their difference. A change from 10 and 4 to 12 and 6 leaves
      // the delta at 6 but alters the digest, which costs one extra sort and nothing else.
      case 5: h = credits_mix(credits_mix(h, r.lines_added), r.lines_deleted); break;
      case 6: h = credits_mix(h, r.binary_added); break;
      case 7: h = credits_mix(h, r.binary_removed); break;
      case 8: h = credits_mix_text(h, r.first_commit); break;
      case 9: h = credits_mix_text(h, r.last_commit); break;
      default: break;
    }
  }
  return {rows.data(), rows.size(), h, std::uint8_t(mode), key, ascending};
}

// Each order sorted gets its own serial, so what is derived from an order
// (the grab bag's lines) knows when the order changed.
struct CreditsOrder {
  CreditsOrderKey key;
  std::uint64_t serial = 0;
  // Points into the span given to `credits_order`, without copying the rows.
  std::vector<const ContributorRow*> sorted;
};

// Keeps a single order per context, so going back to an earlier key or direction sorts again. The
// digest is computed on every call, the sort only when the key differs. The returned pointer
// shares ownership, so the caller's order survives a replacement of the kept one.
std::shared_ptr<const CreditsOrder> credits_order(uitk::Context& ctx, std::span<const ContributorRow> rows,
                                                  NameMode mode, std::uint8_t key, bool ascending) {
  static std::atomic<std::uint64_t> serials{0};
  const uitk::Id id = uitk::Id::root("about_credits_order");
  const CreditsOrderKey wanted = credits_order_key(rows, mode, key, ascending);
  if (const auto* kept = ctx.data().get_temp<std::shared_ptr<const CreditsOrder>>(id))
    if (*kept && (*kept)->key == wanted) return *kept;
  auto order = std::make_shared<CreditsOrder>();
  order->key = wanted;
  // The increment comes first, so real orders start at serial 1 and a default `CreditsLines` with
  // serial 0 matches none of them.
  order->serial = ++serials;
  order->sorted = sorted_contributors(rows, mode, key, ascending);
  std::shared_ptr<const CreditsOrder> out = std::move(order);
  ctx.data().insert_temp(id, out);
  return out;
}

// Where the grab bag's lines start, for one order at one width in one font
// at one scale.
struct CreditsLines {
  std::uint64_t serial = 0;
  // Only compared, to notice that another font set is in use.
  const void* fonts = nullptr;
  float pixels_per_point = 0, width = 0, gap = 0;
  uitk::FontId font;
  // Indices into the sorted list, one for the first name of each line. A line runs up to the next
  // start, and the last one to the end of the list.
  std::vector<std::size_t> starts;
  // Exact float comparison is intended: unchanged inputs repeat the same values, and the slightest
  // change merely causes the names to be measured again.
  bool same_inputs(const CreditsLines& o) const {
    return serial == o.serial && fonts == o.fonts && pixels_per_point == o.pixels_per_point && width == o.width &&
           gap == o.gap && font == o.font;
  }
};

void credits_grab_bag(uitk::Ui& ui, const CreditsOrder& order, NameMode mode) {
  // Names flow left to right and wrap at the available width. The lines are
  // found from the names' widths first (once per order, width, font and
  // scale); then only the lines in view are laid out, the others take the
  // height the first drawn line took.
  const std::vector<const ContributorRow*>& sorted = order.sorted;
  CreditsLines wanted;
  wanted.serial = order.serial;
  wanted.fonts = &ui.ctx().fonts();
  wanted.pixels_per_point = ui.ctx().fonts().pixels_per_point();
  wanted.width = ui.available_width();
  wanted.gap = ui.style().spacing.item_spacing.x;
  wanted.font = ui.style().font(uitk::TextStyle::Body);
  const uitk::Id lines_id = uitk::Id::root("about_credits_lines");
  CreditsLines& lines = ui.ctx().data().get_temp_mut_or_default<CreditsLines>(lines_id);
  if (!lines.same_inputs(wanted) || (lines.starts.empty() && !sorted.empty())) {
    float used = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const float w = ui.painter()
                          .layout_no_wrap(shown_name(*sorted[i], mode), wanted.font, uitk::Color32::placeholder())
                          ->size()
                          .x;
      // Each name is charged its width plus three gaps, leaving room for the dot and the spacing
      // around it. With a width of 300, a gap of 8 and names 100 wide, each takes 124: two reach
      // 248, the third would reach 372, so the starts are 0 and 2. A name wider than the whole
      // view still gets a line of its own.
      if (wanted.starts.empty() || used + w + 3 * wanted.gap > wanted.width) {
        wanted.starts.push_back(i);
        used = 0;
      }
      used += w + 3 * wanted.gap;
    }
    lines = std::move(wanted);
  }
  // The drawing loop works on its own copy instead of a reference into the context's data store,
  // which the widgets drawn below also have access to.
  const std::vector<std::size_t> line_starts = lines.starts;
  const uitk::Rect view = ui.clip_rect();
  std::optional<float> line_pitch;
  for (std::size_t line = 0; line < line_starts.size(); ++line) {
    const std::size_t from = line_starts[line];
    const std::size_t to = line + 1 < line_starts.size() ? line_starts[line + 1] : sorted.size();
    const float top = ui.cursor().y;
    // The pitch is unknown until one line has been drawn, so the first line is laid out even when
    // it is scrolled out of view. From then on a line wholly above or below the view only moves
    // the cursor.
    if (line_pitch && (top + *line_pitch < view.min.y || top > view.max.y)) {
      ui.add_space(*line_pitch);
      continue;
    }
    ui.horizontal([&](uitk::Ui& row) {
      for (std::size_t i = from; i < to; ++i) {
        if (i > from) uitk::label_colored(row, "\u00B7", credits_weak_color());
        const uitk::Response r = uitk::label(row, shown_name(*sorted[i], mode));
        // The summary is only written out for the name under the pointer.
        if (r.hovered) uitk::hover_text(row, r, contributor_summary(*sorted[i]));
      }
    });
    // Measured from cursor to cursor, so it includes the spacing that follows a line and can stand
    // in for a whole skipped line.
    if (!line_pitch) line_pitch = ui.cursor().y - top;
  }
  // The skipped lines at the end still count towards the scrolled height.
  const float bottom = ui.cursor().y - ui.style().spacing.item_spacing.y;
  if (bottom > ui.min_rect().max.y) {
    // A rectangle without size at the left edge stretches the used height and leaves the width
    // alone.
    const uitk::Vec2 end{ui.min_rect().min.x, bottom};
    ui.advance_cursor_after_rect({end, end});
  }
}

// The table's rows [first, end): row 0 is the header, row i + 1 the i-th
// sorted contributor. Every row is one line high, so only those in view
// are laid out; an even row starts each slice, so a row keeps its stripe
// while the table scrolls.
void credits_table(uitk::Ui& ui, const std::vector<const ContributorRow*>& sorted, CreditsViewState& st,
                   std::size_t first, std::size_t end, float row_height) {
  // If the view starts at row 7, the slice starts at row 6 and the cursor moves up by one row and
  // its spacing, so row 7 still lands where the scroll area expects it. An odd `first` is at least
  // 1, so the decrement cannot wrap.
  if (first % 2 == 1) {
    ui.add_space(-(row_height + ui.style().spacing.item_spacing.y));
    --first;
  }
  uitk::Grid grid(ui, "credits_table", true);
  // Held back until the rows are drawn. The header, the rows and `sorted` all belong to the old
  // settings in this pass, and the new order is fetched in the next one.
  std::optional<std::uint8_t> clicked;
  if (first == 0) {
    for (std::uint8_t k = 0; k < kSortKeys; ++k)
      credits_cell(grid, [&](uitk::Ui& cell) {
        std::string caption(sort_key_header(k));
        if (k == st.sort_key) caption += st.ascending ? " \u23F6" : " \u23F7";
        const uitk::Response r = uitk::button(cell, caption);
        uitk::hover_text(cell, r, sort_key_label(k));
        if (r.clicked()) clicked = k;
      });
    grid.end_row();
    // The header is done, and the loop below reads `sorted[i - 1]`, so it must not start at 0.
    first = 1;
  }
  const NameMode mode = NameMode(st.name_mode);
  for (std::size_t i = first; i < end; ++i) {
    const ContributorRow* row = sorted[i - 1];
    credits_cell(grid, [&](uitk::Ui& cell) {
      const uitk::Response r = uitk::label(cell, shown_name(*row, mode));
      if (r.hovered) uitk::hover_text(cell, r, contributor_summary(*row));
    });
    // From the name cell on, the cells follow the sort key numbers, since header `k` stands above
    // column `k`.
    for (std::uint64_t v : {row->merged_prs, row->commits, row->lines_added, row->lines_deleted})
      credits_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, group_thousands(v)); });
    credits_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, signed_grouped(credits_delta(*row))); });
    for (std::uint64_t v : {row->binary_added, row->binary_removed})
      credits_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, group_thousands(v)); });
    credits_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, commit_date_text(row->first_commit)); });
    credits_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, commit_date_text(row->last_commit)); });
    grid.end_row();
  }
  if (clicked) {
    // A click on the current column reverses it, while another column starts in its own direction:
    // from names ascending, a click on Commits gives commits descending.
    if (*clicked == st.sort_key) {
      st.ascending = st.ascending ? 0 : 1;
    } else {
      st.sort_key = *clicked;
      st.ascending = sort_key_ascending(*clicked) ? 1 : 0;
    }
  }
}

}  // namespace

std::span<const ContributorRow> built_in_contributors() {
  // No contributor data is built into this copy yet.
  return {};
}

std::string_view sort_key_label(std::uint8_t key) { return kSortKeyTexts[credits_key(key)].label; }
std::string_view sort_key_header(std::uint8_t key) { return kSortKeyTexts[credits_key(key)].header; }
bool sort_key_ascending(std::uint8_t key) { return kSortKeyTexts[credits_key(key)].ascending; }

// A comma goes before a digit when the number of digits still to come, itself included, is a
// multiple of three. For 1234567 that holds at index 1 (6 left) and index 4 (3 left), giving
// "1,234,567". The check for `i > 0` keeps 123456 from starting with a comma.
std::string group_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Zero is written as "+0". Values beyond the 64-bit range on either side are shown as its limit,
// because `group_thousands` takes 64 bits; differences from `credits_delta` stay within it.
std::string signed_grouped(i128 value) {
  constexpr i128 kMax = i128(std::numeric_limits<std::uint64_t>::max());
  const bool negative = value < 0;
  // The magnitude of the smallest i128 does not fit it: compare before negating.
  const i128 magnitude = negative ? (value < -kMax ? kMax : -value) : (value > kMax ? kMax : value);
  return (negative ? "\u2212" : "+") + group_thousands(std::uint64_t(magnitude));
}

// Only a missing name falls back to the username. A name that is present but empty is returned as
// it is.
std::string shown_name(const ContributorRow& row, NameMode mode) {
  if (mode == NameMode::DisplayName && row.display_name) return *row.display_name;
  if (mode == NameMode::RealName && row.real_name) return *row.real_name;
  return "@" + row.username;
}

// "2021-03-04T05:06:07Z" becomes "2021-03-04", and an empty timestamp becomes a dash. Text of ten
// bytes or fewer is returned whole, as is text whose eleventh byte continues a UTF-8 character, so
// no character is cut in half.
std::string commit_date_text(std::string_view timestamp) {
  if (timestamp.empty()) return "\u2014";
  // Byte 10 starting a character means the first 10 bytes end on a boundary.
  if (timestamp.size() > 10 && (static_cast<unsigned char>(timestamp[10]) & 0xC0) != 0x80)
    return std::string(timestamp.substr(0, 10));
  return std::string(timestamp);
}

// Names the row by its username in every name mode, so hovering over a display name or real name
// reveals the account behind it.
std::string contributor_summary(const ContributorRow& r) {
  return fmt::format(
      "@{}: {} PRs, {} commits, +{} / \u2212{} lines (\u0394 {}), +{} / \u2212{} binary assets, {} \u2013 {}",
      r.username, r.merged_prs, r.commits, group_thousands(r.lines_added), group_thousands(r.lines_deleted),
      signed_grouped(credits_delta(r)), r.binary_added, r.binary_removed, commit_date_text(r.first_commit),
      commit_date_text(r.last_commit));
}

// Compares in ascending sense only; the direction is left to the row ordering. Key 0 and unknown
// keys compare by name and build both lower-cased keys on each call, which is why
// `sorted_contributors` answers the name column itself.
std::weak_ordering compare_contributor_rows(const ContributorRow& a, const ContributorRow& b, NameMode mode,
                                            std::uint8_t key) {
  switch (key) {
    case 1: return a.merged_prs <=> b.merged_prs;
    case 2: return a.commits <=> b.commits;
    case 3: return a.lines_added <=> b.lines_added;
    case 4: return a.lines_deleted <=> b.lines_deleted;
    case 5: return credits_delta(a) <=> credits_delta(b);
    case 6: return a.binary_added <=> b.binary_added;
    case 7: return a.binary_removed <=> b.binary_removed;
    case 8: return credits_timestamps(a.first_commit, b.first_commit);
    case 9: return credits_timestamps(a.last_commit, b.last_commit);
    default: return credits_bytes(credits_name_key(a, mode), credits_name_key(b, mode));
  }
}

std::vector<const ContributorRow*> sorted_contributors(std::span<const ContributorRow> rows, NameMode mode,
                                                       std::uint8_t key, bool ascending) {
  // Views into the rows' own usernames, so they are valid only as long as the rows are.
  std::vector<std::string_view> ids;
  ids.reserve(rows.size());
  for (const ContributorRow& r : rows) ids.push_back(r.username);
  // The name keys are lower-cased once, not once per comparison.
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const ContributorRow& r : rows) names.push_back(credits_name_key(r, mode));
  const std::vector<std::size_t> order = edit_window::contributor_row_order(
      ids,
      [&](std::size_t x, std::size_t y, std::size_t column) {
        // The callback is told which column to compare, so it can be asked for names when another
        // key is chosen. That is why the name keys are prepared for every key.
        if (column == kSortByName) return credits_bytes(names[x], names[y]);
        return compare_contributor_rows(rows[x], rows[y], mode, std::uint8_t(column));
      },
      credits_key(key), ascending);
  std::vector<const ContributorRow*> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(&rows[i]);
  return out;
}

void contributors(uitk::Ui& ui) { contributors(ui, built_in_contributors()); }

void contributors(uitk::Ui& ui, std::span<const ContributorRow> rows) {
  const uitk::Id id = uitk::Id::root("about_credits_view");
  CreditsViewState st;
  // The settings are edited in a local copy, so both ways out of this function must store it again
  // or the clicks of this pass are lost.
  if (const CreditsViewState* kept = ui.ctx().data().get_persisted<CreditsViewState>(id)) st = *kept;
  // Kept settings may hold values out of range, so the key and name mode are brought into range
  // before they serve as an index or a cast. The view mode needs no such step: anything but 1
  // draws the grab bag.
  st.sort_key = credits_key(st.sort_key);
  st.name_mode = st.name_mode <= 2 ? st.name_mode : 0;
  credits_controls(ui, st);
  // Held for the rest of the function, because `sorted` refers into it.
  const std::shared_ptr<const CreditsOrder> order =
      credits_order(ui.ctx(), rows, NameMode(st.name_mode), st.sort_key, st.ascending != 0);
  const std::vector<const ContributorRow*>& sorted = order->sorted;
  std::uint64_t commits = 0;
  // The saturating sum stays at the largest value instead of wrapping to a small one.
  for (const ContributorRow& r : rows) commits = sat_add_u64(commits, r.commits);
  uitk::label_colored(ui, fmt::format("{} contributors \u00B7 {} commits", rows.size(), group_thousands(commits)),
                      credits_weak_color());
  uitk::separator(ui);
  if (!rows.empty() && st.view_mode == 1) {
    const uitk::Style& style = ui.style();
    // The scroll area places rows by this height alone, so it has to fit the tallest thing in a
    // row: the header's buttons with padding above and below, a line of body text, or the style's
    // minimum widget height.
    const float row_height =
        std::max({style.spacing.interact_size.y,
                  ui.ctx().fonts().row_height(style.font(uitk::TextStyle::Button)) + 2 * style.spacing.button_padding.y,
                  ui.ctx().fonts().row_height(style.font(uitk::TextStyle::Body))});
    // The extra row is the header, so 40 contributors make 41 rows and the header scrolls with
    // them.
    uitk::scroll_area_rows(ui, "credits_scroll", ui.available_size().y, row_height, sorted.size() + 1,
                           [&](uitk::Ui& body, std::size_t first, std::size_t end) {
                             credits_table(body, sorted, st, first, end, row_height);
                           });
    // Stored after the table is drawn, because clicks on its header change `st`.
    ui.ctx().data().insert_persisted(id, st);
    return;
  }
  uitk::scroll_area_vertical(ui, "credits_scroll", ui.available_size().y, [&](uitk::Ui& body) {
    if (rows.empty()) {
      uitk::label(body, "No contributor data was built into this copy.");
    } else {
      credits_grab_bag(body, *order, NameMode(st.name_mode));
    }
  });
  ui.ctx().data().insert_persisted(id, st);
}

}  // namespace dravelin::ui::about
