/*
 * Draws a track's comments as an editable multiline field and writes changes back through an
 * engine command. The shorter overload picks a hint and a per-track id, then calls the longer one.
 * The session is read again on each call, so the field holds no text of its own between calls.
 */
#include "ui/mix_window/comments_field.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/limits.hpp"
#include "ui/lib/app.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kCommentsFontSize = 10.0f;

}  // namespace

// One key per track, so edits of different tracks are not merged with each other.
std::string comments_merge_key(std::uint64_t track) { return fmt::format("comments:{}", track); }

void comments_field(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect, bool narrow) {
  comments_field(app, ui, track, rect, narrow ? "" : "comments", uitk::Id::root("mix-comments").with(track));
}

void comments_field(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect, std::string_view hint, uitk::Id id) {
  const model::Track* t = app.engine.session().track_by_id(track);
  if (!t) return;
  // Editing works on a copy; the session changes through the command below.
  std::string text = t->comments;
  uitk::Context& ctx = ui.ctx();
  // The smaller font is set on the context itself, so the saved style must be put back after the
  // edit, or later widgets would inherit it.
  const uitk::Style saved = ctx.style();
  uitk::Style style = saved;
  style.text_styles[uitk::TextStyle::Small] = uitk::FontId::proportional(kCommentsFontSize);
  ctx.set_style(style);
  uitk::Ui over = ui.child(rect, uitk::Layout::top_down());
  uitk::TextEditOptions options;
  options.id = id;
  options.multiline = true;
  options.desired_width = rect.width();
  const float row = ctx.fonts().row_height(uitk::FontId::proportional(kCommentsFontSize));
  // Four points are kept back from the height: 40 points with a 12-point row give 36 / 12 = 3
  // rows. A zero row height or a very low rect gives one row.
  options.desired_rows = row > 0 ? std::max(1, int((rect.height() - 4) / row)) : 1;
  options.text_style = uitk::TextStyle::Small;
  // Reading a session keeps this many characters of a comment: typing more
  // would be saved and then silently lost on reopening.
  options.char_limit = model::kCommentChars;
  options.hint = std::string(hint);
  const uitk::TextEditResult edited = uitk::text_edit(over, text, options);
  ctx.set_style(saved);
  if (edited.response.changed)
    (void)app.engine.execute_coalesced("track.comments", nlohmann::json{{"track", track}, {"comments", text}},
                                       comments_merge_key(track));
}

}  // namespace dravelin::ui::mix_window
