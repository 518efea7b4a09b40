// The About panel: the page with the brand mark, header, credits and legal
// lines, and the licences view with its documents, contributors and models.

#include "ui/panels/about.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/arith.hpp"
#include "nv_art/animation.hpp"
#include "nv_art/marks.hpp"
#include "nv_dialogs/rtl_label.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/mix_window/window_rows.hpp"
#include "ui/tool_windows/about_models.hpp"
#include "ui/tool_windows/contributors.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::panels {

namespace {

using nv_dialogs::LicenceDocument;
using nv_dialogs::LineAlign;
using nv_dialogs::TextTone;

// The repaint interval that runs the mark's animation at about 60 frames a
// second.
constexpr double kArtRepaintSeconds = 0.016;

// The English name and role come first, then the Arabic pair; about_lines picks one pair by
// language.
constexpr FounderCredit kFounder{"The Vavaruz team", "Founder and maintainer", "\u0641\u0631\u064a\u0642 Vavaruz",
                                 "\u0627\u0644\u0645\u0624\u0633\u0633 \u0648\u0627\u0644\u0645\u0634\u0631\u0641"};

constexpr std::string_view kMaker = "Vavaruz";
constexpr std::string_view kAssistance = "Built with the help of AI coding assistants";
constexpr std::string_view kAssistanceAr =
    "\u0637\u064f\u0648\u0651\u0631 \u0628\u0645\u0633\u0627\u0639\u062f\u0629 \u0623\u062f\u0648\u0627\u062a "
    "\u0627\u0644\u0630\u0643\u0627\u0621 \u0627\u0644\u0627\u0635\u0637\u0646\u0627\u0639\u064a "
    "\u0644\u0644\u0628\u0631\u0645\u062c\u0629";
constexpr std::string_view kCopyright =
    "Copyright \u00a9 2026 Vavaruz. Licensed under the MIT License or the Apache License 2.0.";
constexpr std::string_view kTrademark = "Vavaruz and Vavaruz Audio are trademarks of Vavaruz.";
constexpr std::string_view kUpdates = "Updates are managed by Vavaruz Launcher.";

// Where the NOTICE's sections stand among the documents: after the kit's
// licences.
constexpr std::size_t kNoticeIndex = 2, kNoticeSectionsAt = 6;

// The sum goes through sat_add_u64, so very large counts stop at the type's maximum instead of
// wrapping round to a small number.
std::uint64_t contributor_commits() {
  std::uint64_t n = 0;
  for (const about::ContributorRow& r : about::built_in_contributors()) n = sat_add_u64(n, r.commits);
  return n;
}

// Both references are changed in place. A new tab is shown in the same frame, because
// licences_view reads it after this call, while a cleared `open` takes effect on the next one.
void licences_nav(uitk::Ui& ui, bool& open, std::uint8_t& tab) {
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, i18n::tr("Back to About")).clicked()) open = false;
    windows::row_separator(row);
    const std::pair<std::uint8_t, std::string_view> tabs[] = {
        {kLicencesTab, "Open-source licences"}, {kContributorsTab, "Contributors"}, {kModelsTab, "Models"}};
    for (const auto& [index, text] : tabs)
      if (uitk::selectable_label(row, tab == index, i18n::tr(text)).clicked()) tab = index;
  });
}

void licences_view(uitk::Ui& ui, const AboutIds& ids, bool arabic, bool& open) {
  uitk::IdTypeMap& memory = ui.ctx().data();
  std::uint8_t tab = 0;
  // Without a kept tab the view starts at 0. The value is copied out, changed by the navigation
  // row and stored again before the body is drawn.
  if (const std::uint8_t* kept = memory.get_persisted<std::uint8_t>(ids.licences_tab)) tab = *kept;
  licences_nav(ui, open, tab);
  memory.insert_persisted(ids.licences_tab, tab);
  uitk::separator(ui);
  // Any number other than the two tested here shows the licence documents, so an unknown kept
  // value still leads to a page.
  if (tab == kContributorsTab) {
    about::contributors(ui);
  } else if (tab == kModelsTab) {
    uitk::ScrollAreaOptions options;
    options.auto_shrink = false;
    uitk::scroll_area(ui, "about_models_scroll", options, [&](uitk::Ui& body) {
      // The commit figure passed on does not fall below kModelsCommitFloor, even when the
      // contributor list is empty.
      about::models(body, built_in_models(), std::max(contributor_commits(), kModelsCommitFloor));
    });
  } else {
    nv_dialogs::licences_window(ui, about_documents(), !arabic);
  }
}

