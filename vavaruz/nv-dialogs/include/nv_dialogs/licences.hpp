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

inline constexpr const char* kLicencesScrollId = "nv_licences_documents";

void licences_view(uitk::Ui& ui, const std::vector<LicenceDocument>& documents, bool english);
void licences_copy_row(uitk::Ui& ui, bool english, uitk::Align cross, const std::vector<LicenceDocument>& documents);
// Every document as "{title}\n\n{text}", joined with "\n\n".
std::string all_documents_text(const std::vector<LicenceDocument>& documents);
// The largest height of the document list in a window whose content area is `h` points high.
float licences_list_height(float h);

}  // namespace nv_dialogs
