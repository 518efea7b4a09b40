/*
 * Checks the calculations behind a mixer strip without drawing anything: fader law, meters, EQ
 * curve, speaker markers, section layout and panner placement. Each test calls plain functions and
 * compares the numbers or lists they return, with small sessions built on the spot where tracks
 * and routes matter. Bad input gets as much attention as good: NaN, infinite, out-of-range and
 * empty values must lead to a defined result. Several functions work on part of a sequence, and
 * the tests check that the parts join up with the whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "model/session.hpp"
#include "ui/menus/bodies.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "ui/mix_window/strip_meter.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_strip_model_test {

using model::ChannelFormat;
using model::Speaker;
using model::TrackKind;
using uitk::Color32;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MixWindowFaderLaw, RoundTripAndEnds) {
  // Counting in whole tenths covers -144.0 to 12.0 dB without the rounding error that repeated
  // adding of 0.1 would gather.
  for (int tenth = -1440; tenth <= 120; ++tenth) {
    const float db = float(tenth) / 10.0f;
    const float p = widgets::fader_position(db);
    ASSERT_GE(p, 0.0f);
    ASSERT_LE(p, 1.0f);
    EXPECT_NEAR(widgets::fader_db(p), db, 2e-3) << db;
  }
  struct Case {
    float db, position;
  };
  // Gains beyond the ends are held to 0 or 1, so 20 dB sits where 12 dB does. NaN goes to the
  // bottom, which makes a bad value silent rather than loud.
  for (const Case& c : {Case{0, 0.75f}, Case{-24, 0.25f}, Case{12, 1.0f}, Case{20, 1.0f}, Case{-144, 0.0f},
                        Case{-200, 0.0f}, Case{kNan, 0.0f}, Case{-kInf, 0.0f}})
    EXPECT_NEAR(widgets::fader_position(c.db), c.position, 1e-7) << c.db;
  // The same struct read the other way: the position goes in and the gain comes out. Positions
  // below 0 or NaN give -144 dB, and 3.0 gives 12 dB.
  for (const Case& c : {Case{-144, 0.0f}, Case{-144, -0.5f}, Case{-144, kNan}, Case{12, 1.0f}, Case{12, 3.0f},
                        Case{-24, 0.25f}, Case{0, 0.75f}})
    EXPECT_NEAR(widgets::fader_db(c.position), c.db, 1e-5) << c.position;
  // Monotonic: a higher position is never a lower gain.
  float last = widgets::fader_db(0.0f);
  // Neighbouring steps may be equal, but none may go down, or raising the cap would lower the
  // sound.
  for (int i = 1; i <= 1000; ++i) {
    const float db = widgets::fader_db(float(i) / 1000.0f);
    ASSERT_GE(db, last) << i;
    last = db;
  }
}

TEST(MixWindowFaderLaw, ScaleMarks) {
  struct Mark {
    float db, position;
    const char* label;
  };
  // From -24 dB up the scale is straight, 48 dB to the full length: -5 dB lies at 0.75 - 5/48 =
  // 0.6458. Below that it is compressed: -30 dB sits at 0.216, where the straight line would give
  // 0.125. Labels leave out the minus sign.
  const Mark expected[] = {{12, 1.0f, "12"},         {6, 0.875f, "6"},         {0, 0.75f, "0"},
                           {-5, 0.6458334f, "5"},    {-10, 0.5416667f, "10"},  {-15, 0.4375f, "15"},
                           {-20, 0.33333334f, "20"}, {-30, 0.21606979f, "30"}, {-40, 0.1847522f, "40"},
                           {-60, 0.13796487f, "60"}};
  const auto& marks = widgets::fader_marks();
  ASSERT_EQ(marks.size(), std::size(expected));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].db, expected[i].db);
    EXPECT_NEAR(marks[i].position, expected[i].position, 1e-6) << expected[i].label;
    EXPECT_EQ(marks[i].label, expected[i].label);
  }
  // A tall groove labels every mark; a short one drops the lower of each
  // pair closer than 9 points, starting from the top.
  EXPECT_EQ(widgets::fader_label_marks(0, 400).size(), 10u);
  // The result holds indexes into the marks, not the marks themselves. In a 60-point groove 12 is
  // at y 0 and 6 at y 7.5, too close and so dropped, while 0 at y 15 is far enough away to stay.
  const auto short_groove = widgets::fader_label_marks(0, 60);
  ASSERT_FALSE(short_groove.empty());
  EXPECT_EQ(short_groove.front(), 0u);
  // The gap is measured between labels that were kept, with y counted downwards from the groove's
  // top.
  for (std::size_t i = 1; i < short_groove.size(); ++i) {
    const float above = 60 - marks[short_groove[i - 1]].position * 60;
    const float here = 60 - marks[short_groove[i]].position * 60;
    EXPECT_GE(here - above, 9.0f);
  }
  EXPECT_LT(short_groove.size(), 10u);
}

TEST(MixWindowFaderLaw, RotaryArc) {
  // The first two arguments are the first and last point index, both included, and the third is
  // the number of segments, so 0 to 4 of 4 gives five points.
  const auto points = widgets::rotary_arc_points(0, 4, 4, 0.0f, std::numbers::pi_v<float>, {10, 20}, 7.5f);
  ASSERT_EQ(points.size(), 5u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float theta = float(i) * std::numbers::pi_v<float> / 4;
    // The points lie 10 away from the centre (10, 20), at equal steps of a quarter of pi.
    EXPECT_NEAR(points[i].x, 10 + 10 * std::cos(theta), 1e-4);
    EXPECT_NEAR(points[i].y, 20 + 10 * std::sin(theta), 1e-4);
  }
  const auto tail = widgets::rotary_arc_points(3, 4, 4, 0.0f, std::numbers::pi_v<float>, {10, 20}, 7.5f);
  ASSERT_EQ(tail.size(), 2u);
  // Exact equality matters here: an arc built in several runs has to meet at the shared point
  // without a gap.
  EXPECT_EQ(tail[0], points[3]);
  // A first index past the last gives no points.
  EXPECT_TRUE(widgets::rotary_arc_points(5, 4, 4, 0.0f, 1.0f, {0, 0}, 1.0f).empty());
}

// Keeps a session and shortens adding and finding tracks. The optional results are dereferenced
// unchecked, so an add that fails or an unknown id must not occur here.
struct MeterSession {
  model::Session session;
  std::uint64_t add(TrackKind kind, ChannelFormat format) { return *session.add_track(kind, format); }
  const model::Track& track(std::uint64_t id) const { return *session.track_by_id(id); }
};

TEST(MixWindowMeters, BarCounts) {
  MeterSession m;
  struct Case {
    ChannelFormat format;
    std::size_t bars;
  };
  // One bar for each channel, up to 16. Fourth-order ambisonics has 25 channels and is still cut
  // to 16 bars.
  for (const Case& c :
       {Case{ChannelFormat::Mono, 1}, Case{ChannelFormat::Stereo, 2}, Case{ChannelFormat::Surround51, 6},
        Case{ChannelFormat::Atmos714, 12}, Case{ChannelFormat::Atmos916, 16}, Case{ChannelFormat::ambisonics(3), 16},
        Case{ChannelFormat::ambisonics(4), 16}}) {
    const auto id = m.add(TrackKind::Audio, c.format);
    EXPECT_EQ(meter_bars(meter_format(m.session, m.track(id))), c.bars) << c.format.label();
  }
  // More bars need more room, so the fader gives up width: 0.6 with two bars, 0.45 with six.
  EXPECT_EQ(fader_width_fraction(2), 0.6f);
  EXPECT_EQ(fader_width_fraction(6), 0.45f);

  // The Master follows the first output, as a pair where that cannot be shown.
  const auto master = m.add(TrackKind::Master, ChannelFormat::Stereo);
  struct MasterCase {
    std::optional<ChannelFormat> output;
    std::size_t bars;
  };
  // Unlike an audio track, the Master is not cut to 16 bars: fourth-order ambisonics falls back to
  // a pair, as do mono and a session with no output at all.
  for (const MasterCase& c :
       {MasterCase{ChannelFormat::ambisonics(4), 2}, MasterCase{ChannelFormat::ambisonics(3), 16},
        MasterCase{ChannelFormat::Mono, 2}, MasterCase{ChannelFormat::Surround51, 6}, MasterCase{std::nullopt, 2}}) {
    // Cleared each round, so the pushed output is the first one, which the Master follows.
    m.session.outputs.clear();
    if (c.output) m.session.outputs.push_back({"Out", 0, *c.output});
    EXPECT_EQ(meter_bars(meter_format(m.session, m.track(master))), c.bars);
  }
}

TEST(MixWindowMeters, ScaleMarksKeepNinePointsApart) {
  const auto tall = meter_scale_marks(0, 400);
  ASSERT_EQ(tall.size(), 8u);
  EXPECT_EQ(tall.front().label, "0");
  EXPECT_NEAR(tall.front().y, 5.0f, 1e-4);                    // 0 dB at the top of the span
  // The span runs from y 5 to y 399, 394 points. At 0.05 of it the mark lies 19.7 points above the
  // bottom, at y 379.3.
  EXPECT_NEAR(tall.back().y, 399.0f - 0.05f * 394.0f, 1e-3);  // -60 dB at 0.05
  EXPECT_EQ(tall.back().label, "60");
  for (float height : {40.0f, 80.0f, 120.0f}) {
    const auto marks = meter_scale_marks(100, 100 + height);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.front().label, "0");
    // Low meters lose labels instead of crowding them, but the 0 mark at the top is kept at each
    // of these heights.
    for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_GE(marks[i].y - marks[i - 1].y, 9.0f) << height;
    EXPECT_LT(marks.size(), 8u) << height;
  }
}

TEST(MixWindowMeters, MultichannelPeaksFall) {
  // A quarter second at 26 dB a second is 6.5 dB, a factor of about 0.47.
  const float d = std::pow(10.0f, -26.0f * 0.25f / 20.0f);
  EXPECT_NEAR(meter_decay(0.5f), d, 1e-6);  // a long frame falls as a quarter second
  EXPECT_NEAR(meter_decay(0.25f), d, 1e-6);
  // A negative or NaN frame time leaves the peaks as they are; a factor above 1 would make them
  // rise.
  EXPECT_EQ(meter_decay(-1.0f), 1.0f);
  EXPECT_EQ(meter_decay(kNan), 1.0f);

  std::vector<float> peaks;
  const float status[] = {0.5f, kNan, 0.2f};
  // The list starts empty and is sized to four bars. The NaN and the bar with no input both become
  // 0, so neither can stick in the falling values.
  fall_peaks(peaks, status, 4, 0.1f);
  EXPECT_EQ(peaks, (std::vector<float>{0.5f, 0.0f, 0.2f, 0.0f}));
  // With the engine stopped they fall at 26 dB a second, not at once.
  fall_peaks(peaks, {}, 4, 0.5f);
  EXPECT_NEAR(peaks[0], 0.5f * d, 1e-6);
  EXPECT_NEAR(peaks[2], 0.2f * d, 1e-6);
  // Louder input wins over the falling value; the floor clears tiny values.
  peaks = {0.1f, 0.000011f};
  // In 0.1 seconds the peaks fall by 2.6 dB, a factor of 0.74. The first would drop to 0.074 but
  // the input of 0.9 replaces it; the second drops to about 0.000008 and is cleared to 0.
  const float louder[] = {0.9f};
  fall_peaks(peaks, louder, 2, 0.1f);
  EXPECT_EQ(peaks[0], 0.9f);
  EXPECT_EQ(peaks[1], 0.0f);
  // The list follows the bar count.
  fall_peaks(peaks, {}, 1, 0.0f);
  EXPECT_EQ(peaks.size(), 1u);
}

TEST(MixWindowMeters, EqCurve) {
  const auto freqs = eq_curve_frequencies();
  ASSERT_EQ(freqs.size(), 40u);
  EXPECT_NEAR(freqs.front(), 20.0f, 1e-3);
  EXPECT_NEAR(freqs.back(), 20000.0f, 0.05f);
  // The frequencies are spaced by an equal ratio, about 1.19, so two neighbouring pairs far apart
  // on the list must agree.
  EXPECT_NEAR(freqs[13] / freqs[12], freqs[27] / freqs[26], 1e-4);

  model::Track t = model::Track::create(1, "EQ", TrackKind::Audio, ChannelFormat::Stereo, {});
  EXPECT_EQ(first_eq_insert(t), nullptr);
  t.mixer.inserts[1] = model::Insert{.plugin = "compressor"};
  t.mixer.inserts[3] = model::Insert{.plugin = "eq_1band", .params = {{"gain", 6.0f}, {"freq", 1000.0f}}};
  t.mixer.inserts[5] = model::Insert{.plugin = "eq_7band"};
  const model::Insert* eq = first_eq_insert(t);
  // The addresses are compared: the result points at the insert inside the track. The compressor
  // in slot 1 is passed over, and slot 3 comes before the other EQ in slot 5.
  ASSERT_EQ(eq, &*t.mixer.inserts[3]);
  const auto response = eq_curve_response(*eq);
  ASSERT_EQ(response.size(), 40u);
  const auto peak = std::max_element(response.begin(), response.end());
  EXPECT_NEAR(*peak, 6.0f, 0.5f);
  // The peak can only be found at a listed frequency. The nearest to 1000 Hz is about 985 and the
  // next about 1175, hence the wide tolerance.
  EXPECT_NEAR(freqs[std::size_t(peak - response.begin())], 1000.0f, 250.0f);
  EXPECT_NEAR(response.front(), 0.0f, 0.5f);
}

TEST(MixWindowDisplayLists, CurvePoints) {
  const uitk::Rect box = uitk::Rect::from_min_max({10, 100}, {90, 140});
  const float db[] = {0.0f, 18.0f, -18.0f, 40.0f, -40.0f, kNan};
  const auto points = curve_points(db, box, 0, 6);
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(points.front().x, 10.0f);
  EXPECT_EQ(points.back().x, 90.0f);
  // The box is centred at y 120 and one dB is one point here. Values are held to 18 dB either way,
  // so 40 lands at 102 like 18, and NaN is drawn as 0 dB.
  const float ys[] = {120, 102, 138, 102, 138, 120};
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(points[i].y, ys[i], 1e-4) << i;
  // A later run of the same curve continues at its own index.
  const auto tail = curve_points(std::span(db).subspan(4), box, 4, 6);
  EXPECT_EQ(tail.front().x, points[4].x);
  // Points are spread over the gaps between them, and a curve of one value or none has no gap.
  EXPECT_TRUE(curve_points(db, box, 0, 1).empty());
  EXPECT_TRUE(curve_points(db, box, 0, 0).empty());
}

TEST(MixWindowDisplayLists, SpeakerPositionsAndLabels) {
  const Speaker codes[] = {Speaker::L, Speaker::LFE, Speaker::Cs, Speaker::Lw, Speaker::Rw, Speaker::Ltf, Speaker::Rtr};
  const auto pos = speaker_positions(codes);
  ASSERT_EQ(pos.size(), 7u);
  // Degrees from straight ahead, negative to the left and positive to the right. The LFE gets 0
  // like a centre speaker, so the lfe flag is what tells it apart.
  const float azimuths[] = {-30, 0, 180, -60, 60, -45, 135};
  const float elevations[] = {0, 0, 0, 0, 0, 45, 45};
  for (std::size_t i = 0; i < pos.size(); ++i) {
    EXPECT_EQ(pos[i].azimuth, azimuths[i]) << i;
    EXPECT_EQ(pos[i].elevation, elevations[i]) << i;
    EXPECT_EQ(pos[i].lfe, i == 1) << i;
  }
  // The range is half open: 2 to 5 gives channels 2, 3 and 4, and 2 to 2 gives none.
  EXPECT_EQ(channel_labels(ChannelFormat::Surround51, 2, 5), (std::vector<std::string>{"C", "LFE", "Ls"}));
  EXPECT_TRUE(channel_labels(ChannelFormat::Stereo, 2, 2).empty());

  std::vector<model::Bus> busses{{1, "Verb", ChannelFormat::Stereo}, {2, "Delay", ChannelFormat::Mono}};
  EXPECT_EQ(route_names(busses), (std::vector<std::string>{"Verb", "Delay"}));
}

TEST(MixWindowDisplayLists, SpeakerMarkers) {
  // Stereo: two markers mirrored on the front half of the border.
  const auto stereo = speaker_layout(ChannelFormat::Stereo);
  ASSERT_EQ(stereo.size(), 2u);
  EXPECT_EQ(stereo[0].name, "L");
  EXPECT_EQ(stereo[1].name, "R");
  EXPECT_NEAR(stereo[0].x, -stereo[1].x, 1e-5);
  EXPECT_NEAR(stereo[0].y, stereo[1].y, 1e-5);
  EXPECT_LT(stereo[0].x, 0.0f);
  EXPECT_GT(stereo[0].y, 0.0f);
  // Markers sit on the border of a square, not a circle, so the larger of the two coordinates has
  // to be 1.
  EXPECT_NEAR(std::max(std::fabs(stereo[0].x), std::fabs(stereo[0].y)), 1.0f, 1e-5);

  // 5.1: five markers, none for the LFE; Cs at the middle of the rear edge.
  const auto five = speaker_layout(ChannelFormat::Surround51);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_TRUE(std::none_of(five.begin(), five.end(), [](const SpeakerMarker& m) { return m.name == "LFE"; }));
  EXPECT_FALSE(has_height_speakers(five));

  const Speaker codes[] = {Speaker::L, Speaker::R, Speaker::Cs, Speaker::Lss, Speaker::Ltm, Speaker::Ltf};
  const auto layout = speaker_positions(codes);
  const auto markers = speaker_markers(codes, layout);
  ASSERT_EQ(markers.size(), 6u);
  EXPECT_NEAR(markers[2].x, 0.0f, 1e-4);
  EXPECT_NEAR(markers[2].y, -1.0f, 1e-5);
  // A side speaker and the top-middle one above it share the spot.
  EXPECT_EQ(markers[3].x, markers[4].x);
  EXPECT_EQ(markers[3].y, markers[4].y);
  EXPECT_FALSE(markers[3].height);
  EXPECT_TRUE(markers[4].height);
  EXPECT_TRUE(markers[5].height);
  EXPECT_TRUE(has_height_speakers(markers));
  // Each marker lies where the panner places a sound from that speaker.
  for (std::size_t i = 0; i < 4; ++i) {
    // The value surround_gains returns is compared as an angle in degrees. Only the first four
    // speakers are checked, as the last two are height speakers.
    const float off = dsp::pan::surround_gains(layout, markers[i].x, markers[i].y) - layout[i].azimuth;
    // Taking the remainder by 360 lets 180 and -180 count as the same direction, which the rear
    // speaker needs.
    EXPECT_NEAR(std::remainder(off, 360.0f), 0.0f, 0.05f) << i;
  }

  EXPECT_TRUE(has_height_speakers(speaker_layout(ChannelFormat::Atmos714)));
  // An ambisonic format has no speakers of its own, so there is nothing to mark.
  EXPECT_TRUE(speaker_layout(ChannelFormat::ambisonics(2)).empty());
}

TEST(MixWindowDisplayLists, PluginSortKeys) {
  const menus::PluginEntry entries[] = {{"a", "Zeta", "ACME"}, {"b", "alpha", "acme"}, {"c", "Ärger", "Émile"}};
  const auto keys = plugin_sort_keys(entries, 10);
  ASSERT_EQ(keys.size(), 3u);
  // A key is the vendor, the name and a number, with both texts in lower case. The number starts
  // at the given 10 and grows with the entry's place, so it still identifies the entry after
  // sorting. Accented letters are lowered too.
  EXPECT_EQ(keys[0], PluginSortKey("acme", "zeta", 10));
  EXPECT_EQ(keys[1], PluginSortKey("acme", "alpha", 11));
  EXPECT_EQ(keys[2], PluginSortKey("émile", "ärger", 12));
  // Vendors equal but for case sort by name.
  EXPECT_LT(keys[1], keys[0]);
}

TEST(MixWindowStripLayout, Sections) {
  const auto keys = [](const std::vector<StripSectionInfo>& s) {
    std::vector<std::string_view> k;
    for (const auto& x : s) k.push_back(x.key);
    return k;
  };
  EXPECT_TRUE(shown_sections({}).empty());
  const std::vector<std::string> all{"all"};
  const auto every = shown_sections(all);
  ASSERT_EQ(every.size(), 10u);
  EXPECT_EQ(keys(every),
            (std::vector<std::string_view>{"mic_preamps", "instruments", "object", "inserts_ae", "inserts_fj",
                                           "sends_ae", "sends_fj", "eq_curve", "comments", "io"}));
  // Listed in the strip's order, matching the keys above; together they take 658 points.
  const float heights[] = {34, 34, 20, 101, 101, 101, 101, 40, 44, 82};
  for (std::size_t i = 0; i < every.size(); ++i) EXPECT_EQ(every[i].height, heights[i]);
  // The colour bar is a separate switch rather than a section, and "all" does not turn it on.
  EXPECT_FALSE(shows_color_bar(all));

  // The View menu's "all" choice: the order follows the strip, not the list.
  const std::vector<std::string> menu_all{"inserts_ae", "inserts_fj", "sends_ae", "sends_fj",
                                          "io",         "comments",   "color"};
  EXPECT_EQ(keys(shown_sections(menu_all)),
            (std::vector<std::string_view>{"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "comments", "io"}));
  EXPECT_TRUE(shows_color_bar(menu_all));
  // Keys are exact: other spellings and unknown keys do nothing.
  const std::vector<std::string> odd{"IO", "All", "tracks", "eq_curve"};
  EXPECT_EQ(keys(shown_sections(odd)), (std::vector<std::string_view>{"eq_curve"}));

  EXPECT_EQ(strip_width(false), 98.0f);
  EXPECT_EQ(strip_width(true), 64.0f);
  // Heights below 560 are raised to it, taller ones pass through, and NaN falls back to the
  // minimum.
  EXPECT_EQ(strip_height(300.0f), 560.0f);
  EXPECT_EQ(strip_height(700.0f), 700.0f);
  EXPECT_EQ(strip_height(kNan), 560.0f);
}

TEST(MixWindowStripLayout, BackgroundTop) {
  const auto dark = strip_palette(false);
  const auto light = strip_palette(true);
  EXPECT_EQ(strip_top_color(dark.background), Color32::from_rgb(59, 59, 60));
  EXPECT_EQ(strip_top_color(light.background), Color32::from_rgb(201, 203, 207));
  // Each channel moves about 6 percent of the way to white: 0 becomes 15, 128 becomes 136, and 255
  // has nowhere to go.
  EXPECT_EQ(strip_top_color(Color32::from_rgb(255, 0, 128)), Color32::from_rgb(255, 15, 136));
  EXPECT_EQ(dark.name_plate, Color32::from_rgb(208, 208, 208));
}

TEST(MixWindowStripLayout, SurroundDestination) {
  model::Session s;
  const auto bus51 = *s.ensure_bus("Surround", ChannelFormat::Surround51);
  const auto bus2 = *s.ensure_bus("Stereo", ChannelFormat::Stereo);
  const auto amb = *s.ensure_bus("Field", ChannelFormat::ambisonics(2));
  // Creates a track and sets its route in one go. The route can name a bus that does not exist,
  // which the track called lost relies on.
  const auto add = [&](TrackKind kind, ChannelFormat format, model::Route output) {
    const auto id = *s.add_track(kind, format);
    s.track_by_id_mut(id)->mixer.output = output;
    return id;
  };
  const auto mono_main = add(TrackKind::Audio, ChannelFormat::Mono, model::route::Main{});
  const auto mono_51 = add(TrackKind::Audio, ChannelFormat::Mono, model::route::Bus{bus51});
  const auto stereo_bus = add(TrackKind::Audio, ChannelFormat::Stereo, model::route::Bus{bus2});
  const auto ambi = add(TrackKind::Audio, ChannelFormat::Mono, model::route::Bus{amb});
  const auto master = add(TrackKind::Master, ChannelFormat::Stereo, model::route::Main{});
  const auto vca = add(TrackKind::Vca, ChannelFormat::Mono, model::route::Main{});
  const auto wide = add(TrackKind::Audio, ChannelFormat::Surround51, model::route::Main{});
  const auto lost = add(TrackKind::Audio, ChannelFormat::Mono, model::route::Bus{9999});
  const auto aux = add(TrackKind::Aux, ChannelFormat::Stereo, model::route::Main{});

  const auto dest = [&](std::uint64_t id) { return surround_destination(s, *s.track_by_id(id)); };
  EXPECT_EQ(dest(mono_main), std::nullopt);  // the stereo main output
  EXPECT_EQ(dest(mono_51), ChannelFormat::Surround51);
  // Changing the first output changes the answer for the tracks routed to Main, so the checks
  // depend on the order of these edits.
  s.outputs.front().format = ChannelFormat::Surround51;
  struct Case {
    std::uint64_t track;
    std::optional<ChannelFormat> format;
  };
  // With a 5.1 main output only the mono and stereo tracks sent there get a panner. A 5.1 track
  // already fills the format, and the Master, a VCA, an ambisonic or stereo bus and an unknown bus
  // give none.
  for (const Case& c : {Case{mono_main, ChannelFormat::Surround51}, Case{stereo_bus, std::nullopt},
                        Case{ambi, std::nullopt}, Case{master, std::nullopt}, Case{vca, std::nullopt},
                        Case{wide, std::nullopt}, Case{lost, std::nullopt}, Case{aux, ChannelFormat::Surround51}})
    EXPECT_EQ(dest(c.track), c.format) << s.track_by_id(c.track)->name;
  s.outputs.front().format = ChannelFormat::ambisonics(1);
  EXPECT_EQ(dest(mono_main), std::nullopt);
  s.outputs.clear();
  EXPECT_EQ(dest(mono_main), std::nullopt);
}

TEST(MixWindowStripLayout, PannerStartsFromThePan) {
  model::Track t = model::Track::create(1, "T", TrackKind::Audio, ChannelFormat::Mono, {});
  struct Case {
    std::vector<float> pan;
    float x;
  };
  // Without a stored position, x comes from the pan: -3 is held to -1, NaN and a missing pan give
  // 0, and a pair panned hard apart lands in the middle.
  for (const Case& c :
       {Case{{0.4f}, 0.4f}, Case{{-3.0f}, -1.0f}, Case{{kNan}, 0.0f}, Case{{-1.0f, 1.0f}, 0.0f}, Case{{}, 0.0f}}) {
    t.mixer.pan = c.pan;
    const auto p = panner_position(t);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, 1.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.divergence, 0.0f);
  }
  model::SurroundPan stored;
  stored.x = -0.2f;
  stored.y = -0.7f;
  stored.z = 0.3f;
  stored.divergence = 0.5f;
  t.mixer.surround = stored;
  // Once a surround position is stored it is returned whole, and the pan no longer counts.
  EXPECT_EQ(panner_position(t), stored);
}

}  // namespace mix_window_strip_model_test
}  // namespace dravelin::ui::mix_window
