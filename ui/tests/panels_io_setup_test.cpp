// The I/O Setup window's format names, channel counts and row texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/panels/io_setup.hpp"

namespace panels_io_setup_test {

namespace panels = dravelin::ui::panels;
using dravelin::model::ChannelFormat;

// Ambisonic formats carry (order + 1) squared channels: order 1 gives 4 and order 5 gives 36.
// Asking for order 9 yields the 7th order format with 8 x 8 = 64, so the order is capped at 7.
TEST(PanelsIoSetup, FormatNamesAndChannelCounts) {
  struct Case {
    ChannelFormat format;
    const char* label;
    std::uint32_t channels;
  };
  using K = ChannelFormat::Kind;
  // clang-format off
  const Case cases[] = {
      {K::Mono, "Mono", 1},          {K::Stereo, "Stereo", 2},         {K::Lcrs, "LCRS", 4},
      {K::Sdds70, "7.0 SDDS", 7},    {K::Atmos712, "7.1.2", 10},       {K::Atmos916, "9.1.6", 16},
      {ChannelFormat::ambisonics(1), "1st Order Ambisonics", 4},
      {ChannelFormat::ambisonics(5), "5th Order Ambisonics", 36},
      {ChannelFormat::ambisonics(9), "7th Order Ambisonics", 64},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(c.format.label(), c.label);
    EXPECT_EQ(c.format.channels(), c.channels) << c.label;
  }
}

// The vector comparison is order-sensitive, so moving a choice in the menu fails here just as
// adding or dropping one does.
TEST(PanelsIoSetup, MainOutputChoicesAndTheFormatShown) {
  std::vector<std::string> labels;
  for (const ChannelFormat& f : panels::main_format_choices()) labels.emplace_back(f.label());
  // clang-format off
  const std::vector<std::string> want{
      "Stereo", "LCR",   "Quad",  "LCRS",  "5.0",   "5.1",   "6.0",   "6.1",   "7.0 SDDS", "7.1 SDDS",
      "7.0",    "7.1",   "7.0.2", "7.1.2", "1st Order Ambisonics", "2nd Order Ambisonics",
      "3rd Order Ambisonics", "5.0.2", "5.1.2", "5.0.4", "5.1.4", "7.0.4", "7.1.4", "7.0.6", "7.1.6",
      "9.0.4",  "9.1.4", "9.0.6", "9.1.6"};
  // clang-format on
  EXPECT_EQ(labels, want);
  EXPECT_EQ(labels.size(), 29u);

  struct Case {
    std::vector<ChannelFormat> outputs;
    ChannelFormat shown;
  };
  // Stereo is the fallback when there is no output, or when the first output's format is not among
  // the choices, as with Mono and 5th order. With 3rd order first and Mono second, the first one
  // decides.
  const Case cases[] = {
      {{}, ChannelFormat::Stereo},
      {{ChannelFormat::Mono}, ChannelFormat::Stereo},
      {{ChannelFormat::ambisonics(5)}, ChannelFormat::Stereo},
      {{ChannelFormat::ambisonics(3), ChannelFormat::Mono}, ChannelFormat::ambisonics(3)},
      {{ChannelFormat::Atmos916}, ChannelFormat::Atmos916},
  };
  for (const Case& c : cases) {
    dravelin::model::Session s;
    // Leaves the case's own formats as the session's only outputs, whatever a default Session
    // holds.
    s.outputs.clear();
    for (const ChannelFormat& f : c.outputs) s.outputs.push_back({.name = "Out", .first_channel = 0, .format = f});
    EXPECT_EQ(panels::main_format_shown(s), c.shown);
  }
}

// Stored indexes count from 0 and shown numbers from 1. First channel 65535 must therefore read
// 65536, a sum that would wrap to 0 in 16 bits.
TEST(PanelsIoSetup, RowTexts) {
  EXPECT_EQ(panels::new_bus_name(0), "Bus 1");
  EXPECT_EQ(panels::new_bus_name(2), "Bus 3");
  EXPECT_EQ(panels::output_row_text({.name = "Main", .first_channel = 0, .format = ChannelFormat::ambisonics(5)}),
            "Main — 5th Order Ambisonics from channel 1");
  EXPECT_EQ(panels::output_row_text({.name = "Phones", .first_channel = 65535, .format = ChannelFormat::Stereo}),
            "Phones — Stereo from channel 65536");
}

}  // namespace panels_io_setup_test
