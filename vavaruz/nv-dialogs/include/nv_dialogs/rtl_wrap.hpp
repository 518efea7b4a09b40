#pragma once
// The plug-in that re-wraps translated right-to-left interface texts from their right end: translations
// reach the toolkit in visual order, so the reading start of a sentence is the string's right end, and the
// toolkit's own wrapping would put the sentence's end on the first row.
#include "uitk/context.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nv_dialogs {

bool is_rtl_char(char32_t c);

class RtlWrapPlugin final : public uitk::Plugin {
 public:
  explicit RtlWrapPlugin(bool enabled) : enabled_(enabled) {}
  const char* debug_name() const override { return "nv_dialogs::RtlWrapPlugin"; }
  void output_hook(uitk::Context& ctx, uitk::FullOutput& out) override;
  bool enabled() const;
  void set_enabled(bool e);

 private:
  mutable std::mutex mutex_;
  bool enabled_;
};

void install_rtl_wrap(uitk::Context& ctx, bool enabled);
bool rtl_wrap_handle(uitk::Context& ctx, bool enabled);
// rtl_wrap_handle, and install_rtl_wrap only when none is installed.
void set_or_install_rtl_wrap(uitk::Context& ctx, bool enabled);

void register_rtl_text(std::string_view text);
bool is_registered_rtl_text(std::string_view text);

void rewrap_shape(uitk::Context& ctx, uitk::Shape& shape);
// The lines of one paragraph (no U+000A), from its right end: the first line holds the paragraph's end.
std::vector<std::string> wrap_visual_paragraph(uitk::Fonts& fonts, std::string_view paragraph,
                                               const uitk::TextFormat& format, float wrap_width);
std::vector<std::string> flush_ltr_group(uitk::Fonts& fonts, std::vector<std::string>& group,
                                         const uitk::TextFormat& format, float wrap_width);
float measure_text_width(uitk::Fonts& fonts, const uitk::TextFormat& format, std::string_view text);
std::vector<uitk::GalleyRef> layout_rewrapped_lines(uitk::Fonts& fonts, std::string_view text,
                                                    const uitk::TextFormat& format, float wrap_width);
uitk::ShapeList place_line_shapes(const uitk::TextShape& old, const std::vector<uitk::GalleyRef>& lines);

}  // namespace nv_dialogs