// The two buttons only set their flags and leave the reaction to the callers; the checkbox edits
// reduce_motion directly, and `about` stores it after the page is drawn.
void about_footer(uitk::Ui& ui, bool& open, bool& reduce_motion, bool& close_requested) {
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, i18n::tr("Open-source licences")).clicked()) open = true;
    uitk::checkbox(row, reduce_motion, i18n::tr("Reduce motion"));
    if (uitk::button(row, i18n::tr("Close")).clicked()) close_requested = true;
  });
}

void about_page(uitk::Ui& ui, const AboutIds& ids, bool arabic, bool& open, bool& reduce_motion,
                bool& close_requested) {
  uitk::Context& ctx = ui.ctx();
  const double now = ctx.time();
  double start = now;
  // The first draw stores the current time as the animation's start and later draws measure from
  // it. Without the kept value the elapsed time would be 0 in each frame and the mark would not
  // move.
  if (const double* kept = ctx.data().get_persisted<double>(ids.art_start)) {
    start = *kept;
  } else {
    ctx.data().insert_persisted(ids.art_start, now);
  }
  // Built on the first draw and reused afterwards, since the page is redrawn up to about 60 times
  // a second while the mark moves.
  static const nv_art::BrandArt art = nv_art::build_brand_art();
  // The lower bound of 0 covers a kept start time that lies ahead of the present clock.
  nv_art::paint_mark(art, ui, reduce_motion, std::max(now - start, 0.0));
  // The request keeps frames coming without user input. With reduced motion it is left out, so the
  // page asks for no redraws of its own.
  if (!reduce_motion) ctx.request_repaint_after(kArtRepaintSeconds);

  about_header(ui, arabic);
  ui.add_space(6);
  uitk::separator(ui);
  const LineAlign align = arabic ? LineAlign::Right : LineAlign::Left;
  ui.with_layout(uitk::Layout::top_down(arabic ? uitk::Align::Max : uitk::Align::Min), [&](uitk::Ui& lines) {
    const std::vector<AboutLine> rows = about_lines(arabic);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The legal lines stand under a separator of their own.
      if (i == 5) uitk::separator(lines);
      const AboutLine& l = rows[i];
      (void)nv_dialogs::rtl_label(lines, l.text, l.rtl, uitk::FontId::proportional(l.size), TextTone(l.tone), align);
    }
  });
  ui.add_space(4);
  about_footer(ui, open, reduce_motion, close_requested);
}

}  // namespace

// These ids are the keys of the persisted state. They must differ from each other, and changing a
// string makes the page forget the setting kept under the old one.
AboutIds about_ids() {
  return {uitk::Id::root("vavaruz_about_licences_open"), uitk::Id::root("vavaruz_about_licences_tab"),
          uitk::Id::root("vavaruz_about_reduce_motion"), uitk::Id::root("vavaruz_about_art_start")};
}

const FounderCredit& founder_credit() { return kFounder; }

std::span<const about::ModelCredit> built_in_models() {
  // No model credits are built into this copy yet.
  return {};
}

