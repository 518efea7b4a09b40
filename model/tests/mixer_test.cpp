/*
 * Checks channel formats, the mixer strip with its inserts and sends, and the repair of buses and
 * output paths, mainly by running tables of inputs against expected results. The sanitize tests
 * follow one path: put raw values straight into the public fields, call sanitize and compare the
 * outcome. Levels and pans that are not finite fall back to a set value, finite ones are clamped
 * to a range, and slot lists are cut or padded to a fixed length. The layout table near the top
 * serves both the fixed layout test and the parsing test.
 */
#include "model/mixer.hpp"
#include "model/state_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "model/channel_format.hpp"
#include "test_limits.hpp"

namespace dravelin::model {
namespace {

using Kind = ChannelFormat::Kind;
using test_limits::kInff;
using test_limits::kNaNf;

// Puts a space before each name but the first, so a format without speakers gives an empty string.
std::string join_speakers(const ChannelFormat& f) {
  std::string out;
  for (Speaker s : f.speaker_order()) {
    if (!out.empty()) out += ' ';
    out += speaker_name(s);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Channel formats

struct LayoutRow {
  Kind kind;
  std::string_view name;
  std::string_view label;
  // Kept apart from the mask because two speakers can share a bit: 7.0.6 has 13 channels but 11
  // bits set in 0x2D637.
  std::uint32_t channels;
  std::string_view speakers;
  std::uint32_t mask;
};

const LayoutRow kLayoutRows[] = {
    {Kind::Mono, "Mono", "Mono", 1, "C", 0x4},
    {Kind::Stereo, "Stereo", "Stereo", 2, "L R", 0x3},
    {Kind::Lcr, "Lcr", "LCR", 3, "L R C", 0x7},
    {Kind::Quad, "Quad", "Quad", 4, "L R Ls Rs", 0x33},
    {Kind::Lcrs, "Lcrs", "LCRS", 4, "L R C Cs", 0x107},
    {Kind::Surround50, "Surround50", "5.0", 5, "L R C Ls Rs", 0x37},
    {Kind::Surround51, "Surround51", "5.1", 6, "L R C LFE Ls Rs", 0x3F},
    {Kind::Surround60, "Surround60", "6.0", 6, "L R C Ls Rs Cs", 0x137},
    {Kind::Surround61, "Surround61", "6.1", 7, "L R C LFE Ls Rs Cs", 0x13F},
    {Kind::Sdds70, "Sdds70", "7.0 SDDS", 7, "L R C Ls Rs Lc Rc", 0xF7},
    {Kind::Sdds71, "Sdds71", "7.1 SDDS", 8, "L R C LFE Ls Rs Lc Rc", 0xFF},
    {Kind::Surround70, "Surround70", "7.0", 7, "L R C Lrs Rrs Lss Rss", 0x637},
    {Kind::Surround71, "Surround71", "7.1", 8, "L R C LFE Lrs Rrs Lss Rss", 0x63F},
    {Kind::Atmos702, "Atmos702", "7.0.2", 9, "L R C Lrs Rrs Lss Rss Ltm Rtm", 0x5637},
    {Kind::Atmos712, "Atmos712", "7.1.2", 10, "L R C LFE Lrs Rrs Lss Rss Ltm Rtm", 0x563F},
    {Kind::Atmos502, "Atmos502", "5.0.2", 7, "L R C Ls Rs Ltm Rtm", 0x5037},
    {Kind::Atmos512, "Atmos512", "5.1.2", 8, "L R C LFE Ls Rs Ltm Rtm", 0x503F},
    {Kind::Atmos504, "Atmos504", "5.0.4", 9, "L R C Ls Rs Ltf Rtf Ltr Rtr", 0x2D037},
    {Kind::Atmos514, "Atmos514", "5.1.4", 10, "L R C LFE Ls Rs Ltf Rtf Ltr Rtr", 0x2D03F},
    {Kind::Atmos704, "Atmos704", "7.0.4", 11, "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D637},
    {Kind::Atmos714, "Atmos714", "7.1.4", 12, "L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D63F},
    {Kind::Atmos706, "Atmos706", "7.0.6", 13, "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D637},
    {Kind::Atmos716, "Atmos716", "7.1.6", 14, "L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D63F},
    {Kind::Atmos904, "Atmos904", "9.0.4", 13, "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6F7},
    {Kind::Atmos914, "Atmos914", "9.1.4", 14, "L R C LFE Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6FF},
    {Kind::Atmos906, "Atmos906", "9.0.6", 15, "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6F7},
    {Kind::Atmos916, "Atmos916", "9.1.6", 16, "L R C LFE Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6FF},
};

TEST(ChannelFormat, FixedLayoutTable) {
  ASSERT_EQ(std::size(kLayoutRows), 27u);
  for (std::size_t i = 0; i < std::size(kLayoutRows); ++i) {
    const LayoutRow& row = kLayoutRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);  // declaration order
    const ChannelFormat f(row.kind);
    EXPECT_EQ(f.order, 0);
    EXPECT_EQ(name(row.kind), row.name);
    EXPECT_EQ(channel_format_kind_from_name(row.name), row.kind);
    EXPECT_EQ(f.label(), row.label);
    EXPECT_EQ(f.display_name(), row.label);
    EXPECT_EQ(f.channels(), row.channels);
    EXPECT_EQ(f.speaker_order().size(), row.channels);
    EXPECT_EQ(join_speakers(f), row.speakers);
    EXPECT_EQ(f.speakers(), row.mask);
    // Channel labels are the speaker names, then index + 1 past the list.
    for (std::size_t c = 0; c < f.speaker_order().size(); ++c)
      EXPECT_EQ(f.channel_label(c), speaker_name(f.speaker_order()[c]));
    // One index past the last speaker: for Mono, index 1 gives "2".
    EXPECT_EQ(f.channel_label(row.channels), std::to_string(row.channels + 1));
  }
  EXPECT_EQ(name(Kind::Ambisonics), "Ambisonics");
  // Lookup by enumerator name respects case, unlike parse, which works on labels and ignores it.
  EXPECT_EQ(channel_format_kind_from_name("surround51"), std::nullopt);
}

TEST(ChannelFormat, SpeakerNamesAndBits) {
  struct Row {
    Speaker s;
    std::string_view name;
    std::uint32_t bit;
  };
  // Three pairs share their bits with another pair: Lrs/Rrs with Ls/Rs, Lw/Rw with Lc/Rc, and
  // Ltm/Rtm with Ltf/Rtf. The bit therefore does not follow from the enumerator's position: Lrs
  // has index 11 but bit 0x10.
  const Row rows[] = {
      {Speaker::L, "L", 0x1},        {Speaker::R, "R", 0x2},        {Speaker::C, "C", 0x4},
      {Speaker::LFE, "LFE", 0x8},    {Speaker::Ls, "Ls", 0x10},     {Speaker::Rs, "Rs", 0x20},
      {Speaker::Lc, "Lc", 0x40},     {Speaker::Rc, "Rc", 0x80},     {Speaker::Cs, "Cs", 0x100},
      {Speaker::Lss, "Lss", 0x200},  {Speaker::Rss, "Rss", 0x400},  {Speaker::Lrs, "Lrs", 0x10},
      {Speaker::Rrs, "Rrs", 0x20},   {Speaker::Lw, "Lw", 0x40},     {Speaker::Rw, "Rw", 0x80},
      {Speaker::Ltf, "Ltf", 0x1000}, {Speaker::Rtf, "Rtf", 0x4000}, {Speaker::Ltm, "Ltm", 0x1000},
      {Speaker::Rtm, "Rtm", 0x4000}, {Speaker::Ltr, "Ltr", 0x8000}, {Speaker::Rtr, "Rtr", 0x20000},
  };
  ASSERT_EQ(std::size(rows), kSpeakerCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].s), i);
    EXPECT_EQ(speaker_name(rows[i].s), rows[i].name);
    EXPECT_EQ(speaker_bit(rows[i].s), rows[i].bit) << rows[i].name;
  }
}

// An order n has (n + 1)^2 channels, from 4 for the first to 64 for the seventh. These formats
// list no speakers, so their mask is 0 and their channel labels do not come from speaker names.
TEST(ChannelFormat, AmbisonicsOrders) {
  struct Row {
    std::uint8_t order;
    std::string_view label;
    std::uint32_t channels;
  };
  const Row rows[] = {
      {1, "1st Order Ambisonics", 4},  {2, "2nd Order Ambisonics", 9},  {3, "3rd Order Ambisonics", 16},
      {4, "4th Order Ambisonics", 25}, {5, "5th Order Ambisonics", 36}, {6, "6th Order Ambisonics", 49},
      {7, "7th Order Ambisonics", 64},
  };
  for (const Row& r : rows) {
    const ChannelFormat f = ChannelFormat::ambisonics(r.order);
    EXPECT_EQ(f.kind, Kind::Ambisonics);
    EXPECT_EQ(f.order, r.order);
    EXPECT_EQ(f.label(), r.label);
    EXPECT_EQ(f.channels(), r.channels);
    EXPECT_EQ(f.speakers(), 0u);
    EXPECT_TRUE(f.speaker_order().empty());
    EXPECT_EQ(ChannelFormat::parse(r.label), f);
  }
  const ChannelFormat first = ChannelFormat::ambisonics(1);
  // The first four channels of first order have letters; past them the label is the index + 1, so
  // index 4 gives "5".
  const std::string_view first_labels[] = {"W", "Y", "Z", "X", "5", "6"};
  for (std::size_t i = 0; i < std::size(first_labels); ++i) EXPECT_EQ(first.channel_label(i), first_labels[i]);
  EXPECT_EQ(ChannelFormat::ambisonics(7).channel_label(63), "64");
  // The kind alone gives first order.
  EXPECT_EQ(ChannelFormat(Kind::Ambisonics), first);
}

TEST(ChannelFormat, StoredOrdersOutsideTheRange) {
  // A stored order outside 1..7 (a document may hold any byte) reads with
  // a count of the clamped order and a label of "7th": the two disagree for
  // order 0 until the format is repaired.
  ChannelFormat zero;
  // The fields are set directly because ChannelFormat::ambisonics clamps the order and so cannot
  // build a value outside the range.
  zero.kind = Kind::Ambisonics;
  zero.order = 0;
  // Order 0 counts as 1 here, giving (1 + 1)^2 = 4; below, order 9 counts as 7 and gives 64.
  EXPECT_EQ(zero.channels(), 4u);
  EXPECT_EQ(zero.label(), "7th Order Ambisonics");

  ChannelFormat nine = zero;
  nine.order = 9;
  EXPECT_EQ(nine.channels(), 64u);
  EXPECT_EQ(nine.label(), "7th Order Ambisonics");

  struct Row {
    std::uint8_t stored;
    std::uint8_t repaired;
  };
  const Row rows[] = {{0, 1}, {1, 1}, {4, 4}, {7, 7}, {8, 7}, {9, 7}, {255, 7}};
  for (const Row& r : rows) {
    ChannelFormat f = zero;
    f.order = r.stored;
    f.sanitize();
    EXPECT_EQ(f.order, r.repaired) << int(r.stored);
    // The factory applies the same clamp as sanitize: a stored 0 gives order 1, and 8 or 255 gives
    // 7.
    EXPECT_EQ(ChannelFormat::ambisonics(r.stored), f) << int(r.stored);
  }

  // After creation or repair, every order has a label that names exactly
  // the order whose channel count the format has.
  for (int o = 0; o <= 255; ++o) {
    const ChannelFormat f = ChannelFormat::ambisonics(static_cast<std::uint8_t>(o));
    const auto by_label = ChannelFormat::parse(f.label());
    ASSERT_TRUE(by_label.has_value()) << o;
    EXPECT_EQ(*by_label, f) << o;
    EXPECT_EQ(f.channels(), (f.order + 1u) * (f.order + 1u)) << o;
  }

  // A fixed layout carries no order.
  ChannelFormat stray = ChannelFormat::Surround51;
  stray.order = 3;
  stray.sanitize();
  EXPECT_EQ(stray, ChannelFormat::Surround51);
}

// parse matches a label as a whole, after trimming blanks at both ends and without regard to case.
// Blanks inside count, so "7.0  SDDS" with two spaces fails. Enumerator names fail where they
// differ from the label: "Surround51" is refused, but "Lcr " matches the label "LCR".
TEST(ChannelFormat, Parse) {
  struct Case {
    std::string_view text;
    std::optional<ChannelFormat> want;
  };
  // clang-format off
  const Case cases[] = {
      {"5.1", ChannelFormat::Surround51},
      {"  stereo\t", ChannelFormat::Stereo},
      {"lcrs", ChannelFormat::Lcrs},
      {"7.0 sdds", ChannelFormat::Sdds70},
      {"\xC2\xA0" "9.1.6\xE2\x80\x83", ChannelFormat::Atmos916},  // Unicode blanks
      {"1st order ambisonics", ChannelFormat::ambisonics(1)},
      {" 7TH ORDER AMBISONICS ", ChannelFormat::ambisonics(7)},
      {"Ambisonics", std::nullopt},
      {"Surround51", std::nullopt},
      {"Lcr ", ChannelFormat::Lcr},
      {"8th Order Ambisonics", std::nullopt},
      {"7.0  SDDS", std::nullopt},
      {"5.1x", std::nullopt},
      {"", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(ChannelFormat::parse(c.text), c.want) << c.text;
  for (const LayoutRow& row : kLayoutRows) {
    EXPECT_EQ(ChannelFormat::parse(row.label), ChannelFormat(row.kind)) << row.label;
    EXPECT_EQ(ChannelFormat::parse(ascii_lowercase(row.label)), ChannelFormat(row.kind));
  }
}

TEST(ChannelFormat, DefaultForChannelCount) {
  struct Case {
    std::size_t n;
    ChannelFormat want;
  };
  // Several layouts can have the same count, and one of them is the default: 4 gives Quad rather
  // than LCRS, and 7 gives 7.0 rather than 6.1. Zero falls to Mono, and the tested counts above 8
  // fall to Stereo, even 12, for which 7.1.4 exists.
  const Case cases[] = {
      {0, ChannelFormat::Mono},       {1, ChannelFormat::Mono},       {2, ChannelFormat::Stereo},
      {3, ChannelFormat::Lcr},        {4, ChannelFormat::Quad},       {5, ChannelFormat::Surround50},
      {6, ChannelFormat::Surround51}, {7, ChannelFormat::Surround70}, {8, ChannelFormat::Surround71},
      {9, ChannelFormat::Stereo},     {12, ChannelFormat::Stereo},    {1000, ChannelFormat::Stereo},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelFormat::for_channel_count(c.n), c.want) << c.n;
}

// ---------------------------------------------------------------------------
// Mixer

TEST(Mixer, NewStripForEachFormat) {
  struct Case {
    ChannelFormat format;
    std::vector<float> pan;
  };
  // Mono gets one pan in the middle and Stereo a pair at the two ends; the other formats tested
  // here start with an empty pan list.
  const Case cases[] = {
      {ChannelFormat::Mono, {0.0f}}, {ChannelFormat::Stereo, {-1.0f, 1.0f}}, {ChannelFormat::Surround51, {}},
      {ChannelFormat::Lcr, {}},      {ChannelFormat::ambisonics(3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.label());
    const Mixer m = Mixer::create(c.format);
    EXPECT_EQ(m.pan, c.pan);
    EXPECT_EQ(m.volume_db, 0.0f);
    EXPECT_EQ(m.trim_db, 0.0f);
    EXPECT_FALSE(m.mute || m.solo || m.solo_safe || m.record_arm || m.input_monitor || m.phase_invert);
    EXPECT_EQ(m.input, Route(route::None{}));
    EXPECT_EQ(m.output, Route(route::Main{}));
    EXPECT_EQ(m.automation_mode, AutomationMode::Read);
    ASSERT_EQ(m.inserts.size(), Mixer::kSlotCount);
    ASSERT_EQ(m.sends.size(), Mixer::kSlotCount);
    // The lists have their full length from the start, with empty optionals as free slots, so a
    // slot can be filled by index without resizing.
    for (const auto& i : m.inserts) EXPECT_FALSE(i.has_value());
    for (const auto& s : m.sends) EXPECT_FALSE(s.has_value());
    EXPECT_FALSE(m.vca.has_value());
    EXPECT_FALSE(m.surround.has_value());
  }
  EXPECT_EQ(Mixer::kSlotCount, 10u);
}

// One input feeds three fields with different ranges: volume_db has -144 to 12, trim_db -144 to 24
// and pan -1 to 1. So 20 is cut to 12 as a volume, kept as a trim and cut to 1 as a pan.
TEST(MixerSanitize, LevelsAndPans) {
  struct Case {
    float in;
    float volume;  // volume_db after repair
    float trim;    // trim_db after repair
    float pan;     // one pan entry after repair
  };
  const Case cases[] = {
      {kNaNf, 0.0f, 0.0f, 0.0f},          {kInff, 0.0f, 0.0f, 0.0f},  // not finite: the default, not the bound
      {-kInff, 0.0f, 0.0f, 0.0f},         {30.0f, 12.0f, 24.0f, 1.0f},  {20.0f, 12.0f, 20.0f, 1.0f},
      {-200.0f, -144.0f, -144.0f, -1.0f}, {-3.5f, -3.5f, -3.5f, -1.0f}, {0.25f, 0.25f, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    Mixer m = Mixer::create(ChannelFormat::Stereo);
    m.volume_db = c.in;
    m.trim_db = c.in;
    m.pan = {c.in, 0.5f, c.in};  // a list longer than the format keeps its length
    m.sanitize();
    EXPECT_EQ(m.volume_db, c.volume) << c.in;
    EXPECT_EQ(m.trim_db, c.trim) << c.in;
    EXPECT_EQ(m.pan, (std::vector<float>{c.pan, 0.5f, c.pan})) << c.in;
  }
}

TEST(MixerSanitize, SlotCounts) {
  // Counts below, at and above kSlotCount: 3 is padded with seven empty slots, and 12 loses its
  // last two.
  for (std::size_t n : {0u, 3u, 10u, 12u, 40u}) {
    Mixer m;
    // Filled with values, not empty optionals, because the loop below writes through -> without a
    // check.
    m.inserts.assign(n, Insert{});
    m.sends.assign(n, SendSlot{});
    for (std::size_t i = 0; i < n; ++i) {
      m.inserts[i]->plugin = "p" + std::to_string(i);
      m.sends[i]->target = route::Bus{i};
    }
    m.sanitize();
    ASSERT_EQ(m.inserts.size(), 10u) << n;
    ASSERT_EQ(m.sends.size(), 10u) << n;
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(m.inserts[i].has_value(), i < n);
      EXPECT_EQ(m.sends[i].has_value(), i < n);
      if (i < n) {
        EXPECT_EQ(m.inserts[i]->plugin, "p" + std::to_string(i));  // the first ten are kept
        EXPECT_EQ(m.sends[i]->target, Route(route::Bus{i}));
      }
    }
  }
}

// A send's level falls to -144 when it is not finite, even for +inf, whereas a strip's volume
// falls to 0. A pan that is not finite becomes 0 in both.
TEST(MixerSanitize, Sends) {
  struct Case {
    float level_in, level_out, pan_in, pan_out;
  };
  const Case cases[] = {
      {kNaNf, -144.0f, kNaNf, 0.0f}, {kInff, -144.0f, kInff, 0.0f},    {-kInff, -144.0f, -kInff, 0.0f},
      {40.0f, 12.0f, 3.0f, 1.0f},    {-500.0f, -144.0f, -3.0f, -1.0f}, {-6.0f, -6.0f, 0.3f, 0.3f},
  };
  for (const Case& c : cases) {
    Mixer m;
    SendSlot send;
    send.target = route::Hardware{"Out 3-4"};
    send.level_db = c.level_in;
    send.pan = c.pan_in;
    // Below the lowest z of 0, so the repair of the nested panner has something to change.
    send.surround = SurroundPan{.z = -0.5f};
    m.sends[2] = send;
    m.sanitize();
    ASSERT_TRUE(m.sends[2].has_value());
    EXPECT_EQ(m.sends[2]->level_db, c.level_out) << c.level_in;
    EXPECT_EQ(m.sends[2]->pan, c.pan_out) << c.pan_in;
    ASSERT_TRUE(m.sends[2]->surround.has_value());
    EXPECT_EQ(m.sends[2]->surround->z, 0.0f);  // the send's panner is repaired too
    EXPECT_FALSE(m.sends[0].has_value());
  }
}

TEST(MixerSanitize, SurroundPanner) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop test each of the panner's fields.
    float SurroundPan::*field;
    float in;
    float out;
  };
  // A finite value is clamped: center 150 becomes 100, and z -0.5 becomes 0, since z does not go
  // below 0. A value that is not finite takes the field's default, so x inf gives 0, not 1, and
  // center NaN gives 100.
  const Case cases[] = {
      {"x NaN", &SurroundPan::x, kNaNf, 0.0f},
      {"x inf", &SurroundPan::x, kInff, 0.0f},
      {"x -3", &SurroundPan::x, -3.0f, -1.0f},
      {"y NaN", &SurroundPan::y, kNaNf, 1.0f},
      {"y 2", &SurroundPan::y, 2.0f, 1.0f},
      {"z -0.5", &SurroundPan::z, -0.5f, 0.0f},
      {"z -inf", &SurroundPan::z, -kInff, 0.0f},
      {"divergence 2", &SurroundPan::divergence, 2.0f, 1.0f},
      {"center 150", &SurroundPan::center, 150.0f, 100.0f},
      {"center NaN", &SurroundPan::center, kNaNf, 100.0f},
      {"center -1", &SurroundPan::center, -1.0f, 0.0f},
      {"lfe 20", &SurroundPan::lfe_db, 20.0f, 12.0f},
      {"lfe NaN", &SurroundPan::lfe_db, kNaNf, -144.0f},
      {"lfe -inf", &SurroundPan::lfe_db, -kInff, -144.0f},
      {"lfe -6", &SurroundPan::lfe_db, -6.0f, -6.0f},
  };
  for (const Case& c : cases) {
    Mixer m;
    SurroundPan p;
    p.*c.field = c.in;
    m.surround = p;
    m.sanitize();
    ASSERT_TRUE(m.surround.has_value());
    // Starts from the defaults and changes one field, so the comparison also fails if the repair
    // touches another field.
    SurroundPan want;
    want.*c.field = c.out;
    EXPECT_EQ(*m.surround, want) << c.what;
  }
  const SurroundPan d;
  // Written out in full, because the loop above takes the untouched fields of its expected values
  // from the defaults and would follow a change in them.
  EXPECT_EQ(d, (SurroundPan{0.0f, 1.0f, 0.0f, 0.0f, 100.0f, -144.0f}));
}

TEST(MixerSanitize, LeavesNoNonFiniteFloat) {
  // A non-finite float left in a stored field could not be written in a
  // readable form: after repair none may remain anywhere in the strip.
  const float bad[] = {kNaNf, kInff, -kInff};
  for (float b : bad) {
    Mixer m = Mixer::create(ChannelFormat::Stereo);
    m.volume_db = b;
    m.trim_db = b;
    m.pan = {b, b};
    m.surround = SurroundPan{b, b, b, b, b, b};
    // Each slot is filled, so the checks after the repair can dereference the optionals without
    // testing them first.
    for (auto& s : m.sends) s = SendSlot{.level_db = b, .pan = b, .surround = SurroundPan{b, b, b, b, b, b}};
    for (auto& i : m.inserts) i = Insert{.plugin = "eq", .params = {{"gain", b}, {"freq", 440.0f}}};
    m.sanitize();

    auto finite = [](float v) { return std::isfinite(v); };
    auto pan_finite = [&](const SurroundPan& p) {
      return finite(p.x) && finite(p.y) && finite(p.z) && finite(p.divergence) && finite(p.center) && finite(p.lfe_db);
    };
    EXPECT_TRUE(finite(m.volume_db));
    EXPECT_TRUE(finite(m.trim_db));
    for (float p : m.pan) EXPECT_TRUE(finite(p));
    EXPECT_TRUE(pan_finite(*m.surround));
    for (const auto& s : m.sends) {
      EXPECT_TRUE(finite(s->level_db) && finite(s->pan));
      EXPECT_TRUE(pan_finite(*s->surround));
    }
    for (const auto& i : m.inserts) {
      // The non-finite parameter is dropped, the others are kept.
      EXPECT_EQ(i->params, (std::map<std::string, float>{{"freq", 440.0f}}));
    }
  }
}

TEST(Insert, DefaultsAndRepair) {
  const Insert i;
  EXPECT_TRUE(i.active);
  EXPECT_FALSE(i.bypass);
  EXPECT_TRUE(i.params.empty());
  EXPECT_TRUE(i.preset.empty());
  EXPECT_FALSE(i.state.has_value());
  EXPECT_FALSE(i.sample.has_value());

  Insert instrument{.plugin = "synth", .params = {{"a", -kInff}, {"b", 0.5f}, {"c", kNaNf}}};
  instrument.sanitize();
  // The keys "a" and "c" are gone rather than set to 0, so code that reads params has to cope with
  // a missing key.
  EXPECT_EQ(instrument.params, (std::map<std::string, float>{{"b", 0.5f}}));

  const SendSlot s;
  EXPECT_TRUE(s.follow_main_pan);
  EXPECT_EQ(s.target, Route(route::None{}));
}

// set_state keeps the bytes as Base64 text: two bytes need one = of padding, as in "QUI=", and
// three fill a group of four characters, as in "QUJD".
TEST(Insert, SetState) {
  Insert i{.plugin = "clap:com.example.synth"};
  const std::uint8_t ab[] = {'A', 'B'};
  ASSERT_TRUE(i.set_state(ab));
  EXPECT_EQ(i.state, std::optional<std::string>("QUI="));
  const std::uint8_t abc[] = {'A', 'B', 'C'};
  ASSERT_TRUE(i.set_state(abc));  // replaces the previous text
  EXPECT_EQ(i.state, std::optional<std::string>("QUJD"));
  ASSERT_TRUE(i.set_state({}));  // empty bytes: no state at all
  EXPECT_FALSE(i.state.has_value());
}

TEST(Insert, SetStateKeepsToWhatTheDecoderTakes) {
  // The largest state that is stored also comes back; one byte more is
  // refused when set, so it is never saved and then lost on the next open.
  std::vector<std::uint8_t> bytes(kStateMaxBytes, 0x5A);
  Insert i{.plugin = "clap:com.example.synth"};
  ASSERT_TRUE(i.set_state(bytes).has_value());
  ASSERT_TRUE(i.state.has_value());
  const auto back = base64_decode(*i.state);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), kStateMaxBytes);

  // A short state goes in first, so that the refusal below has a known text to leave in place.
  i.set_state(std::vector<std::uint8_t>{1, 2, 3}).value();
  // Now one byte over the limit. 67108865 and 67108866 bytes both encode to 22369622 * 4
  // characters of padded Base64, so the length of the text alone cannot tell an allowed state from
  // a refused one.
  bytes.push_back(0x5A);
  const auto refused = i.set_state(bytes);
  ASSERT_FALSE(refused.has_value());
  // The message holds both sizes as digits, so this text has to change along with kStateMaxBytes.
  EXPECT_EQ(refused.error(), "plug-in state of 67108866 bytes is larger than the 67108865 bytes a session can hold");
  EXPECT_EQ(i.state, std::optional<std::string>("AQID"));  // unchanged
}

TEST(Insert, CopiesShareTheStoredState) {
  Insert a{.plugin = "clap:com.example.synth"};
  const std::vector<std::uint8_t> bytes(3000, 0x41);
  ASSERT_TRUE(a.set_state(bytes).has_value());
  const Insert b = a;
  ASSERT_TRUE(b.state.has_value());
  // shares is about the buffer, not the text: the copied Insert refers to the same buffer, so
  // copying an insert does not duplicate a large state.
  EXPECT_TRUE(b.state->shares(*a.state));
  EXPECT_EQ(b, a);
  // Equal texts in different buffers are equal; other texts are not.
  Insert c = a;
  // Builds a second buffer from the same text, so equality has to hold by content although shares
  // is false.
  c.state = SharedText(a.state->str());
  EXPECT_FALSE(c.state->shares(*a.state));
  EXPECT_EQ(c, a);
  c.state = SharedText("QUJD");
  EXPECT_NE(c, a);
  EXPECT_EQ(SharedText(), SharedText(""));
  EXPECT_EQ(SharedText().view(), "");
}

TEST(BusAndOutputPath, Repair) {
  std::string long_name;
  for (int k = 0; k < 300; ++k) long_name += "\xC3\xA9";  // 300 two-byte characters
  struct Case {
    std::uint8_t stored_order;
    std::uint8_t repaired_order;
  };
  const Case cases[] = {{0, 1}, {3, 3}, {200, 7}};
  for (const Case& c : cases) {
    ChannelFormat f(ChannelFormat::Kind::Ambisonics);
    f.order = c.stored_order;
    // The format goes in with its raw order; Bus and OutputPath repair it as part of their own
    // sanitize.
    Bus b{.id = 7, .name = long_name, .format = f};
    b.sanitize();
    EXPECT_EQ(b.id, 7u);
    // Counted in characters: 256 two-byte characters are 512 bytes, and a cut inside a pair would
    // fail the UTF-8 check.
    EXPECT_EQ(char_count(b.name), 256u);
    EXPECT_TRUE(is_valid_utf8(b.name));
    EXPECT_EQ(b.format, ChannelFormat::ambisonics(c.repaired_order));
    EXPECT_EQ(b.format.channels(), (c.repaired_order + 1u) * (c.repaired_order + 1u));

    OutputPath o{.name = long_name, .first_channel = 4, .format = f};
    o.sanitize();
    EXPECT_EQ(char_count(o.name), 256u);
    EXPECT_EQ(o.first_channel, 4);
    EXPECT_EQ(o.format, ChannelFormat::ambisonics(c.repaired_order));
  }
  Bus short_name{.id = 1, .name = "Reverb", .format = ChannelFormat::Stereo};
  const Bus before = short_name;
  short_name.sanitize();
  EXPECT_EQ(short_name, before);
}

}  // namespace
}  // namespace dravelin::model
