/*
 * Implements a text field for one or more lines, with stb_textedit doing the caret, selection and
 * undo work on a buffer supplied here. Each call decodes the caller's UTF-8 string into
 * characters, lays them out, feeds pointer and input events to stb_textedit, and encodes the
 * result back if it changed. Between calls, an EditMemory stored under the widget id keeps the
 * editing state, while characters and rows are rebuilt. The hooks look up positions in those rows,
 * so the layout must match the characters before any click or caret move is handled.
 */
#include "uitk/text_edit.hpp"

#include "uitk/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace uitk {

namespace {

// The buffer stb_textedit works on: characters, and the layout of the last frame for caret moves.
struct EditRow {
  // Indices count characters in EditBuffer::chars, not bytes; count includes the newline that ends
  // the row.
  int first = 0, count = 0;
  float y = 0, height = 0;
  std::vector<float> widths;  // per character
};
struct EditBuffer {
  std::u32string chars;
  std::vector<EditRow> rows;
  // Largest number of characters; uitk_edit_insert refuses an insertion that would exceed it.
  size_t limit = 0;
  bool single_line = true;
};

}  // namespace
}  // namespace uitk

// These macros configure stb_textedit and must come before its header. The first include declares
// the types that the hooks need, the second one, with STB_TEXTEDIT_IMPLEMENTATION set, generates
// the functions that call them.
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_STRING uitk::EditBuffer
#define STB_TEXTEDIT_KEYTYPE int
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_IS_SPACE(c) ((c) == U' ' || (c) == U'\t' || (c) == U'\n')
#define STB_TEXTEDIT_STRINGLEN(obj) static_cast<int>((obj)->chars.size())
#define STB_TEXTEDIT_GETCHAR(obj, i) ((obj)->chars[static_cast<size_t>(i)])
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) uitk_edit_layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) uitk_edit_width(obj, n, i)
// clang-format off
#define STB_TEXTEDIT_KEYTOTEXT(k) (((k) & 0x40000000) ? -1 : (k))
// clang-format on
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) uitk_edit_delete(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) uitk_edit_insert(obj, i, c, n)
// Command keys carry the bit 0x40000000, for which STB_TEXTEDIT_KEYTOTEXT returns -1, so they are
// not inserted as text. Shift has a bit of its own and can be combined with any of them.
#define STB_TEXTEDIT_K_SHIFT 0x20000000
#define STB_TEXTEDIT_K_LEFT 0x40000001
#define STB_TEXTEDIT_K_RIGHT 0x40000002
#define STB_TEXTEDIT_K_UP 0x40000003
#define STB_TEXTEDIT_K_DOWN 0x40000004
#define STB_TEXTEDIT_K_LINESTART 0x40000005
#define STB_TEXTEDIT_K_LINEEND 0x40000006
#define STB_TEXTEDIT_K_TEXTSTART 0x40000007
#define STB_TEXTEDIT_K_TEXTEND 0x40000008
#define STB_TEXTEDIT_K_DELETE 0x40000009
#define STB_TEXTEDIT_K_BACKSPACE 0x4000000A
#define STB_TEXTEDIT_K_UNDO 0x4000000B
#define STB_TEXTEDIT_K_REDO 0x4000000C
#define STB_TEXTEDIT_K_WORDLEFT 0x4000000D
#define STB_TEXTEDIT_K_WORDRIGHT 0x4000000E
#define STB_TEXTEDIT_K_PGUP 0x4000000F
#define STB_TEXTEDIT_K_PGDOWN 0x40000010

#include <stb/stb_textedit.h>

