// Frame rates, time errors, timecode arithmetic and the five counter formats.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/arith.hpp"
#include "model/time.hpp"
#include "test_limits.hpp"

namespace dravelin::model {
namespace {

using test_limits::kMax;
using test_limits::kMin;
using test_limits::kInf;
using test_limits::kNaN;

// ---- Frame rates ----

TEST(FrameRate, TableInDeclarationOrder) {
  // Rows follow the declaration order of FrameRate, because the loop below uses a row's index both
  // for kFrameRates and for the numeric value of the enumerator.
  struct Row {
    FrameRate rate;
    std::uint32_t num;
    std::uint16_t den;
    // The whole number of frame numbers counted per second of timecode. It differs from num / den
    // at the fractional rates: 30000/1001 is about 29.97 frames a second, but the numbers still
    // run from 0 to 29.
    std::uint32_t nominal;
    bool drop;
    const char* label;
  };
  const Row rows[] = {
      {FrameRate::Fps23_976, 24000, 1001, 24, false, "23.976"},
      {FrameRate::Fps24, 24, 1, 24, false, "24"},
      {FrameRate::Fps25, 25, 1, 25, false, "25"},
      {FrameRate::Fps29_97, 30000, 1001, 30, false, "29.97"},
      {FrameRate::Fps29_97Drop, 30000, 1001, 30, true, "29.97 Drop"},
      {FrameRate::Fps30, 30, 1, 30, false, "30"},
      {FrameRate::Fps47_952, 48000, 1001, 48, false, "47.952"},
      {FrameRate::Fps48, 48, 1, 48, false, "48"},
      {FrameRate::Fps50, 50, 1, 50, false, "50"},
      {FrameRate::Fps59_94, 60000, 1001, 60, false, "59.94"},
      {FrameRate::Fps59_94Drop, 60000, 1001, 60, true, "59.94 Drop"},
      {FrameRate::Fps60, 60, 1, 60, false, "60"},
      {FrameRate::Fps100, 100, 1, 100, false, "100"},
      {FrameRate::Fps119_88, 120000, 1001, 120, false, "119.88"},
      {FrameRate::Fps120, 120, 1, 120, false, "120"},
  };
  // This must be an ASSERT, not an EXPECT: the loop indexes kFrameRates by row number, so a
  // shorter table would be read past its end.
  ASSERT_EQ(std::size(rows), kFrameRates.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(kFrameRates[i], r.rate);
    // The enumerator's value is its index in kFrameRates. Inserting a rate in the middle of the
    // enum without a matching row here fails on this line.
    EXPECT_EQ(static_cast<std::size_t>(r.rate), i);
    EXPECT_EQ(numerator(r.rate), r.num);
    EXPECT_EQ(denominator(r.rate), r.den);
    EXPECT_EQ(nominal_fps(r.rate), r.nominal);
    EXPECT_EQ(is_drop_frame(r.rate), r.drop);
    // Only the two drop-frame rates skip numbers. At 29.97, two numbers in 54 of the 60 minutes
    // make 108 an hour, which is the gap between 30 × 3600 = 108000 numbers and the 107892 real
    // frames.
    EXPECT_EQ(dropped_frame_numbers(r.rate),
              r.rate == FrameRate::Fps29_97Drop ? 2u : (r.rate == FrameRate::Fps59_94Drop ? 4u : 0u));
    EXPECT_EQ(label(r.rate), r.label);
  }
}

// The frame is position × numerator / (denominator × sample rate), rounded towards minus infinity.
// At 29.97 and 48000 Hz a frame lasts 1601.6 samples, so 2882880 is exactly frame 1800 and one
// sample less is still frame 1799.
TEST(FrameRate, SamplesToFrames) {
  struct Case {
    FrameRate rate;
    std::int64_t position;
    std::uint32_t sample_rate;
    std::int64_t frames;
  };
  // Flooring matters below zero: -48001 samples at 24 fps is just under -24 frames and gives -25.
  // The kMax row at 48000 Hz has a result that fits (kMax / 400), although kMax × 120 does not, so
  // the product needs more than 64 bits. A result that does not fit gives 0 instead of saturating.
  const Case cases[] = {
      {FrameRate::Fps30, 48000, 48000, 30},
      {FrameRate::Fps25, 48000, 48000, 25},
      {FrameRate::Fps29_97, 48000, 48000, 29},  // 29.97 floored
      {FrameRate::Fps29_97, 2882880, 48000, 1800},
      {FrameRate::Fps29_97, 2882879, 48000, 1799},
      {FrameRate::Fps24, -48000, 48000, -24},
      {FrameRate::Fps24, -48001, 48000, -25},
      {FrameRate::Fps120, kMax, 48000, 23058430092136939},
      {FrameRate::Fps120, kMax, 1, 0},  // does not fit in 64 bits
      {FrameRate::Fps120, kMin, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(samples_to_frames(c.rate, c.position, c.sample_rate), c.frames);
  }
  // These hold at each rate in the table. Sample -1 belongs to frame -1, not frame 0, and a sample
  // rate of zero gives frame 0 for any of these positions instead of a division by zero.
  for (FrameRate r : kFrameRates) {
    SCOPED_TRACE(label(r));
    EXPECT_EQ(samples_to_frames(r, -1, 48000), -1);
    EXPECT_EQ(samples_to_frames(r, 0, 48000), 0);
    EXPECT_EQ(samples_to_frames(r, 0, 0), 0);
    EXPECT_EQ(samples_to_frames(r, 123456789, 0), 0);
    EXPECT_EQ(samples_to_frames(r, kMin, 0), 0);
  }
}

// ---- Errors ----

TEST(TimeError, Messages) {
  struct Case {
    TimeError error;
    const char* text;
  };
  // A tempo is printed with the fewest digits that read back as the same double, and without an
  // exponent: 0.1 + 0.2 shows its 17 significant digits, and 2.5e-7 is written out as 0.00000025.
  // NaN is spelled with capitals but inf in lower case, so the texts are compared exactly.
  const Case cases[] = {
      {TimeError::parse("abc", "Min:Secs"), "cannot parse `abc` as a Min:Secs value"},
      {TimeError::parse("1:2:3:4:5", "timecode"), "cannot parse `1:2:3:4:5` as a timecode value"},
      {TimeError::invalid_tempo(4.5), "invalid tempo 4.5"},
      {TimeError::invalid_tempo(4.9), "invalid tempo 4.9"},
      {TimeError::invalid_tempo(1200), "invalid tempo 1200"},
      {TimeError::invalid_tempo(-3), "invalid tempo -3"},
      {TimeError::invalid_tempo(0.0), "invalid tempo 0"},
      {TimeError::invalid_tempo(0.1 + 0.2), "invalid tempo 0.30000000000000004"},
      {TimeError::invalid_tempo(1e21), "invalid tempo 1000000000000000000000"},
      {TimeError::invalid_tempo(2.5e-7), "invalid tempo 0.00000025"},
      {TimeError::invalid_tempo(1234.5678), "invalid tempo 1234.5678"},
      {TimeError::invalid_tempo(kNaN), "invalid tempo NaN"},
      {TimeError::invalid_tempo(kInf), "invalid tempo inf"},
      {TimeError::invalid_tempo(-kInf), "invalid tempo -inf"},
      {TimeError::invalid_meter(7, 128), "invalid meter 7/128"},
      {TimeError::invalid_meter(0, 4), "invalid meter 0/4"},
      {TimeError::invalid_sample_rate(7999), "invalid sample rate 7999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // The free function and the member must give the same text, so callers can use either one.
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

TEST(TimeError, EqualityComparesVariantAndValues) {
  // The named function is only a shorthand for building the variant alternative directly, with the
  // numerator first.
  EXPECT_EQ(TimeError::invalid_meter(7, 128), (TimeError{TimeError::InvalidMeter{7, 128}}));
  EXPECT_NE(TimeError::invalid_meter(7, 128), TimeError::invalid_meter(128, 7));
  // Both errors hold the number 4, but in different alternatives, and that alone makes them
  // unequal.
  EXPECT_NE(TimeError::invalid_tempo(4), TimeError::invalid_sample_rate(4));
  // The tempo is compared as a double and NaN is not equal to itself, so an error that carries NaN
  // differs even from an identical one. Compare messages when a test needs to match such an error.
  EXPECT_NE(TimeError::invalid_tempo(kNaN), TimeError::invalid_tempo(kNaN));
}

// ---- Time formats ----

TEST(TimeFormat, IdsAndLabels) {
  // Each format has two texts: a fixed lower-case id and a label for display. The parse test below
  // shows that they are matched by different rules.
  struct Row {
    TimeFormat f;
    const char* id;
    const char* label;
  };
  const Row rows[] = {
      {TimeFormat::BarsBeats, "bars_beats", "Bars|Beats"}, {TimeFormat::MinSecs, "min_secs", "Min:Secs"},
      {TimeFormat::Timecode, "timecode", "Timecode"},      {TimeFormat::FeetFrames, "feet_frames", "Feet+Frames"},
      {TimeFormat::Samples, "samples", "Samples"},
  };
  // As with the frame rates, the sizes have to agree before the loop indexes kTimeFormats.
  ASSERT_EQ(std::size(rows), kTimeFormats.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(kTimeFormats[i], rows[i].f);
    EXPECT_EQ(text_id(rows[i].f), rows[i].id);
    EXPECT_EQ(label(rows[i].f), rows[i].label);
  }
}

TEST(TimeFormat, Parse) {
  struct Case {
    const char* text;
    std::optional<TimeFormat> expected;
  };
  // An id matches only in its exact case, a label in any case. SAMPLES is therefore accepted
  // through the label Samples, while MIN_SECS is refused, since it is neither the id min_secs nor
  // the label Min:Secs. Blanks are not trimmed, so a leading space refuses the text.
  const Case cases[] = {
      {"samples", TimeFormat::Samples},
      {"SAMPLES", TimeFormat::Samples},
      {"bars_beats", TimeFormat::BarsBeats},
      {"BARS|BEATS", TimeFormat::BarsBeats},
      {"min_secs", TimeFormat::MinSecs},
      {"min:secs", TimeFormat::MinSecs},
      {"timecode", TimeFormat::Timecode},
      {"TimeCode", TimeFormat::Timecode},
      {"feet_frames", TimeFormat::FeetFrames},
      {"Feet+Frames", TimeFormat::FeetFrames},
      {"MIN_SECS", std::nullopt},
      {"Bars_Beats", std::nullopt},
      {"Feet Frames", std::nullopt},
      {" samples", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text names the row in a failure report, as the rows have no other name.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_time_format(c.text), c.expected);
  }
}

// ---- Timecode and feet+frames at every frame rate ----

// At 48000 Hz, per frame rate: the texts of one position 1:02:03 and 12345
// samples in, and of sample -1; the samples of a typed timecode and of a typed
// feet+frames value.
struct RateCase {
  FrameRate rate;
  // The same in each row: 1:02:03 is 3723 seconds, and 3723 × 48000 + 12345 = 178716345.
  std::int64_t position;
  const char* timecode;
  // Sample -1 lies in frame -1 because frames are floored. The text shows the size of the frame
  // count behind a minus sign, with a semicolon before the frames at drop-frame rates.
  const char* minus_one;
  const char* typed_timecode;
  // The fields become a frame count at the nominal rate, which is then scaled to samples. At 30
  // fps, 3723 × 30 + 7 = 111697 frames of 1600 samples give 178715200. At 29.97 drop, 62 minutes
  // with 6 tenth minutes exempt skip 2 × 56 = 112 numbers, leaving 111585 frames of 1601.6
  // samples, or 178714536.
  std::int64_t typed_timecode_samples;
  // A foot is 16 frames. At 24 fps the position is in frame 89358, and 89358 = 5584 × 16 + 14.
  const char* feet_frames;
  // 100 feet and 7 frames are 1607 frames. At 29.97 their exact start is 1607 × 1601.6 = 2573771.2
  // samples, which rounds up to 2573772, the first sample inside the frame.
  std::int64_t feet_frames_100_07_samples;
};
const RateCase kRateCases[] = {
    {FrameRate::Fps23_976, 178716345, "01:01:59:12", "-00:00:00:01", "01:02:03:07", 178896718, "5579+04", 3217214},
    {FrameRate::Fps24, 178716345, "01:02:03:06", "-00:00:00:01", "01:02:03:07", 178718000, "5584+14", 3214000},
    {FrameRate::Fps25, 178716345, "01:02:03:06", "-00:00:00:01", "01:02:03:07", 178717440, "5817+09", 3085440},
    {FrameRate::Fps29_97, 178716345, "01:01:59:16", "-00:00:00:01", "01:02:03:07", 178893916, "6974+02", 2573772},
    {FrameRate::Fps29_97Drop, 178716345, "01:02:03;08", "-00:00:00;01", "01:02:03;07", 178714536, "6974+02", 2573772},
    {FrameRate::Fps30, 178716345, "01:02:03:07", "-00:00:00:01", "01:02:03:07", 178715200, "6981+01", 2571200},
    {FrameRate::Fps47_952, 178716345, "01:01:59:25", "-00:00:00:01", "01:02:03:07", 178889711, "11158+09", 1608607},
    {FrameRate::Fps48, 178716345, "01:02:03:12", "-00:00:00:01", "01:02:03:07", 178711000, "11169+12", 1607000},
    {FrameRate::Fps50, 178716345, "01:02:03:12", "-00:00:00:01", "01:02:03:07", 178710720, "11635+02", 1542720},
    {FrameRate::Fps59_94, 178716345, "01:01:59:32", "-00:00:00:01", "01:02:03:07", 178888310, "13948+04", 1286886},
    {FrameRate::Fps59_94Drop, 178716345, "01:02:03;16", "-00:00:00;01", "01:02:03;07", 178708931, "13948+04", 1286886},
    {FrameRate::Fps60, 178716345, "01:02:03:15", "-00:00:00:01", "01:02:03:07", 178709600, "13962+03", 1285600},
    {FrameRate::Fps100, 178716345, "01:02:03:25", "-00:00:00:01", "01:02:03:07", 178707360, "23270+05", 771360},
    {FrameRate::Fps119_88, 178716345, "01:01:59:64", "-00:00:00:01", "01:02:03:07", 178885507, "27896+08", 643443},
    {FrameRate::Fps120, 178716345, "01:02:03:30", "-00:00:00:01", "01:02:03:07", 178706800, "27924+06", 642800},
};

TEST(CounterFormats, EveryFormatAtEveryFrameRate) {
  // A default map behaves as 4/4 at 120 bpm: at 48000 Hz a beat is 24000 samples or 960 ticks, a
  // tick is 25 samples and a bar is 96000. The bars|beats numbers in these tests rest on that.
  const TempoMap map;
  // Adding a frame rate without a row here fails at this line, so a new rate cannot go untested
  // unnoticed.
  ASSERT_EQ(std::size(kRateCases), kFrameRates.size());
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(label(c.rate));
    // The two helpers fix the sample rate at 48000 and both origins at zero, so that within this
    // loop only the frame rate changes the results.
    const auto fmt = [&](std::int64_t p, TimeFormat f) {
      return time::format_position(p, f, 48000, map, c.rate, 0, 0);
    };
    const auto parse = [&](const char* text, TimeFormat f) {
      return time::parse_position(text, f, 48000, map, c.rate, 0, 0);
    };
    EXPECT_EQ(fmt(c.position, TimeFormat::Timecode), c.timecode);
    EXPECT_EQ(fmt(-1, TimeFormat::Timecode), c.minus_one);
    EXPECT_EQ(fmt(0, TimeFormat::Timecode), is_drop_frame(c.rate) ? "00:00:00;00" : "00:00:00:00");
    EXPECT_EQ(parse(c.typed_timecode, TimeFormat::Timecode), c.typed_timecode_samples);
    // Both separators are read at every rate.
    EXPECT_EQ(parse("01:02:03:07", TimeFormat::Timecode), c.typed_timecode_samples);
    // The separator does not choose the numbering: a semicolon at a non-drop rate, or a colon at a
    // drop rate, gives the same samples. Only the frame rate decides whether numbers are skipped.
    EXPECT_EQ(parse("01:02:03;07", TimeFormat::Timecode), c.typed_timecode_samples);
    // A negative timecode starts at its frame's first sample too; it shows as typed.
    const auto negative = parse("-01:02:03:07", TimeFormat::Timecode);
    // The two checks below dereference the result, so a refused text has to end the test here.
    ASSERT_TRUE(negative.has_value());
    // Both directions round up, so the two sizes differ by at most one sample. At 59.94 the exact
    // start is 178888309.6: the positive text gives 178888310, the negative one -178888309, a
    // difference of -1. At 24 fps the start is a whole sample and the difference is 0.
    EXPECT_LE(-*negative - c.typed_timecode_samples, 0);
    EXPECT_GE(-*negative - c.typed_timecode_samples, -1);
    // One second of timecode at any rate (drop frames start only at minute 1).
    EXPECT_EQ(parse("1;00", TimeFormat::Timecode), denominator(c.rate) == 1 ? 48000 : 48048);

    EXPECT_EQ(fmt(c.position, TimeFormat::FeetFrames), c.feet_frames);
    // Feet are floored and the frames stay between 0 and 15, so frame -1 is foot -1 plus 15: -1 ×
    // 16 + 15 = -1. The minus sign belongs to the feet alone, unlike in timecode, where it covers
    // the whole value.
    EXPECT_EQ(fmt(-1, TimeFormat::FeetFrames), "-1+15");
    EXPECT_EQ(parse("100+07", TimeFormat::FeetFrames), c.feet_frames_100_07_samples);
    // The frames field need not be padded to two digits when typed.
    EXPECT_EQ(parse("100+7", TimeFormat::FeetFrames), c.feet_frames_100_07_samples);
    EXPECT_EQ(parse("0+00", TimeFormat::FeetFrames), 0);

    // The other formats do not depend on the frame rate.
    EXPECT_EQ(fmt(c.position, TimeFormat::Samples), "178716345");
    // Three decimals are kept and the rest is cut off: 12345 / 48000 is 0.2571875 seconds, shown
    // as .257. Parsing that text below gives 3723.257 × 48000 = 178716336, nine samples before the
    // position, so this format does not come back exactly.
    EXPECT_EQ(fmt(c.position, TimeFormat::MinSecs), "62:03.257");
    // 178716345 / 25 is 7148653.8 ticks, rounded to 7148654. That is 1861 whole bars of 3840 ticks
    // plus 2 beats and 494 ticks, and bars and beats count from 1. The nearest tick lies 5 samples
    // later, which is why the text parses to 178716350 below.
    EXPECT_EQ(fmt(c.position, TimeFormat::BarsBeats), "1862| 3| 494");
    EXPECT_EQ(parse("178716345", TimeFormat::Samples), c.position);
    EXPECT_EQ(parse("62:03.257", TimeFormat::MinSecs), 178716336);
    EXPECT_EQ(parse("1862| 3| 494", TimeFormat::BarsBeats), 178716350);
  }
}

// Drop-frame numbering: frame numbers 0 and 1 (0 to 3 at 59.94) of every
// minute but each tenth are skipped. Each row: a frame count, the first sample
// of that frame, its text, and the samples the text parses back to (the
// nearest sample of the frame start, which may lie just before it).
TEST(CounterFormats, DropFrameNumbering) {
  struct Case {
    FrameRate rate;
    std::int64_t frame;
    std::int64_t position;
    const char* text;
    std::int64_t parsed;
  };
  // Ten minutes of 29.97 drop hold 10 × 1800 - 9 × 2 = 17982 frames. Frame 19782 is that block
  // plus the 1800 frames of minute 10, which skips nothing, so it opens minute 11 at number 02.
  // Its exact start, 19782 × 1601.6 = 31682851.2, rounds up to 31682852. The 59.94 rows follow the
  // same pattern with twice the frames and four skipped numbers.
  const Case cases[] = {
      {FrameRate::Fps29_97Drop, 0, 0, "00:00:00;00", 0},
      {FrameRate::Fps29_97Drop, 1, 1602, "00:00:00;01", 1602},
      {FrameRate::Fps29_97Drop, 1799, 2881279, "00:00:59;29", 2881279},
      {FrameRate::Fps29_97Drop, 1800, 2882880, "00:01:00;02", 2882880},
      {FrameRate::Fps29_97Drop, 1801, 2884482, "00:01:00;03", 2884482},
      {FrameRate::Fps29_97Drop, 3597, 5760956, "00:01:59;29", 5760956},
      {FrameRate::Fps29_97Drop, 3598, 5762557, "00:02:00;02", 5762557},
      {FrameRate::Fps29_97Drop, 17981, 28798370, "00:09:59;29", 28798370},
      {FrameRate::Fps29_97Drop, 17982, 28799972, "00:10:00;00", 28799972},
      {FrameRate::Fps29_97Drop, 19782, 31682852, "00:11:00;02", 31682852},
      {FrameRate::Fps29_97Drop, 107891, 172798226, "00:59:59;29", 172798226},
      {FrameRate::Fps29_97Drop, 107892, 172799828, "01:00:00;00", 172799828},
      {FrameRate::Fps59_94Drop, 3599, 2882080, "00:00:59;59", 2882080},
      {FrameRate::Fps59_94Drop, 3600, 2882880, "00:01:00;04", 2882880},
      {FrameRate::Fps59_94Drop, 3603, 2885283, "00:01:00;07", 2885283},
      {FrameRate::Fps59_94Drop, 3604, 2886084, "00:01:00;08", 2886084},
      {FrameRate::Fps59_94Drop, 35963, 28799171, "00:09:59;59", 28799171},
      {FrameRate::Fps59_94Drop, 35964, 28799972, "00:10:00;00", 28799972},
      {FrameRate::Fps59_94Drop, 215784, 172799828, "01:00:00;00", 172799828},
  };
  const TempoMap map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // This checks the row itself first: if the position were not in the stated frame, the text
    // comparisons below would say nothing about the numbering.
    ASSERT_EQ(samples_to_frames(c.rate, c.position, 48000), c.frame);
    EXPECT_EQ(time::format_position(c.position, TimeFormat::Timecode, 48000, map, c.rate, 0, 0), c.text);
    EXPECT_EQ(time::parse_position(c.text, TimeFormat::Timecode, 48000, map, c.rate, 0, 0), c.parsed);
  }
  // The same frame 1800 without drop-frame numbering.
  EXPECT_EQ(time::format_position(2882880, TimeFormat::Timecode, 48000, map, FrameRate::Fps29_97, 0, 0), "00:01:00:00");
  // A skipped number is not refused: 00:01:00;00 counts as two frames before 00:01:00;02.
  EXPECT_EQ((Timecode{0, 1, 0, 0, false}.to_samples(FrameRate::Fps29_97Drop, 48000)),
            (Timecode{0, 0, 59, 28, false}.to_samples(FrameRate::Fps29_97Drop, 48000)));
}

// ---- Timecode values ----

TEST(Timecode, Parse) {
  struct Case {
    const char* text;
    std::optional<Timecode> expected;
  };
  // Fields fill from the right, so a single number is frames and two are seconds and frames.
  // Colon, period and semicolon all separate, blanks around a field are ignored, and a field may
  // carry a plus. A minus counts only once, before the whole text, and is kept as a flag, so -0
  // remains negative. Empty fields and more than four fields are refused.
  const Case cases[] = {
      {"10", Timecode{0, 0, 0, 10, false}},
      {"1;00", Timecode{0, 0, 1, 0, false}},
      {"2:3:4", Timecode{0, 2, 3, 4, false}},
      {"01:02:03:04", Timecode{1, 2, 3, 4, false}},
      {"01.02.03.04", Timecode{1, 2, 3, 4, false}},
      {"01:02:03;04", Timecode{1, 2, 3, 4, false}},
      {"-00:00:01:00", Timecode{0, 0, 1, 0, true}},
      {"  1 : 2 ;+3 ", Timecode{0, 1, 2, 3, false}},
      {"- 5", Timecode{0, 0, 0, 5, true}},
      {"-0", Timecode{0, 0, 0, 0, true}},
      {"0:75:00:00", Timecode{0, 75, 0, 0, false}},  // not limited to a range
      {"99:99:99:99", Timecode{99, 99, 99, 99, false}},
      {"1:2:3:4:5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1::2", std::nullopt},
      {"1:", std::nullopt},
      {"1:-2", std::nullopt},
      {"--1", std::nullopt},
      {"1:2a", std::nullopt},
      {"1 2", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = Timecode::parse(c.text);
    if (c.expected) {
      // The value may be read only if the parse succeeded, so the test stops here otherwise.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error keeps the text exactly as passed in, outer blanks included, as the ` x ` check
      // below shows. time::parse_position trims the text first, so its messages quote it without
      // them.
      EXPECT_EQ(got.error(), TimeError::parse(c.text, "timecode"));
    }
  }
  EXPECT_EQ(Timecode::parse(" x ").error().message(), "cannot parse ` x ` as a timecode value");
  // kMax is the largest number a field takes. One more, in the table above, does not fit in 64
  // bits and is refused instead of being clamped.
  EXPECT_EQ(Timecode::parse("9223372036854775807"), (Timecode{0, 0, 0, kMax, false}));
}

TEST(Timecode, ToAndFromSamples) {
  // Typed fields are taken as they are: 75 minutes count as 75 minutes.
  EXPECT_EQ((Timecode{0, 75, 0, 0, false}.to_samples(FrameRate::Fps25, 48000)), 75 * 60 * 48000);
  // The flag negates the value as a whole; the fields themselves are typed as positive numbers.
  EXPECT_EQ((Timecode{0, 0, 1, 0, true}.to_samples(FrameRate::Fps25, 48000)), -48000);
  // A frame starts at the first sample at or after its exact start, for
  // negative counts as for positive ones (1 frame at 44100 Hz and 23.976 is
  // 1839.3375 samples), so the frame shown for that sample is the one typed.
  EXPECT_EQ((Timecode{0, 0, 0, 1, false}.to_samples(FrameRate::Fps23_976, 44100)), 1840);
  // The exact start is -1839.3375, and rounding up moves it towards zero to -1839. Rounding by
  // size instead would give -1840, which lies in frame -2.
  EXPECT_EQ((Timecode{0, 0, 0, 1, true}.to_samples(FrameRate::Fps23_976, 44100)), -1839);
  EXPECT_EQ((Timecode{0, 0, 0, 1, false}.to_samples(FrameRate::Fps24, 36)), 2);  // 1.5 rounds up
  EXPECT_EQ((Timecode{0, 0, 0, 1, true}.to_samples(FrameRate::Fps24, 36)), -1);  // -1.5 rounds up
  // Saturation.
  EXPECT_EQ((Timecode{kMax, 0, 0, 0, false}.to_samples(FrameRate::Fps30, 48000)), kMax);
  // A negative overflow ends at kMin, not at -kMax.
  EXPECT_EQ((Timecode{kMax, 0, 0, 0, true}.to_samples(FrameRate::Fps30, 48000)), kMin);
  // With no sample rate there is no length for a frame, so the result is 0 instead of a division
  // by zero.
  EXPECT_EQ((Timecode{0, 0, 0, 5, false}.to_samples(FrameRate::Fps30, 0)), 0);

  struct Case {
    std::int64_t position;
    FrameRate rate;
    std::uint32_t sample_rate;
    Timecode expected;
  };
  // An empty Timecode is all zeros and not negative; it is the result both for a zero sample rate
  // and for a frame count that does not fit, even when the position is negative. In the kMin row
  // at 48000 Hz the position is floored to frame -4611686018427388, whose size splits into
  // 53375995583 hours, 39 minutes, 1 second and 4 frames.
  const Case cases[] = {
      {std::int64_t{25} * 3600 * 48000, FrameRate::Fps30, 48000, {25, 0, 0, 0, false}},  // hours not wrapped at 24
      {-48000, FrameRate::Fps30, 48000, {0, 0, 1, 0, true}},
      {-1, FrameRate::Fps30, 48000, {0, 0, 0, 1, true}},
      {123456789, FrameRate::Fps30, 0, {}},
      {kMax, FrameRate::Fps120, 1, {}},  // frame count beyond 64 bits
      {kMin, FrameRate::Fps24, 1, {}},
      {kMin, FrameRate::Fps24, 48000, {53375995583, 39, 1, 4, true}},
      {kMax, FrameRate::Fps59_94Drop, 48000, {53376048959, 41, 57, 22, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(Timecode::from_samples(c.position, c.rate, c.sample_rate), c.expected);
  }
}

// ---- format_position ----

TEST(FormatPosition, Cases) {
  struct Case {
    std::int64_t position;
    TimeFormat format;
    std::uint32_t sample_rate;
    FrameRate rate;
    // In samples, and used by timecode only: it is added to the position before the conversion,
    // and the sum saturates at the 64-bit limits.
    std::int64_t timecode_start;
    // In frames, not samples, and used by feet+frames only: it is added after the position has
    // become a frame count. 48000 samples at 24 fps with origin 100 is frame 124, or 7 × 16 + 12.
    std::int64_t origin;
    const char* text;
  };
  // Min:secs cuts the size towards zero and keeps the sign, so sample -1 shows as -0:00.000. At
  // sample rate 0 a nonzero position shows kMax milliseconds, while timecode shows zero and
  // feet+frames just the origin. Bars|beats round to the nearest tick, then floor to a bar: sample
  // -25 is tick -1, the last tick of bar 0. Bar 0 is the bar before bar 1.
  const Case cases[] = {
      {-5, TimeFormat::Samples, 48000, FrameRate::Fps30, 0, 0, "-5"},
      {96000, TimeFormat::Samples, 48000, FrameRate::Fps30, 0, 0, "96000"},
      {kMin, TimeFormat::Samples, 48000, FrameRate::Fps30, 0, 0, "-9223372036854775808"},

      {4344000, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "1:30.500"},
      {-48000, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "-0:01.000"},
      {0, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "0:00.000"},
      {47999, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "0:00.999"},  // truncated
      {-1, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "-0:00.000"},
      {3600 * 48000, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "60:00.000"},  // no hours
      {kMin, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "-3202559735019:01.152"},
      {0, TimeFormat::MinSecs, 0, FrameRate::Fps30, 0, 0, "0:00.000"},
      {5, TimeFormat::MinSecs, 0, FrameRate::Fps30, 0, 0, "153722867280912:55.807"},

      {48000, TimeFormat::Timecode, 48000, FrameRate::Fps30, 0, 0, "00:00:01:00"},
      {0, TimeFormat::Timecode, 48000, FrameRate::Fps30, 3600 * 48000, 0, "01:00:00:00"},
      {-3601 * 48000, TimeFormat::Timecode, 48000, FrameRate::Fps30, 3600 * 48000, 0, "-00:00:01:00"},
      {kMax, TimeFormat::Timecode, 48000, FrameRate::Fps30, kMax, 0, "53375995583:39:01:04"},  // saturated sum
      {96000, TimeFormat::Timecode, 0, FrameRate::Fps30, 0, 0, "00:00:00:00"},
      {std::int64_t{100} * 3600 * 48000, TimeFormat::Timecode, 48000, FrameRate::Fps25, 0, 0, "100:00:00:00"},

      {48000, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 0, "1+08"},
      {0, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, -1, "-1+15"},
      {-32000, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 0, "-1+00"},
      {48000, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 100, "7+12"},
      {48000, TimeFormat::FeetFrames, 0, FrameRate::Fps24, 0, 37, "2+05"},
      {0, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, kMin, "-576460752303423488+00"},

      {0, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "1| 1| 000"},
      {24000, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "1| 2| 000"},
      {96000, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "2| 1| 000"},
      {-25, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "0| 4| 959"},
      {-96000, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "0| 1| 000"},
      {-96001, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "0| 1| 000"},  // tick -3840.04
      {-96013, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "-1| 4| 959"},
      {12, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "1| 1| 000"},  // 0.48 ticks round to 0
      {13, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "1| 1| 001"},
  };
  const TempoMap map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time::format_position(c.position, c.format, c.sample_rate, map, c.rate, c.timecode_start, c.origin),
              c.text);
  }
}

TEST(FormatLength, Cases) {
  TempoMap three_four;
  // The rows below depend on both meter changes, so a refused change stops the test.
  ASSERT_TRUE(three_four.set_meter(0, 3, 4));
  // Meter positions are in ticks. A 3/4 bar is 3 × 960 = 2880 ticks, so three of them put the
  // change exactly on a bar line.
  ASSERT_TRUE(three_four.set_meter(3 * 2880, 6, 8));  // bar 4
  struct Case {
    std::int64_t start;
    std::int64_t length;
    TimeFormat format;
    // The rows point at local maps, so both maps have to be declared before the table and outlive
    // its use.
    const TempoMap* map;
    const char* text;
  };
  const TempoMap four_four;
  // A length counts whole bars and beats from 0, where a position counts from 1: 120250 samples
  // are 4810 ticks, or one bar, one beat and 10 ticks. In 6/8 a beat is an eighth of 480 ticks, so
  // 108000 samples are 4320 ticks: one bar of 2880 and three beats. A negative length in
  // bars|beats shows as zero, while in timecode it keeps its sign.
  const Case cases[] = {
      {0, 24000, TimeFormat::BarsBeats, &four_four, "0| 1| 000"},
      {0, 96000, TimeFormat::BarsBeats, &four_four, "1| 0| 000"},
      {12000, 96000 + 24000 + 250, TimeFormat::BarsBeats, &four_four, "1| 1| 010"},
      {0, -48000, TimeFormat::BarsBeats, &four_four, "0| 0| 000"},
      {kMax, kMax, TimeFormat::BarsBeats, &four_four, "0| 0| 000"},
      // The meter at the start counts, later changes do not.
      {0, 9 * 24000, TimeFormat::BarsBeats, &three_four, "3| 0| 000"},
      {9 * 24000, 9 * 12000, TimeFormat::BarsBeats, &three_four, "1| 3| 000"},
      {-48000, 24000, TimeFormat::BarsBeats, &three_four, "0| 1| 000"},
      // The timecode start and the feet+frames origin are not added.
      {5, 48000, TimeFormat::Timecode, &four_four, "00:00:01:00"},
      {5, -48000, TimeFormat::Timecode, &four_four, "-00:00:01:00"},
      {5, 48000, TimeFormat::FeetFrames, &four_four, "1+14"},
      {5, 4344000, TimeFormat::MinSecs, &four_four, "1:30.500"},
      {5, 4344000, TimeFormat::Samples, &four_four, "4344000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // format_length takes neither a timecode start nor a feet+frames origin. The start position
    // matters only for finding the meter of a bars|beats length.
    EXPECT_EQ(time::format_length(c.start, c.length, c.format, 48000, *c.map, FrameRate::Fps30), c.text);
  }
}

// ---- parse_position ----

TEST(ParsePosition, Accepted) {
  struct Case {
    const char* text;
    TimeFormat format;
    FrameRate rate;
    // The reverse of format_position: the start is subtracted from the typed timecode, again
    // saturating. A start of kMin with a typed zero would need 2^63, one more than fits, so it
    // gives kMax.
    std::int64_t timecode_start;
    // Subtracted from the typed frame count: 1+08 is frame 24, and with origin 24 it is sample 0.
    std::int64_t origin;
    std::int64_t position;
  };
  // Samples may hold commas and underscores. In min:secs only the end result is limited, seconds
  // above 59 carry over, and the sign goes on after saturation, so -1e300 gives -kMax, not kMin.
  // Bars|beats split on bars, periods and blanks, and empty parts are skipped. Beats below 1 and
  // ticks below 0 are raised to the first valid value, so 2|0|-5 is the start of bar 2, while a
  // beat past the end of the bar runs on into the next.
  const Case cases[] = {
      {"1,000,000", TimeFormat::Samples, FrameRate::Fps30, 0, 0, 1000000},
      {"1_000", TimeFormat::Samples, FrameRate::Fps30, 0, 0, 1000},
      {"+7", TimeFormat::Samples, FrameRate::Fps30, 0, 0, 7},
      {" -5 ", TimeFormat::Samples, FrameRate::Fps30, 0, 0, -5},
      {"-9,223,372,036,854,775,808", TimeFormat::Samples, FrameRate::Fps30, 0, 0, kMin},

      {"1:30.5", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 4344000},
      {"-0:01", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, -48000},
      {"90.5", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 4344000},
      {"1:75", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 135 * 48000},
      {"1.5:0", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 90 * 48000},
      {" 1 : 2 ", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 62 * 48000},
      {"0:-0", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 0},
      {"-0:.5", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, -24000},
      {"1e1", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 480000},
      {"+2.", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 96000},
      {"0.0000104", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 0},  // 0.4992 samples
      {"0.0000105", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 1},  // 0.504 samples
      {"1e-400", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, 0},     // underflows to zero
      {"1e300", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, kMax},   // saturates
      {"-1e300", TimeFormat::MinSecs, FrameRate::Fps30, 0, 0, -kMax},

      {"00:00:01:00", TimeFormat::Timecode, FrameRate::Fps25, 0, 0, 48000},
      {"-00:00:01:00", TimeFormat::Timecode, FrameRate::Fps25, 0, 0, -48000},
      {"10", TimeFormat::Timecode, FrameRate::Fps25, 0, 0, 10 * 1920},
      {"1;00", TimeFormat::Timecode, FrameRate::Fps25, 0, 0, 48000},
      {"01:00:00:00", TimeFormat::Timecode, FrameRate::Fps30, 3600 * 48000, 0, 0},
      {"00:00:00:00", TimeFormat::Timecode, FrameRate::Fps30, 48000, 0, -48000},
      {"00:00:00:00", TimeFormat::Timecode, FrameRate::Fps30, kMin, 0, kMax},

      {"12+08", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0, 400000},
      {"-1+00", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0, -32000},
      {" 0 + 20 ", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0, 40000},  // frames above 15 are added
      {"0+-1", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0, -2000},
      {"1+08", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 24, 0},
      {"0+1", TimeFormat::FeetFrames, FrameRate::Fps29_97, 0, 0, 1602},  // 1601.6, nearest
      {"9223372036854775807+0", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0, kMax},

      {"2|1|0", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 96000},
      {"2", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 96000},
      {"2|0|-5", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 96000},
      {"1| 2| 480", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 36000},
      {"1.2.480", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 36000},
      {"1 2 480", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 36000},
      {"||1||2||480||", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 36000},
      {"1|5", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 96000},  // beat 5 is the next bar
      {"1|1|0|77", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, 0},
      {"0", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, -96000},
      {"-1|4|959", TimeFormat::BarsBeats, FrameRate::Fps30, 0, 0, -96025},
  };
  const TempoMap map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = time::parse_position(c.text, c.format, 48000, map, c.rate, c.timecode_start, c.origin);
    // The streamed message is evaluated only when the assertion fails, which is the one case where
    // got holds an error to read.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.position);
  }
}

TEST(ParsePosition, Refused) {
  struct Case {
    const char* text;
    TimeFormat format;
    const char* message;
  };
  // Messages quote the text without its outer blanks. In min:secs, 1e400 is refused because it is
  // no finite double, although 1e300 is accepted and saturates. Feet+frames needs exactly one plus
  // between two whole numbers, so +5 fails on its empty feet. Bars|beats ignore the value of a
  // fourth field but still require a number there, which is why 1|1|0|x is refused here and
  // 1|1|0|77 is accepted above.
  const Case cases[] = {
      {"", TimeFormat::Samples, "cannot parse `` as a Samples value"},
      {" - ", TimeFormat::Samples, "cannot parse `-` as a Samples value"},
      {"1.5", TimeFormat::Samples, "cannot parse `1.5` as a Samples value"},
      {"+-1", TimeFormat::Samples, "cannot parse `+-1` as a Samples value"},
      {"1 000", TimeFormat::Samples, "cannot parse `1 000` as a Samples value"},
      {"9223372036854775808", TimeFormat::Samples, "cannot parse `9223372036854775808` as a Samples value"},

      {" abc ", TimeFormat::MinSecs, "cannot parse `abc` as a Min:Secs value"},
      {"1:-5", TimeFormat::MinSecs, "cannot parse `1:-5` as a Min:Secs value"},
      {"inf", TimeFormat::MinSecs, "cannot parse `inf` as a Min:Secs value"},
      {"nan", TimeFormat::MinSecs, "cannot parse `nan` as a Min:Secs value"},
      {"1e400", TimeFormat::MinSecs, "cannot parse `1e400` as a Min:Secs value"},
      {"1e400:0", TimeFormat::MinSecs, "cannot parse `1e400:0` as a Min:Secs value"},
      {"--1:0", TimeFormat::MinSecs, "cannot parse `--1:0` as a Min:Secs value"},  // minutes -1 after the sign
      {"--1", TimeFormat::MinSecs, "cannot parse `--1` as a Min:Secs value"},
      {"1:2:3", TimeFormat::MinSecs, "cannot parse `1:2:3` as a Min:Secs value"},
      {":", TimeFormat::MinSecs, "cannot parse `:` as a Min:Secs value"},
      {".", TimeFormat::MinSecs, "cannot parse `.` as a Min:Secs value"},
      {"1e", TimeFormat::MinSecs, "cannot parse `1e` as a Min:Secs value"},
      {"0x10", TimeFormat::MinSecs, "cannot parse `0x10` as a Min:Secs value"},
      {"", TimeFormat::MinSecs, "cannot parse `` as a Min:Secs value"},

      {" 1:2:3:4:5 ", TimeFormat::Timecode, "cannot parse `1:2:3:4:5` as a timecode value"},
      {"00:00:-1:00", TimeFormat::Timecode, "cannot parse `00:00:-1:00` as a timecode value"},

      {"12", TimeFormat::FeetFrames, "cannot parse `12` as a Feet+Frames value"},
      {"+5", TimeFormat::FeetFrames, "cannot parse `+5` as a Feet+Frames value"},
      {"1+", TimeFormat::FeetFrames, "cannot parse `1+` as a Feet+Frames value"},
      {"1+2+3", TimeFormat::FeetFrames, "cannot parse `1+2+3` as a Feet+Frames value"},
      {"1.5+0", TimeFormat::FeetFrames, "cannot parse `1.5+0` as a Feet+Frames value"},

      {"|", TimeFormat::BarsBeats, "cannot parse `|` as a Bars|Beats value"},
      {"", TimeFormat::BarsBeats, "cannot parse `` as a Bars|Beats value"},
      {"1|x|0", TimeFormat::BarsBeats, "cannot parse `1|x|0` as a Bars|Beats value"},
      {"1|1|0|x", TimeFormat::BarsBeats, "cannot parse `1|1|0|x` as a Bars|Beats value"},
      {"1:1:0", TimeFormat::BarsBeats, "cannot parse `1:1:0` as a Bars|Beats value"},
  };
  const TempoMap map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = time::parse_position(c.text, c.format, 48000, map, FrameRate::Fps24, 0, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    // The message alone would not show which alternative the error holds, so the kind is checked
    // too.
    EXPECT_TRUE(std::holds_alternative<TimeError::Parse>(got.error().kind));
  }
}

// Typed text and shown text agree for the formats whose parse is exact.
TEST(ParsePosition, RoundTripsFormattedPositions) {
  const TempoMap map;
  // The positions cover zero, both signs, an exact tick, one that falls just beside a tick, and
  // both ends of the position range.
  for (std::int64_t p : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{25}, std::int64_t{-96001},
                         std::int64_t{123456789}, kPosLimit, -kPosLimit}) {
    SCOPED_TRACE(p);
    const std::string samples = time::format_position(p, TimeFormat::Samples, 48000, map, FrameRate::Fps30, 0, 0);
    EXPECT_EQ(time::parse_position(samples, TimeFormat::Samples, 48000, map, FrameRate::Fps30, 0, 0), p);
    // Bars|beats show the nearest tick (25 samples at 120 bpm).
    const std::string bbt = time::format_position(p, TimeFormat::BarsBeats, 48000, map, FrameRate::Fps30, 0, 0);
    // Adding 12 and flooring by 25 rounds to the nearest tick; there are no ties, since 25 is odd.
    // For -96001 this floors -95989 / 25 to tick -3840, or sample -96000. Flooring instead of
    // truncating keeps the rule the same below zero.
    const std::int64_t nearest_tick = static_cast<std::int64_t>(floor_div(p + 12, 25)) * 25;
    EXPECT_EQ(time::parse_position(bbt, TimeFormat::BarsBeats, 48000, map, FrameRate::Fps30, 0, 0), nearest_tick)
        << bbt;
    // Whole frames at an integral rate come back exactly, with any origins.
    const std::int64_t frame_start = p - ((p % 1600) + 1600) % 1600;
    // A frame at 30 fps is 1600 samples. The start of 4800 samples is three whole frames, so
    // adding it keeps the position on a frame boundary; a start that is not a multiple of 1600
    // would be lost in the flooring and the text would not parse back to frame_start. The origin
    // of 77 is in frames already, so any whole number works.
    for (TimeFormat f : {TimeFormat::Timecode, TimeFormat::FeetFrames}) {
      const std::string text = time::format_position(frame_start, f, 48000, map, FrameRate::Fps30, 4800, 77);
      EXPECT_EQ(time::parse_position(text, f, 48000, map, FrameRate::Fps30, 4800, 77), frame_start) << text;
    }
  }
}

// A typed timecode or feet+frames text shows again as typed, at every frame
// rate and at sample rates whose frames are not whole samples.
TEST(ParsePosition, TypedFramesShowAsTyped) {
  const TempoMap map;
  for (FrameRate rate : kFrameRates) {
    // At 44100 Hz a 24 fps frame is 1837.5 samples, so the rounding of frame starts is tested at a
    // whole-number rate as well as at the 1001 rates.
    for (std::uint32_t sr : {44100u, 48000u, 96000u}) {
      // 17982 and 107892 are the first frames of minute 10 and of hour 1 at 29.97 drop, where the
      // skipping pattern starts again; 1799 is the last frame before its first skip.
      for (std::int64_t frame : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{-1},
                                 std::int64_t{1799}, std::int64_t{17982}, std::int64_t{107892}, std::int64_t{-3600}}) {
        const std::int64_t first = Timecode::from_samples(0, rate, sr).frames;  // 0
        // The whole frame count goes into the frames field, as fields have no range limit, and
        // formatting the sample spreads it over the other fields: 1799 at 30 fps becomes
        // 00:00:59:29.
        const auto tc = time::format_position(Timecode{0, 0, 0, frame + first, frame < 0}.to_samples(rate, sr),
                                              TimeFormat::Timecode, sr, map, rate, 0, 0);
        const auto pos = time::parse_position(tc, TimeFormat::Timecode, sr, map, rate, 0, 0);
        ASSERT_TRUE(pos.has_value()) << tc;
        // This compares texts, not samples, and depends on parsing rounding up while formatting
        // floors. At 23.976 and 44100 Hz frame 1 starts at 1839.3375: sample 1840 shows as frame
        // 1, but the nearest sample, 1839, would show as frame 0.
        EXPECT_EQ(time::format_position(*pos, TimeFormat::Timecode, sr, map, rate, 0, 0), tc)
            << label(rate) << " " << sr << " " << frame;
        // Division in C++ truncates towards zero, so one foot is taken off when the remainder is
        // negative, and the remainder is brought into 0 to 15. Frame -1 gives -1+15; frame -3600
        // is exactly -225 feet, so nothing is taken off and it gives -225+00.
        const std::string ff = fmt::format("{}+{:02}", frame / 16 - (frame % 16 < 0), ((frame % 16) + 16) % 16);
        const auto ffpos = time::parse_position(ff, TimeFormat::FeetFrames, sr, map, rate, 0, 0);
        ASSERT_TRUE(ffpos.has_value()) << ff;
        // The expected text is built here by hand, not by format_position, so an error shared by
        // formatting and parsing would still show.
        EXPECT_EQ(time::format_position(*ffpos, TimeFormat::FeetFrames, sr, map, rate, 0, 0), ff)
            << label(rate) << " " << sr;
      }
    }
  }
}

}  // namespace
}  // namespace dravelin::model
