#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "au_host/audio_unit.hpp"
#include "common/log.hpp"

namespace dravelin::au_host {
namespace audio_unit_test {

using namespace std::string_literals;

struct Record {
  log::Level level;
  std::string target;
  std::string message;
};
std::vector<Record> g_records;
void capture(log::Level level, std::string_view target, std::string_view message) {
  g_records.push_back({level, std::string(target), std::string(message)});
}

struct CaptureLog {
  CaptureLog() {
    g_records.clear();
    log::set_sink(capture);
  }
  ~CaptureLog() { log::set_sink(nullptr); }
};

constexpr FourCharCode kAbcd = 0x61626364;  // 'a' 'b' 'c' 'd'
constexpr FourCharCode kEfgh = 0x65666768;
constexpr FourCharCode kAcme = 0x41636D65;

struct Case {
  std::string id;
  std::optional<AudioUnitId> parsed;
};

// Identifiers, with what they parse to; every one that parses warns once in
// `create`, every other one stays silent.
const std::vector<Case>& cases() {
  // clang-format off
  static const std::vector<Case> table = {
      {"au:aufx:abcd:efgh", AudioUnitId{kEffect, kAbcd, kEfgh}},
      {"au:aumf:abcd:efgh", AudioUnitId{kMusicEffect, kAbcd, kEfgh}},
      {"au:aumu:abcd:efgh", AudioUnitId{kInstrument, kAbcd, kEfgh}},
      // The numeric form, upper and lower case digits, in every position.
      {"au:aumu:#0000002A:Acme", AudioUnitId{kInstrument, 42, kAcme}},
      {"au:#61756D66:#0000002a:#DeadBEEF", AudioUnitId{kMusicEffect, 42, 0xDEADBEEF}},
      // A "#" without eight digits and a delimiter is a character: "#000",
      // then "0002G:Acme" does not start with a colon.
      {"au:aumu:#0000002G:Acme", std::nullopt},
      {"au:aumu:#000:Acme", AudioUnitId{kInstrument, 0x23303030, kAcme}},
      {"au:aumu:#0000002Ax:Acme", std::nullopt},
      // Eight digits at the very end of the identifier are the numeric form.
      {"au:aumu:Acme:#00000001", AudioUnitId{kInstrument, kAcme, 1}},
      {"au:aufx:abcd:efghi", std::nullopt},
      {"au:aufx:abcd", std::nullopt},
      {"au:aufx:abcd:", std::nullopt},
      {"au:aufx:abcd:efg", std::nullopt},
      {"au:aufx::abcd:efgh", std::nullopt},
      {"au:aufx:abcd::efgh", std::nullopt},
      {"au:aufxabcd:efgh", std::nullopt},
      {"au:abcd:abcd:efgh", std::nullopt},
      {"au:AUFX:abcd:efgh", std::nullopt},
      {"au:#61756D75:abcd:efgh", AudioUnitId{kInstrument, kAbcd, kEfgh}},
      // Spaces are printable; a tab, DEL, NUL or a non-ASCII byte is not.
      {"au:aufx:ab c:efgh", AudioUnitId{kEffect, 0x61622063, kEfgh}},
      {"au:aufx:    :efgh", AudioUnitId{kEffect, 0x20202020, kEfgh}},
      {"au:aufx:ab\tc:efgh", std::nullopt},
      {"au:aufx:ab\x7F" "c:efgh", std::nullopt},
      {"au:aufx:ab\0c:efgh"s, std::nullopt},
      {"au:aufx:ab\xC3\xA9:efgh", std::nullopt},
      // Foreign or truncated identifiers.
      {"", std::nullopt},
      {"au", std::nullopt},
      {"au:", std::nullopt},
      {"AU:aufx:abcd:efgh", std::nullopt},
      {"au,aufx:abcd:efgh", std::nullopt},
      {"clap:aufx:abcd:efgh", std::nullopt},
      {"vst3:0123456789ABCDEF0123456789ABCDEF", std::nullopt},
      {"gain", std::nullopt},
  };
  // clang-format on
  return table;
}

TEST(AudioUnitId, ParsesTheFormAndRefusesEverythingElse) {
  for (const auto& c : cases()) EXPECT_EQ(parse_id(c.id), c.parsed) << c.id;
}

TEST(AudioUnitId, CreateGivesNothingAndWarnsOncePerWellFormedId) {
  for (const auto& c : cases()) {
    CaptureLog capture_log;
    EXPECT_EQ(create(c.id), nullptr) << c.id;
    if (!c.parsed) {
      EXPECT_TRUE(g_records.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(g_records.size(), 1u) << c.id;
    EXPECT_EQ(g_records[0].level, log::Level::Warn);
    EXPECT_EQ(g_records[0].target, "dravelin_au_host");
    EXPECT_EQ(g_records[0].message, "Audio Units are not supported on this platform");
  }
  // Every call warns again: the host remembers nothing.
  CaptureLog capture_log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(create("au:aufx:abcd:efgh"), nullptr);
  EXPECT_EQ(g_records.size(), 3u);
}

TEST(AudioUnitId, TheWarningNamesTheSlot) {
  CaptureLog capture_log;
  EXPECT_EQ(create("au:aumu:abcd:efgh", "instrument of track `Keys`"), nullptr);
  EXPECT_EQ(create("au:aumu:abcd", "instrument of track `Keys`"), nullptr);
  ASSERT_EQ(g_records.size(), 1u);
  EXPECT_EQ(g_records[0].message, "instrument of track `Keys`: Audio Units are not supported on this platform");
}

TEST(FourCharCode, ReadsOneCodeAndLeavesTheRest) {
  struct ReadCase {
    std::string text;
    std::optional<std::pair<FourCharCode, std::string>> read;
  };
  const ReadCase table[] = {
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"abcd", std::pair{kAbcd, ""s}},
      {"abcdef", std::pair{kAbcd, "ef"s}},
      {"#0000002A", std::pair{42u, ""s}},
      {"#FFFFFFFF:x", std::pair{0xFFFFFFFFu, ":x"s}},
      {"#0000002A;", std::pair{0x23303030u, "0002A;"s}},
      {"#00", std::nullopt},
      {"#000", std::pair{0x23303030u, ""s}},
  };
  for (const auto& c : table) {
    const auto got = read_four_char_code(c.text);
    ASSERT_EQ(got.has_value(), c.read.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->first, c.read->first) << c.text;
    EXPECT_EQ(got->second, c.read->second) << c.text;
  }
}

}  // namespace audio_unit_test
}  // namespace dravelin::au_host
