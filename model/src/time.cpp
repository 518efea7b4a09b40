/*
 * Converts between sample positions and the texts that show or enter them, in five formats: bars
 * and beats, minutes and seconds, timecode, feet and frames, and plain samples. format_position
 * and parse_position are counterparts that switch on the same format, and an origin added before
 * formatting is subtracted after parsing. Timecode holds the split fields in between: its parse
 * only separates and checks numbers, while to_samples and from_samples do the frame arithmetic.
 * Samples turn into timecode frames by rounding down and frames into samples by rounding up, so a
 * typed frame is the one shown again.
 */
#include "model/time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::model {

namespace {

// One row of kFormatNames: parse_time_format matches id exactly and label without regard to ASCII
// case, while error_name is the wording put into parse errors.
struct FormatNames {
  std::string_view id;
  std::string_view label;
  std::string_view error_name;
};
// Indexed by the numeric value of TimeFormat, so the rows must stay in the order of its
// enumerators.
constexpr std::array<FormatNames, 5> kFormatNames = {{
    {"bars_beats", "Bars|Beats", "Bars|Beats"},
    {"min_secs", "Min:Secs", "Min:Secs"},
    {"timecode", "Timecode", "timecode"},
    {"feet_frames", "Feet+Frames", "Feet+Frames"},
    {"samples", "Samples", "Samples"},
}};

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A signed 64-bit integer: an optional '+' or '-' and at least one decimal
// digit, nothing else; overflow fails.
std::optional<std::int64_t> parse_i64(std::string_view s) noexcept {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The negative side reaches one further: -9223372036854775808 is accepted and
  // +9223372036854775808 is not. Checking after each digit keeps v at or below 2^63, so the next
  // multiplication by ten cannot overflow 128 bits.
  const i128 limit = neg ? -i128(kI64Min) : i128(kI64Max);
  i128 v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return static_cast<std::int64_t>(neg ? -v : v);
}

// A decimal floating-point number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent. Values too large
// for a double read as infinity, values too small as zero.
std::optional<double> parse_f64(std::string_view s) noexcept {
  // The scan settles the grammar before std::from_chars does the conversion. The digit groups are
  // kept because an out-of-range result gives no value, and the choice between infinity and zero
  // is then made from them.
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::string_view int_part = s.substr(int_begin, i - int_begin);
  std::string_view frac_part;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_part = s.substr(frac_begin, i - frac_begin);
  }
  // "5." and ".5" pass; a lone sign or point does not.
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  std::int64_t exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_neg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return std::nullopt;
    // The cap lies far beyond the range of a double, yet keeps a long run of exponent digits from
    // overflowing exp10.
    for (; i < s.size() && is_digit(s[i]); ++i) exp10 = std::min<std::int64_t>(exp10 * 10 + (s[i] - '0'), 1'000'000);
    if (exp_neg) exp10 = -exp10;
  }
  if (i != s.size()) return std::nullopt;

  // std::from_chars takes no leading '+', so the sign is left out here and applied to the result.
  const std::string_view body = s.substr(int_begin);  // without the sign
  double v = 0.0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow by the decimal magnitude.
    std::int64_t magnitude = 0;
    // The magnitude is the power of ten of the first nonzero digit. "12e400" gives 2 - 0 - 1 + 400
    // = 401 and reads as infinity; "0.001e-400" gives -2 - 1 - 400 = -403 and reads as zero.
    const std::size_t first = int_part.find_first_not_of('0');
    if (first != std::string_view::npos) {
      magnitude = std::int64_t(int_part.size() - first) - 1 + exp10;
    } else {
      const std::size_t f = frac_part.find_first_not_of('0');
      magnitude = f == std::string_view::npos ? -1 : -std::int64_t(f) - 1 + exp10;
    }
    v = magnitude < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc{} || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

// Nearest sample of a frame count, halves rounded up:
// floor((frames * R * denominator + floor(numerator / 2)) / numerator).
// The first sample of a frame: the frame's exact start rounded up, so that
// the frame shown for that sample (its start rounded down) is the frame that
// was typed. Rounding to the nearest sample would show a typed timecode one
// frame early at the x/1001 rates.
std::int64_t frames_to_samples(std::int64_t frames, FrameRate rate, std::uint32_t sample_rate) noexcept {
  const i128 num = numerator(rate);
  // At 30000/1001 frames and 48000 samples per second, frame 2 starts at 3203.2. Sample 3203 would
  // still show frame 1, so the result is 3204. The product can exceed 64 bits, hence the wide
  // type.
  const i128 scaled = i128(frames) * i128(sample_rate) * i128(denominator(rate));
  return sat_i64(ceil_div(scaled, num));
}

