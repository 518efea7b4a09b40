#pragma once
// The body of the "About Vavaruz Audio" window: the About page (the brand
// mark, the product's header, the credits and legal lines and a row of
// buttons) or, in its place, the licences view with its three tabs (the
// licence documents, the contributors and the credited models).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv_dialogs/licences.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::about {
struct ModelCredit;
}

namespace dravelin::ui::panels {

// Where the panel keeps its state in the toolkit's widget memory.
struct AboutIds {
  uitk::Id licences_open;  // bool: the licences view replaces the page
  uitk::Id licences_tab;   // std::uint8_t: 0 licences, 1 contributors, 2 models
  uitk::Id reduce_motion;  // bool: the page's own "Reduce motion"
  uitk::Id art_start;      // double: when the brand mark started to draw itself
};
// The ids the About window hands the panel.
AboutIds about_ids();

inline constexpr std::uint8_t kLicencesTab = 0, kContributorsTab = 1, kModelsTab = 2;
// What the Models table's shares are at least of, with the built-in credits.
inline constexpr std::uint64_t kModelsCommitFloor = 73;

// The founder's credit, in both languages.
struct FounderCredit {
  std::string_view name, role, name_ar, role_ar;
};
const FounderCredit& founder_credit();
// The models credited in this copy, in the order shown.
std::span<const about::ModelCredit> built_in_models();

// The paragraphs of a notice, split at its blank lines (trailing blanks
// dropped), each titled "NOTICE section {n}".
std::vector<nv_dialogs::LicenceDocument> notice_sections(std::string_view notice);
// The licences view's documents: the system's own licences, notice and
// attribution, the kit's licences, the notice's sections and the licences
// of the interface's fonts.
const std::vector<nv_dialogs::LicenceDocument>& about_documents();

// The credit and legal lines of the page, top to bottom (a separator stands
// between the assistance and copyright lines).
struct AboutLine {
  std::string text;
  float size = 11;
  std::uint8_t tone = 0;  // nv_dialogs::TextTone
  bool rtl = false;
};
std::vector<AboutLine> about_lines(bool arabic);

// Draws the panel; "Close" sets `close_requested`.
void about(uitk::Ui& ui, const AboutIds& ids, bool arabic, bool& close_requested);

}  // namespace dravelin::ui::panels
