// The timeline and MIDI commands by `run` on the demo session: tempo, meter
// and key, a memory location, inserted time, a MIDI track stepped into and
// recorded after the fact with input quantize on, real-time properties, a
// playback offset and a moved song start; all read back from the saved file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

class TimelineRun : public TempDirTest {};

using NoteRow = std::tuple<int, std::int64_t, std::int64_t>;  // pitch, start, length

std::vector<NoteRow> note_rows(const json& notes) {
  std::vector<NoteRow> out;
  for (const json& n : notes)
    out.emplace_back(n.at("pitch").get<int>(), n.at("start").get<std::int64_t>(), n.at("length").get<std::int64_t>());
  return out;
}

TEST_F(TimelineRun, TimelineAndMidiEditsAreSavedWithTheSession) {
  const std::string save = (dir / "S.dravel").string();
  // clang-format off
  const Outcome r = cli({"run", "--demo",
                         "--cmd", R"(event.tempo={"bpm":100})",
                         "--cmd", R"(event.meter={"numerator":3,"denominator":4,"at":{"seconds":9.6}})",
                         "--cmd", R"(event.add_key_change={"key":"D minor","at":48000})",
                         "--cmd", R"(markers.add={"name":"Bridge","at":96000})",
                         "--cmd", R"(event.insert_time={"start":0,"length":48000})",
                         "--cmd", R"(track.new={"kind":"midi","name":"Arp"})",
                         "--cmd", R"(midi.new_clip={"track":"Arp","start":0,"length":96000})",
                         "--cmd", R"(transport.locate={"at":0})",
                         "--cmd", R"(event.step_input={"track":"Arp","pitches":[60,64,67],"duration":"1/4"})",
                         "--cmd", R"(event.step_input={"track":"Arp","pitch":62,"duration":"1/8"})",
                         "--cmd", R"(event.input_quantize={"enabled":true,"grid":"1/8","strength":100})",
                         "--cmd", R"(event.retrospective_record={"track":"Arp","notes":[{"pitch":72,"start_ticks":7700,"length_ticks":240},{"pitch":74,"start_ticks":8170}]})",
                         "--cmd", R"(event.midi_rtp={"tracks":["Arp"],"velocity":10,"transpose":-12})",
                         "--cmd", R"(event.midi_track_offsets={"track":"Arp","offset":{"seconds":0.01}})",
                         "--cmd", R"(event.move_song_start={"to":{"seconds":1}})",
                         "--save", save});
  // clang-format on
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // At 100 bpm and 48 kHz a tick lasts 30 samples: a quarter note is 28800.
  EXPECT_NE(r.out.find(R"(event.step_input: {"clip":35,"next":28800,"notes":3})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"(event.step_input: {"clip":35,"next":43200,"notes":1})"), std::string::npos) << r.out;
  const json s = json::parse(read_text(save));

  // Bar 5 of 4/4 starts at tick 15360; the key keeps its sample position
  // when time is inserted, the memory location moves with the time.
  EXPECT_EQ(s.at("tempo").at("tempos"), json::parse(R"([{"tick":0,"bpm":100.0}])"));
  EXPECT_EQ(s.at("tempo").at("meters"),
            json::parse(R"([{"tick":0,"numerator":4,"denominator":4},{"tick":15360,"numerator":3,"denominator":4}])"));
  EXPECT_EQ(s.at("key_signatures"), json::parse(R"([[48000,"D minor"]])"));
  bool bridge = false;
  for (const json& m : s.at("markers"))
    if (m.at("name") == "Bridge") bridge = m.at("start") == 144000 && m.at("end") == 144000;
  EXPECT_TRUE(bridge) << s.at("markers").dump();

  const json* arp = nullptr;
  for (const json& t : s.at("tracks"))
    if (t.at("name") == "Arp") arp = &t;
  ASSERT_NE(arp, nullptr);
  const std::uint64_t id = arp->at("id").get<std::uint64_t>();
  const json& clips = arp->at("playlists")[0].at("clips");
  ASSERT_EQ(clips.size(), 2u);
  // The song start moved the tick-based clips one second later.
  EXPECT_EQ(clips[0].at("id"), 35);
  EXPECT_EQ(clips[0].at("start"), 48000);
  EXPECT_EQ(note_rows(clips[0].at("content").at("Midi").at("sequence").at("notes")),
            (std::vector<NoteRow>{{60, 0, 960}, {64, 0, 960}, {67, 0, 960}, {62, 960, 480}}));
  // The recording starts on the bar line before its first note (bar 3,
  // tick 7680) and is quantized to eighths; the notes as played are kept.
  const json& take = clips[1];
  EXPECT_EQ(take.at("start"), 7680 * 30 + 48000);
  EXPECT_EQ(note_rows(take.at("content").at("Midi").at("sequence").at("notes")),
            (std::vector<NoteRow>{{72, 0, 240}, {74, 480, 240}}));
  const json& originals = s.at("midi_originals");
  const std::string take_id = std::to_string(take.at("id").get<std::uint64_t>());
  ASSERT_TRUE(originals.contains(take_id)) << originals.dump();
  EXPECT_EQ(note_rows(originals.at(take_id).at("notes")), (std::vector<NoteRow>{{72, 20, 240}, {74, 490, 240}}));

  const json& values = s.at("edit").at("values");
  const std::string track = std::to_string(id);
  EXPECT_EQ(values.at("rtp." + track + ".velocity"), 10.0);
  EXPECT_EQ(values.at("rtp." + track + ".transpose"), -12.0);
  EXPECT_EQ(values.at("midi.offset." + track), 480.0);
  EXPECT_EQ(values.at("midi.input_quantize.grid_ticks"), 480.0);
  EXPECT_EQ(values.at("song.start"), 48000.0);
  bool quantize_on = false;
  for (const json& f : s.at("edit").at("flags")) quantize_on |= f == "midi.input_quantize";
  EXPECT_TRUE(quantize_on);
}

}  // namespace
}  // namespace e2e
