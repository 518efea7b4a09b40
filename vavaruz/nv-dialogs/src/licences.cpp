/*
 * Builds the licences view from top to bottom: heading, copy row, then a scroll area with the
 * title and text of each document. `english` picks the texts and also the side each part starts
 * from. The clipboard text is put together only on a click, from the same list that is shown, and
 * nothing is kept between frames.
 */
#include "nv_dialogs/licences.hpp"

#include "nv_dialogs/rtl_label.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/widgets.hpp"

#include <cmath>

namespace nv_dialogs {

namespace {
struct ViewTexts {
  const char* heading;
  const char* hint;
  const char* button;
};
constexpr ViewTexts kEnglish{"Open-source licences", "Select text to copy.", "Copy all"};
constexpr ViewTexts kArabic{
    "\u062a\u0631\u0627\u062e\u064a\u0635 \u0627\u0644\u0628\u0631\u0645\u062c\u064a\u0627\u062a "
    "\u0645\u0641\u062a\u0648\u062d\u0629 \u0627\u0644\u0645\u0635\u062f\u0631",
    "\u062d\u062f\u0651\u062f \u0627\u0644\u0646\u0635 \u0644\u0646\u0633\u062e\u0647.",
    "\u0646\u0633\u062e \u0627\u0644\u0643\u0644"};
}  // namespace

// The separator goes in front of each document but the first, so nothing trails the last text and
// an empty list gives an empty string.
std::string all_documents_text(const std::vector<LicenceDocument>& documents) {
  std::string out;
  for (size_t i = 0; i < documents.size(); i++) {
    if (i) out += "\n\n";
    out += documents[i].title;
    out += "\n\n";
    out += documents[i].text;
  }
  return out;
}

// Keeps 240 points back and holds the rest between 120 and 480: 300 gives 120, 500 gives 260 and
// 900 gives 480. A NaN would pass through the clamp unchanged, so heights that are not finite get
// the minimum first.
float licences_list_height(float h) {
  if (!std::isfinite(h)) return 120;
  return std::clamp(h - 240, 120.0f, 480.0f);
}

void licences_copy_row(uitk::Ui& ui, bool english, uitk::Align cross, const std::vector<LicenceDocument>& documents) {
  const ViewTexts& t = english ? kEnglish : kArabic;
  const uitk::Style& st = ui.style();
  float h = st.spacing.interact_size.y;
  uitk::Layout row{english ? uitk::Direction::LeftToRight : uitk::Direction::RightToLeft, cross, false};
  // At least 28 points, the minimum height asked for the button below, even when the style's
  // interact size is smaller.
  uitk::Rect r = ui.allocate_space({ui.available_width(), std::max(h, 28.0f)});
  uitk::Ui rowui = ui.child(r, row);
  rtl_label(rowui, t.hint, !english, st.font(uitk::TextStyle::Small), TextTone::Weak,
            english ? LineAlign::Left : LineAlign::Right);
  // What is left of the row runs from the opposite end, which puts the button at the far side from
  // the hint.
  uitk::Layout rest{english ? uitk::Direction::RightToLeft : uitk::Direction::LeftToRight, uitk::Align::Center, false};
  uitk::Response b;
  rowui.with_layout(rest,
                    [&](uitk::Ui& end) { b = rtl_button(end, t.button, !english, ButtonKind::Standard, 84, 28); });
  if (b.clicked()) ui.ctx().copy_text(all_documents_text(documents));
}

void licences_window(uitk::Ui& ui, const std::vector<LicenceDocument>& documents, bool english) {
  const ViewTexts& t = english ? kEnglish : kArabic;
  // Read before the heading and the copy row take their share, so the list's limit depends on the
  // full height of the view.
  const float max_h = licences_list_height(ui.available_size().y);
  // The heading takes the width of its text: the layout puts it at the side the language reads from.
  ui.with_layout(uitk::Layout::top_down(english ? uitk::Align::Min : uitk::Align::Max), [&](uitk::Ui& head) {
    rtl_label(head, t.heading, !english, uitk::FontId::proportional(18), TextTone::Strong,
              english ? LineAlign::Left : LineAlign::Right);
  });
  licences_copy_row(ui, english, uitk::Align::Center, documents);
  uitk::scroll_area_vertical(ui, kLicencesScrollId, max_h, [&](uitk::Ui& list) {
    // Titles and texts go through the toolkit's selectable text in both languages, which is what
    // the hint in the copy row refers to.
    for (const auto& doc : documents) {
      list.add_space(8);
      uitk::selectable_text(list, doc.title, list.style().font(uitk::TextStyle::Body),
                            list.style().visuals.strong_text_color());
      uitk::selectable_text(list, doc.text, list.style().font(uitk::TextStyle::Small),
                            list.style().visuals.text_color());
      uitk::separator(list);
    }
  });
}

}  // namespace nv_dialogs