// Splits the text at blank lines and numbers the sections from 1: "A\nB\n\n\nC" gives "A\nB" as
// section 1 and "C" as section 2. Several blank lines in a row produce no empty section.
std::vector<LicenceDocument> notice_sections(std::string_view notice) {
  std::vector<LicenceDocument> out;
  std::string section;
  // Closes the section collected so far, without its trailing newlines. The clear after the move
  // matters: a moved-from string has no specified content, and the next section is appended to it.
  const auto flush = [&] {
    while (!section.empty() && section.back() == '\n') section.pop_back();
    if (!section.empty()) out.push_back({fmt::format("NOTICE section {}", out.size() + 1), std::move(section)});
    section.clear();
  };
  std::size_t pos = 0;
  // A last line without a newline ends at notice.size(), and pos then becomes size + 1, which
  // stops the loop. pos equal to size is still allowed and yields one empty line, for which substr
  // is valid.
  while (pos <= notice.size()) {
    const std::size_t nl = std::min(notice.find('\n', pos), notice.size());
    const std::string_view line = notice.substr(pos, nl - pos);
    // The carriage return counts as blank, so an empty line in a text with CRLF endings also
    // separates sections.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      flush();
    } else {
      section.append(line);
      section += '\n';
    }
    pos = nl + 1;
  }
  flush();
  return out;
}

// Puts the NOTICE's sections between the first six documents and the rest, and keeps the list for
// the life of the program, so the returned reference stays valid. With 8 files and 3 sections the
// result has 11 entries: files 0 to 5, the sections at 6 to 8, then files 6 and 7.
const std::vector<LicenceDocument>& about_documents() {
  static const std::vector<LicenceDocument> docs = [] {
    // The nv_dialogs qualifier is needed: a plain about_documents() would call this very function
    // again while its static is still being initialised.
    const std::vector<LicenceDocument>& files = nv_dialogs::about_documents();
    // The smaller of the two counts keeps the range inside the list when there are fewer than six
    // files.
    std::vector<LicenceDocument> out(files.begin(),
                                     files.begin() + std::ptrdiff_t(std::min(kNoticeSectionsAt, files.size())));
    if (files.size() > kNoticeIndex) {
      // The NOTICE also stays whole at its own index; the sections are extra entries made from its
      // text.
      std::vector<LicenceDocument> sections = notice_sections(files[kNoticeIndex].text);
      out.insert(out.end(), sections.begin(), sections.end());
    }
    if (files.size() > kNoticeSectionsAt)
      out.insert(out.end(), files.begin() + std::ptrdiff_t(kNoticeSectionsAt), files.end());
    return out;
  }();
  return docs;
}

std::vector<AboutLine> about_lines(bool arabic) {
  const auto tone = [](TextTone t) { return static_cast<std::uint8_t>(t); };
  const FounderCredit& f = kFounder;
  return {
      {i18n::tr_logical("Credits"), 14, tone(TextTone::Strong), arabic},
      {fmt::format("{} \u2014 {}", arabic ? f.name_ar : f.name, arabic ? f.role_ar : f.role), 13,
       tone(TextTone::Strong), arabic},
      {std::string(kMaker), 11, tone(TextTone::Weak), false},
      {std::string(kMaker), 11, tone(TextTone::Normal), false},
      {std::string(arabic ? kAssistanceAr : kAssistance), 11, tone(TextTone::Weak), arabic},
      {std::string(kCopyright), 11, tone(TextTone::Weak), false},
      {std::string(kTrademark), 11, tone(TextTone::Weak), false},
      {i18n::tr_logical(kUpdates), 11, tone(TextTone::Weak), arabic},
  };
}

// Loads the two kept flags, draws either the licences view or the page, and stores the flags
// again. The view is chosen before anything is drawn, so a button that flips `open` changes what
// is shown on the next call. close_requested can be set only from the page.
void about(uitk::Ui& ui, const AboutIds& ids, bool arabic, bool& close_requested) {
  uitk::IdTypeMap& memory = ui.ctx().data();
  const bool* kept_open = memory.get_persisted<bool>(ids.licences_open);
  const bool* kept_motion = memory.get_persisted<bool>(ids.reduce_motion);
  // A null pointer means nothing is kept yet and counts as false. The values are copied into
  // locals before the views write to the same map.
  bool open = kept_open && *kept_open;
  bool reduce_motion = kept_motion && *kept_motion;
  if (open) {
    licences_view(ui, ids, arabic, open);
  } else {
    about_page(ui, ids, arabic, open, reduce_motion, close_requested);
  }
  memory.insert_persisted(ids.licences_open, open);
  memory.insert_persisted(ids.reduce_motion, reduce_motion);
}

}  // namespace dravelin::ui::panels