std::string timecode_text(const Timecode& tc, FrameRate rate) {
  // The widths are minimums, so hours above 99 print in full. Timecode::parse accepts both
  // separators but does not infer the rate from them.
  return fmt::format("{}{:02}:{:02}:{:02}{}{:02}", tc.negative ? "-" : "", tc.hours, tc.minutes, tc.seconds,
                     is_drop_frame(rate) ? ';' : ':', tc.frames);
}

std::string bbt_text(std::int64_t bar, std::int64_t beat, std::int64_t tick) {
  return fmt::format("{}| {}| {:03}", bar, beat, tick);
}

}  // namespace

std::string_view text_id(TimeFormat f) noexcept { return kFormatNames[static_cast<std::size_t>(f)].id; }
std::string_view label(TimeFormat f) noexcept { return kFormatNames[static_cast<std::size_t>(f)].label; }
std::string_view error_name(TimeFormat f) noexcept { return kFormatNames[static_cast<std::size_t>(f)].error_name; }

std::optional<TimeFormat> parse_time_format(std::string_view text) noexcept {
  // The id must match in case, the label need not: "min_secs" and "MIN:SECS" are found, "MIN_SECS"
  // is not.
  for (TimeFormat f : kTimeFormats)
    if (text == text_id(f) || iequals_ascii(text, label(f))) return f;
  return std::nullopt;
}

// ---- Timecode ----

