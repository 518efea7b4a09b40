// Section headers of the side panels.

#include "ui/panels/section_header.hpp"

#include "ui/lib/theme.hpp"
#include "ui/panels/panel_rows.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::panels {

uitk::Rect section_header(uitk::Ui& ui, std::string_view title) {
  const TracksPanelColors& colors = tracks_panel_colors(theme::is_light());
  const uitk::Rect band = ui.allocate_space({ui.available_width(), kSectionHeaderHeight});
  uitk::Painter& p = ui.painter();
  p.rect_filled(band, 0, colors.header_band);
  p.text({band.min.x + 8, band.center().y}, uitk::Align::Min, uitk::Align::Center, title, uitk::FontId{11.5f, "bold"},
         colors.header_text);
  p.hline(band.min.x, band.max.x, band.max.y - 0.5f, uitk::Stroke{1, colors.edge_line});
  return band;
}

}  // namespace dravelin::ui::panels
