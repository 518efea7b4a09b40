/*
 * Checks how plan_takes turns the armed tracks of a session into takes, each with a track id, the
 * device channels to record and the path of a WAV file. The tests fill a session, move it into an
 * engine and pass plan_takes a folder and the device's channel count. The channels follow from the
 * track's format and its input name, which first_input_channel reads. The file number depends on
 * the session's source count, the files on disk and the names already given out in the same plan.
 */
#include "io/takes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace takes_test {

namespace fs = std::filesystem;
using testing::TempDir;

// An armed audio track with an optional hardware input.
std::uint64_t armed(model::Session& s, std::string name, model::ChannelFormat format,
                    std::optional<std::string> input = std::nullopt) {
  const std::uint64_t id = *s.add_track(model::TrackKind::Audio, format, std::move(name));
  model::Track& t = *s.track_by_id_mut(id);
  t.mixer.record_arm = true;
  if (input) t.mixer.input = model::route::Hardware{*input};
  return id;
}

}  // namespace takes_test

using namespace takes_test;
using K = model::ChannelFormat::Kind;

// The first number in the name counts from one and the result from zero, so "In 10-11" gives 9. A
// name without a number, a zero, or a number too large for 64 bits falls back to channel 0.
TEST(PlanTakes, InputNamesGiveTheFirstChannel) {
  const struct {
    std::optional<std::string_view> input;
    std::uint64_t first;
  } cases[] = {{"In 1", 0},    {"1", 0},  {"Mic", 0}, {"", 0},  {std::nullopt, 0}, {"In 10-11", 9},
               {"In In 3", 2}, {"+4", 3}, {"+", 0},   {"0", 0}, {"In 5 Left", 4},  {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(first_input_channel(c.input), c.first) << c.input.value_or("(none)");
}

// Channel i of a track is the first input channel plus i, modulo the device's channel count.
// Stereo from "In 8" on 8 channels starts at 7 and wraps to 0; mono "In 5" on 2 channels gives 4
// mod 2 = 0. A device with no channels yields 0 throughout, as there is nothing to divide by.
TEST(PlanTakes, ChannelsWrapAroundTheDevice) {
  // clang-format off
  const struct {
    model::ChannelFormat format;
    std::string input;
    std::uint64_t device;
    std::vector<std::uint64_t> channels;
  } cases[] = {
      {K::Stereo, "In 3-4", 8, {2, 3}}, {K::Stereo, "In 8", 8, {7, 0}}, {K::Mono, "In 5", 2, {0}},
      {K::Stereo, "In 3-4", 0, {0, 0}}, {K::Surround51, "In 1", 4, {0, 1, 2, 3, 0, 1}},
  };
  // clang-format on
  TempDir dir;
  for (const auto& c : cases) {
    model::Session s;
    armed(s, "T", c.format, c.input);
    engine::Engine e(std::move(s));
    const auto plan = plan_takes(e, dir.path(), c.device);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].channels, c.channels) << c.input << " on " << c.device;
  }
}

// Each track left out breaks just one condition: "Off" is armed but inactive, the MIDI, instrument
// and aux tracks are armed but not audio, and "Unarmed" is audio but not armed.
TEST(PlanTakes, OnlyArmedActiveAudioTracksRecordInTrackOrder) {
  model::Session s;
  const auto a = armed(s, "A", K::Mono);
  s.track_by_id_mut(armed(s, "Off", K::Mono))->inactive = true;
  for (auto kind : {model::TrackKind::Midi, model::TrackKind::Instrument, model::TrackKind::Aux}) {
    const auto id = *s.add_track(kind, K::Stereo);
    s.track_by_id_mut(id)->mixer.record_arm = true;
  }
  (void)s.add_track(model::TrackKind::Audio, K::Mono, "Unarmed");
  const auto b = armed(s, "B", K::Stereo);
  engine::Engine e(std::move(s));
  TempDir dir;
  const auto plan = plan_takes(e, dir.path(), 2);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].track, a);
  EXPECT_EQ(plan[1].track, b);
  // The engine has no session path here, so the takes go below the folder passed in. With no
  // sources and no files yet, both names start at 01.
  EXPECT_EQ(plan[0].path, dir.path() / "Audio Files" / "A_01.wav");
  EXPECT_EQ(plan[1].path, dir.path() / "Audio Files" / "B_01.wav");
}

// Numbering starts one past the source count, so three sources make 04 the first candidate. Once
// the engine has a path, "Audio Files" is placed beside the session file and the folder argument
// is not used.
TEST(PlanTakes, SavedSessionNumbersPastItsSourcesAndExistingFiles) {
  TempDir dir;
  model::Session s;
  s.sources.resize(3);
  armed(s, "Guitar", K::Mono);
  engine::Engine e(std::move(s));
  e.path = (dir / "a.dravel").string();
  const fs::path other = dir / "elsewhere";
  EXPECT_EQ(plan_takes(e, other, 2).at(0).path, dir.path() / "Audio Files" / "Guitar_04.wav");
  fs::create_directories(dir / "Audio Files");
  // With 04 now on disk, the search steps on to 05.
  testing::spit(dir / "Audio Files" / "Guitar_04.wav", "x");
  EXPECT_EQ(plan_takes(e, other, 2).at(0).path, dir.path() / "Audio Files" / "Guitar_05.wav");
  // A plain file name lies in the working folder.
  e.path = "a.dravel";
  // The bare name has no parent folder, so the take's path is relative. The Guitar_04.wav in the
  // temporary folder no longer counts, and the number is 04 again.
  EXPECT_EQ(plan_takes(e, other, 2).at(0).path, fs::path("Audio Files") / "Guitar_04.wav");
}

// The slash and the colon both become an underscore, so all three tracks want A_B_01.wav. None of
// these files exists while the plan is made, so the disk alone could not keep them apart: names
// given earlier in the same plan must count as taken.
TEST(PlanTakes, NamesThatCleanUpAlikeGetFilesOfTheirOwn) {
  TempDir dir;
  model::Session s;
  armed(s, "A/B", K::Mono);
  armed(s, "A:B", K::Mono);
  armed(s, "A_B", K::Mono);
  engine::Engine e(std::move(s));
  const auto plan = plan_takes(e, dir.path(), 2);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].path, dir.path() / "Audio Files" / "A_B_01.wav");
  EXPECT_EQ(plan[1].path, dir.path() / "Audio Files" / "A_B_02.wav");
  EXPECT_EQ(plan[2].path, dir.path() / "Audio Files" / "A_B_03.wav");
}

TEST(PlanTakes, ThousandTakenNamesNeverHandOutAnExistingFile) {
  TempDir dir;
  fs::create_directories(dir / "Audio Files");
  // The format pads to at least two digits and then grows, giving Vox_01.wav up to Vox_1000.wav.
  for (int n = 1; n <= 1000; ++n) testing::spit(dir / "Audio Files" / fmt::format("Vox_{:02}.wav", n), "");
  // A dangling link is a name in use too: writing through it would land
  // wherever it points.
  fs::create_symlink(dir / "nowhere.wav", dir / "Audio Files" / "Vox_1001.wav");
  model::Session s;
  armed(s, "Vox", K::Mono);
  engine::Engine e(std::move(s));
  // A check that follows links would find Vox_1001.wav free, because nowhere.wav is never created.
  // Reaching 1002 takes a look at the directory entry itself.
  EXPECT_EQ(plan_takes(e, dir.path(), 1).at(0).path, dir.path() / "Audio Files" / "Vox_1002.wav");
}

}  // namespace dravelin::io
