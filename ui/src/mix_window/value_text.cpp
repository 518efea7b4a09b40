/*
 * Turns mixer values into text and typed text back into values, and supplies the short labels of
 * the strips. The parsers give no value for text they cannot read and clamp what they can read to
 * the legal range. The _edit_text functions produce plain numbers that the matching parsers
 * accept, while volume_text and pan_text produce the form for display.
 */
#include "ui/mix_window/value_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "model/session.hpp"
#include "ui/mix_window/fader_law.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kSilentShownDb = -143.9f;

std::string lower_trimmed(std::string_view text) {
  std::string s = ascii_lowercase(trim(text));
  // A decimal comma is accepted by turning it into a point, so "-6,5" reads as -6.5.
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// A decimal number that fills the whole text, without locale: a leading "+"
// is dropped first (the standard reader takes only "-"); "inf" and "nan" read
// as numbers and are left to the caller's finiteness test.
std::optional<double> read_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without this test "+-5" would lose its plus and then read as -5.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// " -6,5 dB " becomes "-6.5 " once "db" is erased, hence the second trim. The words for silence
// give the fader's minimum, and numbers beyond the fader's range are clamped to its ends.
std::optional<float> parse_db(std::string_view text) {
  std::string s = lower_trimmed(text);
  erase_all(s, "db");
  const std::string_view t = trim(s);
  if (t == "off" || t == "-inf" || t == "-infinity") return widgets::kFaderMinDb;
  const auto v = read_decimal(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return float(std::clamp(*v, double(widgets::kFaderMinDb), double(widgets::kFaderMaxDb)));
}

// A direction mark sets the sign: "<30" and "l30" give -0.3, "30>" and "r30" give 0.3. A plain
// "-30" also works, through the number's own sign.
std::optional<float> parse_pan(std::string_view text) {
  const std::string s = lower_trimmed(text);
  std::string_view number = s;
  double sign = 1.0;
  if (!number.empty() && (number.front() == '<' || number.front() == 'l')) {
    sign = -1.0;
    number.remove_prefix(1);
  } else if (!number.empty() && number.back() == '>') {
    number.remove_suffix(1);
  } else if (!number.empty() && number.front() == 'r') {
    number.remove_prefix(1);
  }
  number = trim(number);
  const auto n = read_decimal(number);
  if (!n) return std::nullopt;
  double v = sign * *n;
  // Only a number with a decimal point and a size of at most 1 is taken as a fraction; the rest
  // are percentages. So "0.5" and "50" both give 0.5, "1" gives 0.01 and "1.5" gives 0.015.
  const bool fraction = std::fabs(v) <= 1.0 && number.find('.') != std::string_view::npos;
  if (!fraction) v /= 100.0;
  // "inf" and "nan" get through read_decimal and are turned away here, before the clamp could turn
  // infinity into a full pan.
  if (!std::isfinite(v)) return std::nullopt;
  return float(std::clamp(v, -1.0, 1.0));
}

std::string volume_text(float db) {
  // The negated comparison also catches NaN, which a plain db <= kSilentShownDb would let through.
  if (!(db > kSilentShownDb)) return "-inf";
  return fmt::format("{:.1f}", db);
}

std::string volume_edit_text(float db) { return fmt::format("{:.1f}", std::isfinite(db) ? db : widgets::kFaderMinDb); }

namespace {

// The pan as a whole percentage, halves away from zero, never "-0".
long pan_percent(float pan) {
  if (!std::isfinite(pan)) return 0;
  // The clamp holds the product within 1e8, which fits even a 32-bit long; lround has no defined
  // result for a value outside the type's range.
  return std::lround(std::clamp(double(pan), -1e6, 1e6) * 100.0);
}

}  // namespace

// The arrow points to the side: -0.3 gives "<30", 0.3 gives "30>", and anything that rounds to 0
// gives "0".
std::string pan_text(float pan) {
  const long v = pan_percent(pan);
  if (v == 0) return "0";
  return v > 0 ? fmt::format("{}>", v) : fmt::format("<{}", -v);
}

std::string pan_edit_text(float pan) { return fmt::format("{}", pan_percent(pan)); }

std::string automation_label(model::AutomationMode mode, bool narrow) {
  if (mode == model::AutomationMode::TouchLatch) return narrow ? "t/l" : "touch/latch";
  const std::string_view name = model::label(mode);
  return narrow ? std::string(name) : fmt::format("auto {}", name);
}

std::string automation_hover(model::AutomationMode mode) { return fmt::format("auto {}", model::label(mode)); }

// The first group in session order wins when a track belongs to several. `narrow` shortens only
// the text for no group, not a group's name.
std::string group_badge(const model::Session& session, std::uint64_t track, bool narrow) {
  for (const model::Group& g : session.groups)
    if (std::find(g.members.begin(), g.members.end(), track) != g.members.end()) return g.name;
  return narrow ? "nogrp" : "no group";
}

std::string_view kind_label(model::TrackKind kind) noexcept {
  using K = model::TrackKind;
  switch (kind) {
    case K::Audio: return "audio";
    case K::Aux: return "aux";
    case K::Master: return "master";
    case K::Midi: return "midi";
    case K::Instrument: return "inst";
    case K::Vca: return "vca";
    case K::Folder: return "folder";
    case K::Video: return "video";
  }
  // Reached only by a value outside the listed kinds. With no default in the switch, compilers can
  // warn when a new kind has no case.
  return "audio";
}

// Unlisted titles come back unchanged as a view of the caller's text, so that text must outlive
// the result.
std::string_view short_section_title(std::string_view title) noexcept {
  if (title == "INSERTS A-E") return "I A-E";
  if (title == "INSERTS F-J") return "I F-J";
  if (title == "SENDS A-E") return "S A-E";
  if (title == "SENDS F-J") return "S F-J";
  if (title == "INSTRUMENT") return "INST";
  return title;
}

// Takes the reduction as a positive number and adds the minus: 3.4 gives "-3". Non-finite values
// and those up to 0.1 give an empty text.
std::string gain_reduction_text(float db) {
  if (!(db > 0.1f) || !std::isfinite(db)) return {};
  return fmt::format("-{:.0f}", db);
}

}  // namespace dravelin::ui::mix_window
