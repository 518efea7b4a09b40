// Exchange with other programs and sessions through dravelin-cli: a MIDI
// file made by mido comes in and goes out again, a clip group moves into a
// 96 kHz session together with another session's tracks, and the MIDI track
// is printed as SVG and exported as MusicXML; every file is read back by an
// independent tool. Under a write root, exports outside it are refused.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace exchange_run_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// Skips (or, under CI, fails) when a tool the check needs is missing.
bool missing(const std::string& what, bool present) {
  if (present) return false;
  if (std::getenv("CI")) ADD_FAILURE() << what << " is needed under CI";
  return true;
}

bool have_mido() { return run_program(kPython, {"-c", "import mido"}).status == 0; }

std::string quoted(const fs::path& p) { return json(p.string()).dump(); }

class ExchangeRun : public TempDirTest {};

TEST_F(ExchangeRun, MidiClipGroupsSessionDataAndScores) {
  if (missing("mido (python3-mido)", fs::exists(kPython) && have_mido())) GTEST_SKIP() << "mido is not installed";
  const fs::path in_mid = dir / "in.mid";
  const Outcome made = run_program(kPython, {"-c", R"(
import mido, sys
f = mido.MidiFile(type=1, ticks_per_beat=480)
f.tracks.append(mido.MidiTrack([mido.MetaMessage('set_tempo', tempo=500000, time=0)]))
t = mido.MidiTrack([mido.MetaMessage('track_name', name='Keys', time=0)])
for n in (60, 64, 67, 72):
    t.append(mido.Message('note_on', note=n, velocity=90, time=0))
    t.append(mido.Message('note_off', note=n, velocity=0, time=480))
f.tracks.append(t)
f.save(sys.argv[1])
)",
                                             in_mid.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  write_text(dir / "a.wav", constant_wav(48000, 2, 24000, 0.25f));

  // The first session: the MIDI file and an audio clip, exported again.
  write_text(dir / "one.txt",
             "file.import_midi {\"path\":" + quoted(in_mid) + "}\n" + "file.export_midi {\"path\":" +
                 quoted(dir / "out.mid") + "}\n" + "file.import_audio {\"path\":" + quoted(dir / "a.wav") + "}\n" +
                 "edit.select_all {}\n" + "file.export_clip_groups {\"path\":" + quoted(dir / "g.dvgrp") + "}\n" +
                 "file.score_setup {\"title\":\"Song & <Dance>\",\"show_track_names\":true}\n" +
                 "file.print_score {\"path\":" + quoted(dir / "s.svg") + "}\n" +
                 "file.export_sibelius {\"path\":" + quoted(dir / "s.musicxml") + "}\n");
  const fs::path one = dir / "one" / "One.dravel";
  Outcome r = cli({"script", (dir / "one.txt").string(), "--save", one.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;

  // mido reads the export: type 1, 960 per quarter, the notes a quarter apart.
  r = run_program(kPython, {"-c", R"(
import mido, sys
f = mido.MidiFile(sys.argv[1])
at, notes = 0, []
for m in f.tracks[1]:
    at += m.time
    if m.type == 'note_on' and m.velocity > 0: notes.append((at, m.note))
print(f.type, f.ticks_per_beat, notes)
)",
                            (dir / "out.mid").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 960 [(0, 60), (960, 64), (1920, 67), (2880, 72)]\n");

  if (!missing("xmllint (libxml2-utils)", have_tool("xmllint"))) {
    for (const char* name : {"s.svg", "s.musicxml"}) {
      const Outcome lint = run_program("xmllint", {"--noout", "--nonet", (dir / name).string()});
      EXPECT_EQ(lint.status, 0) << name << ": " << lint.err;
    }
  }

  // The second session, at 96 kHz: the clip group and the first session's
  // tracks come in.
  write_text(dir / "two.txt", "session.new {\"name\":\"Two\",\"sample_rate\":96000}\n" +
                                  std::string("file.import_clip_groups {\"path\":") + quoted(dir / "g.dvgrp") + "}\n" +
                                  "file.import_session_data {\"path\":" + quoted(one) + "}\n" +
                                  "file.score_setup {\"title\":\"Two\",\"bars_per_system\":2}\n");
  const fs::path two = dir / "two" / "Two.dravel";
  r = cli({"script", (dir / "two.txt").string(), "--save", two.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  ASSERT_EQ(cli({"info", two.string()}).status, 0);

  const json s = json::parse(read_text(two));
  EXPECT_EQ(s.at("sample_rate"), 96000);
  std::vector<std::string> names;
  std::set<std::int64_t> groups;
  std::vector<std::int64_t> audio_lengths;
  for (const json& t : s.at("tracks")) {
    names.push_back(t.at("name"));
    for (const json& playlist : t.at("playlists"))
      for (const json& clip : playlist.at("clips")) {
        if (!clip.at("group").is_null()) groups.insert(clip.at("group").get<std::int64_t>());
        if (clip.at("content").contains("Audio")) audio_lengths.push_back(clip.at("length"));
      }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Clip Group", "Clip Group 1", "Keys", "a"}));
  EXPECT_EQ(groups.size(), 1u) << "the group's clips share one new group id";
  // Half a second of audio at 96 kHz, from the group and from the session data.
  EXPECT_EQ(audio_lengths, (std::vector<std::int64_t>{48000, 48000}));
  const std::string text = read_text(two);
  EXPECT_NE(text.find("score.title=Two"), std::string::npos);
  EXPECT_NE(text.find("\"score.bars_per_system\": 2.0"), std::string::npos);

  // Under a write root, exports outside it are refused and write nothing.
  fs::create_directories(dir / "root");
  for (const std::string cmd : {"file.export_midi", "file.print_score", "file.export_sibelius"}) {
    const fs::path outside = dir / ("outside-" + cmd);
    r = cli({"run", "--in", one.string(), "--automation-read-root", dir.string(), "--automation-write-root",
             (dir / "root").string(), "--cmd", cmd + "={\"path\":" + quoted(outside) + "}"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("automation path rejected: outside the write root"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(outside)) << cmd;
  }
}

}  // namespace exchange_run_test
}  // namespace e2e
