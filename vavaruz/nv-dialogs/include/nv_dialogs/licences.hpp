#pragma once
// The open-source licences view of the About panel: a heading, a copy row (hint and "Copy all") and a
// scrolling list of the licence documents.
#include "uitk/ui.hpp"

#include <string>
#include <vector>

namespace nv_dialogs {

struct LicenceDocument {
  std::string title;
  std::string text;
};

// The licences of the libraries, drivers and fonts the desktop program ships with (from Debian's
// copyright files).
const std::vector<LicenceDocument>& licence_documents();
// The system's own licences, notice and attribution, the kit's licences and
// the copyright files of the interface's fonts, in the order of data/about.
const std::vector<LicenceDocument>& about_documents();

inline constexpr const char* kLicencesScrollId = "nv_licences_documents";

// The heading "Open-source licences" (its Arabic form, right to left, unless
// `english`), the copy row, and the documents in a scroll area as high as
// the available height allows (licences_list_height).
void licences_window(uitk::Ui& ui, const std::vector<LicenceDocument>& documents, bool english);
void licences_copy_row(uitk::Ui& ui, bool english, uitk::Align cross, const std::vector<LicenceDocument>& documents);
// Every document as "{title}\n\n{text}", joined with "\n\n".
std::string all_documents_text(const std::vector<LicenceDocument>& documents);
// The largest height of the document list where `h` points are available.
float licences_list_height(float h);

}  // namespace nv_dialogs