// Describes the row that starts at character n. stb_textedit walks the text by adding num_chars,
// so each row must start where the one before it ends. If no row starts at n, the rest of the text
// is reported as one row without size, which ends the walk.
static void uitk_edit_layout_row(StbTexteditRow* r, uitk::EditBuffer* b, int n) {
  *r = {};
  for (const auto& row : b->rows)
    if (row.first == n) {
      float w = 0;
      for (float x : row.widths) w += x;
      r->x0 = 0;
      r->x1 = w;
      r->baseline_y_delta = row.height;
      r->ymin = 0;
      r->ymax = row.height;
      r->num_chars = row.count;
      return;
    }
  r->num_chars = static_cast<int>(b->chars.size()) - n;
}
// Here n is the start of a row and i the offset within it. A newline must return the same value as
// STB_TEXTEDIT_GETWIDTH_NEWLINE, since stb_textedit recognises it by that.
static float uitk_edit_width(uitk::EditBuffer* b, int n, int i) {
  if (n + i < static_cast<int>(b->chars.size()) && b->chars[static_cast<size_t>(n + i)] == U'\n') return -1.0f;
  for (const auto& row : b->rows)
    if (row.first == n) return i < static_cast<int>(row.widths.size()) ? row.widths[static_cast<size_t>(i)] : 0.0f;
  return 0;
}
static void uitk_edit_delete(uitk::EditBuffer* b, int i, int n) {
  b->chars.erase(static_cast<size_t>(i), static_cast<size_t>(n));
}
// All or nothing: text that would pass the limit is not shortened but refused with 0, and
// stb_textedit then leaves the caret where it is.
static int uitk_edit_insert(uitk::EditBuffer* b, int i, const char32_t* c, int n) {
  std::u32string add(c, static_cast<size_t>(n));
  if (b->single_line) std::erase(add, U'\n');
  if (b->chars.size() + add.size() > b->limit) return 0;
  b->chars.insert(static_cast<size_t>(i), add);
  return 1;
}

#define STB_TEXTEDIT_IMPLEMENTATION
#include <stb/stb_textedit.h>

namespace uitk {

namespace {

// The loop has no increment because utf8::next moves i past the character it reads.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += utf8::next(s, i);
  return out;
}
std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

// Translates a key event to an stb_textedit key. -1 means the key does nothing here, and -2 asks
// the caller to select all. Shift is added to the movement keys, where it extends the selection.
int key_code(const Event& e, bool multiline) {
  int shift = e.modifiers.shift ? STB_TEXTEDIT_K_SHIFT : 0;
  bool cmd = e.modifiers.command;
  switch (e.key) {
    case Key::ArrowLeft: return (cmd ? STB_TEXTEDIT_K_WORDLEFT : STB_TEXTEDIT_K_LEFT) | shift;
    case Key::ArrowRight: return (cmd ? STB_TEXTEDIT_K_WORDRIGHT : STB_TEXTEDIT_K_RIGHT) | shift;
    case Key::ArrowUp: return STB_TEXTEDIT_K_UP | shift;
    case Key::ArrowDown: return STB_TEXTEDIT_K_DOWN | shift;
    case Key::Home: return (cmd ? STB_TEXTEDIT_K_TEXTSTART : STB_TEXTEDIT_K_LINESTART) | shift;
    case Key::End: return (cmd ? STB_TEXTEDIT_K_TEXTEND : STB_TEXTEDIT_K_LINEEND) | shift;
    case Key::PageUp: return STB_TEXTEDIT_K_PGUP | shift;
    case Key::PageDown: return STB_TEXTEDIT_K_PGDOWN | shift;
    case Key::Delete: return STB_TEXTEDIT_K_DELETE;
    case Key::Backspace: return STB_TEXTEDIT_K_BACKSPACE;
    case Key::Z: return cmd ? (e.modifiers.shift ? STB_TEXTEDIT_K_REDO : STB_TEXTEDIT_K_UNDO) : -1;
    case Key::Y: return cmd ? STB_TEXTEDIT_K_REDO : -1;
    case Key::A: return -2;  // select all, below
    // The newline lacks the command bit, so stb_textedit inserts it like a typed character.
    case Key::Enter: return multiline ? '\n' : -1;
    default: return -1;
  }
}

// Caret, selection and undo history of one field, kept from frame to frame under its id.
struct EditMemory {
  STB_TexteditState stb{};
  bool initialized = false;
};

}  // namespace

