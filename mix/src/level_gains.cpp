/*
 * Turns levels in dB into gains, one straight piece at a time. For each stretch of frames,
 * level_gains asks term_line for the piece of each term around the current frame, adds them into
 * one line over their overlap, and has model::line_gains fill the output.
 */
#include "level_gains.hpp"

#include <algorithm>
#include <array>

#include "common/arith.hpp"
#include "mix/mix_block.hpp"

namespace dravelin::mix {

model::GainLine term_line(const LevelTerm& term, std::int64_t position) noexcept {
  model::GainLine line;
  line.db = term.value;
  if (!term.lane || term.lane->points.empty()) return line;
  const auto& pts = term.lane->points;
  if (pts.size() == 1 || position <= pts.front().at) {
    line.db = pts.front().value;
    // The end is exclusive: with a first point at 100 the piece ends at 101, so frame 100 still
    // takes that point's value.
    if (pts.size() > 1) line.end = sat_add(pts.front().at, 1);
    return line;
  }
  const auto next = std::upper_bound(pts.begin(), pts.end(), position,
                                     [](std::int64_t p, const model::AutomationPoint& pt) { return p < pt.at; });
  if (next == pts.begin() || (next - 1)->at > position || (next != pts.end() && next->at <= position)) {
    // Points out of order: the value at this position alone.
    line.db = automation_value(*term.lane, position, term.value);
    line.at = position;
    line.end = sat_add(position, 1);
    return line;
  }
  const auto& a = *(next - 1);
  line.at = a.at;
  line.db = a.value;
  if (next == pts.end()) return line;
  line.end = next->at;
  // The check above leaves next->at greater than a.at, so the divisor is positive; 0 dB at 100 to
  // -6 dB at 200 gives -0.06 dB per frame.
  if (!term.lane->param.is_stepped())
    line.slope = (double(next->value) - double(a.value)) / static_cast<double>(sat_sub(next->at, a.at));
  return line;
}

void level_gains(std::span<const LevelTerm> terms, std::int64_t from, std::span<float> out, double ceiling) noexcept {
  constexpr std::size_t kMaxTerms = 4;
  std::array<model::GainLine, kMaxTerms> lines;
  // Terms past the fourth are ignored.
  const std::size_t count = std::min(terms.size(), kMaxTerms);
  for (std::size_t j = 0; j < out.size();) {
    const std::int64_t x = sat_add(from, static_cast<std::int64_t>(j));
    // The piece of the sum: from the latest start of a term's piece to the
    // earliest end.
    model::GainLine sum;
    for (std::size_t k = 0; k < count; ++k) {
      lines[k] = term_line(terms[k], x);
      sum.at = std::max(sum.at, lines[k].at);
      sum.end = std::min(sum.end, lines[k].end);
    }
    sum.db = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
      // Pieces starting at 100 and 150 are both read at 150, the shared start, before adding.
      sum.db += lines[k].db_at(sum.at);
      sum.slope += lines[k].slope;
    }
    // At least one frame, so the loop advances even where saturation leaves the end at x.
    const std::size_t m =
        sum.end > x ? std::min<std::size_t>(out.size() - j, static_cast<std::uint64_t>(sum.end - x)) : 1;
    model::line_gains(sum, x, out.subspan(j, m), ceiling);
    j += m;
  }
}

}  // namespace dravelin::mix
