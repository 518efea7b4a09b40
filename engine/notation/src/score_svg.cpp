/*
 * Draws notated parts as one tall SVG page and returns it as a string. write_svg works out the
 * number of systems and the page height, then goes system by system, part by part and bar by bar,
 * handing an item to draw_rest when it has no pitches and to draw_chord otherwise. Both append to
 * the same SvgPage, whose text grows in drawing order, so the white ground has to come first.
 * Computed coordinates pass through SvgDecimal, which fixes how they are printed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "notation/score.hpp"

namespace dravelin::notation {

namespace {

constexpr int kPageWidth = 794;
constexpr double kStaffRight = 746.0;
// Left edge of the first bar; the staff lines begin 30 further left to leave room for the clef.
// Four bars to a system are (746 - 152) / 4 = 148.5 wide each.
constexpr double kLeftWithNames = 152.0;
constexpr double kLeftWithoutNames = 82.0;
constexpr double kStaffHeight = 28.0;
constexpr double kPartSpacing = 70.0;
constexpr double kSystemGap = 40.0;
constexpr double kPageTop = 110.0;
constexpr double kPageBottom = 48.0;
constexpr double kLineGap = 7.0;
constexpr double kStep = 3.5;
// The offsets make the bottom line come out as 0: in treble, pitch 64 gives 7 * 5 + 2 - 37 = 0; in
// bass, pitch 43 gives 7 * 3 + 4 - 25 = 0.
constexpr int kTrebleOffset = -37;
constexpr int kBassOffset = -25;

// A number with one digit after the point; never "-0.0".
struct SvgDecimal {
  double v;
};

}  // namespace

}  // namespace dravelin::notation

// The specialization must stand outside dravelin::notation and ahead of the first call that
// formats an SvgDecimal, so the namespaces close and open again around it.
template <>
struct fmt::formatter<dravelin::notation::SvgDecimal> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(dravelin::notation::SvgDecimal d, Ctx& ctx) const {
    char buf[64];
    // format_to_n stops at the buffer's size and returns the end of what it wrote. A value such as
    // -0.04 rounds to "-0.0" and is then replaced by "0.0".
    auto end = fmt::format_to_n(buf, sizeof buf, "{:.1f}", d.v).out;
    std::string_view text(buf, std::size_t(end - buf));
    if (text == "-0.0") text = "0.0";
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

namespace dravelin::notation {

namespace {

class SvgPage {
 public:
  std::string text;

  template <class... A>
  void put(fmt::format_string<A...> form, A&&... args) {
    fmt::format_to(std::back_inserter(text), form, std::forward<A>(args)...);
    text += '\n';
  }

  void hline(double x1, double x2, double y) {
    put(R"svg(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="black" stroke-width="0.8"/>)svg", SvgDecimal{x1},
        SvgDecimal{y}, SvgDecimal{x2}, SvgDecimal{y});
  }
  // Bar lines, stems and (width "1.5") the system bracket.
  void vline(double x, double y1, double y2, std::string_view width) {
    put(R"svg(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="black" stroke-width="{}"/>)svg", SvgDecimal{x},
        SvgDecimal{y1}, SvgDecimal{x}, SvgDecimal{y2}, width);
  }
  void head(double x, double y, bool hollow) {
    put(R"svg(<ellipse cx="{}" cy="{}" rx="4.6" ry="3.3" transform="rotate(-20 {} {})" fill="{}" stroke="black" stroke-width="1.1"/>)svg",
        SvgDecimal{x}, SvgDecimal{y}, SvgDecimal{x}, SvgDecimal{y}, hollow ? "white" : "black");
  }
  void sharp(double x, double y) {
    put(R"svg(<text x="{}" y="{}" font-size="12">♯</text>)svg", SvgDecimal{x}, SvgDecimal{y});
  }
  void dot(double x, double y) { put(R"svg(<circle cx="{}" cy="{}" r="1.3"/>)svg", SvgDecimal{x}, SvgDecimal{y}); }
  void flag(double x, double y, double a, double b) {
    put(R"svg(<path d="M{} {} q 7 {} 5 {}" fill="none" stroke="black" stroke-width="1.4"/>)svg", SvgDecimal{x},
        SvgDecimal{y}, SvgDecimal{a}, SvgDecimal{b});
  }
  void tie(double x, double y) {
    put(R"svg(<path d="M{} {} q 8 5 16 0" fill="none" stroke="black" stroke-width="0.9"/>)svg", SvgDecimal{x},
        SvgDecimal{y});
  }
  void quarter_rest(double x, double y) {
    put(R"svg(<path d="M{} {} l 4 5 l -4 4 l 4 5 q -6 -2 -2 5" fill="none" stroke="black" stroke-width="1.8"/>)svg",
        SvgDecimal{x}, SvgDecimal{y});
  }
  void block_rest(double x, double y) {
    put(R"svg(<rect x="{}" y="{}" width="9" height="{}"/>)svg", SvgDecimal{x}, SvgDecimal{y}, SvgDecimal{kStep});
  }
  void rest_dot(double x, double y) { put(R"svg(<circle cx="{}" cy="{}" r="2"/>)svg", SvgDecimal{x}, SvgDecimal{y}); }
  void rest_stroke(double x1, double y1, double x2, double y2) {
    put(R"svg(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="black" stroke-width="1.2"/>)svg", SvgDecimal{x1},
        SvgDecimal{y1}, SvgDecimal{x2}, SvgDecimal{y2});
  }
};

// Staff position of a pitch: 0 is the bottom line, one step per letter.
int staff_position(std::uint8_t pitch, bool bass) {
  return 7 * (pitch / 12) + letter_index(pitch) + (bass ? kBassOffset : kTrebleOffset);
}

void draw_chord(SvgPage& page, const ScoreItem& item, double x, double bottom, bool bass) {
  const auto y_of = [bottom](int pos) { return bottom - pos * kStep; };
  const bool hollow = item.duration >= 8;
  const bool dotted = is_dotted(item.duration);
  int lo = 0, hi = 0;
  bool first = true;
  for (const std::uint8_t pitch : item.pitches) {
    const int pos = staff_position(pitch, bass);
    if (first || pos < lo) lo = pos;
    if (first || pos > hi) hi = pos;
    first = false;
    // The staff covers positions 0 to 8, so ledger lines start at 10 above and at -2 below. Pitch
    // 60 sits at -2 in treble and at 10 in bass and gets one line in either.
    for (int l = 10; l <= pos; l += 2) page.hline(x - 7, x + 7, y_of(l));
    for (int l = -2; l >= pos; l -= 2) page.hline(x - 7, x + 7, y_of(l));
    const double y = y_of(pos);
    page.head(x, y, hollow);
    if (is_black_key(pitch)) page.sharp(x - 14, y + 4);
    if (dotted) page.dot(x + 8, y - 1.5);
  }
  if (item.duration <= 15) {
    // Compares the middle of the chord with the middle line, position 4. Pitch 71 alone in treble
    // has lo = hi = 4, which adds up to 8, so its stem goes down.
    const bool up = lo + hi < 8;
    const double sx = up ? x + 4.3 : x - 4.3;
    const double y1 = up ? y_of(lo) : y_of(hi);
    const double y2 = up ? y_of(hi) - 24.5 : y_of(lo) + 24.5;
    page.vline(sx, y1, y2, "1");
    // Two flags for a sixteenth, one for an eighth, dotted or not. The second flag sits 5 nearer
    // the heads.
    const int flags = item.duration == 1 ? 2 : (item.duration == 2 || item.duration == 3) ? 1 : 0;
    for (int k = 0; k < flags; ++k) {
      if (up)
        page.flag(sx, y2 + 5.0 * k, 4.5, 9.0);
      else
        page.flag(sx, y2 - 5.0 * k, -4.5, -9.0);
    }
  }
  if (item.tie_start) page.tie(x + 3, y_of(lo) + 6);
}

void draw_rest(SvgPage& page, const ScoreItem& item, double x, double top) {
  const double mid = top + 14;
  // A half rest spans mid - 3.5 to mid and so sits on the middle line, while a whole rest hangs
  // from the line at top + 7. Durations 1, 2 and 3 fall to the default.
  switch (item.duration) {
    case 4:
    case 6: page.quarter_rest(x - 2, mid - 9); break;
    case 8:
    case 12: page.block_rest(x - 4.5, mid - 3.5); break;
    case 16: page.block_rest(x - 4.5, top + 7); break;
    default:
      page.rest_dot(x - 2, mid - 3);
      page.rest_stroke(x + 2.5, mid - 4, x - 1, mid + 7);
      if (item.duration == 1) page.rest_dot(x - 3.5, mid + 2);
      break;
  }
  if (is_dotted(item.duration)) page.dot(x + 7, top + 10.5);
}

}  // namespace

std::string write_svg(const std::vector<ScorePart>& parts, const ScoreSettings& settings) {
  const std::size_t part_count = parts.size();
  std::size_t measure_count = 0;
  for (const ScorePart& p : parts) measure_count = std::max(measure_count, p.measures.size());
  // At least 1, because the row count and the bar width both divide by it.
  const std::size_t per_system = std::max<std::uint32_t>(settings.bars_per_system, 1);
  // Rounds up: 9 measures at 4 to a system give (9 + 3) / 4 = 3 rows. Without measures there is
  // still one row of empty bars.
  const std::size_t rows = std::max<std::size_t>((measure_count + per_system - 1) / per_system, 1);
  const double system_height = double(part_count) * kPartSpacing + kSystemGap;
  const long long page_height = std::llround(double(rows) * system_height + kPageTop + kPageBottom);
  const double left = settings.show_track_names ? kLeftWithNames : kLeftWithoutNames;
  const double staff_left = left - 30;
  const double width = (kStaffRight - left) / double(per_system);

  SvgPage page;
  page.text.reserve(4096 + part_count * measure_count * 512);
  page.put(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" viewBox="0 0 {} {}" font-family="serif">)svg",
      kPageWidth, page_height, kPageWidth, page_height);
  page.put(R"svg(<rect width="100%" height="100%" fill="white"/>)svg");
  page.put(R"svg(<text x="397" y="56" font-size="24" text-anchor="middle">{}</text>)svg", xml_escape(settings.title));
  if (!settings.composer.empty())
    page.put(R"svg(<text x="746" y="84" font-size="13" text-anchor="end">{}</text>)svg", xml_escape(settings.composer));

  for (std::size_t r = 0; r < rows; ++r) {
    const double system_top = kPageTop + double(r) * system_height;
    for (std::size_t p = 0; p < part_count; ++p) {
      const ScorePart& part = parts[p];
      const double top = system_top + double(p) * kPartSpacing;
      const double bottom = top + kStaffHeight;
      if (r == 0 && settings.show_track_names)
        page.put(R"svg(<text x="48" y="{}" font-size="11">{}</text>)svg", SvgDecimal{top + 18}, xml_escape(part.name));
      for (int l = 0; l < 5; ++l) page.hline(staff_left, kStaffRight, top + l * kLineGap);
      if (part.bass)
        page.put(R"svg(<text x="{}" y="{}" font-size="26">𝄢</text>)svg", SvgDecimal{left - 29}, SvgDecimal{bottom - 7});
      else
        page.put(R"svg(<text x="{}" y="{}" font-size="36">𝄞</text>)svg", SvgDecimal{left - 29},
                 SvgDecimal{bottom + 4.2});
      for (std::size_t k = 0; k < per_system; ++k) {
        const double slot_left = left + double(k) * width;
        // The bar line is drawn before the check below, so a short last system keeps its empty
        // bars out to the right edge.
        page.vline(left + double(k + 1) * width, top, bottom, "1");
        const std::size_t m = r * per_system + k;
        if (m >= part.measures.size()) continue;
        if (p == 0)
          page.put(R"svg(<text x="{}" y="{}" font-size="9">{}</text>)svg", SvgDecimal{slot_left + 2},
                   SvgDecimal{top - 8}, m + 1);
        const ScoreMeasure& measure = part.measures[m];
        std::uint64_t total = 0;
        for (const ScoreItem& item : measure.items) total += item.duration;
        total = std::max<std::uint64_t>(total, 1);
        std::uint64_t before = 0;
        for (const ScoreItem& item : measure.items) {
          // Items share the bar by duration, with 10 kept free at the left and 6 at the right. In
          // a bar 148.5 wide, an item after 8 of 16 sixteenths lies 10 + 8 * 132.5 / 16 = 76.25
          // from the bar's start.
          const double x = slot_left + 10 + double(before) * (width - 16) / double(total);
          if (item.pitches.empty())
            draw_rest(page, item, x, top);
          else
            draw_chord(page, item, x, bottom, part.bass);
          before += item.duration;
        }
      }
    }
    // The count is unsigned, so without the test a score with no parts would wrap 0 - 1 to a huge
    // value.
    page.vline(staff_left, system_top,
               system_top + double(part_count > 0 ? part_count - 1 : 0) * kPartSpacing + kStaffHeight, "1.5");
  }
  page.put("</svg>");
  // A member is not moved out on return by itself; without std::move the whole page would be
  // copied.
  return std::move(page.text);
}

}  // namespace dravelin::notation