// The order matters: layout comes first because the height and the pointer hits depend on it, then
// pointer and focus, then events, and painting last so that it shows this frame's edits.
TextEditResult text_edit(Ui& ui, std::string& text, const TextEditOptions& o) {
  Context& ctx = ui.ctx();
  const Style& st = ui.style();
  Id id = o.id.is_null() ? ui.next_auto_id() : o.id;
  FontId font = st.font(o.text_style);
  float row_h = ctx.fonts().row_height(font);
  Vec2 margin{4, 2};
  float width = o.desired_width > 0 ? o.desired_width : std::min(st.spacing.text_edit_width, ui.available_width());
  // Leaves at least 8 units for text between the margins, however little room there is.
  width = std::max(width, 2 * margin.x + 8);
  float inner_w = width - 2 * margin.x;

  EditBuffer buf;
  buf.chars = decode(text);
  buf.limit = o.char_limit;
  buf.single_line = !o.multiline;
  // The cut comes before the copy in before, so shortening alone does not count as a change and
  // leaves the caller's string as it is.
  if (buf.chars.size() > buf.limit) buf.chars.resize(buf.limit);
  std::u32string before = buf.chars;

  // Rebuilds buf.rows from the current characters and returns the galley to paint. A password is
  // laid out as one bullet per character, so the indices still match buf.chars.
  auto relayout = [&]() -> GalleyRef {
    std::u32string shown = o.password ? std::u32string(buf.chars.size(), U'\u2022') : buf.chars;
    GalleyRef g = ctx.fonts().layout(encode(shown), font, Color32::placeholder(), o.multiline ? inner_w : INFINITY);
    buf.rows.clear();
    // Row ranges in characters; each glyph's advance counts for the character its cluster starts at.
    std::string enc = g->job.text;
    // Maps each byte of the laid-out text to its character index, with one more entry for the end.
    // For "aé", which takes three bytes, it holds 0, 1, 1 and then 2.
    std::vector<uint32_t> char_at_byte(enc.size() + 1, 0);
    {
      uint32_t ci = 0;
      for (size_t i = 0; i < enc.size();) {
        size_t b = i;
        utf8::next(enc, i);
        for (size_t k = b; k < i; k++) char_at_byte[k] = ci;
        ci++;
      }
      char_at_byte[enc.size()] = ci;
    }
    for (const Row& r : g->rows) {
      EditRow er;
      er.first = static_cast<int>(char_at_byte[r.byte_begin]);
      // The newline belongs to the row it ends: "ab\ncd" gives a row with first 0 and count 3, and
      // one with first 3 and count 2.
      int end = static_cast<int>(char_at_byte[r.byte_end]) + (r.ends_with_newline ? 1 : 0);
      er.count = end - er.first;
      er.y = r.rect.min.y;
      er.height = r.rect.height();
      er.widths.assign(static_cast<size_t>(std::max(er.count, 0)), 0.0f);
      for (const Glyph& gl : r.glyphs) {
        // Glyphs of one cluster add up on its first character. Other characters of the cluster
        // keep width 0, as does a newline.
        int c = static_cast<int>(char_at_byte[std::min<size_t>(gl.cluster, enc.size())]) - er.first;
        if (c >= 0 && c < er.count) er.widths[static_cast<size_t>(c)] += gl.advance;
      }
      buf.rows.push_back(std::move(er));
    }
    return g;
  };
  GalleyRef galley = relayout();

  float height = o.multiline ? std::max(static_cast<float>(o.desired_rows) * row_h, galley->rect.height()) : row_h;
  Vec2 size{width, height + 2 * margin.y};
  size.y = std::max(size.y, st.spacing.interact_size.y);
  Rect rect = ui.allocate_space(size);
  Sense sense = o.interactive ? Sense::click_and_drag() : Sense::hover();
  Response resp = ui.interact(rect, id, sense);
  // A single line is centred, as the minimum height can make the field taller than its row: 20
  // against 14 leaves 3 above.
  Vec2 text_pos{rect.min.x + margin.x, rect.min.y + (o.multiline ? margin.y : (rect.height() - row_h) / 2)};

  EditMemory& mem = ctx.data().get_temp_mut_or_default<EditMemory>(id);
  // Initialising resets the caret and the undo history, so it must happen once per field and not
  // on each frame.
  if (!mem.initialized) {
    stb_textedit_initialize_state(&mem.stb, !o.multiline);
    mem.initialized = true;
  }
  // Set on each call, since the caller may switch the option while the state lives on.
  mem.stb.single_line = !o.multiline;
  if (o.select_all) {
    mem.stb.select_start = 0;
    mem.stb.select_end = mem.stb.cursor = static_cast<int>(buf.chars.size());
  }
  if (resp.hovered && o.interactive) ctx.set_cursor_icon(CursorIcon::Text);
  auto local = [&](Vec2 p) { return p - text_pos; };
  if (o.interactive && resp.interact_pointer_pos) {
    Vec2 p = local(*resp.interact_pointer_pos);
    // A press on the field (released in the same frame, or held) puts the caret there and takes the focus.
    if (resp.gained_focus || ((resp.is_pointer_button_down_on || resp.clicked()) && ctx.pointer().any_pressed)) {
      // Finds the character through the row hooks, so it needs coordinates relative to the text
      // and an up-to-date buf.rows.
      stb_textedit_click(&buf, &mem.stb, p.x, p.y);
      ctx.take_focus(id);
    } else if (resp.dragged) {
      stb_textedit_drag(&buf, &mem.stb, p.x, p.y);
    }
    if (resp.double_clicked) {
      // A double click selects the word under the pointer.
      int c = mem.stb.cursor;
      // Grows from the caret in both directions until a space or the end of the text. In "one two"
      // with the caret at 5, a becomes 4 and b becomes 7. Between two spaces nothing is selected.
      int a = c, b = c;
      auto word = [&](int i) {
        return i >= 0 && i < static_cast<int>(buf.chars.size()) &&
               !STB_TEXTEDIT_IS_SPACE(buf.chars[static_cast<size_t>(i)]);
      };
      while (word(a - 1)) a--;
      while (word(b)) b++;
      mem.stb.select_start = a;
      mem.stb.select_end = b;
      mem.stb.cursor = b;
    }
  }
  // Read after the click handling above, so a field that has just taken the focus also gets this
  // frame's events.
  bool focused = ctx.has_focus(id) || (resp.gained_focus && o.interactive);
  // A press anywhere else takes the focus away, as a click elsewhere does in any text field; not
  // the press of a quick click that came before the field took the focus in this frame (the click
  // on the menu entry or button that opened its dialog).
  if (focused && !resp.gained_focus && ctx.pointer().any_pressed && ctx.pointer().press_origin &&
      !rect.contains(*ctx.pointer().press_origin)) {
    ctx.surrender_focus(id);
    focused = false;
  }
  if (focused && o.interactive) {
    ctx.lock_focus(id, o.multiline);
    for (const Event& e : ctx.events()) {
      switch (e.kind) {
        case Event::Kind::Text:
          // Control characters are dropped here; Enter and Tab are handled as key events below.
          for (char32_t c : decode(e.text))
            if (c >= 0x20 && c != 0x7F) stb_textedit_key(&buf, &mem.stb, static_cast<int>(c));
          break;
        case Event::Kind::Copy:
        case Event::Kind::Cut:
          // A password must not reach the clipboard, and so cannot be cut either.
          if (mem.stb.select_start != mem.stb.select_end && !o.password) {
            // The start lies after the end when the selection was made backwards, so both are put
            // in order.
            int a = std::min(mem.stb.select_start, mem.stb.select_end),
                b = std::max(mem.stb.select_start, mem.stb.select_end);
            ctx.copy_text(encode(buf.chars.substr(static_cast<size_t>(a), static_cast<size_t>(b - a))));
            // Cutting removes the characters, so the copy has to be made first.
            if (e.kind == Event::Kind::Cut) stb_textedit_cut(&buf, &mem.stb);
          }
          break;
        case Event::Kind::Paste: {
          std::u32string p = decode(e.text);
          // Newlines must go before the length is passed on: uitk_edit_insert would drop them
          // without reporting it, and stb_textedit moves the caret by the length it was given.
          if (!o.multiline) std::erase(p, U'\n');
          stb_textedit_paste(&buf, &mem.stb, p.data(), static_cast<int>(p.size()));
          break;
        }
        case Event::Kind::Key: {
          if (!e.pressed) break;
          // Leaves the field. Clearing focused as well makes this frame already paint it without a
          // caret.
          if ((e.key == Key::Escape || (e.key == Key::Enter && !o.multiline))) {
            ctx.surrender_focus(id);
            focused = false;
            break;
          }
          if (e.key == Key::Tab && o.multiline) {
            stb_textedit_key(&buf, &mem.stb, '\t');
            break;
          }
          int k = key_code(e, o.multiline);
          if (k == -2) {
            // Without the command modifier, A does nothing here, as typed letters come in as Text
            // events.
            if (e.modifiers.command) {
              mem.stb.select_start = 0;
              mem.stb.select_end = mem.stb.cursor = static_cast<int>(buf.chars.size());
            }
          } else if (k != -1) {
            stb_textedit_key(&buf, &mem.stb, k);
          }
          break;
        }
        default: break;
      }
      // The next event may move the caret by rows, which needs rows that match the characters as
      // edited so far.
      relayout();
    }
  }
  // Comparing the characters keeps caret moves and undone edits from being reported as changes.
  // The field's rectangle is already allocated, so text that gained rows gets its extra height in
  // the next frame.
  if (buf.chars != before) {
    text = encode(buf.chars);
    resp.mark_changed();
    galley = relayout();
  }
  // The caller may have shortened the string since the last frame: a caret at 10 in a text of 4
  // characters moves to 4.
  mem.stb.cursor = std::clamp(mem.stb.cursor, 0, static_cast<int>(buf.chars.size()));

  if (ui.is_visible()) {
    const WidgetVisuals& v = st.interact(resp.hovered, false, focused);
    Stroke frame = focused ? st.visuals.selection.stroke : v.bg_stroke;
    ui.painter().rect(rect, v.corner_radius, st.visuals.extreme_bg_color, frame);
    // Keeps text and selection from painting over the frame.
    Painter inner = ui.painter().with_clip_rect(rect.shrink(1));
    // Selection behind the text.
    int a = std::min(mem.stb.select_start, mem.stb.select_end), b = std::max(mem.stb.select_start, mem.stb.select_end);
    // Sums the advances before character c; for the end of the row this gives its full width.
    auto char_x = [&](const EditRow& r, int c) {
      float x = 0;
      for (int k = 0; k < c - r.first && k < static_cast<int>(r.widths.size()); k++)
        x += r.widths[static_cast<size_t>(k)];
      return x;
    };
    if (focused && a != b)
      for (const EditRow& r : buf.rows) {
        // Cuts the selection to the part inside this row. With rows 0 to 3 and 3 to 5, a selection
        // from 1 to 4 paints 1 to 3 and then 3 to 4.
        int s = std::max(a, r.first), e = std::min(b, r.first + r.count);
        if (s >= e) continue;
        Rect sel{{text_pos.x + char_x(r, s), text_pos.y + r.y},
                 {text_pos.x + char_x(r, e), text_pos.y + r.y + r.height}};
        inner.rect_filled(sel, 0, st.visuals.selection.bg_fill);
      }
    if (buf.chars.empty() && !o.hint.empty()) {
      inner.galley(text_pos, ctx.fonts().layout_no_wrap(o.hint, font, Color32::placeholder()), st.visuals.weak_color());
    } else {
      inner.galley(text_pos, galley, st.visuals.text_color());
    }
    if (focused) {
      // A caret at the end of the text lies in no row, as row ends are exclusive, so the last row
      // is the default. At a wrap, the caret belongs to the start of the lower row.
      const EditRow* row = buf.rows.empty() ? nullptr : &buf.rows.back();
      for (const EditRow& r : buf.rows)
        if (mem.stb.cursor >= r.first && mem.stb.cursor < r.first + r.count) {
          row = &r;
          break;
        }
      float x = row ? char_x(*row, mem.stb.cursor) : 0, y = row ? row->y : 0, h = row ? row->height : row_h;
      Vec2 top{text_pos.x + x, text_pos.y + y};
      inner.line_segment(top, top + Vec2{0, h}, {1, st.visuals.text_color()});
      // Tells the input method where the caret is, so that its window can open beside it.
      ctx.set_ime_rect(Rect::from_min_size(top, {1, h}));
    }
  }
  // The value of a password field is left out of the reported widget information.
  ui.widget_info(resp, {WidgetType::TextEdit, true, o.hint, {}, {}, o.password ? std::string() : text});
  TextEditResult out;
  out.response = resp;
  // The response was made before the focus changes above, so its flag is replaced with the final
  // state.
  out.response.has_focus = focused;
  // Caret and selection are character indices, not byte offsets into text; with "é" before it, the
  // caret is at 1, not 2.
  out.cursor = static_cast<size_t>(mem.stb.cursor);
  out.selection_begin = static_cast<size_t>(std::min(mem.stb.select_start, mem.stb.select_end));
  out.selection_end = static_cast<size_t>(std::max(mem.stb.select_start, mem.stb.select_end));
  return out;
}

}  // namespace uitk
