// The slot parameter of the insert, send and automation commands, and the
// descriptor lookup behind them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "cmd/mix.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using nlohmann::json;

TEST(MixSlots, SlotParamGrammar) {
  struct Case {
    json value;
    // No value means the parameter names no slot. Text is trimmed, Unicode spaces included, and
    // may be a letter in either case or digits with a plus sign or leading zero, so "09" gives 9.
    // A JSON number must be an integer: 2.0 is turned down.
    std::optional<std::size_t> slot;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0},          {9, 9},         {10, std::nullopt}, {-1, std::nullopt}, {2.0, std::nullopt},
      {" C ", 2},      {"j", 9},       {"k", std::nullopt}, {"+3", 3},         {"+", std::nullopt},
      {"-", std::nullopt}, {"-1", std::nullopt}, {"09", 9}, {"10", std::nullopt}, {"", std::nullopt},
      {"\u00a0b\u2003", 1}, {true, std::nullopt}, {json::array({1}), std::nullopt}, {nullptr, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(mixer::slot_param(json{{"slot", c.value}}, "slot"), c.slot) << c.value;
  // A missing key and parameters that are not an object give the same empty result as a bad value.
  EXPECT_EQ(mixer::slot_param(json::object(), "slot"), std::nullopt);
  EXPECT_EQ(mixer::slot_param(json::array(), "slot"), std::nullopt);
}

TEST(MixSlots, TrackAndSlotRefusals) {
  engine::Engine engine;
  const auto a = *engine.session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "A");
  const auto b = *engine.session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "B");
  // With several tracks the first one listed wins, here B although A was added earlier; "d" is
  // slot 3.
  auto ok = mixer::track_and_slot(engine, "mix.insert_remove", json{{"tracks", {b, a}}, {"slot", "d"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->track, b);
  EXPECT_EQ(ok->slot, 3u);
  auto bad = mixer::track_and_slot(engine, "mix.insert_remove", json{{"track", a}, {"slot", 12}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "bad parameters for `mix.insert_remove`: `slot` must be 0..9 or a..j");
  // The slot is valid, but nothing is selected in this session, so the refusal is about tracks.
  auto none = mixer::track_and_slot(engine, "mix.insert_remove", json{{"slot", 1}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "bad parameters for `mix.insert_remove`: no tracks: pass `track`/`tracks` or select tracks");
}

TEST(MixSlots, DescriptorsAreExactIdentifiers) {
  // Must hold before the next line dereferences the result.
  ASSERT_TRUE(plugin_descriptor("compressor"));
  EXPECT_EQ(plugin_descriptor("compressor")->id, "compressor");
  // Unlike slots and bus names, identifiers are matched without trimming or folding case, and a
  // prefix makes a different identifier.
  EXPECT_FALSE(plugin_descriptor("Compressor"));
  EXPECT_FALSE(plugin_descriptor(" compressor"));
  EXPECT_FALSE(plugin_descriptor("au:compressor"));
  EXPECT_FALSE(plugin_descriptor("clap:com.example.none"));
}

}  // namespace
}  // namespace dravelin::cmd
