// Option flags, value settings and text settings in the edit state's stores.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/settings.hpp"
#include "test_session.hpp"

namespace dravelin::engine {
namespace {

using nlohmann::json;

// A boolean `value` decides the result whatever was there before. Anything else, be it a missing
// key, a number, a string, null or an array, flips the flag, so every such case's `after` is the
// opposite of `present_before`.
TEST(Flags, ToggleFollowsValueOrToggles) {
  const struct {
    json params;
    bool present_before;
    bool after;
  } cases[] = {
      {json::object(), true, false},         {json::object(), false, true},
      {json{{"value", true}}, true, true},   {json{{"value", true}}, false, true},
      {json{{"value", false}}, true, false}, {json{{"value", false}}, false, false},
      {json{{"value", 1}}, false, true},  // not a boolean: toggles
      {json{{"value", "on"}}, true, false},  {json{{"value", nullptr}}, true, false},
      {json::array({true}), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump() + (c.present_before ? " on" : " off"));
    Engine e;
    if (c.present_before) e.session_mut().edit.flags.emplace("options.click");
    // Read after the setup has taken write access, so that the difference checked below counts
    // toggle_flag's own access alone.
    const std::uint64_t g = e.generation();
    const json r = toggle_flag(e, c.params, "options.click");
    EXPECT_EQ(r, (json{{"flag", "options.click"}, {"value", c.after}}));
    EXPECT_EQ(e.session().edit.flag("options.click"), c.after);
    EXPECT_EQ(e.generation(), g + 1);  // write access is taken on every call
    EXPECT_TRUE(e.maybe_dirty());
  }
  Engine e;
  // The whole set is compared, not just the one flag, so a pair of toggles must not leave any
  // other entry behind.
  const auto before = e.session().edit.flags;
  toggle_flag(e, json::object(), "view.clip.name");
  toggle_flag(e, json::object(), "view.clip.name");
  EXPECT_EQ(e.session().edit.flags, before);
}

TEST(Flags, ExclusiveAndFamilies) {
  Engine e;
  constexpr std::array<std::string_view, 2> waveform = {"waveform.peak", "waveform.power"};
  // An ASSERT, because the later check that peak was cleared proves nothing unless a new engine
  // starts with it on.
  ASSERT_TRUE(e.session().edit.flag("waveform.peak"));
  EXPECT_EQ(set_exclusive_flag(e, "waveform.power", waveform), (json{{"flag", "waveform.power"}, {"value", true}}));
  EXPECT_FALSE(e.session().edit.flag("waveform.peak"));
  EXPECT_TRUE(e.session().edit.flag("waveform.power"));

  // The names are not in sorted order, so the reply's array shows that the caller's order is kept.
  constexpr std::array<std::string_view, 3> family = {"expanded_send.b", "expanded_send.a", "expanded_send.c"};
  EXPECT_EQ(more_util::set_flags(e, family, true),
            (json{{"flags", {"expanded_send.b", "expanded_send.a", "expanded_send.c"}}, {"value", true}}));
  for (auto f : family) EXPECT_TRUE(e.session().edit.flag(f));
  // Clearing three flags in one call must cost one generation step, not three.
  const std::uint64_t g = e.generation();
  EXPECT_EQ(more_util::set_flags(e, family, false)["value"], false);
  for (auto f : family) EXPECT_FALSE(e.session().edit.flag(f));
  EXPECT_EQ(e.generation(), g + 1);
}

// Numbers are clamped to 0..100 and stored, also an unsigned one too large for a signed 64-bit
// integer. An infinite number, a value of another type, a missing key or an array is refused.
TEST(Values, SetValueParam) {
  const struct {
    json params;
    bool stored;
    double value;
  } cases[] = {
      {json{{"db", 150}}, true, 100.0},
      {json{{"db", -7.5}}, true, 0.0},
      {json{{"db", 42}}, true, 42.0},
      {json{{"db", 18446744073709551615ull}}, true, 100.0},
      {json{{"db", "5"}}, false, 0},
      {json{{"db", nullptr}}, false, 0},
      {json{{"db", std::numeric_limits<double>::infinity()}}, false, 0},
      {json{{"other", 5}}, false, 0},
      {json::array({5}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    model::EditState ed;
    // 50 is none of the expected stored results, so a refused call that wrote anyway would show.
    ed.values["click.volume_db"] = 50.0;
    EXPECT_EQ(set_value_param(ed, c.params, "db", "click.volume_db", 0.0, 100.0), c.stored);
    EXPECT_EQ(ed.values.at("click.volume_db"), c.stored ? c.value : 50.0);
  }
}

TEST(Values, WithPrefixAndTargetPlaylist) {
  model::EditState ed;
  ed.values = {{"rtp.7.delay", 3.0}, {"rtp.7.velocity", std::nan("")}, {"rtpx", 1.0}, {"click.volume_db", 2.0}};
  // The dot belongs to the prefix, so `rtpx` stays out. The NaN must come back as a real JSON
  // null, since a NaN number would not compare equal to it.
  EXPECT_EQ(values_with_prefix(ed, "rtp."), (json{{"7.delay", 3.0}, {"7.velocity", nullptr}}));
  EXPECT_EQ(values_with_prefix(ed, "none."), json::object());

  model::Session s;
  const std::uint64_t track = testing::add_track(s, "A");
  // Two playlists make 0 and 1 the valid indexes: 1.9 is cut to 1, 2.0 is one past the end, and
  // -0.0 counts as 0 while -1.0 is refused.
  s.track_by_id_mut(track)->playlists.resize(2);
  // clang-format off
  const struct {
    // nullopt leaves the key out of the store altogether.
    std::optional<double> stored;
    std::uint64_t track;
    std::optional<std::size_t> index;
  } cases[] = {
      {1.9, track, 1},  {2.0, track, std::nullopt}, {-1.0, track, std::nullopt}, {-0.0, track, 0},
      {std::nan(""), track, std::nullopt}, {1e300, track, std::nullopt}, {std::nullopt, track, std::nullopt},
      {0.0, 999, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Without this, a value left by an earlier case could answer for a case that stores nothing.
    s.edit.values.clear();
    if (c.stored) s.edit.values[fmt::format("playlist.target.{}", c.track)] = *c.stored;
    EXPECT_EQ(target_playlist(s, c.track), c.index) << (c.stored ? *c.stored : -99);
  }
}

TEST(TextSettings, StoreTrimCutAndClear) {
  model::EditState ed;
  set_text_setting(ed, "disk.root", "  /media/audio  ");
  EXPECT_EQ(text_setting(ed, "disk.root"), "/media/audio");
  // A text setting is kept as a flag entry made of the key, "=" and the trimmed text.
  EXPECT_TRUE(ed.flag("disk.root=/media/audio"));
  // A longer key beginning with the same text is another setting.
  set_text_setting(ed, "disk.root2", "other");
  // Replaces the earlier text. Only the first "=" ends the key, so the text may hold one itself.
  set_text_setting(ed, "disk.root", "a=b");
  EXPECT_EQ(text_setting(ed, "disk.root"), "a=b");
  EXPECT_EQ(text_setting(ed, "disk.root2"), "other");
  // At most 200 characters, counted as characters, not bytes.
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "é";
  set_text_setting(ed, "transcription.language", long_text);
  const auto stored = text_setting(ed, "transcription.language");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 400u);  // 200 two-byte characters
  // Blank or absent clears.
  set_text_setting(ed, "disk.root", " \t\u00a0 ");
  // The no-break space U+00A0 is trimmed like a blank or tab, so nothing is left to store and the
  // result is nullopt, not an empty text.
  EXPECT_EQ(text_setting(ed, "disk.root"), std::nullopt);
  set_text_setting(ed, "disk.root2", std::nullopt);
  EXPECT_EQ(text_setting(ed, "disk.root2"), std::nullopt);
  // An entry of the key and "=" alone is an empty text.
  ed.flags.emplace("engine.device=");
  EXPECT_EQ(text_setting(ed, "engine.device"), "");

  FlagSet flags = {"score.title=Song", "score.composer=Me", "score.titles", "view.x"};
  remove_score_texts(flags);
  // `score.titles` shares its beginning with the title key but has no "=" there, so it stays.
  EXPECT_EQ(flags, (FlagSet{"score.titles", "view.x"}));
  flags = {"midi.a=1", "midi.a=2", "midi.ab=3"};
  // The key is passed with its "=", which spares `midi.ab`. Both entries of the key go, not just
  // the first.
  remove_text_setting(flags, "midi.a=");
  EXPECT_EQ(flags, (FlagSet{"midi.ab=3"}));
}

}  // namespace
}  // namespace dravelin::engine