std::expected<Timecode, TimeError> Timecode::parse(std::string_view text) {
  const auto fail = [&] { return std::unexpected(TimeError::parse(text, error_name(TimeFormat::Timecode))); };
  std::string_view rest = trim(text);
  Timecode tc;
  if (!rest.empty() && rest.front() == '-') {
    tc.negative = true;
    rest.remove_prefix(1);
  }
  std::array<std::int64_t, 4> fields{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t sep = rest.find_first_of(":;.");
    const std::string_view field_text = trim(rest.substr(0, sep));
    const auto v = parse_i64(field_text);
    // The one leading minus is already gone, so a negative field here is an error. An empty field
    // ("1::2" or a trailing separator) and a fifth field fail as well. No upper range is checked:
    // 90 in the frames place simply counts as 90 frames.
    if (!v || *v < 0 || count == fields.size()) return fail();
    fields[count++] = *v;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  // Filled from the right: the last number is always the frames.
  std::int64_t* targets[4] = {&tc.hours, &tc.minutes, &tc.seconds, &tc.frames};
  // With "1:02" count is 2, so the fields go to targets 2 and 3: one second and two frames.
  for (std::size_t k = 0; k < count; ++k) *targets[4 - count + k] = fields[k];
  return tc;
}

std::int64_t Timecode::to_samples(FrameRate rate, std::uint32_t sample_rate) const noexcept {
  const i128 num = numerator(rate);
  const i128 den = denominator(rate);
  // The nominal whole rate, rounded to nearest: 30000/1001 gives 30500 / 1001 = 30. Frame numbers
  // are counted at this rate even though the real one is slightly lower.
  const i128 n = std::max<i128>((num + den / 2) / den, 1);
  const i128 total_minutes = i128(hours) * 60 + minutes;
  i128 count = (total_minutes * 60 + seconds) * n + frames;
  if (is_drop_frame(rate)) {
    const i128 d = n < 60 ? 2 : 4;
    // Takes out the numbers that drop-frame counting skips, d for each minute except every tenth.
    // At n = 30, 00:01:00;02 is 1802 - 2 = frame 1800, and 00:10:00;00 is 18000 - 2 * 9 = 17982.
    count -= d * (total_minutes - total_minutes / 10);
  }
  if (negative) count = -count;
  return frames_to_samples(sat_i64(count), rate, sample_rate);
}

Timecode Timecode::from_samples(std::int64_t position, FrameRate rate, std::uint32_t sample_rate) noexcept {
  i128 f = 0;
  // Rounding down also holds below zero, so sample -1 belongs to frame -1 and not to frame 0. A
  // sample rate of zero leaves f at 0.
  if (sample_rate != 0) f = floor_div(i128(position) * numerator(rate), i128(sample_rate) * denominator(rate));
  // A frame count beyond 64 bits yields a zero timecode instead of a saturated one.
  if (f > i128(kI64Max) || f < i128(kI64Min)) return Timecode{};
  Timecode tc;
  tc.negative = f < 0;
  const i128 c = sat_abs(static_cast<std::int64_t>(f));
  i128 s = 0;
  if (is_drop_frame(rate)) {
    // Frame numbers 0 and 1 (0 to 3 at 59.94) of every minute but each tenth
    // are skipped.
    const i128 big_n = nominal_fps(rate);
    const i128 d = dropped_frame_numbers(rate);
    const i128 k = big_n * 600 - 9 * d;  // frames in ten minutes
    // Puts the skipped numbers back, the reverse of the subtraction in to_samples: 9 * d for each
    // full ten minutes, then d for each later minute begun. With big_n 30 and d 2, c = 1799 stays
    // 1799 (00:00:59;29), while c = 1800 gains 2 * (1798 / 1798) = 2 and becomes 1802
    // (00:01:00;02).
    i128 o = c + (c / k) * 9 * d;
    const i128 r = c % k;
    if (r > d) o += d * ((r - d) / (big_n * 60 - d));
    s = o / big_n;
    tc.frames = static_cast<std::int64_t>(o % big_n);
  } else {
    const i128 n = nominal_fps(rate);
    s = c / n;
    tc.frames = static_cast<std::int64_t>(c % n);
  }
  tc.hours = static_cast<std::int64_t>(s / 3600);
  tc.minutes = static_cast<std::int64_t>((s / 60) % 60);
  tc.seconds = static_cast<std::int64_t>(s % 60);
  return tc;
}

// ---- Counter texts ----

namespace time {

std::string format_position(std::int64_t position, TimeFormat format, std::uint32_t sample_rate, const TempoMap& map,
                            FrameRate rate, std::int64_t timecode_start, std::int64_t feet_frames_origin) {
  switch (format) {
    case TimeFormat::Samples: return fmt::format("{}", position);
    case TimeFormat::MinSecs: {
      // Milliseconds are truncated; minutes never roll over into hours.
      const double magnitude = double(sat_abs(position));
      // 2952000 samples at 48000 Hz are 61500 ms and print as 1:01.500. The sign comes from the
      // position itself, so sample -1 prints as -0:00.000.
      const std::int64_t ms = floor_i64(magnitude / double(sample_rate) * 1000.0);
      return fmt::format("{}{}:{:02}.{:03}", position < 0 ? "-" : "", ms / 60000, (ms / 1000) % 60, ms % 1000);
    }
    case TimeFormat::Timecode:
      return timecode_text(Timecode::from_samples(sat_add(position, timecode_start), rate, sample_rate), rate);
    case TimeFormat::FeetFrames: {
      const std::int64_t total = sample_rate == 0
                                     ? feet_frames_origin
                                     : sat_add(samples_to_frames(rate, position, sample_rate), feet_frames_origin);
      // A foot is 16 frames. Floored division keeps the frames part in 0 to 15 below zero as well:
      // -1 frame prints as -1+15, which parse_position reads back as -16 + 15.
      return fmt::format("{}+{:02}", static_cast<std::int64_t>(floor_div(total, 16)),
                         static_cast<std::int64_t>(floor_mod(total, 16)));
    }
    case TimeFormat::BarsBeats: {
      const BarBeatTick bbt = map.tick_to_bbt(map.sample_to_tick(position, sample_rate));
      return bbt_text(bbt.bar, bbt.beat, bbt.tick);
    }
  }
  // Reached only by a format value without a case above.
  return {};
}

std::string format_length(std::int64_t start, std::int64_t length, TimeFormat format, std::uint32_t sample_rate,
                          const TempoMap& map, FrameRate rate) {
  switch (format) {
    case TimeFormat::BarsBeats: {
      // Counted from 0 in the meter in force at the start; meter changes
      // inside the length are not considered.
      const std::int64_t a = map.sample_to_tick(start, sample_rate);
      const std::int64_t b = map.sample_to_tick(sat_add(start, length), sample_rate);
      const MeterEvent m = map.meter_at(a);
      const i128 beat = m.beat_ticks();
      const i128 bar = m.bar_ticks();
      const i128 d = std::max<i128>(i128(b) - a, 0);
      // With 960 ticks to a beat and 3840 to a bar, 5000 ticks give 1 bar, 1 beat and 200 ticks. A
      // length that runs backwards was already raised to zero.
      return bbt_text(sat_i64(d / bar), sat_i64((d % bar) / beat), sat_i64((d % bar) % beat));
    }
    case TimeFormat::Timecode: return timecode_text(Timecode::from_samples(length, rate, sample_rate), rate);
    // A length has no origin, so both offsets are zero.
    default: return format_position(length, format, sample_rate, map, rate, 0, 0);
  }
}

std::expected<std::int64_t, TimeError> parse_position(std::string_view text, TimeFormat format,
                                                      std::uint32_t sample_rate, const TempoMap& map, FrameRate rate,
                                                      std::int64_t timecode_start, std::int64_t feet_frames_origin) {
  const std::string_view t = trim(text);
  const auto fail = [&] { return std::unexpected(TimeError::parse(t, error_name(format))); };

  switch (format) {
    case TimeFormat::Samples: {
      std::string digits;
      digits.reserve(t.size());
      // Commas and underscores are dropped wherever they stand, so "-48,000" reads as -48000. A
      // text of nothing else leaves no digits and fails.
      for (char c : t)
        if (c != ',' && c != '_') digits.push_back(c);
      const auto v = parse_i64(digits);
      if (!v) return fail();
      return *v;
    }
    case TimeFormat::MinSecs: {
      std::string_view rest = t;
      const bool neg = !rest.empty() && rest.front() == '-';
      if (neg) rest.remove_prefix(1);
      std::optional<double> minutes = 0.0;
      std::optional<double> seconds;
      if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        minutes = parse_f64(trim(rest.substr(0, colon)));
        seconds = parse_f64(trim(rest.substr(colon + 1)));
      } else {
        seconds = parse_f64(rest);
      }
      // -0 passes the sign tests.
      if (!minutes || !std::isfinite(*minutes) || *minutes < 0.0) return fail();
      // The finite test is needed because parse_f64 turns an oversized number into infinity.
      // Seconds may exceed 59: "1:90" is 150 seconds.
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return fail();
      const std::int64_t pos = round_i64(double(sample_rate) * (*seconds + *minutes * 60.0));
      return neg ? sat_neg(pos) : pos;
    }
    case TimeFormat::Timecode: {
      const auto tc = Timecode::parse(t);
      if (!tc) return std::unexpected(tc.error());
      // timecode_start is the timecode of sample 0, so typing it gives position 0, in step with
      // the addition in format_position.
      return sat_sub(tc->to_samples(rate, sample_rate), timecode_start);
    }
    case TimeFormat::FeetFrames: {
      const std::size_t plus = t.find('+');
      if (plus == std::string_view::npos) return fail();
      const auto feet = parse_i64(trim(t.substr(0, plus)));
      const auto frames = parse_i64(trim(t.substr(plus + 1)));
      if (!feet || !frames) return fail();
      // Frames may exceed 15 or carry their own sign: "1+20" is 36 frames before the origin is
      // taken off.
      const std::int64_t total = sat_sub(sat_add(sat_mul(*feet, 16), *frames), feet_frames_origin);
      return frames_to_samples(total, rate, sample_rate);
    }
    case TimeFormat::BarsBeats: {
      std::array<std::int64_t, 3> numbers{};
      std::size_t count = 0;
      std::string_view rest = t;
      for (;;) {
        const std::size_t sep = rest.find_first_of("|. ");
        const std::string_view part = rest.substr(0, sep);
        // Empty parts are skipped because the formatted text puts a space after each bar line: "1|
        // 2| 240" gives just three numbers.
        if (!part.empty()) {
          const auto v = parse_i64(part);
          if (!v) return fail();
          // Numbers past the third must still be valid integers but are otherwise ignored.
          if (count < numbers.size()) numbers[count] = *v;
          ++count;
        }
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
      }
      if (count == 0) return fail();
      BarBeatTick bbt;
      bbt.bar = numbers[0];
      // Missing parts mean the start of the bar or beat, so "3" is bar 3, beat 1, tick 0. Beats
      // below 1 and ticks below 0 are raised; the bar is passed on as typed.
      bbt.beat = count > 1 ? std::max<std::int64_t>(numbers[1], 1) : 1;
      bbt.tick = count > 2 ? std::max<std::int64_t>(numbers[2], 0) : 0;
      return map.bbt_to_sample(bbt, sample_rate);
    }
  }
  return fail();
}

}  // namespace time

}  // namespace dravelin::model
